/*
 * Both commands share one template and differ only in the store they pass. The window is checked
 * before the lock is requested, so a refused call never waits for a store that is busy with a
 * write.
 */
#include "original_save/save_abandon_commands.hpp"

#include "common/try.hpp"
#include "original_save/records/save_request.hpp"

namespace yelt::original_save {
namespace {

template <class Saves>
std::expected<void, std::string> abandon_by_command(const window::Window& window, Saves& saves,
                                                    const std::string& session_id) {
    auto owner = YELT_TRY(require_main_window(window.label()));
    auto store = YELT_TRY(lock_save_store(saves));
    // A returned text means failure and an empty result means success, the reverse of the
    // std::expected that this function gives back.
    if (auto message = abandon_save_session(*store, owner, session_id)) {
        return std::unexpected(std::move(*message));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> abort_original_save(const window::Window& window,
                                                     OriginalSaves& saves,
                                                     const std::string& session_id) {
    return abandon_by_command(window, saves, session_id);
}

std::expected<void, std::string> abandon_export_save(const window::Window& window,
                                                     ExportSaves& saves,
                                                     const std::string& session_id) {
    return abandon_by_command(window, saves, session_id);
}

}  // namespace yelt::original_save
