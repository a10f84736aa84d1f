// Every operation that writes the member's files, killed just before each of its state-changing
// calls in turn and cut by a power loss at the same moments, and judged by the program's next
// start: the start-up recovery scan, then a load or a look at the files. The next start must
// find the old or the new state: never a torn file under a final name, never a recovery record
// that blocks saves, never a purge undone after its answer, never an answered save undone.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.hpp"
#include "common/sha256.hpp"
#include "crash_home.hpp"
#include "crash_runner.hpp"
#include "exports/export_file.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_finish.hpp"
#include "original_save/save_staging.hpp"
#include "original_save/store/recovery_directory.hpp"
#include "original_save/store/save_store.hpp"
#include "refused_rename_flag.hpp"
#include "support/memory_vault.hpp"
#include "window/path_resolver.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view bundle_id = "io.yelt.desktop";
constexpr std::string_view scope = "member-crash";
constexpr std::string_view owner = "main";

std::string document(int n) {
    return member_document(n, "crash");
}

std::vector<std::uint8_t> pattern_bytes(std::size_t count, int seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 31 + static_cast<std::size_t>(seed)) % 251);
    }
    return bytes;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Names a loaded document for a message.
std::string shown(const std::optional<std::string>& text) {
    if (!text) {
        return "nothing";
    }
    for (int n = 0; n < 10; ++n) {
        if (*text == document(n)) {
            return "document " + std::to_string(n);
        }
    }
    return "a text of " + std::to_string(text->size()) + " bytes that is no document";
}

class CrashConsistency : public CrashHomeTest {
  protected:
    CrashConsistency() : CrashHomeTest({"Downloads", "Documents"}) {}

    void SetUp() override {
        CrashHomeTest::SetUp();
        // The key is made once, before any child: every child and every next start share it.
        ASSERT_TRUE(save_workspace_blocking(cache_, document(0), "member-key").has_value());
    }

    // --- The program's next start. ---

    // The start-up recovery scan of both save stores, then a reservation in each: what stops
    // saves, or empty.
    static std::string scan_at_start() {
        const auto cache = window::PathResolver(std::string(bundle_id)).app_cache_dir();
        if (!cache) {
            return "no cache folder: " + cache.error();
        }
        for (const auto name : {original_save::original_recovery_directory_name,
                                original_save::export_recovery_directory_name}) {
            original_save::SaveStore store;
            const auto directory = original_save::recovery_directory_in(*cache, name);
            auto scanned = original_save::recover_original_saves(store, directory);
            if (!scanned) {
                return "the start-up scan failed: " + scanned.error();
            }
            if (!scanned->empty()) {
                return "the start-up scan reports: " + scanned->front();
            }
            if (auto reserved = original_save::reserve_save_session(store, owner); !reserved) {
                return "saves are refused after the start-up scan: " + reserved.error();
            }
        }
        return {};
    }

    // A load as a new run of the program makes it: with its own lock, which knows no file yet
    // and takes the key from the vault.
    std::optional<std::string> load(std::optional<std::string_view> from) const {
        workspace_cache::WorkspaceLock next_run;
        const workspace_cache::CacheContext context{cache_.paths, cache_.bundle_id, vault_,
                                                    next_run};
        auto loaded = load_workspace_blocking(context, from);
        if (!loaded) {
            return "load failed: " + loaded.error();
        }
        return *loaded;
    }

    std::optional<std::string> open_sealed(const fs::path& path) {
        auto bytes = file_text(path);
        if (!bytes) {
            return std::nullopt;
        }
        auto key = lock_.key.lock();
        return workspace_cache::open_sealed_workspace(***key, scope, std::move(*bytes));
    }

    // A sealed file under one of the scope's final names is absent or opens to one of
    // `documents`.
    std::string sealed_file_whole(std::string_view suffix, std::vector<int> documents) {
        const auto path = member_dir() / (std::string(scope) + std::string(suffix));
        if (!fs::exists(fs::symlink_status(path))) {
            return {};
        }
        const auto opened = open_sealed(path);
        for (int n : documents) {
            if (opened == document(n)) {
                return {};
            }
        }
        return path.filename().string() + " is torn (it opens to " + shown(opened) + ")";
    }

