#include "original_save/store/session_ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yelt::original_save {
namespace {

std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(SessionLedger, EndsTheLiveSessionsOfOneOwnerOnceAndForgetsThoseDropped) {
    auto ledger = std::make_shared<SessionLedger>();
    std::optional<LedgerEntry> a(std::in_place, ledger, "a", "main");
    LedgerEntry b(ledger, "b", "main");
    LedgerEntry c(ledger, "c", "second");
    a.reset();

    EXPECT_TRUE(ledger->end_sessions_of("provider-consent-0").empty());
    EXPECT_EQ(sorted(ledger->end_sessions_of("main")), std::vector<std::string>{"b"});
    EXPECT_TRUE(ledger->ended("b"));
    EXPECT_FALSE(ledger->ended("a"));
    EXPECT_FALSE(ledger->ended("c"));
    // A second load finds nothing left to end; the sessions it ended wait for their clean-up.
    EXPECT_TRUE(ledger->end_sessions_of("main").empty());
    // A session entered afterwards is not among them.
    LedgerEntry d(ledger, "d", "main");
    EXPECT_FALSE(ledger->ended("d"));
    EXPECT_EQ(ledger->end_sessions_of("main"), std::vector<std::string>{"d"});
}

// A session that moves (taken out, put back) keeps its one entry; a new holder of the same id
// (staging's session taking the reservation's place) takes the entry over, ended or not, and
// the old holder's end no longer removes it.
TEST(SessionLedger, AnEntryMovesWithItsSessionAndANewHolderOfTheIdTakesItOver) {
    auto ledger = std::make_shared<SessionLedger>();
    std::optional<LedgerEntry> reserved(std::in_place, ledger, "id", "main");
    LedgerEntry moved = std::move(*reserved);
    reserved.reset();
    EXPECT_EQ(ledger->end_sessions_of("main"), std::vector<std::string>{"id"});

    std::optional<LedgerEntry> staged(std::in_place, ledger, "id", "main");
    EXPECT_TRUE(staged->is_for(*ledger, "id"));
    EXPECT_FALSE(moved.is_for(*ledger, "other"));
    moved = LedgerEntry();
    EXPECT_TRUE(ledger->ended("id"));
    staged.reset();
    EXPECT_FALSE(ledger->ended("id"));
    EXPECT_TRUE(ledger->end_sessions_of("main").empty());
}

}  // namespace
}  // namespace yelt::original_save
