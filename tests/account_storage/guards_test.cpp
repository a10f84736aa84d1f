// The storage mutex, the session generation and the lock files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "account_storage/account_choice.hpp"
#include "account_storage/broker_session_store.hpp"
#include "account_storage/secure_storage_mutex.hpp"
#include "account_storage/session_generation.hpp"
#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "storage_fixture.hpp"
#include "support/child_process.hpp"

namespace yelt::account_storage {
namespace {

using test_support::HoldingChild;

const std::string unavailable(storage_unavailable_message);
const std::string busy(storage_busy_message);

TEST(SecureStorageMutex, RunsHoldersOneAtATime) {
    SecureStorageMutex mutex;
    // Plain integers, guarded only by the mutex under test. If two holders overlapped, inside
    // could reach 2 and increments of entered could be lost.
    int inside = 0;
    int most_inside = 0;
    int entered = 0;
    std::vector<std::thread> jobs;
    for (int i = 0; i < 8; ++i) {
        jobs.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                // The guard lives until the end of the round, so it covers all the counter updates
                // below.
                auto guard = mutex.lock();
                ASSERT_TRUE(guard.has_value());
                most_inside = std::max(most_inside, ++inside);
                ++entered;
                --inside;
            }
        });
    }
    for (auto& job : jobs) {
        job.join();
    }
    EXPECT_EQ(most_inside, 1);
    // 8 threads with 200 rounds each make 1600 entries; a smaller number would mean lost updates
    // or a refused lock.
    EXPECT_EQ(entered, 8 * 200);
}

class PoisonTest : public StorageTest {};

TEST_F(PoisonTest, AHolderThatFailsPoisonsTheMutexButNotTheLockFiles) {
    SecureStorageMutex mutex;
    {
        // A guard that goes out of scope in the normal way releases the mutex without poisoning
        // it.
        auto guard = mutex.lock();
        ASSERT_TRUE(guard.has_value());
    }
    EXPECT_FALSE(mutex.poisoned());
    try {
        // This guard is destroyed while the exception unwinds the stack, and that is what poisons
        // the mutex. The catch outside its scope comes too late to prevent it.
        auto guard = mutex.lock();
        ASSERT_TRUE(guard.has_value());
        throw std::runtime_error("job failed while holding the mutex");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(mutex.poisoned());
    // The poison is permanent as far as callers can tell: repeated attempts get the same error,
    // and none of them resets it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mutex.lock(), std::unexpected(unavailable));
    }
    // A failed lock released the mutex again: another thread gets the same answer, not a hang.
    std::thread([&] { EXPECT_EQ(mutex.lock(), std::unexpected(unavailable)); }).join();

    // The store and the state reader rely on lock files and are never given this mutex, so they go
    // on working.
    const BrokerSessionStore store(context);
    EXPECT_TRUE(store.save(token_a));
    EXPECT_EQ(store.load(), loaded(token_a));
    auto account_lock = open_session_lock(context, account_session_lock_name);
    ASSERT_TRUE(account_lock.has_value());
    EXPECT_TRUE(
        read_account_state(std::move(*account_lock), context, config, production_namespace));
}