    // The loaded document is one of `allowed`, and `after_answer` once the save answered.
    std::string loads_one_of(std::optional<std::string_view> from,
                             std::vector<std::optional<int>> allowed, bool answered,
                             std::optional<int> after_answer) const {
        const auto loaded = load(from);
        const auto as_expected = [&](std::optional<int> n) {
            return n ? loaded == document(*n) : !loaded.has_value();
        };
        if (answered) {
            return as_expected(after_answer)
                       ? std::string()
                       : "after the answer the next start loads " + shown(loaded);
        }
        for (const auto& n : allowed) {
            if (as_expected(n)) {
                return {};
            }
        }
        return "the next start loads " + shown(loaded);
    }

    // Every file of the export folder whose name is an export's (not hidden) holds a whole
    // export, `name` holds `content` once the export answered, every `earlier` export stands
    // unchanged, one that `may_stand` names is whole where it stands, and the next export leaves
    // no hidden (temporary) file.
    static std::string exports_whole(
        const std::string& name, const std::string& content,
        const std::vector<std::pair<std::string, std::string>>& earlier, bool answered,
        const std::vector<std::pair<std::string, std::string>>& may_stand = {}) {
        const auto folder = export_dir();
        std::error_code error;
        if (answered && file_text(folder / name) != content) {
            return "after the answer " + name + " is missing or not whole";
        }
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const auto file = entry.path().filename().string();
            if (file.starts_with(".")) {
                continue;
            }
            const auto held = file_text(entry.path()).value_or("");
            bool whole =
                (file == name && held == content) || (file == "next.txt" && held == "next");
            for (const auto& list : {earlier, may_stand}) {
                for (const auto& [other_name, other_content] : list) {
                    whole = whole || (file == other_name && held == other_content);
                }
            }
            if (!whole) {
                return file + " holds " + std::to_string(held.size()) + " bytes, no whole export";
            }
        }
        for (const auto& [earlier_name, earlier_content] : earlier) {
            if (file_text(folder / earlier_name) != earlier_content) {
                return "the earlier export " + earlier_name + " is gone or changed";
            }
        }
        // What the ended export left under a temporary name goes with the next export.
        if (auto next =
                exports::write_text_export(window::PathResolver(std::string(bundle_id)), "next.txt",
                                           "next", std::chrono::system_clock::now());
            !next) {
            return "the next export fails: " + next.error();
        }
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().starts_with(".")) {
                return entry.path().filename().string() + " stays after the next export";
            }
        }
        return {};
    }

    static fs::path data_dir() {
        return *window::PathResolver(std::string(bundle_id)).app_data_dir();
    }
    static fs::path member_dir() { return data_dir() / "member-workspaces"; }
    static fs::path export_dir() {
        return fs::path(std::getenv("HOME")) / "Downloads" / "Yelt exports";
    }
    static fs::path documents() { return fs::path(std::getenv("HOME")) / "Documents"; }

    // --- Original saves, run in the child. ---

    // What the program does at start before any save: the scan prepares the store.
    void scanned_store() {
        store_ = original_save::SaveStore{};
        const auto cache = window::PathResolver(std::string(bundle_id)).app_cache_dir();
        auto scanned = original_save::recover_original_saves(
            store_, original_save::recovery_directory_in(
                        *cache, original_save::original_recovery_directory_name));
        if (!scanned || !scanned->empty()) {
            throw std::runtime_error("the scan before the save failed");
        }
    }

    std::string reserved() {
        auto id = original_save::reserve_save_session(store_, owner);
        if (!id) {
            throw std::runtime_error(id.error());
        }
        return *id;
    }

    bool staged(const std::string& id, const fs::path& folder = documents()) {
        return original_save::prepare_original_save(store_, owner, id, folder / "report.pdf",
                                                    hex_lower(sha256(original_)), original_.size())
            .has_value();
    }

    bool chunk(const std::string& id, std::size_t from, std::size_t count) {
        return original_save::append_save_chunk(store_, owner, id,
                                                std::span(original_).subspan(from, count))
            .has_value();
    }

    // A save of report.pdf begun after the scan, with its first chunk written: what an abort
    // then ends.
    void staged_with_its_first_chunk() {
        scanned_store();
        session_ = reserved();
        if (!staged(session_) || !chunk(session_, 0, 16 * 1024)) {
            throw std::runtime_error("the save did not stage");
        }
    }

    // The abort of that save; whether it answered success.
    bool aborted() {
        return !original_save::abandon_save_session(store_, owner, session_).has_value();
    }

    // A new run's begin: the start-up scan, a reservation and the staging of report.pdf, with
    // the first chunk written. Whether all of it worked.
    bool begun_in_a_new_run(const fs::path& folder = documents()) {
        store_ = original_save::SaveStore{};
        const auto cache = window::PathResolver(std::string(bundle_id)).app_cache_dir();
        auto scanned = original_save::recover_original_saves(
            store_, original_save::recovery_directory_in(
                        *cache, original_save::original_recovery_directory_name));
        if (!scanned || !scanned->empty()) {
            return false;
        }
        auto id = original_save::reserve_save_session(store_, owner);
        return id && staged(*id, folder) && chunk(*id, 0, 8 * 1024);
    }

    // A reservation and the staging of report.pdf in `folder`, with a first chunk written, in
    // this run's store; whether it all worked.
    bool begun(const fs::path& folder) {
        auto id = original_save::reserve_save_session(store_, owner);
        if (!id || !staged(*id, folder) || !chunk(*id, 0, 8 * 1024)) {
            return false;
        }
        session_ = *id;
        return true;
    }

    // After the start-up scan no staging file with an original's bytes is left in Documents (or
    // in the other `folders`): every one that got bytes had a record, and the scan removed it with
    // its record. (A begin killed between creating the staging file and naming its record leaves
    // the file empty.)
    static std::string no_staging_file_left(const std::vector<fs::path>& folders = {documents()}) {
        std::error_code error;
        for (const auto& folder : folders) {
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                const auto name = entry.path().filename().string();
                if (name.starts_with(".yelt-original-") && entry.file_size(error) != 0) {
                    return "after the start-up scan " + name + " (" +
                           std::to_string(entry.file_size(error)) + " bytes) is left in " +
                           folder.filename().string() + ", no record explains it";
                }
            }
        }
        return {};
    }

    // Once a begin answered, its recovery record is on the disk: it is what explains the
    // staging file, whose bytes the system may write out at any time.
    static std::string record_kept(bool answered) {
        if (!answered) {
            return {};
        }
        const auto cache = window::PathResolver(std::string(bundle_id)).app_cache_dir();
        const auto directory = original_save::recovery_directory_in(
            *cache, original_save::original_recovery_directory_name);
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(directory, error)) {
            if (entry.path().filename().string().ends_with(".part.json")) {
                return {};
            }
        }
        return "the answered begin's recovery record is gone";
    }

    static std::string no_original_after_the_abort() {
        return fs::exists(documents() / "report.pdf") ? "report.pdf exists after an abort"
                                                      : std::string();
    }

    // The destination holds no file under the final name, or the whole original; the whole
    // original once the finish answered.
    std::string original_whole(bool answered) const {
        const auto held = file_text(documents() / "report.pdf");
        if (answered && held != text_of(original_)) {
            return "after the answer report.pdf is missing or not whole";
        }
        if (held && held != text_of(original_)) {
            return "report.pdf holds " + std::to_string(held->size()) + " of " +
                   std::to_string(original_.size()) + " bytes";
        }
        return {};
    }

    mutable test_support::MemoryVault vault_;
    workspace_cache::WorkspaceLock lock_;
    workspace_cache::CacheContext cache_{window::PathResolver(std::string(bundle_id)),
                                         std::string(bundle_id), vault_, lock_};
    original_save::SaveStore store_;
    std::string session_;
    const std::vector<std::uint8_t> original_ = pattern_bytes(24 * 1024, 7);
};

