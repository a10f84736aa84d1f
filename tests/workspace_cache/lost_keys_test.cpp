// The vault's key lost again and again, and sealed files that open but fail to be read: each run
// of the program saves once, through the cache's own save, and afterwards some file of the scope
// must still open under every key that sealed a document no other file holds. Each run has a
// lock of its own, which knows no key and no file yet, as a new start of the program does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "immutable_file.hpp"
#include "support/memory_vault.hpp"
#include "support/private_home.hpp"
#include "support/system_call_faults.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/unreadable_copies.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view scope = "member-keys-1";
const std::string key_target = "yelt-workspace-cache-key-v1.io.yelt.desktop.oidc";
constexpr int kept = static_cast<int>(max_unreadable_copies);

std::string document(int n) {
    return R"({"schemaVersion":1,"tenantId":"acme","n":)" + std::to_string(n) + "}";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LostKeys : public ::testing::Test {
  protected:
    fs::path member_dir() const {
        return home.data_home() / "io.yelt.desktop" / "member-workspaces";
    }
    fs::path member_file(std::string_view suffix) const {
        return member_dir() / (std::string(scope) + std::string(suffix));
    }

    // A save of document n by a new run of the program; "ok" or the error text.
    std::string saved_by_a_new_run(int n) {
        run = std::make_unique<WorkspaceLock>();
        const auto answer = save_workspace_blocking(in_run(), document(n), scope);
        return answer ? "ok" : "error: " + answer.error();
    }
    std::string loaded_by_a_new_run() {
        run = std::make_unique<WorkspaceLock>();
        const auto answer = load_workspace_blocking(in_run(), scope);
        return answer ? answer->value_or("(none)") : "error: " + answer.error();
    }
    // The key the last run used.
    CacheKey key_of_last_run() const { return (*run->key.lock())->value(); }
    // The vault loses its key: the next save makes another.
    void vault_loses_its_key() { ASSERT_TRUE(vault.delete_blob(key_target).has_value()); }

    // Some file of the scope, under a name that is not pending, opens to document n under key.
    bool kept_under_some_name(const CacheKey& key, int n) const {
        for (const auto& entry : fs::directory_iterator(member_dir())) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(std::string(scope) + ".") && !name.ends_with(".pending") &&
                open_sealed_workspace(key, scope, read_file(entry.path())) == document(n)) {
                return true;
            }
        }
        return false;
    }
    std::size_t copies() const {
        return unreadable_copies(workspace_files(member_dir(), scope)).value().size();
    }

    test_support::PrivateHome home;
    test_support::MemoryVault vault;
    std::unique_ptr<WorkspaceLock> run = std::make_unique<WorkspaceLock>();

  private:
    CacheContext in_run() {
        return CacheContext{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", vault,
                            *run};
    }
};

// A key lost before each save: every key's last document stays in some file, the first key's
// too, five lost keys and more, until more keys are lost than copies are kept; only then does
// the oldest go.
TEST_F(LostKeys, EachLostKeysOnlyDocumentStaysUpToTheBound) {
    std::vector<CacheKey> keys;
    ASSERT_EQ(saved_by_a_new_run(0), "ok");
    keys.push_back(key_of_last_run());
    for (int lost = 1; lost <= kept + 1; ++lost) {
        vault_loses_its_key();
        ASSERT_EQ(saved_by_a_new_run(lost), "ok") << lost;
        keys.push_back(key_of_last_run());
        ASSERT_NE(keys[lost], keys[lost - 1]);
        EXPECT_EQ(loaded_by_a_new_run(), document(lost)) << lost;
        if (lost <= 5) {
            EXPECT_TRUE(kept_under_some_name(keys[0], 0))
                << "the first key's only document is in no file after " << lost << " lost keys";
        }
        for (int n = std::max(0, lost - kept); n <= lost; ++n) {
            EXPECT_TRUE(kept_under_some_name(keys[n], n))
                << "key " << n << "'s document is in no file after " << lost << " lost keys";
        }
        EXPECT_EQ(copies(), static_cast<std::size_t>(std::min(lost, kept))) << lost;
    }
    // The bound holds: the one copy too many, the oldest, went.
    EXPECT_FALSE(kept_under_some_name(keys[0], 0));
}

// The current file opens under the key the vault holds, but reading it fails (EIO) at every save,
// in a run that did not write it: each save sets it aside, and answers. Those copies open under
// the present key, so they go before the copy of the lost key's document, however many there are.
TEST_F(LostKeys, CopiesOfFilesThatFailedToBeReadNeverPushOutALostKeysDocument) {
    ASSERT_EQ(saved_by_a_new_run(0), "ok");
    const CacheKey lost = key_of_last_run();
    vault_loses_its_key();
    ASSERT_EQ(saved_by_a_new_run(1), "ok");
    const CacheKey present = key_of_last_run();
    for (int n = 2; n <= kept + 3; ++n) {
        {
            const yelt::test::FailingFileCalls failing_reads(member_file(".sealed"),
                                                             yelt::test::FileCall::read, EIO);
            ASSERT_EQ(saved_by_a_new_run(n), "ok") << n;
            ASSERT_TRUE(failing_reads.fired()) << n;
        }
        EXPECT_EQ(loaded_by_a_new_run(), document(n)) << n;
        EXPECT_TRUE(kept_under_some_name(lost, 0))
            << "the lost key's document is in no file after " << n - 1 << " failed reads";
        EXPECT_EQ(copies(), static_cast<std::size_t>(std::min(n, kept))) << n;
    }
    // The newest copies are the last files that failed to be read.
    EXPECT_TRUE(kept_under_some_name(present, kept + 2));
}

// The oldest copy cannot be removed (it is immutable, so not even root can) when a save must
// remove it: the save answers, the copy stays, and so does every other; the saves after it
// answer too.
TEST_F(LostKeys, ACopyThatCannotBeRemovedLeavesTheSavesAnswered) {
    std::vector<CacheKey> keys;
    ASSERT_EQ(saved_by_a_new_run(0), "ok");
    keys.push_back(key_of_last_run());
    for (int lost = 1; lost <= kept; ++lost) {
        vault_loses_its_key();
        ASSERT_EQ(saved_by_a_new_run(lost), "ok") << lost;
        keys.push_back(key_of_last_run());
    }
    const fs::path oldest = member_file(".sealed.unreadable");
    ASSERT_TRUE(kept_under_some_name(keys[0], 0));
    struct stat status {};
    ASSERT_EQ(::stat(oldest.c_str(), &status), 0);
    ASSERT_EQ(status.st_nlink, 1U) << "the oldest copy is still the backup too";
    test_support::ImmutableFile fixed(oldest);
    if (!fixed.made()) {
        GTEST_SKIP() << fixed.failure();
    }
    for (int lost = kept + 1; lost <= kept + 3; ++lost) {
        vault_loses_its_key();
        EXPECT_EQ(saved_by_a_new_run(lost), "ok") << lost;
        keys.push_back(key_of_last_run());
        EXPECT_EQ(loaded_by_a_new_run(), document(lost)) << lost;
        EXPECT_TRUE(fs::exists(oldest)) << lost;
    }
    EXPECT_TRUE(kept_under_some_name(keys[0], 0));
    // Beside the copy that stays, the others are held to the bound.
    EXPECT_EQ(copies(), max_unreadable_copies + 1);
}

}  // namespace
}  // namespace yelt::workspace_cache
