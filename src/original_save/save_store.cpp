/*
 * Creates the guarded session store and drops sessions from it by owner. Neither abandon function
 * takes the lock itself, so the caller must hold it throughout.
 */
#include "original_save/save_store.hpp"

#include <algorithm>

namespace yelt::original_save {

SharedSaveStore new_save_store() { return std::make_shared<Guarded<SaveStore>>(); }

std::vector<std::string> abandon_window_sessions(SaveStore& store, const std::string& label) {
    std::vector<std::string> messages;
    for (auto it = store.sessions.begin(); it != store.sessions.end();) {
        if (it->second.owner_label == label) {
            // A session holds no file until it is staged; nothing is left to clean up.
            it = store.sessions.erase(it);
        } else {
            ++it;
        }
    }
    store.pending_messages.insert(store.pending_messages.end(), messages.begin(), messages.end());
    return messages;
}

std::vector<std::string> abandon_all_sessions(SaveStore& store) {
    std::vector<std::string> owners;
    // Owners are gathered first because the calls below erase from the map this loop walks.
    // Sessions owned by a, b, a give the owners a, b, so two passes empty the store.
    for (const auto& [id, session] : store.sessions) {
        if (std::find(owners.begin(), owners.end(), session.owner_label) == owners.end()) {
            owners.push_back(session.owner_label);
        }
    }
    std::vector<std::string> messages;
    for (const auto& owner : owners) {
        auto produced = abandon_window_sessions(store, owner);
        // The call above also adds its messages to the pending ones, so here they are only
        // returned.
        messages.insert(messages.end(), produced.begin(), produced.end());
    }
    return messages;
}

}  // namespace yelt::original_save