// The judge that every case starts with, then its own.
std::string first_of(std::initializer_list<std::string> complaints) {
    for (const auto& complaint : complaints) {
        if (!complaint.empty()) {
            return complaint;
        }
    }
    return {};
}

TEST_F(CrashConsistency, FirstCacheSave) {
    expect_every_crash_judged_well({
        "the first cache save",
        [] {},
        [this] { return save_workspace_blocking(cache_, document(2), scope).has_value(); },
        [this](bool answered) {
            return first_of({scan_at_start(), sealed_file_whole(".sealed", {2}),
                             loads_one_of(scope, {std::nullopt, 2}, answered, 2)});
        },
    });
}

TEST_F(CrashConsistency, LaterCacheSave) {
    expect_every_crash_judged_well({
        "a later cache save",
        [this] { (void)save_workspace_blocking(cache_, document(1), scope); },
        [this] { return save_workspace_blocking(cache_, document(2), scope).has_value(); },
        [this](bool answered) {
            return first_of({scan_at_start(), sealed_file_whole(".sealed", {1, 2}),
                             sealed_file_whole(".sealed.backup", {1}),
                             loads_one_of(scope, {1, 2}, answered, 2)});
        },
    });
}

TEST_F(CrashConsistency, SampleSave) {
    expect_every_crash_judged_well({
        "the sample save",
        [this] { (void)save_workspace_blocking(cache_, document(1), std::nullopt); },
        [this] { return save_workspace_blocking(cache_, document(2), std::nullopt).has_value(); },
        [this](bool answered) {
            const auto backup = file_text(data_dir() / "sample-workspace-v1.backup.json");
            return first_of({scan_at_start(),
                             backup && *backup != document(1)
                                 ? "the sample backup is torn: " + shown(backup)
                                 : std::string(),
                             loads_one_of(std::nullopt, {1, 2}, answered, 2)});
        },
    });
}

