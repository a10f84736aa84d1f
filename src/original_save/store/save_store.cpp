/*
 * Keeps the saves in progress by id and moves each through its life: reserved, taken out to be
 * worked on, put back, and at last abandoned. Reserving and taking first expire idle staged
 * sessions. Abandoning by window, by list, by idleness or for the whole store goes through
 * `abandon_save_session`, which cleans up and records a failure in `pending_messages`. Those
 * messages then block new reservations. The ledger tells which sessions have ended while they
 * still sit in the map.
 */
#include "original_save/store/save_store.hpp"

#include <utility>

#include "common/hex.hpp"
#include "common/try.hpp"
#include "original_save/store/save_cleanup.hpp"
#include "platform/secure_random.hpp"

namespace yelt::original_save {
namespace {

std::string joined_by_blank(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += text;
    }
    return joined;
}

bool is_idle(const SaveSession& session, MonotonicTime now) {
    auto idle = now > session.last_activity ? now - session.last_activity
                                            : MonotonicClock::duration::zero();
    return std::chrono::duration_cast<std::chrono::seconds>(idle) >= session_idle_limit;
}

void append(std::vector<std::string>& to, std::vector<std::string> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// `ledger` must not be null: reserving, taking and putting back all dereference it.
SharedSaveStore new_save_store(std::shared_ptr<SessionLedger> ledger) {
    SaveStore store;
    store.ledger = std::move(ledger);
    return std::make_shared<Guarded<SaveStore>>(std::move(store));
}

std::string session_id_text(const std::array<std::uint8_t, 16>& value) {
    return hex_lower(value);
}

// A failing random source returns its error, so the zeroed array never becomes an id.
std::expected<std::string, std::error_code> new_session_id() {
    std::array<std::uint8_t, 16> value{};
    YELT_TRY(platform::fill_secure_random(value));
    return session_id_text(value);
}

std::expected<std::string, std::string> reserve_save_session(SaveStore& store,
                                                             std::string_view owner,
                                                             std::string_view unavailable) {
    (void)expire_idle_sessions(store, MonotonicClock::now());
    // The result of the expiry above can be dropped, because each failed clean-up has also left
    // its text here. The texts are not cleared, so later reservations are refused too.
    if (!store.pending_messages.empty()) {
        return std::unexpected(joined_by_blank(store.pending_messages));
    }
    // An ended session only waits for its clean-up; it is gone as far as the member can tell.
    std::size_t open = 0;
    bool owner_has_one = false;
    for (const auto& [id, session] : store.sessions) {
        if (!store.ledger->ended(id)) {
            ++open;
            owner_has_one = owner_has_one || session.owner == owner;
        }
    }
    if (open >= sessions_per_store || owner_has_one) {
        return std::unexpected(std::string(save_already_open));
    }
    auto id = new_session_id();
    if (!id) {
        return std::unexpected(std::string(unavailable));
    }
    put_save_session(store, *id,
                     SaveSession{std::string(owner), ReservedSave{}, MonotonicClock::now()});
    return std::move(*id);
}

// An unknown id, another window's session and an ended one get the same text. While taken, the
// session is out of the map, so expiry and abandoning do not find it; dropping it instead of
// putting it back cleans up its staged save.
std::expected<SaveSession, std::string> take_save_session(SaveStore& store, std::string_view owner,
                                                          std::string_view id) {
    (void)expire_idle_sessions(store, MonotonicClock::now());
    auto found = store.sessions.find(std::string(id));
    if (found == store.sessions.end() || found->second.owner != owner ||
        store.ledger->ended(found->first)) {
        return std::unexpected(std::string(session_unavailable));
    }
    SaveSession session = std::move(found->second);
    store.sessions.erase(found);
    return session;
}

void put_save_session(SaveStore& store, const std::string& id, SaveSession session) {
    // A session that was taken and comes back under its own id keeps its ledger entry; a new one
    // gets its entry here.
    if (!session.ledger_entry.is_for(*store.ledger, id)) {
        session.ledger_entry = LedgerEntry(store.ledger, id, session.owner);
    }
    store.sessions.insert_or_assign(id, std::move(session));
}

// An unknown id counts as done, so abandoning twice is harmless. Ended sessions are accepted, as
// this is how they get cleaned up. When the clean-up fails, the destructor of `session` tries once
// more on return, but the message stays pending.
std::optional<std::string> abandon_save_session(SaveStore& store, std::string_view owner,
                                                std::string_view id) {
    auto found = store.sessions.find(std::string(id));
    if (found == store.sessions.end()) {
        return std::nullopt;
    }
    if (found->second.owner != owner) {
        return std::string(session_of_another_window);
    }
    SaveSession session = std::move(found->second);
    store.sessions.erase(found);
    auto* staged = session.staged();
    if (staged == nullptr) {
        return std::nullopt;
    }
    auto message = cleanup_partial_save(*staged);
    if (message) {
        store.pending_messages.push_back(*message);
    }
    return message;
}

std::vector<std::string> abandon_window_sessions(SaveStore& store, std::string_view owner) {
    // The ids are copied first, because abandoning erases from the map being walked.
    std::vector<std::string> ids;
    for (const auto& [id, session] : store.sessions) {
        if (session.owner == owner) {
            ids.push_back(id);
        }
    }
    std::vector<std::string> messages;
    for (const auto& id : ids) {
        if (auto message = abandon_save_session(store, owner, id)) {
            messages.push_back(std::move(*message));
        }
    }
    return messages;
}

std::vector<std::string> abandon_ended_sessions(SaveStore& store, std::string_view owner,
                                                const std::vector<std::string>& ids) {
    std::vector<std::string> messages;
    for (const auto& id : ids) {
        if (auto message = abandon_save_session(store, owner, id)) {
            messages.push_back(std::move(*message));
        }
    }
    return messages;
}

std::vector<std::string> expire_idle_sessions(SaveStore& store, MonotonicTime now) {
    std::vector<std::pair<std::string, std::string>> idle;
    for (const auto& [id, session] : store.sessions) {
        // Reserved sessions do not expire: they own no file, and their dialog may still be open.
        if (!session.is_reserved() && is_idle(session, now)) {
            idle.emplace_back(id, session.owner);
        }
    }
    std::vector<std::string> messages;
    for (const auto& [id, owner] : idle) {
        if (auto message = abandon_save_session(store, owner, id)) {
            messages.push_back(std::move(*message));
        }
    }
    return messages;
}

std::vector<std::string> abandon_all_sessions(SaveStore& store) {
    // An owner with two sessions is listed twice; the first pass abandons both and the second
    // finds nothing.
    std::vector<std::string> owners;
    for (const auto& [id, session] : store.sessions) {
        owners.push_back(session.owner);
    }
    std::vector<std::string> messages;
    for (const auto& owner : owners) {
        append(messages, abandon_window_sessions(store, owner));
    }
    return messages;
}

}  // namespace yelt::original_save
