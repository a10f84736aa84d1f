// Two copies of the program starting side by side, each making its first scoped save while the
// vault (a real gnome-keyring in a private D-Bus session) holds no cache key yet: they must end
// with one key that both use, so a later start opens both copies' sealed caches. Every vault
// call runs in a forked child, so this process never starts GLib's threads before a fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "account_storage/credential_namespace.hpp"
#include "platform/credential_entry.hpp"
#include "platform/secret_service_vault.hpp"
#include "support/temp_dir.hpp"
#include "workspace_cache/cache_key.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

constexpr std::string_view bundle_id = "io.yelt.desktop";
constexpr int rounds = 10;

std::string scope_of(int copy) {
    return "member-copy-" + std::to_string(copy);
}

std::string document(int copy) {
    return R"({"schemaVersion":1,"tenantId":"copies","copy":)" + std::to_string(copy) + "}";
}

// Runs `work` in a forked child and answers its process id.
pid_t start_child(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(work());
    }
    return pid;
}

int exit_code(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Deletes the cache key from the vault, as on a machine where the program never ran.
int remove_key() {
    platform::SecretServiceVault vault;
    auto space = account_storage::credential_namespace(bundle_id);
    auto entry = platform::VaultEntry::open(vault, space.value(), cache_key_entry_name);
    if (!entry) {
        return 10;
    }
    auto removed = entry->remove();
    return removed || removed.error() == platform::VaultError::not_found ? 0 : 11;
}

// One copy of the program: its own WorkspaceLock and vault connection, its first scoped save.
// It connects to the Secret Service first and then waits until the parent closes the writing
// end of `start`, so that both copies ask the vault for the key at nearly the same moment.
int first_save(int copy, const int* start) {
    platform::SecretServiceVault vault;
    if (!vault.connect()) {
        return 21;
    }
    ::close(start[1]);
    char go;
    (void)!::read(start[0], &go, 1);
    WorkspaceLock lock;
    const CacheContext context{window::PathResolver(std::string(bundle_id)), std::string(bundle_id),
                               vault, lock};
    return save_workspace_blocking(context, document(copy), scope_of(copy)) ? 0 : 20;
}

// A later start: both copies' caches open with the key that the vault now holds.
int later_start() {
    platform::SecretServiceVault vault;
    WorkspaceLock lock;
    const CacheContext context{window::PathResolver(std::string(bundle_id)), std::string(bundle_id),
                               vault, lock};
    for (int copy = 0; copy < 2; ++copy) {
        auto loaded = load_workspace_blocking(context, scope_of(copy));
        if (!loaded) {
            return 30;
        }
        if (*loaded != std::optional(document(copy))) {
            return 31 + copy;  // sealed under a key the vault no longer holds
        }
    }
    return 0;
}

TEST(FirstCacheKey, TwoCopiesCreatingItAtOnceEndWithOneKeyBothUse) {
    for (int round = 0; round < rounds; ++round) {
        test_support::TempDir data;
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        ASSERT_EQ(exit_code(start_child(remove_key)), 0) << "round " << round;

        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t copies[2];
        for (int copy = 0; copy < 2; ++copy) {
            copies[copy] = start_child([&, copy] { return first_save(copy, start); });
        }
        ::close(start[0]);
        ::close(start[1]);  // both copies start now
        EXPECT_EQ(exit_code(copies[0]), 0) << "round " << round;
        EXPECT_EQ(exit_code(copies[1]), 0) << "round " << round;

        ASSERT_EQ(exit_code(start_child(later_start)), 0) << "round " << round;
    }
}

}  // namespace
}  // namespace yelt::workspace_cache
