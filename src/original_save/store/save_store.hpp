#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/guarded.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/store/recovery_watcher_thread.hpp"
#include "original_save/store/save_session.hpp"
#include "original_save/store/session_ledger.hpp"

namespace yelt::original_save {

// A staged session idle for this long (whole seconds) is abandoned by the next expiry.
inline constexpr std::chrono::seconds session_idle_limit{120};

// A store holds at most this many sessions, and at most one per owner window.
inline constexpr std::size_t sessions_per_store = 2;

// The open save sessions of one family of save commands. Every operation below expects the
// caller to hold the store's lock for the whole call.
struct SaveStore {
    // Messages that still need the member's review, in the order they arose. Replaced as a
    // whole only by the recovery scan (at start, and again at a begin after it failed); otherwise
    // only appended to, so once it holds a clean-up's message it stays non-empty for the rest of
    // the run. While it is non-empty no session can be reserved.
    std::vector<std::string> pending_messages;
    // The store's private recovery directory, known once the start-up scan has succeeded.
    std::optional<std::filesystem::path> recovery_directory;
    // Where the recovery directory belongs while the scan that sets recovery_directory has failed
    // (a full disk, a folder that was not writable): the next begin scans it again, so that saves
    // work again in the same run once the cause is gone.
    std::optional<std::filesystem::path> failed_recovery_directory;
    // The sessions by session id. A session that a page load or a closed window has ended (see
    // `ledger`) stays here until its clean-up runs, but no command can take it any more and it
    // no longer counts against a new reservation.
    std::unordered_map<std::string, SaveSession> sessions;
    // Which sessions live, who owns them and which are ended, readable without this store's
    // lock; the managed state that holds the store shares it with the window hooks.
    std::shared_ptr<SessionLedger> ledger = std::make_shared<SessionLedger>();
};

using SharedSaveStore = std::shared_ptr<Guarded<SaveStore>>;
using WeakSaveStore = std::weak_ptr<Guarded<SaveStore>>;

// An empty store behind a new, unlocked and unpoisoned lock, keeping its sessions in `ledger`.
SharedSaveStore new_save_store(
    std::shared_ptr<SessionLedger> ledger = std::make_shared<SessionLedger>());

// A session id: the 128-bit value as 32 lowercase hexadecimal digits, most significant first,
// so leading zero digits are kept.
std::string session_id_text(const std::array<std::uint8_t, 16>& value);

// A fresh session id from the secure random source, or the source's error.
std::expected<std::string, std::error_code> new_session_id();

// Reserves a session for `owner` after expiring idle sessions. Refused with every pending message
// joined by one blank while there are any; with save_already_open while the store holds two
// sessions or one of this owner, ended sessions not counted; with `unavailable` (the store's
// unavailable text) when no session id can be drawn because the secure random source fails. Returns
// the new session's id.
std::expected<std::string, std::string> reserve_save_session(
    SaveStore& store, std::string_view owner,
    std::string_view unavailable = original_saving_unavailable);

// Takes the session `id` of `owner` out of the store, after expiring idle sessions; the caller
// owns it from then on and puts it back with put_save_session or drops it. A missing id, another
// owner's session or an ended one (which stay where they are) give session_unavailable.
std::expected<SaveSession, std::string> take_save_session(SaveStore& store, std::string_view owner,
                                                          std::string_view id);

// Puts a session (back) under `id`, entering it in the store's ledger unless it is entered there
// under that id already; a session already under that id is dropped, and so cleaned up.
void put_save_session(SaveStore& store, const std::string& id, SaveSession session);

// Ends the session `id` of `owner`: a reserved one is dropped, a staged one cleaned up first.
// Gives session_of_another_window (and leaves the session) when another window owns it, the
// clean-up's message when it did not complete (that message also joins the pending messages),
// and nothing otherwise, also for an id that no session has.
std::optional<std::string> abandon_save_session(SaveStore& store, std::string_view owner,
                                                std::string_view id);

// Ends every session of `owner` and returns the messages of the clean-ups that did not complete.
std::vector<std::string> abandon_window_sessions(SaveStore& store, std::string_view owner);

// Ends the sessions `ids` of `owner` that are still in the store (those a window hook ended) and
// returns the messages of the clean-ups that did not complete, in the order of `ids`.
std::vector<std::string> abandon_ended_sessions(SaveStore& store, std::string_view owner,
                                                const std::vector<std::string>& ids);

// Ends every staged session whose last activity lies `session_idle_limit` or more (whole
// seconds) before `now` and returns the messages of the clean-ups that did not complete. A
// reserved session never expires.
std::vector<std::string> expire_idle_sessions(SaveStore& store, MonotonicTime now);

// Ends every session, owner by owner, and returns all messages in that order.
std::vector<std::string> abandon_all_sessions(SaveStore& store);

// The managed store of the original-save commands, and the thread of its recovery watcher once
// setup has started it.
// `ledger` is the store's own, reachable without its lock.
struct OriginalSaves {
    static constexpr std::string_view unavailable = original_saving_unavailable;
    std::shared_ptr<SessionLedger> ledger = std::make_shared<SessionLedger>();
    SharedSaveStore store = new_save_store(ledger);
    RecoveryWatcherThread watcher;
};

// The managed store of the export-save commands; never the same store as OriginalSaves.
struct ExportSaves {
    static constexpr std::string_view unavailable = export_saving_unavailable;
    std::shared_ptr<SessionLedger> ledger = std::make_shared<SessionLedger>();
    SharedSaveStore store = new_save_store(ledger);
    RecoveryWatcherThread watcher;
};

// Locks the store of OriginalSaves or ExportSaves. A poisoned lock is released at once and gives
// that store's unavailable text.
template <class Saves>
std::expected<Guarded<SaveStore>::Guard, std::string> lock_save_store(const Saves& saves) {
    auto locked = saves.store->lock();
    if (!locked) {
        return std::unexpected(std::string(Saves::unavailable));
    }
    return std::move(*locked);
}

}  // namespace yelt::original_save
