/*
 * Keeps the commands sorted by name length, then by bytes, and runs the one a call names. The
 * constructor sets up what find relies on: the order, the absence of duplicates, and the shortest
 * and longest name lengths. dispatch looks the name up and leaves answering the call to the entry.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yelt::app {

CommandTable::CommandTable(std::vector<CommandEntry> entries) : entries_(std::move(entries)) {
    std::sort(entries_.begin(), entries_.end(), [](const CommandEntry& a, const CommandEntry& b) {
        if (a.name().size() != b.name().size()) {
            return a.name().size() < b.name().size();
        }
        return a.name() < b.name();
    });
    // Sorting puts equal names side by side, so comparing neighbours finds every duplicate.
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        if (entries_[i].name() == entries_[i - 1].name()) {
            std::fprintf(stderr, "the command %s is in the table twice\n",
                         entries_[i].name().c_str());
            std::abort();
        }
    }
    if (!entries_.empty()) {
        shortest_ = entries_.front().name().size();
        longest_ = entries_.back().name().size();
    }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    if (name.size() < shortest_ || name.size() > longest_) {
        return nullptr;
    }
    for (const auto& entry : entries_) {
        const std::string& candidate = entry.name();
        // Lengths never decrease along the table: with names of 4, 6 and 9 bytes, an unmatched
        // 6-byte search ends at the 9.
        if (candidate.size() > name.size()) {
            break;
        }
        if (candidate.size() == name.size() &&
            std::memcmp(candidate.data(), name.data(), name.size()) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

bool CommandTable::dispatch(window::Invoke& call) const {
    const CommandEntry* entry = find(call.request.command);
    if (entry == nullptr) {
        return false;
    }
    entry->run(call);
    return true;
}

}  // namespace yelt::app