TEST(SecureStorageMutex, ExplicitPoisonAndExceptionsCaughtInsideDoNotCount) {
    SecureStorageMutex mutex;
    {
        // Taken outside the try block, so the exception is over before the guard is destroyed and
        // the mutex stays usable.
        auto guard = mutex.lock();
        try {
            throw std::runtime_error("handled inside");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(mutex.poisoned());
    // The temporary guard ends with this statement, so the mutex is free again for the next line,
    // which then fails because of the poison and not because the mutex is held.
    mutex.lock()->poison();
    EXPECT_EQ(mutex.lock(), std::unexpected(unavailable));
}

TEST(SessionGeneration, ASignOutInvalidatesEveryRecordedValue) {
    SessionGeneration generation;
    SecureStorageMutex mutex;
    // A job records the generation when it starts and later passes it to ensure(), which fails
    // once the counter has moved on.
    const std::uint64_t recorded = generation.current();
    EXPECT_EQ(recorded, 0u);
    EXPECT_TRUE(generation.ensure(recorded));

    // A job holds the mutex; the sign-out raises the counter before it waits for the mutex.
    auto job_guard = mutex.lock();
    std::thread sign_out([&] {
        generation.advance();
        auto guard = mutex.lock();
    });
    // Waits until the other thread's advance is visible. This thread still holds the mutex, so the
    // loop can end only if advancing does not need it.
    while (generation.current() == recorded) {
        std::this_thread::yield();
    }
    EXPECT_EQ(generation.ensure(recorded),
              std::unexpected(std::string(account_session_changed_message)));
    // Overwriting the result with an error destroys the guard inside it and so releases the mutex.
    // Without this step the sign-out thread would wait for ever and join() would hang.
    job_guard = std::unexpected(std::string());
    sign_out.join();

    // The sign-out raised the counter from 0 to 1, so this second advance gives 2. The value 1 is
    // then just as outdated as 0.
    EXPECT_EQ(generation.advance(), 2u);
    EXPECT_TRUE(generation.ensure(2));
    EXPECT_FALSE(generation.ensure(1));
}

// Reads the whole file as raw bytes, without newline translation. A file that cannot be opened
// gives an empty string.
std::string content(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SessionLockTest : public StorageTest {};

TEST_F(SessionLockTest, CreatesTheDataDirectoryAndAnEmptyLockFile) {
    for (const auto name : {account_session_lock_name, oidc_session_lock_name}) {
        auto lock = open_session_lock(context, name);
        ASSERT_TRUE(lock.has_value()) << name;
        EXPECT_TRUE(try_lock_session(*lock));
        EXPECT_TRUE(std::filesystem::is_regular_file(context.data_dir / name));
        // Checked while the lock is held: neither opening nor locking writes anything into the
        // file.
        EXPECT_EQ(std::filesystem::file_size(context.data_dir / name), 0u);
    }
}

TEST_F(SessionLockTest, AnEditionWithoutNamespaceCannotOpenALockFile) {
    context.bundle_id = "io.yelt.desktop.sandbox";
    EXPECT_EQ(open_session_lock(context, account_session_lock_name).error(),
              no_credential_namespace_message);
    // The namespace is checked before the directory is made, so a refused edition leaves nothing
    // on disk.
    EXPECT_FALSE(std::filesystem::exists(context.data_dir));
}

TEST_F(SessionLockTest, ADirectoryOrALinkAtTheLockPathMakesStorageUnavailable) {
    std::filesystem::create_directories(context.data_dir);
    const auto path = context.data_dir / account_session_lock_name;
    const auto elsewhere = temp.path() / "elsewhere.lock";
    std::ofstream(elsewhere) << "";
    // In turn: a directory, a link to a real file, a link to nothing, and a link to a directory.
    // Even the link to a regular file is refused, so the lock path is not followed elsewhere.
    const std::function<void()> makers[] = {
        [&] { std::filesystem::create_directory(path); },
        [&] { std::filesystem::create_symlink(elsewhere, path); },
        [&] { std::filesystem::create_symlink(temp.path() / "nothing", path); },
        [&] { std::filesystem::create_directory_symlink(temp.path(), path); },
    };
    const BrokerSessionStore store(context);
    for (const auto& make : makers) {
        // Clears what the previous round made. For a link this removes the link itself and not its
        // target, so elsewhere.lock and the temporary directory survive.
        std::filesystem::remove_all(path);
        make();
        EXPECT_EQ(open_session_lock(context, account_session_lock_name).error(), unavailable);
        EXPECT_EQ(store.load(), std::unexpected(unavailable));
        EXPECT_EQ(store.save(token_a), std::unexpected(unavailable));
    }
    // Creating a file through the dangling link would have made this target, so its absence shows
    // that the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "nothing"));
    EXPECT_EQ(vault.size(), 0u);
}

TEST_F(SessionLockTest, AnUnusableDataDirectoryMakesStorageUnavailable) {
    // Only the parent is created, so that the next line can put a regular file where the data
    // directory should be.
    std::filesystem::create_directories(context.data_dir.parent_path());
    std::ofstream(context.data_dir) << "a file where the directory belongs";
    EXPECT_EQ(open_session_lock(context, oidc_session_lock_name).error(), unavailable);
    // With an empty directory the lock path would be just a file name, relative to the current
    // directory. It is refused instead.
    context.data_dir.clear();
    EXPECT_EQ(open_session_lock(context, oidc_session_lock_name).error(), unavailable);
}

TEST_F(SessionLockTest, AnExistingLockFileKeepsItsContent) {
    std::filesystem::create_directories(context.data_dir);
    const auto path = context.data_dir / account_session_lock_name;
    std::ofstream(path) << "written by hand";
    const BrokerSessionStore store(context);
    EXPECT_TRUE(store.save(token_a));
    EXPECT_EQ(store.load(), loaded(token_a));
    // Opening the lock file for the save and the load has neither truncated nor rewritten it.
    EXPECT_EQ(content(path), "written by hand");
}

TEST_F(SessionLockTest, ASecondHandleInTheSameProcessIsBusy) {
    auto first = open_session_lock(context, account_session_lock_name);
    auto second = open_session_lock(context, account_session_lock_name);
    // Both handles open without trouble, because opening does not take the lock.
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(try_lock_session(*first));
    // The lock belongs to the handle and not to the process, so a second handle is refused even
    // here.
    EXPECT_EQ(try_lock_session(*second), std::unexpected(busy));
    // The store opens a handle of its own for the call and meets the same lock.
    EXPECT_EQ(BrokerSessionStore(context).load(), std::unexpected(busy));
}

TEST_F(SessionLockTest, AnotherProcessHoldingTheAccountLockMakesEveryOperationBusyAtOnce) {
    put("yelt-workforce-session-v1", token_a);
    // hold() is called with the lock in scope, so the child keeps the lock for as long as that
    // call lasts.
    HoldingChild child([&](const HoldingChild::Hold& hold) {
        auto lock = open_session_lock(context, account_session_lock_name);
        if (lock && try_lock_session(*lock)) {
            hold();
        }
    });
    ASSERT_TRUE(child.ready());

    const BrokerSessionStore store(context);
    EXPECT_EQ(store.load(), std::unexpected(busy));
    EXPECT_EQ(store.save(token_b), std::unexpected(busy));
    EXPECT_EQ(store.replace(token_a, token_b), std::unexpected(busy));
    EXPECT_EQ(store.remove(token_a), std::unexpected(busy));
    // Opening works even while the child holds the lock; busy comes only when the operation tries
    // to take it.
    auto state_lock = open_session_lock(context, account_session_lock_name);
    ASSERT_TRUE(state_lock.has_value());
    EXPECT_EQ(read_account_state(std::move(*state_lock), context, config, production_namespace),
              std::unexpected(busy));
    // The first handle was moved into the call above, so this operation needs another.
    auto choose_lock = open_session_lock(context, account_session_lock_name);
    ASSERT_TRUE(choose_lock.has_value());
    EXPECT_EQ(choose_account(std::move(*choose_lock), std::nullopt, std::nullopt, context, config,
                             production_namespace),
              std::unexpected(busy));
    // The refused save, replace and remove have left the vault entry as it was.
    EXPECT_EQ(stored("yelt-workforce-session-v1"), token_a);

    EXPECT_TRUE(child.finish());
    // The same store object works as soon as the child is gone, so an earlier busy result is not
    // remembered.
    EXPECT_EQ(store.load(), loaded(token_a));
}

TEST_F(SessionLockTest, AHeldOidcLockMakesTheAccountOperationsBusy) {
    // This handle lives to the end of the test, so the OIDC lock is held throughout. Reading the
    // state needs both locks, and a free account lock is not enough.
    auto oidc = open_session_lock(context, oidc_session_lock_name);
    ASSERT_TRUE(oidc && try_lock_session(*oidc));
    auto account = open_session_lock(context, account_session_lock_name);
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(read_account_state(std::move(*account), context, config, production_namespace),
              std::unexpected(busy));
    // The broker session operations use only account-session.lock.
    EXPECT_TRUE(BrokerSessionStore(context).save(token_a));
    // The account lock was released with its handle.
    account = open_session_lock(context, account_session_lock_name);
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(try_lock_session(*account));
}

}  // namespace
}  // namespace yelt::account_storage
