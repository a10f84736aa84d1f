/*
 * Checks how a partly written save is taken off the disk again, on real files in a destination and
 * a recovery directory. The tests stage a save, change its files or its fields, call
 * cleanup_partial_save and compare the returned message, the cleaned_up flag and the names left on
 * disk. A clean-up that cannot finish names the record path in its message and may be called
 * again, while a finished one returns nothing. Destroying a StagedSave or assigning over it also
 * removes its files.
 */
#include "original_save/store/save_cleanup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "staged_save_fixture.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using test_fixture::names_in;
using test_fixture::SaveFiles;

// Removing first puts a new file at the name. Opening the existing one for writing would only
// truncate it, and it would still be the same file.
void replace_with_other_file(const fs::path& path) {
    fs::remove(path);
    std::ofstream(path) << "someone else's";
}

struct Disturbance {
    const char* name;
    // Changes the files behind the save's back, or the save itself.
    std::function<void(SaveFiles&, StagedSave&)> apply;
    // True when any file is at the staging name afterwards, the save's own or a foreign one.
    bool staging_name_stays;
    bool record_stays;
};

TEST(PartialCleanup, RemovesOnlyWhatItCanProveAndOtherwiseKeepsTheRecord) {
    const std::vector<Disturbance> cases = {
        {"undisturbed", [](SaveFiles&, StagedSave&) {}, false, false},
        {"staging name replaced by another file",
         [](SaveFiles& files, StagedSave& staged) {
             replace_with_other_file(files.staging_path(staged));
         },
         true, true},
        {"staging file given a second name",
         [](SaveFiles& files, StagedSave& staged) {
             // The file now has two names, so removing the staging name alone would leave its data
             // reachable as "copy".
             fs::create_hard_link(files.staging_path(staged), files.destination() / "copy");
         },
         true, true},
        {"recorded identity differs",
         [](SaveFiles&, StagedSave& staged) { staged.record.file_identity.file[15] ^= 1; }, true,
         true},
        {"staging file gone, another file at its name",
         [](SaveFiles& files, StagedSave& staged) {
             // The save's own file lives on as "moved", so the file created next at the staging
             // name is a different one.
             fs::rename(files.staging_path(staged), files.destination() / "moved");
             std::ofstream(files.staging_path(staged)) << "x";
         },
         true, true},
        {"record replaced by another file",
         [](SaveFiles&, StagedSave& staged) { replace_with_other_file(staged.record_path); }, false,
         true},
        {"record path without a file name",
         [](SaveFiles&, StagedSave& staged) { staged.record_path = "/"; }, false, true},
    };
    for (const auto& disturbance : cases) {
        SCOPED_TRACE(disturbance.name);
        SaveFiles files;
        StagedSave staged = files.stage();
        // Both paths are copied before the disturbance, because one case sets staged.record_path
        // to "/" and the real record must still be looked up below.
        const fs::path staging = files.staging_path(staged);
        const fs::path record = staged.record_path;
        disturbance.apply(files, staged);

        auto message = cleanup_partial_save(staged);
        // A record that stays is enough to make the clean-up incomplete: with the record replaced,
        // the staging name goes but a message is still due.
        bool completes = !disturbance.staging_name_stays && !disturbance.record_stays;
        if (completes) {
            EXPECT_EQ(message, std::nullopt);
        } else {
            // Uses the path as disturbed, so the last case expects a message ending in "/.".
            EXPECT_EQ(message,
                      std::string(cleanup_incomplete_prefix) + staged.record_path.native() + ".");
        }
        EXPECT_EQ(staged.cleaned_up, completes);
        EXPECT_EQ(fs::exists(fs::symlink_status(staging)), disturbance.staging_name_stays);
        EXPECT_EQ(fs::exists(record), disturbance.record_stays);
        EXPECT_FALSE(fs::exists(staged.destination));
    }
}

TEST(PartialCleanup, KeepsTheFileThatWasMovedIntoPlaceAndRemovesTheRecord) {
    SaveFiles files;
    StagedSave staged = files.stage("report.pdf");
    ASSERT_EQ(::write(staged.staging_file.get(), "data", 4), 4);
    fs::rename(files.staging_path(staged), staged.destination);
    // With this set, the missing staging name is no failure: the record goes and the file at the
    // destination keeps its 4 bytes.
    staged.moved_into_place = true;

    EXPECT_EQ(cleanup_partial_save(staged), std::nullopt);
    EXPECT_EQ(names_in(files.destination()), std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(fs::file_size(staged.destination), 4U);
    EXPECT_TRUE(fs::is_empty(files.recovery()));
}

TEST(PartialCleanup, ASecondCallDoesNothingOnceDoneAndResumesAfterAFailure) {
    SaveFiles files;
    StagedSave staged = files.stage();
    const fs::path link = files.destination() / "copy";
    fs::create_hard_link(files.staging_path(staged), link);
    // The second name makes this call fail, and the save stays open to another attempt once the
    // link is gone.
    ASSERT_NE(cleanup_partial_save(staged), std::nullopt);

    fs::remove(link);
    EXPECT_EQ(cleanup_partial_save(staged), std::nullopt);
    EXPECT_TRUE(fs::is_empty(files.destination()));
    EXPECT_TRUE(fs::is_empty(files.recovery()));

    // Done once: a file that turns up at the staging name afterwards is not touched.
    std::ofstream(files.staging_path(staged)) << "new";
    EXPECT_EQ(cleanup_partial_save(staged), std::nullopt);
    EXPECT_TRUE(fs::exists(files.staging_path(staged)));
}

TEST(PartialCleanup, DroppingAStagedSaveCleansUpOnlyTheSaveThatHoldsTheFiles) {
    SaveFiles files;
    std::optional<StagedSave> moved;
    {
        StagedSave staged = files.stage();
        moved.emplace(std::move(staged));
    }
    // The moved-from object has been destroyed by now, and that must not have touched the files
    // its successor holds.
    EXPECT_EQ(names_in(files.destination()).size(), 1U);
    EXPECT_EQ(names_in(files.recovery()).size(), 1U);
    moved.reset();
    EXPECT_TRUE(fs::is_empty(files.destination()));
    EXPECT_TRUE(fs::is_empty(files.recovery()));

    // Assigning over a staged save drops the one it replaces.
    StagedSave first = files.stage();
    // The right-hand side is staged before the assignment, so two saves exist for a moment and
    // only the newer one's record may remain.
    first = files.stage();
    EXPECT_EQ(names_in(files.destination()).size(), 1U);
    EXPECT_EQ(names_in(files.recovery()), std::vector<std::string>{first.record_path.filename()});
}

}  // namespace
}  // namespace yelt::original_save
