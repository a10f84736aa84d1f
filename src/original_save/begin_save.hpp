#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "original_save/records/save_messages.hpp"
#include "original_save/store/save_store.hpp"
#include "platform/save_dialog.hpp"
#include "window/app_handle.hpp"
#include "window/runtime/oneshot.hpp"
#include "window/runtime/task.hpp"
#include "window/window.hpp"

namespace yelt::original_save {

inline constexpr std::string_view save_dialog_title = "Save original \u2014 choose a new filename";
// Offered when the proposed name cannot serve as a Windows file name.
inline constexpr std::string_view fallback_dialog_name = "original";

// What the window thread answers a waiting begin-save command: the chosen file, none when the
// member cancelled, or a failure text.
using DialogAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

// The dialog's default file name: every control character and each of <>:"/\|?* becomes one
// "_", nothing else changes.
std::string sanitize_dialog_filename(std::string_view name);

// The name the dialog starts with: the sanitised name without trailing dots and blanks, or
// "original" when that is no acceptable Windows file name.
std::string default_dialog_name(std::string_view name);

// Shows the Save dialog for an original proposed as `name` and turns what the member did into
// the answer. Window thread only.
DialogAnswer show_save_dialog(platform::SaveDialog& dialog, std::string_view name);

// The window-thread work of the original and import commands: the window `owner` must still
// exist, then the dialog is shown. The answer is sent; nobody waiting any more drops it.
void run_original_save_dialog(const window::AppHandle& app, platform::SaveDialog* dialog,
                              const std::string& owner, const std::string& name,
                              window::OneShotSender<DialogAnswer> answer);

// The window-thread work of the export command: no dialog on this platform, only a refusal.
void run_export_save_dialog(const window::AppHandle& app, const std::string& owner,
                            window::OneShotSender<DialogAnswer> answer);

// The begin-save commands. Each validates the request against its own length limit, admits only
// the main window, reserves a session, asks the window thread for a destination (never holding
// the store's lock meanwhile) and answers with the session id, null when the member cancelled,
// or a failure text; every way out except a staged session (or a poisoned store) removes the
// reservation. Only an original is staged: an import refuses the chosen destination and an
// export refuses without a dialog. The dialog is the application's managed platform::SaveDialog.
//
// A begin acts only for the page that sent it. Once main has gone on to another load (see
// window::CallingPage::replaced) the page has lost what it asked for, as it loses its open saves:
// a begin that finds so when it has reserved, when its dialog's turn comes or when the member
// has chosen a file releases its reservation, shows no dialog and stages nothing, and answers
// session_unavailable, as a chunk of an ended save is answered.
using BeginSaveResult = std::expected<std::optional<std::string>, std::string>;

window::Task<BeginSaveResult> begin_original_save(window::CallingPage page,
                                                  const OriginalSaves& saves, std::string name,
                                                  std::string sha256, std::uint64_t byte_length);
window::Task<BeginSaveResult> begin_import_original_save(window::CallingPage page,
                                                         const OriginalSaves& saves,
                                                         std::string name, std::string sha256,
                                                         std::uint64_t byte_length);
window::Task<BeginSaveResult> begin_export_save(window::CallingPage page, const ExportSaves& saves,
                                                std::string name, std::string sha256,
                                                std::uint64_t byte_length);

}  // namespace yelt::original_save
