// The cache on a disk that stops taking data without reporting an error (writes that return 0,
// planted under libc): the save answers with an I/O error at once instead of trying for ever,
// the current file keeps its content, and the next save works.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/memory_vault.hpp"
#include "support/private_home.hpp"
#include "support/system_call_faults.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;

const std::string io_error = "Input/output error (os error 5)";
const std::string first_document = R"({"schemaVersion":1,"tenantId":"acme","n":1})";
const std::string second_document = R"({"schemaVersion":1,"tenantId":"acme","n":2})";

class ZeroByteWrite : public ::testing::TestWithParam<std::optional<std::string_view>> {
  protected:
    test_support::PrivateHome home;
    test_support::MemoryVault vault;
    WorkspaceLock lock;
    const CacheContext context{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", vault,
                               lock};

    // The loaded document, or the load's error text marked as such.
    std::string loaded(std::optional<std::string_view> scope) {
        auto answer = load_workspace_blocking(context, scope);
        if (!answer) {
            return "error: " + answer.error();
        }
        return answer->value_or("(none)");
    }
};

TEST_P(ZeroByteWrite, IsAnIoErrorAndLeavesTheStoredDocument) {
    const auto scope = GetParam();
    ASSERT_TRUE(save_workspace_blocking(context, first_document, scope).has_value());
    {
        // A few writes that take nothing, then the disk works again: a loop that counted them
        // as progress would go on to report the save as done.
        yelt::test::ZeroByteWrites stalled(home.data_home(), 3);
        EXPECT_EQ(save_workspace_blocking(context, second_document, scope),
                  std::unexpected(io_error));
    }
    EXPECT_EQ(loaded(scope), first_document);
    ASSERT_TRUE(save_workspace_blocking(context, second_document, scope).has_value());
    EXPECT_EQ(loaded(scope), second_document);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, ZeroByteWrite,
                         ::testing::Values(std::nullopt,
                                           std::optional<std::string_view>("member-zero-write")));

}  // namespace
}  // namespace yelt::workspace_cache
