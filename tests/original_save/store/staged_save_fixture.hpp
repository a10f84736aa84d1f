/*
 * Builds real staged saves on disk for tests of the session store. Constructing the fixture
 * creates both folders and protects the recovery one; each staging call then validates the
 * destination, creates a new staging file there, protects it and writes its recovery record. The
 * open handles and the record are moved into the returned save, so the caller owns them, while the
 * folders and security settings stay shared by all saves of one fixture.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "original_save/records/private_protection.hpp"
#include "original_save/store/recovery_record_file.hpp"
#include "original_save/store/save_session.hpp"
#include "original_save/store/save_store.hpp"
#include "platform/relative_open.hpp"
#include "support/temp_dir.hpp"

namespace yelt::original_save::test_fixture {

namespace fs = std::filesystem;

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().native());
    }
    // Directory iteration has no specified order, so a test could not compare the whole list
    // without this.
    std::sort(names.begin(), names.end());
    return names;
}

// A destination directory and a private recovery directory in a temporary folder, and staged
// saves made in them the way staging makes them: a private staging file held open and a
// recovery record written for it.
class SaveFiles {
  public:
    SaveFiles() {
        fs::create_directory(destination_);
        fs::create_directory(recovery_);
        platform::UniqueFd directory(::open(recovery_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(apply_private_protection(security_, directory.get()).has_value());
    }

    const fs::path& destination() const { return destination_; }
    const fs::path& recovery() const { return recovery_; }
    const PrivateSecurity& security() const { return security_; }

    // A failed step records a non-fatal test failure and returns the save still
    // default-constructed, because the fields are filled only after every step has succeeded.
    StagedSave stage(std::string_view file_name = "report.pdf") {
        StagedSave staged;
        auto chain = validate_save_destination(destination_);
        EXPECT_TRUE(chain.has_value());
        if (!chain) {
            return staged;
        }
        // The fresh session id keeps names apart when one fixture stages several saves; O_EXCL
        // below refuses a name already present.
        std::string staging_name = ".yelt-original-" + new_session_id().value() + ".part";
        auto file = platform::open_relative(chain->directory(), staging_name,
                                            O_RDWR | O_CREAT | O_EXCL, private_file_mode);
        EXPECT_TRUE(file.has_value());
        if (!file) {
            return staged;
        }
        EXPECT_TRUE(apply_private_protection(security_, file->get()).has_value());
        auto persisted =
            persist_recovery_record(recovery_, *chain, staging_name, file->get(), security_);
        // The error may be read only when there is no value, hence the conditional.
        EXPECT_TRUE(persisted.has_value()) << (persisted ? "" : persisted.error());
        if (!persisted) {
            return staged;
        }
        // The moves wait until here because writing the record still needed the open file and the
        // directory chain.
        staged.staging_file = std::move(*file);
        staged.record_file = std::move(persisted->file);
        staged.record_path = persisted->path;
        staged.record = persisted->record;
        staged.recovery_directory_handles = std::move(persisted->recovery_directory);
        staged.destination = destination_ / file_name;
        staged.destination_directory = std::move(*chain);
        staged.file_name = file_name;
        staged.expected_sha256 = std::string(64, '0');
        return staged;
    }

    // The default time is taken anew at each call; pass an earlier one for a session that has been
    // idle.
    SaveSession staged_session(std::string owner,
                               MonotonicTime last_activity = MonotonicClock::now()) {
        return SaveSession{std::move(owner), stage(), last_activity};
    }

    fs::path staging_path(const StagedSave& staged) const {
        return destination_ / staged.record.temporary;
    }

  private:
    // Must stay declared first: members initialise in declaration order, and both paths below are
    // built from it.
    test_support::TempDir dir_;
    fs::path destination_ = dir_.path() / "Documents";
    fs::path recovery_ = dir_.path() / "original-save-recovery-v1";
    PrivateSecurity security_ = build_private_security();
};

}  // namespace yelt::original_save::test_fixture
