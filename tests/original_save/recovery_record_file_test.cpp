/*
 * Checks what persist_recovery_record leaves on disk and returns, both when it succeeds and when
 * it refuses. The fixture prepares a private recovery directory, a validated destination and an
 * open staging file, and persist() hands them to the call. The refusal tests spoil one of these
 * inputs, then compare the error text and look at what remains in the recovery directory. Real
 * files and permissions are used, so the tests depend on the POSIX calls working in the temporary
 * folder.
 */
#include "original_save/recovery_record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "original_save/save_identity.hpp"
#include "original_save/save_messages.hpp"
#include "platform/relative_open.hpp"
#include "support/temp_dir.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using test_support::TempDir;

// 52 characters long; the record's name adds ".json", which gives the 57 checked below.
constexpr std::string_view staging_name = "~yelt-0123456789abcdef0123456789abcdef-original.part";

// A file that cannot be opened gives an empty string, not an error.
std::string content(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class RecoveryRecordFile : public ::testing::Test {
  protected:
    // The steps build on each other: the staging file is opened relative to the destination's
    // directory, so the destination must be validated first. An ASSERT that fails here also keeps
    // the test body from running.
    void SetUp() override {
        // Created open to others on purpose of the next step: apply_private_protection has to make
        // it private before a record may be written there.
        ASSERT_EQ(::mkdir(recovery_.c_str(), 0755), 0);
        UniqueFd directory(::open(recovery_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(apply_private_protection(security_, directory.get()).has_value());
        fs::create_directory(dir_.path() / "Documents");
        auto chain = validate_save_destination(dir_.path() / "Documents");
        ASSERT_TRUE(chain.has_value()) << chain.error();
        destination_ = std::move(*chain);
        // O_EXCL makes the call fail if the name already exists, so staging_ refers to a file
        // created by this very call.
        auto staged = platform::open_relative(destination_.directory(), staging_name,
                                              O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_TRUE(staged.has_value());
        staging_ = std::move(*staged);
    }

    // Only the name can vary; the descriptor is still that of the real staging file. A test can
    // therefore pass a bad name with everything else in order.
    std::expected<PersistedRecoveryRecord, std::string> persist(
        std::string_view name = staging_name) {
        return persist_recovery_record(recovery_, destination_, name, staging_.get(), security_);
    }

    bool recovery_is_empty() const { return fs::is_empty(recovery_); }

    // Declared first because recovery_ is built from its path. Members are destroyed in reverse
    // order, so the descriptors below go before the folder does.
    TempDir dir_;
    fs::path recovery_ = dir_.path() / "original-save-recovery-v1";
    PrivateSecurity security_ = build_private_security();
    DirectoryChain destination_;
    UniqueFd staging_;
};

TEST_F(RecoveryRecordFile, WritesAPrivateRecordNamedAfterTheStagingFile) {
    auto persisted = persist();
    ASSERT_TRUE(persisted.has_value()) << persisted.error();

    EXPECT_EQ(persisted->path, recovery_ / (std::string(staging_name) + ".json"));
    EXPECT_EQ(persisted->path.filename().native().size(), 57u);
    EXPECT_EQ(persisted->recovery_directory.path, recovery_);
    // Compares file identities, not paths, to show that the directory held open is the one now
    // found at that path. The temporary descriptor lives until the end of the full expression,
    // long enough to be read.
    EXPECT_EQ(*read_file_identity(persisted->recovery_directory.directory(), true),
              *read_file_identity(UniqueFd(::open(recovery_.c_str(), O_PATH)).get(), true));

    const auto& record = persisted->record;
    EXPECT_EQ(record.version, 2);
    EXPECT_EQ(record.parent, (dir_.path() / "Documents").native());
    EXPECT_EQ(record.parent_identity, *read_file_identity(destination_.directory(), true));
    EXPECT_EQ(record.temporary, staging_name);
    EXPECT_EQ(record.file_identity, *read_file_identity(staging_.get(), false));
    EXPECT_EQ(record.writer_pid, static_cast<std::uint32_t>(::getpid()));

    auto text = content(persisted->path);
    // The file must hold exactly the encoder's output, and decoding it must give back an equal
    // record, so nothing is lost on the way to disk.
    EXPECT_EQ(text, *encode_recovery_record(record));
    EXPECT_EQ(*decode_recovery_record(text), record);

    // The descriptor kept is the record file itself, and the file is private.
    EXPECT_EQ(*read_file_identity(persisted->file.get(), false),
              *read_file_identity(UniqueFd(::open(persisted->path.c_str(), O_PATH)).get(), false));
    EXPECT_TRUE(verify_private_acl(security_, persisted->file.get()).has_value());
}

TEST_F(RecoveryRecordFile, LeavesAnExistingRecordFileAsItWas) {
    auto existing = recovery_ / (std::string(staging_name) + ".json");
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // persist() runs.
    std::ofstream(existing) << "earlier";
    auto persisted = persist();
    ASSERT_FALSE(persisted.has_value());
    EXPECT_EQ(persisted.error(), messages::record_not_created);
    EXPECT_EQ(content(existing), "earlier");
}

TEST_F(RecoveryRecordFile, CreatesNothingWhenARuleFailsFirst) {
    // Group access alone is enough for a refusal. The mode is put back to 0700 afterwards so that
    // the next refusal can come only from the hard link.
    ASSERT_EQ(::chmod(recovery_.c_str(), 0750), 0);
    EXPECT_EQ(persist().error(), messages::recovery_not_private);
    ASSERT_EQ(::chmod(recovery_.c_str(), 0700), 0);

    // A second name raises the staging file's link count to two, and its identity is then refused.
    fs::create_hard_link(dir_.path() / "Documents" / staging_name, dir_.path() / "second-name");
    EXPECT_EQ(persist().error(), messages::identity_unavailable);
    fs::remove(dir_.path() / "second-name");

    EXPECT_TRUE(recovery_is_empty());
}

TEST_F(RecoveryRecordFile, PassesOnTheRefusalsOfTheRecoveryPath) {
    struct Case {
        fs::path recovery;
        std::string_view text;
    };
    // The rows differ in the recovery path alone, and each must give its own message.
    const Case cases[] = {
        {"/", messages::recovery_directory_unavailable},
        {"relative/recovery", messages::not_absolute},
        {dir_.path() / "missing", messages::directory_unavailable},
        // The program's own folder is not held to the Windows names of a destination: a name
        // that they refuse is looked for like any other.
        {dir_.path() / "recovery.", messages::directory_unavailable},
    };
    for (const auto& c : cases) {
        auto persisted = persist_recovery_record(c.recovery, destination_, staging_name,
                                                 staging_.get(), security_);
        ASSERT_FALSE(persisted.has_value()) << c.recovery;
        EXPECT_EQ(persisted.error(), c.text) << c.recovery;
    }
}

TEST_F(RecoveryRecordFile, RemovesTheRecordFileWhenTheRecordCannotBeEncoded) {
    // Only the stored path text changes, while the open directory stays valid. The byte 0xFF never
    // occurs in UTF-8, so the record cannot be encoded.
    destination_.path = dir_.path() / "Doc\xFFuments";
    EXPECT_EQ(persist().error(), messages::record_invalid);
    EXPECT_TRUE(recovery_is_empty());
}

TEST_F(RecoveryRecordFile, RefusesAStagingNameThatIsNotOneName) {
    EXPECT_EQ(persist("../escape").error(), messages::record_not_created);
    EXPECT_TRUE(recovery_is_empty());
    // Joined to the recovery directory, "../escape" plus ".json" would land one level up, which is
    // why this path is checked as well.
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.json"));
}

}  // namespace
}  // namespace yelt::original_save
