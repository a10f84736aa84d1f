#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "original_save/store/save_store.hpp"
#include "window/app_handle.hpp"
#include "window/events.hpp"
#include "window/window.hpp"

namespace yelt::original_save {

inline constexpr std::string_view recovery_event = "yelt:original-save-recovery";

// Sends a non-empty list of messages as one recovery event; a failure to send is ignored.
void emit_recovery(const window::AppHandle& app, const std::vector<std::string>& messages);

// Locks the store, ends those of the sessions `ids` of `owner` that it still holds and sends
// their messages while holding the lock. A poisoned store is skipped without a message.
void abandon_and_report(const window::AppHandle& app, Guarded<SaveStore>& store,
                        const std::string& owner, const std::vector<std::string>& ids);

// Sends what the start-up scan kept for the interface (see StartupRecoveryReport), once some
// page listens to the recovery event; until then it stays kept.
void deliver_startup_report(const window::AppHandle& app);

// The page-load hook. When a page starts loading, its web view's sessions end (ExportSaves
// first); a finished load changes nothing. It runs on the window thread and waits for nothing:
// the sessions are marked ended in their stores' ledgers at once, so no later chunk or finish
// can take them, and their clean-up (with its recovery event) is handed to the call thread,
// where it runs after the calls the page made before and before any later one. A session begun
// after this, by the new page, is not among them. A window that owns no session hands over
// nothing and takes no store's lock.
void recover_saves_on_page_load(const window::Window& webview, const window::PageLoad& load);

// The page-listen listener. When a page subscribes to the recovery event, what the start-up scan
// kept reaches it; only the first subscription of the run finds anything kept.
void recover_saves_on_page_listen(const window::Window& webview, std::string_view event);

// The window-event listener: when a window is destroyed, its sessions end as a page load ends
// them.
void recover_saves_on_window_destroyed(const window::Window& window,
                                       const window::WindowEvent& event);

}  // namespace yelt::original_save
