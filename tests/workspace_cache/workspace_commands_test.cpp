/*
 * Runs the load, save and purge workspace commands against real files and the session's Secret
 * Service, then checks the answer, the files left on disk and the vault entry. Commands go through
 * the shell object, while KeyEntry and the file helpers look at the same state from outside, so a
 * save can be checked without a load. Files belong to one shell, but the key entry outlives a
 * test, which is why the fixture removes it first. A shell also keeps the key in memory once it
 * has been used. Tests that need the vault read again build a second shell and copy the sealed
 * file over, or reset the cached key.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/credential_entry.hpp"
#include "platform/secret_service_vault.hpp"
#include "support/private_keyring.hpp"
#include "workspace_cache/cache_key.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/shell_under_test.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;
using test_support::ShellUnderTest;
using window::InvokeAnswer;

// This and second_document both pass the save checks and differ in content, so a test can tell the
// current file from its backup.
const std::string document = R"({"schemaVersion":1,"tenantId":"acme","jobs":[{"id":"j1"}]})";
const std::string second_document = R"({"schemaVersion":1,"tenantId":"acme","jobs":[]})";
// The percent sign is kept as it stands in file names: the sealed file is
// "member-acme_7%2F9.sealed", with no decoding to a slash.
constexpr std::string_view scope = "member-acme_7%2F9";

// The default null is the answer both for a finished save or purge and for a load that found
// nothing usable.
InvokeAnswer ok(Json value = nullptr) {
    return {true, std::move(value)};
}
// The text is wrapped as a JSON string, so comparing with this checks the exact wording a command
// answers with.
InvokeAnswer error(std::string_view text) {
    return {false, Json(std::string(text))};
}

// Binary mode keeps sealed bytes unchanged. A file that cannot be opened reads as an empty string,
// so absence has to be tested with fs::exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a file that is already there. The stream is a temporary, so the content is flushed and
// closed before the next statement runs a command.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Passing std::nullopt leaves the "scope" member out altogether, which selects the plain sample
// workspace instead of a sealed member file.
Json save_args(std::string_view data, std::optional<std::string_view> under = scope) {
    Json args = {{"data", std::string(data)}};
    if (under) {
        args["scope"] = std::string(*under);
    }
    return args;
}

// The explicit Json::object() matters: a default Json would be null, not an object without a
// scope.
Json load_args(std::optional<std::string_view> under = scope) {
    return under ? Json{{"scope", std::string(*under)}} : Json::object();
}

// A document of exactly `size` bytes.
std::string document_of_size(std::size_t size) {
    // The opening text takes 41 bytes and the closing quote and brace 2, so a size of 15,728,640
    // gets 15,728,597 letters of padding. A size below 43 would wrap around in the unsigned
    // subtraction.
    std::string text = R"({"schemaVersion":1,"tenantId":"t","pad":")";
    text.append(size - text.size() - 2, 'x');
    text.append("\"}");
    return text;
}

// The cache key's entry in the session's Secret Service, as the program files it.
class KeyEntry {
  public:
    // Gives the raw text, without decoding it, so tests can also compare entries that are no valid
    // key. A failed read and a missing entry both come back as nullopt.
    std::optional<std::string> stored() {
        auto text = entry().read();
        return text ? std::optional(*text) : std::nullopt;
    }
    // Gives nullopt for text that does not decode as well as for no entry. Tests that must tell
    // the two apart look at stored().
    std::optional<CacheKey> key() {
        auto text = stored();
        return text ? decode_cache_key(*text) : std::nullopt;
    }
    // A failed ASSERT here marks the test as failed but returns from this helper only; the calling
    // test goes on.
    void store(std::string_view text) { ASSERT_TRUE(entry().write(text).has_value()); }
    // The result is dropped because SetUp calls this whether or not an earlier test left an entry
    // behind.
    void remove() { (void)entry().remove(); }

  private:
    // Both names must match those the program uses, or these helpers would look at a different
    // entry and the checks on a missing or unchanged key would prove nothing.
    platform::VaultEntry entry() {
        return *platform::VaultEntry::open(vault_, "io.yelt.desktop.oidc",
                                           "yelt-workspace-cache-key-v1");
    }
    platform::SecretServiceVault vault_;
};

// Members are built before SetUp runs, so the entry is removed when the shell already exists but
// has not yet run a command. That order leaves no key in the shell's memory that the vault does
// not have.
class WorkspaceCommands : public ::testing::Test {
  protected:
    // Every test starts as on a machine where the program never ran.
    void SetUp() override { key_entry.remove(); }

    // Takes a scope so that tests can also name the file of another member; member_file below is
    // fixed to the default scope.
    fs::path sealed(std::string_view under = scope) const {
        return shell.member_dir() / (std::string(under) + ".sealed");
    }
    // The suffix carries its own leading dot and may have several parts, as in ".sealed.backup" or
    // ".backup.json".
    fs::path member_file(std::string_view suffix) const {
        return shell.member_dir() / (std::string(scope) + std::string(suffix));
    }

    KeyEntry key_entry;
    ShellUnderTest shell;
};

TEST_F(WorkspaceCommands, PlainSampleWorkspaceIsReplacedWithABackup) {
    EXPECT_EQ(shell.call("load_workspace"), ok());
    // A load that finds nothing needs no directory, and makes none.
    EXPECT_FALSE(fs::exists(shell.data_dir()));

    // The first save has no earlier file to keep, so no backup may appear. The second save below
    // moves the first document into the backup, and its pending file must be gone afterwards.
    EXPECT_EQ(shell.call("save_workspace", save_args(document, std::nullopt)), ok());
    EXPECT_EQ(read_file(shell.data_dir() / "sample-workspace-v1.json"), document);
    EXPECT_FALSE(fs::exists(shell.data_dir() / "sample-workspace-v1.backup.json"));

    EXPECT_EQ(shell.call("save_workspace", save_args(second_document, std::nullopt)), ok());
    EXPECT_EQ(read_file(shell.data_dir() / "sample-workspace-v1.json"), second_document);
    EXPECT_EQ(read_file(shell.data_dir() / "sample-workspace-v1.backup.json"), document);
    EXPECT_FALSE(fs::exists(shell.data_dir() / "sample-workspace-v1.pending"));
    EXPECT_EQ(shell.call("load_workspace"), ok(second_document));

    // The plain file is never sealed and never needs the vault.
    EXPECT_FALSE(key_entry.stored().has_value());
    EXPECT_FALSE(fs::exists(shell.member_dir()));
}

// Loading the plain file checks the encoding but does not parse: text that is not JSON comes back
// unchanged, while the byte 0xFF, which cannot occur in UTF-8, gives an error.
TEST_F(WorkspaceCommands, PlainSampleWorkspaceIsLoadedAsStored) {
    write_file(shell.data_dir() / "sample-workspace-v1.json", "not JSON at all");
    EXPECT_EQ(shell.call("load_workspace"), ok("not JSON at all"));
    write_file(shell.data_dir() / "sample-workspace-v1.json", "\xFF\xFE");
    EXPECT_EQ(shell.call("load_workspace"), error("stream did not contain valid UTF-8"));
}

TEST_F(WorkspaceCommands, SaveChecksSizeThenJsonThenTheTwoRootKeys) {
    // Only the start of the parser's message is compared, since the error number and position
    // after it differ from one malformed text to the next.
    const std::string reader_error_prefix = "[json.exception.parse_error.";
    struct Case {
        std::string data;
        std::string_view expected;  // empty: accepted
    };
    // The version must be a JSON integer equal to 1, so 1.0 and 1e0 are refused as floating-point
    // values. Only root keys count; nested ones neither help nor harm. For a repeated key the last
    // value wins: 2 then 1 is accepted, 1 then 3 is refused.
    const Case cases[] = {
        {R"({"schemaVersion":1,"tenantId":"t"})", ""},
        {R"({"tenantId":"t","schemaVersion":1,"x":{"schemaVersion":2}})", ""},
        {R"({"schemaVersion":2,"tenantId":5,"schemaVersion":1,"tenantId":"t"})", ""},
        {R"({"schemaVersion":1.0,"tenantId":"t"})", "Unsupported sample workspace."},
        {R"({"schemaVersion":1e0,"tenantId":"t"})", "Unsupported sample workspace."},
        {R"({"schemaVersion":"1","tenantId":"t"})", "Unsupported sample workspace."},
        {R"({"schemaVersion":2,"tenantId":"t"})", "Unsupported sample workspace."},
        {R"({"schemaVersion":-1,"tenantId":"t"})", "Unsupported sample workspace."},
        {R"({"schemaVersion":1,"tenantId":7})", "Unsupported sample workspace."},
        {R"({"schemaVersion":1,"tenantId":null})", "Unsupported sample workspace."},
        {R"({"schemaVersion":1,"tenantId":["t"]})", "Unsupported sample workspace."},
        {R"({"schemaVersion":1})", "Unsupported sample workspace."},
        {R"({"tenantId":"t"})", "Unsupported sample workspace."},
        {R"({"schemaVersion":1,"tenantId":"t","schemaVersion":3})",
         "Unsupported sample workspace."},
        {R"([{"schemaVersion":1,"tenantId":"t"}])", "Unsupported sample workspace."},
        {R"({"inner":{"schemaVersion":1,"tenantId":"t"}})", "Unsupported sample workspace."},
        {R"("text")", "Unsupported sample workspace."},
    };
    for (const auto& c : cases) {
        const auto answer = shell.call("save_workspace", save_args(c.data));
        if (c.expected.empty()) {
            EXPECT_EQ(answer, ok()) << c.data;
        } else {
            EXPECT_EQ(answer, error(c.expected)) << c.data;
        }
    }
    // These are not valid JSON: cut off, no JSON at all, a trailing comma, text after a complete
    // object, and empty input. They must give the parser's error, not the "Unsupported" text kept
    // for valid JSON of the wrong shape.
    for (const std::string& not_json :
         {std::string("{"), std::string("not json"), std::string(R"({"schemaVersion":1,})"),
          std::string(R"({"schemaVersion":1,"tenantId":"t"} extra)"), std::string()}) {
        const auto answer = shell.call("save_workspace", save_args(not_json));
        // This has to stop the test, because an accepted save carries null and get<std::string>()
        // on it would throw.
        ASSERT_FALSE(answer.ok) << not_json;
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(reader_error_prefix))
            << answer.value.dump();
    }
}

TEST_F(WorkspaceCommands, FifteenMebibytesIsTheLimit) {
    // 15 * 1024 * 1024 is 15,728,640. A document of exactly that size is accepted and one byte
    // more is refused.
    const std::string largest = document_of_size(15'728'640);
    EXPECT_EQ(shell.call("save_workspace", save_args(largest)), ok());
    // Sealing adds a fixed 34 bytes, so this file has 15,728,674. The limit therefore applies to
    // the document and not to the file on disk.
    EXPECT_EQ(fs::file_size(sealed()), largest.size() + 34);
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(largest));

    const std::string too_large = document_of_size(15'728'641);
    EXPECT_EQ(shell.call("save_workspace", save_args(too_large, std::nullopt)),
              error("Sample workspace exceeds the local storage limit."));
    // Too large is refused before any parsing.
    EXPECT_EQ(shell.call("save_workspace", save_args(std::string(15'728'641, '{'))),
              error("Sample workspace exceeds the local storage limit."));
    EXPECT_FALSE(fs::exists(shell.data_dir() / "sample-workspace-v1.json"));

    // Loading has no limit.
    const std::string larger = document_of_size(15'728'640 + 1000);
    // Written straight to disk, because a save would refuse a document of this size.
    write_file(shell.data_dir() / "sample-workspace-v1.json", larger);
    EXPECT_EQ(shell.call("load_workspace"), ok(larger));
}

TEST_F(WorkspaceCommands, ScopesOutsideTheRulesAreRefusedAfterTheDocument) {
    // In turn these break the rules by a missing dash, an upper-case prefix, a dot, a space, a
    // slash and letters outside ASCII.
    for (std::string_view bad : {"member", "Member-x", "member-a.b", "member-a b", "member-a/b",
                                 "member-\xC3\xA9t\xC3\xA9"}) {
        EXPECT_EQ(shell.call("save_workspace", save_args(document, bad)),
                  error("Invalid workspace cache scope."))
            << bad;
        EXPECT_EQ(shell.call("load_workspace", load_args(bad)),
                  error("Invalid workspace cache scope."))
            << bad;
    }
    // Document and scope are both bad here, and the answer is about the document, which shows that
    // it is checked first. Finding the prefix at position 0 means that the message starts with it.
    EXPECT_EQ(shell.call("save_workspace", save_args("{", "member"))
                  .value.get<std::string>()
                  .find("[json.exception.parse_error."),
              0U);
    EXPECT_EQ(shell.call("save_workspace", save_args(R"({"schemaVersion":2})", "member")),
              error("Unsupported sample workspace."));
    EXPECT_FALSE(fs::exists(shell.member_dir()));

    // Nothing has to follow the dash. The 200-letter case gives a scope of 207 bytes, and with
    // ".sealed.pending" a name of 222, still within the 255 bytes Linux file systems commonly
    // allow.
    for (const std::string& good :
         {std::string("member-"), "member-" + std::string(200, 'Z'), std::string(scope)}) {
        EXPECT_EQ(shell.call("save_workspace", save_args(document, good)), ok()) << good;
        EXPECT_EQ(shell.call("load_workspace", load_args(good)), ok(document)) << good;
    }
    // The longest scope passes the rules; the file system then refuses so long a file name.
    const std::string longest = "member-" + std::string(1016, 'Z');
    // The scope has 7 + 1016 = 1023 bytes, far over the usual file name limit even before a suffix
    // is added, so the refusal comes from the system and not from the scope check.
    EXPECT_EQ(shell.call("save_workspace", save_args(document, longest)),
              error("File name too long (os error 36)"));
}

TEST_F(WorkspaceCommands, ScopedSaveSealsUnderTheVaultKeyAndKeepsABackup) {
    // A load with neither a sealed nor a plain file returns before it needs a key, so it leaves no
    // vault entry behind.
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok());
    EXPECT_FALSE(fs::exists(shell.member_dir()));
    EXPECT_FALSE(key_entry.stored().has_value());

    EXPECT_EQ(shell.call("save_workspace", save_args(document)), ok());
    const auto stored = key_entry.stored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 43U);
    const auto key = key_entry.key();
    ASSERT_TRUE(key.has_value());
    const std::string first_file = read_file(sealed());
    // Opens the file with the key read from the vault, without the load command, which proves that
    // the save sealed under the stored key and not under one held only in memory.
    EXPECT_EQ(open_sealed_workspace(*key, scope, first_file), document);
    EXPECT_FALSE(fs::exists(member_file(".sealed.backup")));

    EXPECT_EQ(shell.call("save_workspace", save_args(second_document)), ok());
    // The backup is the earlier sealed file byte for byte; it is not sealed again.
    EXPECT_EQ(read_file(member_file(".sealed.backup")), first_file);
    EXPECT_FALSE(fs::exists(member_file(".sealed.pending")));
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(second_document));
    EXPECT_EQ(key_entry.stored(), stored);

    // Another scope's file name does not open this scope's file.
    fs::copy_file(sealed(), sealed("member-other"));
    // Key and bytes are the same and only the scope differs, so the scope takes part in opening
    // the file. The mismatch is answered as nothing stored, not as an error.
    EXPECT_EQ(shell.call("load_workspace", load_args("member-other")), ok());
}

TEST_F(WorkspaceCommands, DamagedSealedFilesLoadAsNothingAndAreKeptAsBackup) {
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    const std::string good = read_file(sealed());
    // Two files are cut short, the second to 33 bytes, one less than the 34 that sealing adds to a
    // document. The others change the first four bytes, the fifth byte, and the lowest bit of the
    // last byte.
    const std::string damaged_files[] = {
        good.substr(0, 17),
        good.substr(0, 33),
        "XLWC" + good.substr(4),
        good.substr(0, 4) + "2" + good.substr(5),
        good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1),
    };
    for (const auto& damaged : damaged_files) {
        write_file(sealed(), damaged);
        write_file(member_file(".json"), second_document);
        // The answer is null although a readable plain copy lies beside the damaged file, so the
        // plain copy is no fallback for it.
        EXPECT_EQ(shell.call("load_workspace", load_args()), ok());
        // The plain copy is not read, and not removed either, beside a sealed file.
        EXPECT_TRUE(fs::exists(member_file(".json")));
    }
    // The last damaged file, index 4, is still in place. The save moves it to the backup unopened,
    // and now that a good sealed file exists the plain copy is removed.
    EXPECT_EQ(shell.call("save_workspace", save_args(second_document)), ok());
    EXPECT_EQ(read_file(member_file(".sealed.backup")), damaged_files[4]);
    EXPECT_FALSE(fs::exists(member_file(".json")));
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(second_document));
}

// Differs from the damaged case above in that the sealed file opens. Only then does a load remove
// the plain copies, so the last readable text is not lost.
TEST_F(WorkspaceCommands, SealedFileWinsOverAPlainCopyWhichIsRemoved) {
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    write_file(member_file(".json"), second_document);
    write_file(member_file(".backup.json"), second_document);
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(document));
    EXPECT_FALSE(fs::exists(member_file(".json")));
    EXPECT_FALSE(fs::exists(member_file(".backup.json")));
}

TEST_F(WorkspaceCommands, PlainCopyIsMigratedIntoASealedFile) {
    const std::string plain = "a plain copy, not even JSON";
    write_file(member_file(".json"), plain);
    write_file(member_file(".backup.json"), "older");
    write_file(member_file(".pending"), "partial");

    // This load returns the plain text and seals it on the way. The second load further down can
    // only be answered from the sealed file, since the plain one is gone by then.
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(plain));
    EXPECT_TRUE(fs::exists(sealed()));
    // ".sealed.backup" is in the list because there was no earlier sealed file to keep.
    for (const char* gone : {".json", ".backup.json", ".pending", ".sealed.backup"}) {
        EXPECT_FALSE(fs::exists(member_file(gone))) << gone;
    }
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(plain));

    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The sealed file has to
    // go as well, or it would win and the plain copy would not be read.
    write_file(member_file(".json"), "\xC3\x28");
    fs::remove(sealed());
    EXPECT_EQ(shell.call("load_workspace", load_args()),
              error("stream did not contain valid UTF-8"));
}

TEST(WorkspaceCommandsWithoutKey, PlainCopyStaysPlainWhenNoKeyCanBeHad) {
    // This identifier has no credential namespace, so a key cannot be had even with a working
    // vault. The test makes its own shell, because the fixture's has a usable identifier.
    ShellUnderTest sandbox("io.yelt.desktop.sandbox");
    const auto plain = sandbox.member_dir() / "member-x.json";
    write_file(plain, second_document);
    // The second call shows that the first left the plain file in place and usable.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(sandbox.call("load_workspace", load_args("member-x")), ok(second_document));
    }
    EXPECT_EQ(fs::directory_iterator(sandbox.member_dir())->path(), plain);
    EXPECT_EQ(sandbox.call("save_workspace", save_args(document, "member-x")),
              error("This Yelt bundle has no approved credential namespace."));
    // The refused save must not touch the plain file, which is still the member's only copy.
    EXPECT_EQ(read_file(plain), second_document);
    // Without a scope nothing needs the key.
    EXPECT_EQ(sandbox.call("save_workspace", save_args(document, std::nullopt)), ok());
}

TEST_F(WorkspaceCommands, AnInvalidStoredKeyIsReportedAndKept) {
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    const auto file_before = read_file(sealed());
    const std::string padded = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    // The first shell may still hold the good key in memory, so the bad entry shows its effect
    // only in the shell created next.
    key_entry.store(padded);
    // A fresh process: the key is read from the vault again.
    ShellUnderTest restarted;
    // The new shell has its own data directory, so the sealed file must be copied into it to
    // imitate a restart on the same files.
    fs::create_directories(restarted.member_dir());
    fs::copy_file(sealed(), restarted.member_dir() / sealed().filename());
    // Two rounds make sure that the first failure does not lead to a new key on the second try.
    // Saves report the bad key, while loads answer as if nothing were stored.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(restarted.call("save_workspace", save_args(second_document)),
                  error("Workspace cache key is invalid."));
        EXPECT_EQ(restarted.call("load_workspace", load_args()), ok());
    }
    EXPECT_EQ(key_entry.stored(), padded);
    EXPECT_EQ(read_file(restarted.member_dir() / sealed().filename()), file_before);
}

TEST_F(WorkspaceCommands, AVanishedKeyIsReplacedAndTheOldFileLoadsAsNothing) {
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    const auto old_key = key_entry.key();
    // The next run of the program finds the same files but no vault entry.
    key_entry.remove();
    ShellUnderTest restarted;
    fs::create_directories(restarted.member_dir());
    fs::copy_file(sealed(), restarted.member_dir() / sealed().filename());

    // The load alone draws and stores a new key because a sealed file is there to open. The old
    // file does not open under that key and so counts as nothing.
    EXPECT_EQ(restarted.call("load_workspace", load_args()), ok());
    const auto new_key = key_entry.key();
    ASSERT_TRUE(new_key.has_value());
    EXPECT_NE(new_key, old_key);
    EXPECT_EQ(restarted.call("save_workspace", save_args(second_document)), ok());
    EXPECT_EQ(restarted.call("load_workspace", load_args()), ok(second_document));
    // The save used the key the load had stored and did not draw another.
    EXPECT_EQ(key_entry.key(), new_key);
}

TEST_F(WorkspaceCommands, FileSystemFailuresGiveTheSystemsText) {
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    const auto before = read_file(sealed());

    // The pending name is taken by a directory: the save fails and the sealed file stays.
    fs::create_directories(member_file(".sealed.pending") / "child");
    // The directory at the pending name cannot be opened for writing. That step comes before the
    // current sealed file is moved, so a failure there loses nothing.
    EXPECT_EQ(shell.call("save_workspace", save_args(second_document)),
              error("Is a directory (os error 21)"));
    EXPECT_EQ(read_file(sealed()), before);
    // Has to be cleared, or the next save would stop at the same point and not reach the removal
    // of plain copies.
    fs::remove_all(member_file(".sealed.pending"));

    // A plain copy that cannot be removed is reported after the new file is in place.
    fs::create_directories(member_file(".backup.json") / "child");
    // The save answers with an error although the document was stored: the backup already holds
    // the earlier file, and the load below returns the new text.
    EXPECT_EQ(shell.call("save_workspace", save_args(second_document)),
              error("The previous workspace copy could not be removed."));
    EXPECT_EQ(read_file(member_file(".sealed.backup")), before);
    fs::remove_all(member_file(".backup.json"));
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(second_document));

    // The same for the plain sample workspace.
    fs::create_directories(shell.data_dir() / "sample-workspace-v1.pending" / "child");
    EXPECT_EQ(shell.call("save_workspace", save_args(document, std::nullopt)),
              error("Is a directory (os error 21)"));
}

TEST_F(WorkspaceCommands, PurgeRemovesEveryCopyButKeepsTheKey) {
    // Nothing on disk: nothing to do and no directory made.
    EXPECT_EQ(shell.call("purge_workspaces"), ok());
    EXPECT_FALSE(fs::exists(shell.data_dir()));

    // Saving twice gives the sample workspace a backup as well, so the purge has that file to
    // remove too.
    ASSERT_EQ(shell.call("save_workspace", save_args(document, std::nullopt)), ok());
    ASSERT_EQ(shell.call("save_workspace", save_args(document, std::nullopt)), ok());
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    ASSERT_EQ(shell.call("save_workspace", save_args(document, "member-other")), ok());
    write_file(shell.data_dir() / "sample-workspace-v1.pending", "partial");
    // Lies in the same directory but is no workspace copy, so the purge has to name what it
    // deletes and cannot clear the whole directory.
    write_file(shell.data_dir() / "oidc-session.lock", "");
    const auto key_before = key_entry.stored();

    EXPECT_EQ(shell.call("purge_workspaces"), ok());
    for (const char* gone : {"sample-workspace-v1.json", "sample-workspace-v1.backup.json",
                             "sample-workspace-v1.pending", "member-workspaces"}) {
        EXPECT_FALSE(fs::exists(shell.data_dir() / gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(shell.data_dir() / "oidc-session.lock"));
    EXPECT_EQ(key_entry.stored(), key_before);

    EXPECT_EQ(shell.call("load_workspace", load_args()), ok());
    EXPECT_EQ(shell.call("save_workspace", save_args(second_document)), ok());
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(second_document));
    // The save after the purge seals under the same key as before.
    EXPECT_EQ(key_entry.stored(), key_before);
}

// The keyring locked, its unlock prompt refused: the key is there but locked away. The program
// answers its loads and saves with the storage text. Cache work whose key write would find the
// keyring unlocked again (the member accepts the prompt a write raises) still never draws a new
// key, so nothing is sealed under another one; once unlocked, the old key opens the old file.
TEST_F(WorkspaceCommands, ALockedKeyringIsUnavailableAndItsKeyIsNeverReplaced) {
    // Key and sealed file must exist before the keyring is locked, so that there is something a
    // new key could wrongly replace.
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    const auto key_before = key_entry.stored();
    ASSERT_TRUE(key_before.has_value());
    const auto file_before = read_file(sealed());
    // As after a restart: the key is read from the vault again.
    const auto forget_cached_key = [&] {
        (*shell.lock().key.lock())->reset();
    };
    const std::string unavailable = "Secure workspace storage is unavailable.";
    {
        // The lock lasts as long as this object, so the checks after the block run with the
        // keyring open again.
        test_support::LockedCollection locked;
        ASSERT_TRUE(locked.locked());
        // Without this the key in memory would answer and the locked vault would not be asked.
        forget_cached_key();
        EXPECT_EQ(shell.call("load_workspace", load_args()), error(unavailable));
        EXPECT_EQ(shell.call("save_workspace", save_args(second_document)), error(unavailable));

        platform::SecretServiceVault program_vault;
        // Wraps the real vault and counts writes. A zero count at the end shows that the failed
        // read ended the work before a write was tried, though a write could have succeeded here.
        test_support::UnlockingWriteVault accepting(program_vault);
        // Built by hand so that the same lock state is used with the wrapped vault; the shell's
        // own commands cannot be given another vault.
        const CacheContext context{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop",
                                   accepting, shell.lock()};
        EXPECT_EQ(save_workspace_blocking(context, second_document, scope),
                  std::unexpected(unavailable));
        EXPECT_EQ(load_workspace_blocking(context, scope), std::unexpected(unavailable));
        EXPECT_EQ(accepting.writes(), 0);
    }
    EXPECT_EQ(key_entry.stored(), key_before);
    EXPECT_EQ(read_file(sealed()), file_before);
    // Makes the last load fetch the key from the unlocked vault, which proves that the stored
    // entry still opens the old file.
    forget_cached_key();
    EXPECT_EQ(shell.call("load_workspace", load_args()), ok(document));
}

TEST_F(WorkspaceCommands, PurgeStopsAtTheFirstFileThatCannotBeDeleted) {
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    // Takes the place of the first file the purge deletes, so everything after it must still be
    // there when the purge stops.
    fs::create_directories(shell.data_dir() / "sample-workspace-v1.json" / "child");
    write_file(shell.data_dir() / "sample-workspace-v1.backup.json", document);
    write_file(shell.data_dir() / "sample-workspace-v1.pending", document);

    EXPECT_EQ(shell.call("purge_workspaces"), error("Is a directory (os error 21)"));
    EXPECT_TRUE(fs::exists(shell.data_dir() / "sample-workspace-v1.backup.json"));
    EXPECT_TRUE(fs::exists(shell.data_dir() / "sample-workspace-v1.pending"));
    EXPECT_TRUE(fs::exists(sealed()));

    // A repeated purge goes on with what is left.
    fs::remove_all(shell.data_dir() / "sample-workspace-v1.json");
    EXPECT_EQ(shell.call("purge_workspaces"), ok());
    EXPECT_FALSE(fs::exists(shell.member_dir()));
}

TEST_F(WorkspaceCommands, APoisonedLockRefusesEveryCacheCommand) {
    ASSERT_EQ(shell.call("save_workspace", save_args(document)), ok());
    {
        // The inner block releases the guard before the commands below take the same lock.
        auto locked = shell.lock().key.lock();
        ASSERT_TRUE(locked.has_value());
        locked->poison();
    }
    const auto poisoned = error("poisoned lock: another task failed inside");
    // Even the unscoped load, which needs no key, goes through the lock and is refused.
    EXPECT_EQ(shell.call("load_workspace", load_args()), poisoned);
    EXPECT_EQ(shell.call("load_workspace"), poisoned);
    EXPECT_EQ(shell.call("save_workspace", save_args(document)), poisoned);
    EXPECT_EQ(shell.call("purge_workspaces"), poisoned);
    EXPECT_TRUE(fs::exists(sealed()));
}

// Run first, against a session bus where nothing listens: no vault at all.
TEST(UnreachableVault, ScopedLoadsAnswerUnavailableOrThePlainCopyAndScopedSavesFail) {
    // Uses no fixture, because the fixture's SetUp would go to the vault that cannot be reached
    // here.
    ShellUnderTest shell;
    const auto member = shell.member_dir();
    // A sealed file that no key can be had for is not reported as nothing stored.
    write_file(member / "member-x.sealed", std::string("YLWC\x31\x00", 6) + std::string(40, 'z'));
    // The file has a 6-byte header and 40 more bytes, so it is long enough to be tried. With no
    // key it cannot be judged damaged, and a null answer would hide data that may still open
    // later.
    EXPECT_EQ(shell.call("load_workspace", load_args("member-x")),
              error("Secure workspace storage is unavailable."));
    EXPECT_TRUE(fs::exists(member / "member-x.sealed"));
    write_file(member / "member-y.json", document);
    // The plain text is still served, but it is not migrated: the plain file stays and no sealed
    // one appears.
    EXPECT_EQ(shell.call("load_workspace", load_args("member-y")), ok(document));
    EXPECT_TRUE(fs::exists(member / "member-y.json"));
    EXPECT_FALSE(fs::exists(member / "member-y.sealed"));
    EXPECT_EQ(shell.call("save_workspace", save_args(document, "member-y")),
              error("Secure workspace storage is unavailable."));
    // Without a scope no vault is needed.
    EXPECT_EQ(shell.call("save_workspace", save_args(document, std::nullopt)), ok());
    EXPECT_EQ(shell.call("load_workspace"), ok(document));
    // Deleting the files takes no key, so a purge works without a vault.
    EXPECT_EQ(shell.call("purge_workspaces"), ok());
}

}  // namespace
}  // namespace yelt::workspace_cache
