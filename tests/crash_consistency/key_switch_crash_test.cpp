// A cache save after the vault's key was lost and came back, killed just before each of its
// state-changing calls and cut by a power loss at the same moments. Before it, key A's document
// was set aside when key B replaced A, and key B's documents were saved; with key A back, B's
// file does not open and is set aside in turn. The next start must still find A's set-aside copy,
// which opens again now, and B's last document under some name of the scope.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crash_home.hpp"
#include "support/memory_vault.hpp"
#include "window/path_resolver.hpp"
#include "workspace_cache/cache_key.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view bundle_id = "io.yelt.desktop";
constexpr std::string_view scope = "member-keys";
// The vault's name for the cache key of this edition.
constexpr std::string_view key_target = "yelt-workspace-cache-key-v1.io.yelt.desktop.oidc";

std::string document(int n) {
    return member_document(n, "keys");
}

// One cache key as the vault holds it, and as its bytes.
struct StoredKey {
    test_support::MemoryVault::Item item;
    workspace_cache::CacheKey key{};
};

class KeySwitchCrash : public CrashHomeTest {
  protected:
    void SetUp() override {
        CrashHomeTest::SetUp();
        // Both keys are made here, before any child, so the judge knows them.
        key_a_ = new_key();
        key_b_ = new_key();
    }

    // A key made as a first save makes it, into a vault without one.
    StoredKey new_key() {
        (void)vault_.delete_blob(key_target);
        std::optional<workspace_cache::CacheKey> cached;
        const auto key = workspace_cache::workspace_cache_key(
            workspace_cache::CacheKeySource{bundle_id, vault_}, cached);
        EXPECT_TRUE(key.has_value());
        const auto item = vault_.raw(std::string(key_target));
        EXPECT_TRUE(item.has_value());
        return {item.value_or(test_support::MemoryVault::Item{}),
                key.value_or(workspace_cache::CacheKey{})};
    }

    // The vault holds `key` from now on, and the next run of the program reads it.
    void vault_holds(const StoredKey& key) {
        vault_.put_raw(std::string(key_target), key.item.user_name, key.item.blob);
    }

    // A save as a run of the program makes it, with its own lock (so the key comes from the
    // vault); false when it did not answer success.
    bool saved_by_a_new_run(int n) {
        workspace_cache::WorkspaceLock run;
        const workspace_cache::CacheContext context{window::PathResolver(std::string(bundle_id)),
                                                    std::string(bundle_id), vault_, run};
        return save_workspace_blocking(context, document(n), scope).has_value();
    }

    std::optional<std::string> load_by_a_new_run() {
        workspace_cache::WorkspaceLock run;
        const workspace_cache::CacheContext context{window::PathResolver(std::string(bundle_id)),
                                                    std::string(bundle_id), vault_, run};
        auto loaded = load_workspace_blocking(context, scope);
        if (!loaded) {
            return "load failed: " + loaded.error();
        }
        return *loaded;
    }

    static fs::path member_dir() {
        return *window::PathResolver(std::string(bundle_id)).app_data_dir() / "member-workspaces";
    }

    static bool opens_to(const fs::path& path, const StoredKey& key, int n) {
        auto bytes = file_text(path);
        return bytes && workspace_cache::open_sealed_workspace(key.key, scope, std::move(*bytes)) ==
                            document(n);
    }

    // Some file of the scope under a name that is not pending opens to document n under `key`.
    static bool kept_under_some_name(const StoredKey& key, int n) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(member_dir(), error)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(std::string(scope) + ".") && !name.ends_with(".pending") &&
                opens_to(entry.path(), key, n)) {
                return true;
            }
        }
        return false;
    }

    test_support::MemoryVault vault_;
    StoredKey key_a_;
    StoredKey key_b_;
};

TEST_F(KeySwitchCrash, ASecondKeySwitch) {
    expect_every_crash_judged_well({
        "a second key switch",
        [this] {
            // Key A's document, then key B in its place (A's file is set aside), two saves
            // under B, and key A back for the save that is crashed.
            vault_holds(key_a_);
            if (!saved_by_a_new_run(1)) {
                throw std::runtime_error("the save under key A failed");
            }
            vault_holds(key_b_);
            if (!saved_by_a_new_run(2) || !saved_by_a_new_run(3)) {
                throw std::runtime_error("a save under key B failed");
            }
            vault_holds(key_a_);
        },
        [this] { return saved_by_a_new_run(4); },
        [this](bool answered) -> std::string {
            const auto first_copy = member_dir() / (std::string(scope) + ".sealed.unreadable");
            if (!opens_to(first_copy, key_a_, 1)) {
                return "key A's set-aside document no longer opens under " +
                       first_copy.filename().string();
            }
            if (!kept_under_some_name(key_b_, 3)) {
                return "key B's last document is under no name of the scope";
            }
            vault_holds(key_a_);
            const auto loaded = load_by_a_new_run();
            if (answered ? loaded != document(4) : (loaded && loaded != document(4))) {
                return "the next start loads " +
                       (loaded ? std::to_string(loaded->size()) + " bytes" : "nothing") +
                       (answered ? " after the answer" : "");
            }
            return {};
        },
    });
}

}  // namespace
}  // namespace yelt::test
