#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.hpp"

namespace yelt::original_save {

// One open save, owned by the window that began it.
struct SaveSession {
    enum class Stage { Reserved, Staged };
    std::string owner_label;
    Stage stage = Stage::Reserved;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
};

struct SaveStore {
    // Messages about earlier saves that need the member's review; while any are pending the
    // store refuses new sessions.
    std::vector<std::string> pending_messages;
    std::optional<std::filesystem::path> recovery_directory;
    std::map<std::string, SaveSession> sessions;
};

using SharedSaveStore = std::shared_ptr<Guarded<SaveStore>>;

// A store with no pending message, no recovery directory and no session.
SharedSaveStore new_save_store();

// Abandons every session owned by `label` in the locked store and returns the messages of the
// clean-ups that did not complete (also added to the pending messages).
std::vector<std::string> abandon_window_sessions(SaveStore& store, const std::string& label);

// Abandons every session of the locked store, owner by owner.
std::vector<std::string> abandon_all_sessions(SaveStore& store);

// The managed save stores; each holds its own store, never shared between the two.
struct OriginalSaves {
    SharedSaveStore store = new_save_store();
};
struct ExportSaves {
    SharedSaveStore store = new_save_store();
};

}  // namespace yelt::original_save