TEST_F(CrashConsistency, Migration) {
    expect_every_crash_judged_well({
        "the migration of a plain copy",
        [] {
            fs::create_directories(member_dir());
            std::ofstream(member_dir() / (std::string(scope) + ".json")) << document(3);
        },
        [this] { return load(scope) == document(3); },
        [this](bool answered) {
            return first_of({scan_at_start(), sealed_file_whole(".sealed", {3}),
                             loads_one_of(scope, {3}, answered, 3)});
        },
    });
}

TEST_F(CrashConsistency, Purge) {
    expect_every_crash_judged_well({
        "the purge",
        [this] {
            (void)save_workspace_blocking(cache_, document(1), std::nullopt);
            (void)save_workspace_blocking(cache_, document(1), scope);
            (void)save_workspace_blocking(cache_, document(2), scope);
        },
        [this] { return purge_workspaces_blocking(cache_.paths, lock_).has_value(); },
        [this](bool answered) {
            return first_of({scan_at_start(), sealed_file_whole(".sealed", {2}),
                             sealed_file_whole(".sealed.backup", {1}),
                             loads_one_of(std::nullopt, {std::nullopt, 1}, answered, std::nullopt),
                             loads_one_of(scope, {std::nullopt, 2}, answered, std::nullopt)});
        },
    });
}

TEST_F(CrashConsistency, FirstTextExport) {
    const std::string content = text_of(pattern_bytes(64 * 1024, 3));
    expect_every_crash_judged_well({
        "the first text export",
        [] {},
        [&] {
            return exports::write_text_export(cache_.paths, "report.txt", content,
                                              std::chrono::system_clock::now())
                .has_value();
        },
        [&](bool answered) {
            return first_of({scan_at_start(), exports_whole("report.txt", content, {}, answered)});
        },
    });
}

TEST_F(CrashConsistency, LaterBinaryExport) {
    const auto bytes = pattern_bytes(32 * 1024, 5);
    const auto earlier = pattern_bytes(1000, 9);
    expect_every_crash_judged_well({
        "a later binary export",
        [&] { (void)exports::write_binary_export(cache_.paths, "earlier.bin", earlier); },
        [&] { return exports::write_binary_export(cache_.paths, "r.bin", bytes).has_value(); },
        [&](bool answered) {
            return first_of(
                {scan_at_start(), exports_whole("r.bin", text_of(bytes),
                                                {{"earlier.bin", text_of(earlier)}}, answered)});
        },
    });
}

