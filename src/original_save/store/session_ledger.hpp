#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yelt::original_save {

// What the window hooks must know of a store's sessions without taking the store's lock, which a
// chunk or a finish holds across its disk work: which sessions live and which window owns each,
// and which of them a page load or a closed window has ended. A session lives from the moment it
// joins the store until it is dropped for good, so one that a command has taken out to write or
// finish still counts. A mutex of its own guards it; it is held only for these look-ups, never
// across file work and never while waiting for the store.
class SessionLedger {
  public:
    // Enters the session `id` of `owner`, or takes over its entry when the id is entered already
    // (a reservation that staging turns into a staged session under the same id): an ended
    // session stays ended. Gives the entry's serial, which only the newest holder of the id has.
    std::uint64_t enter(const std::string& id, const std::string& owner);
    // Forgets the entry of `id`, unless a newer holder has taken it over since `serial`.
    void forget(const std::string& id, std::uint64_t serial);
    // Ends every live session of `owner` that is not ended yet and gives their ids; none when
    // the window owns no session.
    std::vector<std::string> end_sessions_of(std::string_view owner);
    // Whether a page load or a closed window has ended the session `id`.
    bool ended(const std::string& id) const;

  private:
    struct Entry {
        std::string owner;
        std::uint64_t serial = 0;
        bool ended = false;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t next_serial_ = 1;
};

// A session's entry in its store's ledger, held by the session itself: entered when the session
// joins the store, forgotten when the session is dropped, wherever that happens. It moves with
// the session; a moved-from entry forgets nothing.
class LedgerEntry {
  public:
    LedgerEntry() = default;
    LedgerEntry(std::shared_ptr<SessionLedger> ledger, const std::string& id,
                const std::string& owner);
    ~LedgerEntry();
    LedgerEntry(LedgerEntry&& other) noexcept;
    LedgerEntry& operator=(LedgerEntry&& other) noexcept;
    LedgerEntry(const LedgerEntry&) = delete;
    LedgerEntry& operator=(const LedgerEntry&) = delete;

    // Whether this is the entry of `id` in `ledger`.
    bool is_for(const SessionLedger& ledger, const std::string& id) const;

  private:
    void forget();

    std::shared_ptr<SessionLedger> ledger_;
    std::string id_;
    std::uint64_t serial_ = 0;
};

}  // namespace yelt::original_save
