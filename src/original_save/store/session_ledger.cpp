/*
 * Maps session ids to owner, serial and ended flag under one mutex. A LedgerEntry enters its id
 * when constructed and forgets it when destroyed or overwritten, though only while its serial is
 * still the current one. Ending a session just sets the flag; the entry itself stays.
 */
#include "original_save/store/session_ledger.hpp"

#include <utility>

namespace yelt::original_save {

std::uint64_t SessionLedger::enter(const std::string& id, const std::string& owner) {
    std::lock_guard lock(mutex_);
    const std::uint64_t serial = next_serial_++;
    // An id entered already keeps its owner and ended flag and gets only the new serial. With
    // serial 1 replaced by 2, the first holder's forget no longer matches and removes nothing.
    auto [entry, added] = entries_.try_emplace(id, Entry{owner, serial, false});
    if (!added) {
        entry->second.serial = serial;
    }
    return serial;
}

void SessionLedger::forget(const std::string& id, std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    if (entry != entries_.end() && entry->second.serial == serial) {
        entries_.erase(entry);
    }
}

std::vector<std::string> SessionLedger::end_sessions_of(std::string_view owner) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ended;
    for (auto& [id, entry] : entries_) {
        if (entry.owner == owner && !entry.ended) {
            entry.ended = true;
            ended.push_back(id);
        }
    }
    return ended;
}

bool SessionLedger::ended(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    return entry != entries_.end() && entry->second.ended;
}

// ledger_ is declared before serial_, so it is set by the time enter is called through it; it must
// not be null.
LedgerEntry::LedgerEntry(std::shared_ptr<SessionLedger> ledger, const std::string& id,
                         const std::string& owner)
    : ledger_(std::move(ledger)), id_(id), serial_(ledger_->enter(id, owner)) {}

LedgerEntry::~LedgerEntry() {
    forget();
}

LedgerEntry::LedgerEntry(LedgerEntry&& other) noexcept
    : ledger_(std::move(other.ledger_)), id_(std::move(other.id_)), serial_(other.serial_) {
    other.ledger_.reset();
}

LedgerEntry& LedgerEntry::operator=(LedgerEntry&& other) noexcept {
    if (this != &other) {
        // Must come first, while id_ and serial_ still name the old entry.
        forget();
        ledger_ = std::move(other.ledger_);
        other.ledger_.reset();
        id_ = std::move(other.id_);
        serial_ = other.serial_;
    }
    return *this;
}

bool LedgerEntry::is_for(const SessionLedger& ledger, const std::string& id) const {
    return ledger_.get() == &ledger && id_ == id;
}

void LedgerEntry::forget() {
    if (ledger_) {
        ledger_->forget(id_, serial_);
        ledger_.reset();
    }
}

}  // namespace yelt::original_save