TEST_F(CrashConsistency, OriginalSaveBeginChunksFinish) {
    expect_every_crash_judged_well({
        "an original save (begin, chunks, finish)",
        [this] {
            scanned_store();
            session_ = reserved();
        },
        [this] {
            return staged(session_) && chunk(session_, 0, 16 * 1024) &&
                   chunk(session_, 16 * 1024, original_.size() - 16 * 1024) &&
                   original_save::finish_save_session(store_, owner, session_).has_value();
        },
        [this](bool answered) {
            return first_of({scan_at_start(), original_whole(answered)});
        },
    });
}

TEST_F(CrashConsistency, OriginalSaveAbort) {
    expect_every_crash_judged_well({
        "an aborted original save",
        [this] { staged_with_its_first_chunk(); },
        [this] { return aborted(); },
        [](bool) {
            return first_of({scan_at_start(), no_original_after_the_abort()});
        },
    });
}

// --- A later run after a killed one: what the killed run never flushed stays unflushed, and
// the power goes only after the later run has answered. ---

TEST_F(CrashConsistency, ExportAfterAKilledExport) {
    const std::string first = text_of(pattern_bytes(16 * 1024, 3));
    const std::string second = text_of(pattern_bytes(20 * 1024, 4));
    expect_every_crash_judged_well({
        "an export after a killed first export",
        [] {},
        [&] {
            return exports::write_text_export(cache_.paths, "report.txt", first,
                                              std::chrono::system_clock::now())
                .has_value();
        },
        [&](bool answered) {
            return first_of({scan_at_start(), exports_whole("second.txt", second, {}, answered,
                                                            {{"report.txt", first}})});
        },
        [&] {
            return exports::write_text_export(cache_.paths, "second.txt", second,
                                              std::chrono::system_clock::now())
                .has_value();
        },
    });
}

TEST_F(CrashConsistency, CacheSaveAfterAKilledFirstSave) {
    expect_every_crash_judged_well({
        "a cache save after a killed first save",
        [] {},
        [this] { return save_workspace_blocking(cache_, document(2), scope).has_value(); },
        [this](bool answered) {
            return first_of({scan_at_start(), sealed_file_whole(".sealed", {2, 3}),
                             loads_one_of(scope, {3}, answered, 3)});
        },
        [this] { return save_workspace_blocking(cache_, document(3), scope).has_value(); },
    });
}

TEST_F(CrashConsistency, BeginAfterAnAbortedSave) {
    expect_every_crash_judged_well({
        "a begin after an aborted original save",
        [this] { staged_with_its_first_chunk(); },
        [this] { return aborted(); },
        [](bool answered) {
            return first_of({answered ? std::string() : "the begin after the abort failed",
                             scan_at_start(), no_staging_file_left(),
                             no_original_after_the_abort()});
        },
        [this] { return begun_in_a_new_run(); },
    });
}

TEST_F(CrashConsistency, BeginAfterAKilledStart) {
    expect_every_crash_judged_well({
        "a begin after a start killed while it made the recovery folders",
        [] {},
        [] { return scan_at_start().empty(); },
        [this](bool answered) {
            return first_of({record_kept(answered), scan_at_start(), no_staging_file_left()});
        },
        [this] { return begun_in_a_new_run(); },
    });
}

// The Save dialog makes a folder and flushes nothing; the begin into it writes a record that
// names it, which must not outlive the folder.
TEST_F(CrashConsistency, BeginIntoAFolderTheDialogJustMade) {
    const fs::path folder = documents() / "New folder";
    expect_every_crash_judged_well({
        "a begin into a folder the Save dialog just made",
        [this] { store_ = original_save::SaveStore{}; },
        [&] { return ::mkdir(folder.c_str(), 0755) == 0; },
        [this](bool answered) {
            return first_of({record_kept(answered), scan_at_start(), no_staging_file_left()});
        },
        [&] { return begun_in_a_new_run(folder); },
    });
}

