/*
 * Drives the cache's blocking save, load and purge calls against an in-memory vault, then checks
 * their answers, the files they leave and the vault's change count. The calls build their contexts
 * afresh, but a test's one lock goes into each of them, and the key cached in it carries over from
 * call to call. So a failure met through one vault shows through another, and a save can succeed
 * after the vault stops answering. A workspace saved without a scope is kept as plain text, a
 * scoped one is sealed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "support/memory_vault.hpp"
#include "support/private_home.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;
using test_support::MemoryVault;

// The saves here need both fields: the last test shows that version 2, or a missing tenantId, is
// refused.
const std::string document = R"({"schemaVersion":1,"tenantId":"acme"})";
constexpr std::string_view scope = "member-ops";

// A vault whose store fails by throwing, as a broken system library might.
class ThrowingVault final : public platform::CredentialVault {
  public:
    // Connecting succeeds, so the failure comes only at the key read, inside the cache's locked
    // work.
    std::expected<void, platform::VaultError> connect() override { return {}; }
    std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
        std::string_view) override {
        throw std::runtime_error("the credential store crashed");
    }
    std::expected<void, platform::VaultError> write_blob(const platform::VaultItemName&,
                                                         std::span<const std::uint8_t>) override {
        return {};
    }
    std::expected<void, platform::VaultError> delete_blob(std::string_view) override { return {}; }
};

class CacheOperations : public ::testing::Test {
  protected:
    // Refers to the given vault and the fixture's lock without copying them, so both must outlive
    // the context.
    CacheContext context(platform::CredentialVault& with) {
        return CacheContext{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", with, lock};
    }
    // The file name repeats the value of `scope` and must change with it.
    fs::path sealed() const {
        return home.data_home() / "io.yelt.desktop" / "member-workspaces" / "member-ops.sealed";
    }

    test_support::PrivateHome home;
    MemoryVault vault;
    WorkspaceLock lock;
};

// The exception leaves the save while the key's lock is held, which marks the lock as poisoned.
// The load then uses the working vault and no scope, so its error can come only from the shared
// lock.
TEST_F(CacheOperations, AWorkThatFailsWhileHoldingTheLockPoisonsIt) {
    ThrowingVault broken;
    EXPECT_THROW((void)save_workspace_blocking(context(broken), document, scope),
                 std::runtime_error);
    EXPECT_TRUE(lock.key.is_poisoned());
    EXPECT_EQ(load_workspace_blocking(context(vault), std::nullopt),
              std::unexpected(std::string("poisoned lock: another task failed inside")));
}

TEST_F(CacheOperations, AFailedKeyWriteStoresNothing) {
    vault.set_fault(MemoryVault::Operation::write, platform::VaultError::unavailable);
    EXPECT_EQ(save_workspace_blocking(context(vault), document, scope),
              std::unexpected(std::string("Secure workspace storage is unavailable.")));
    // A file sealed under a key that never reached the vault could not be opened after a restart,
    // so the key must be stored before any file is written.
    EXPECT_FALSE(fs::exists(sealed()));
    vault.clear_faults();
    EXPECT_TRUE(save_workspace_blocking(context(vault), document, scope).has_value());
    // The one change is the key written by the second save; the failed attempt must not leave its
    // key cached as if it were stored.
    EXPECT_EQ(vault.changes(), 1U);
}

TEST_F(CacheOperations, TheKeyIsReadOncePerProcessAndSurvivesAPurge) {
    ASSERT_TRUE(save_workspace_blocking(context(vault), document, scope).has_value());
    // These faults stay set to the end of the test, so any later step that connects to the vault
    // or reads from it would fail.
    vault.set_fault(MemoryVault::Operation::connect, platform::VaultError::unavailable);
    vault.set_fault(MemoryVault::Operation::read, platform::VaultError::unavailable);
    ASSERT_TRUE(purge_workspaces_blocking(window::PathResolver("io.yelt.desktop"), lock));
    EXPECT_FALSE(fs::exists(sealed()));
    EXPECT_TRUE(save_workspace_blocking(context(vault), document, scope).has_value());
    const auto loaded = load_workspace_blocking(context(vault), scope);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, std::optional<std::string>(document));
    // Writes have no fault set, so this count is what shows that the save after the purge made no
    // second key.
    EXPECT_EQ(vault.changes(), 1U);
}

// A crash between making the backup's second name and renaming it onto the backup leaves a full
// copy under "<backup>.pending": loads never read it, the next save replaces it, purge removes it.
TEST_F(CacheOperations, ABackupLeftUnderItsPendingNameIsIgnoredReplacedAndPurged) {
    const std::string older = R"({"schemaVersion":1,"tenantId":"older"})";
    const std::string newer = R"({"schemaVersion":1,"tenantId":"newer"})";
    const fs::path data = home.data_home() / "io.yelt.desktop";
    const fs::path sample_stray = data / "sample-workspace-v1.backup.json.pending";
    // `+=` appends without a separator, giving "member-ops.sealed.backup.pending" in the same
    // folder; `/=` would name a file below it.
    const fs::path sealed_stray = fs::path(sealed()) += ".backup.pending";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next cache call.
    const auto write = [](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    const auto text_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (std::optional<std::string_view> where :
         {std::optional<std::string_view>(), std::optional<std::string_view>(scope)}) {
        SCOPED_TRACE(where ? "member scope" : "sample workspace");
        const fs::path stray = where ? sealed_stray : sample_stray;
        ASSERT_TRUE(save_workspace_blocking(context(vault), older, where).has_value());
        write(stray, R"({"schemaVersion":1,"tenantId":"stray"})");

        EXPECT_EQ(load_workspace_blocking(context(vault), where).value(), older);
        // This save turns the older document into the backup, passing through the same pending
        // name the stray occupies.
        ASSERT_TRUE(save_workspace_blocking(context(vault), newer, where).has_value());
        EXPECT_FALSE(fs::exists(stray));
        EXPECT_EQ(load_workspace_blocking(context(vault), where).value(), newer);
        // Only the sample workspace's backup can be compared as text; the member scope's is
        // sealed.
        if (!where) {
            EXPECT_EQ(text_of(data / "sample-workspace-v1.backup.json"), older);
        }

        write(stray, "partial");
        ASSERT_TRUE(purge_workspaces_blocking(window::PathResolver("io.yelt.desktop"), lock));
        EXPECT_FALSE(fs::exists(stray));
        // The outer value is a load that succeeded, the inner nullopt says no workspace is there.
        // The purge also leaves the next pass an empty cache.
        EXPECT_EQ(load_workspace_blocking(context(vault), where).value(), std::nullopt);
    }
}

TEST_F(CacheOperations, ARefusedDocumentChangesNoFileWhileTheKeyIsAtHand) {
    // Two saves: the key is cached and the scope has a backup.
    ASSERT_TRUE(save_workspace_blocking(context(vault), document, scope).has_value());
    ASSERT_TRUE(save_workspace_blocking(context(vault), document, scope).has_value());
    const auto directory = sealed().parent_path();
    const auto contents = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(directory)) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                       std::istreambuf_iterator<char>()};
        }
        return files;
    };
    const auto before = contents();
    // The current file and its backup, with no pending file left over.
    ASSERT_EQ(before.size(), 2U);

    struct Case {
        std::string data;
        std::string expected_start;
    };
    // The complete document in the NUL case is 34 bytes long, so the NUL is byte 35, counted from
    // one. The last case is 15 MiB plus one byte of spaces, which would not parse either; its
    // answer shows that the size is checked before the parser runs.
    const Case cases[] = {
        {"{", "[json.exception.parse_error."},
        {R"({"schemaVersion":1,"tenantId":"t"} x)", "[json.exception.parse_error."},
        // The JSON reader alone would stop at the NUL byte and take the document.
        {std::string(R"({"schemaVersion":1,"tenantId":"t"})") + '\0' + "x",
         "[json.exception.parse_error.101] parse error at byte 35"},
        {R"({"schemaVersion":2,"tenantId":"t"})", "Unsupported sample workspace."},
        {R"({"schemaVersion":1})", "Unsupported sample workspace."},
        {std::string(15'728'641, ' '), "Sample workspace exceeds the local storage limit."},
    };
    for (const auto& c : cases) {
        const auto saved = save_workspace_blocking(context(vault), c.data, scope);
        ASSERT_FALSE(saved.has_value()) << c.expected_start;
        EXPECT_TRUE(saved.error().starts_with(c.expected_start)) << saved.error();
        // Names and bytes must both match, so a refused save may neither rotate the backup nor
        // leave a pending file.
        EXPECT_EQ(contents(), before) << c.expected_start;
    }
    EXPECT_EQ(vault.changes(), 1U);
}

}  // namespace
}  // namespace yelt::workspace_cache