// Where renames cannot refuse to replace (NFS answers RENAME_NOREPLACE with EINVAL), the record
// gets its name by a link and loses its pending name after it; a kill between the two leaves the
// whole record under both names.
TEST_F(CrashConsistency, OriginalSaveWhereRenamesCannotRefuseToReplace) {
    expect_every_crash_judged_well({
        "an original save whose record is named by a link",
        [this] {
            if (!refuse_rename_noreplace()) {
                throw std::runtime_error("the seccomp filter could not be installed");
            }
            scanned_store();
            session_ = reserved();
        },
        [this] {
            return staged(session_) && chunk(session_, 0, original_.size()) &&
                   original_save::finish_save_session(store_, owner, session_).has_value();
        },
        [this](bool answered) {
            return first_of({scan_at_start(), no_staging_file_left(), original_whole(answered)});
        },
    });
}

// --- A member's renames within one run: the folder the program made durable and then finds
// under its name again may stand there by another entry than the one its parent's flush made
// durable. A member renames a folder some while after the program last wrote (as a person does),
// so the program has had time to trust what it flushed. ---

void a_moment_later() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool renamed(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// The member renames the export folder away, an export makes a new one, the member moves the new
// one aside and renames the old one back; the next export's answer must hold where it points.
TEST_F(CrashConsistency, ExportIntoTheExportFolderRenamedAwayAndBack) {
    const auto first = pattern_bytes(4 * 1024, 3);
    const auto second = pattern_bytes(5 * 1024, 4);
    const auto third = pattern_bytes(6 * 1024, 5);
    const fs::path downloads = export_dir().parent_path();
    const fs::path away = downloads / "renamed";
    const auto exported = [this](std::string_view name, const std::vector<std::uint8_t>& bytes) {
        return exports::write_binary_export(cache_.paths, name, bytes).has_value();
    };
    expect_every_crash_judged_well({
        "an export into the export folder renamed away and back",
        [&] {
            fs::create_directories(export_dir());
            a_moment_later();
            if (!exported("first.bin", first)) {
                throw std::runtime_error("the first export failed");
            }
        },
        [&] {
            a_moment_later();
            if (!renamed(export_dir(), away) || !exported("second.bin", second)) {
                return false;
            }
            a_moment_later();
            if (!renamed(export_dir(), downloads / "second exports") ||
                !renamed(away, export_dir())) {
                return false;
            }
            a_moment_later();
            return exported("third.bin", third);
        },
        [&](bool answered) {
            // The first export answered before the run: it is in its folder, under whichever
            // of the two names the folder has.
            const bool first_kept = file_text(export_dir() / "first.bin") == text_of(first) ||
                                    file_text(away / "first.bin") == text_of(first);
            return first_of(
                {scan_at_start(), first_kept ? std::string() : "the first export is lost",
                 exports_whole("third.bin", text_of(third), {}, answered,
                               {{"first.bin", text_of(first)}, {"second.bin", text_of(second)}})});
        },
    });
}

// The member renames a folder that a save went into away, saves into Documents (whose flush then
// holds the folder under its other name) and renames the folder back; the begin into it names it
// in a record, which must find it at the next start.
TEST_F(CrashConsistency, BeginIntoASaveFolderRenamedAwayAndBack) {
    const fs::path chosen = documents() / "Chosen";
    const fs::path away = documents() / "Away";
    expect_every_crash_judged_well({
        "a begin into a Save-dialog folder renamed away and back",
        [&] {
            scanned_store();
            fs::create_directories(chosen);
            a_moment_later();
            if (!begun(chosen) || !aborted()) {
                throw std::runtime_error("the first save into the folder did not stage");
            }
        },
        [&] {
            a_moment_later();
            if (!renamed(chosen, away) || !begun(documents()) || !aborted()) {
                return false;
            }
            a_moment_later();
            if (!renamed(away, chosen)) {
                return false;
            }
            a_moment_later();
            return begun(chosen);
        },
        [&](bool answered) {
            return first_of({record_kept(answered), scan_at_start(),
                             no_staging_file_left({documents(), chosen, away})});
        },
    });
}

}  // namespace
}  // namespace yelt::test
