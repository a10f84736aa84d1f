#pragma once

#include <array>
#include <string_view>

namespace yelt::config {

// The program's own interface commands, in bytewise order. Each has an allow and a deny
// permission in the program's manifest, and window `main` is granted every one of them.
inline constexpr std::array<std::string_view, 28> own_command_names = {
    "abandon_export_save",
    "abort_original_save",
    "begin_export_save",
    "begin_import_original_save",
    "begin_original_save",
    "export_binary",
    "export_text",
    "finish_export_save",
    "finish_original_save",
    "finish_quit",
    "load_workspace",
    "native_window_visibility",
    "oidc_pairing_reauthenticate",
    "oidc_refresh",
    "oidc_sign_in",
    "oidc_sign_out",
    "open_external_url",
    "purge_workspaces",
    "save_workspace",
    "workforce_account_choose",
    "workforce_account_state",
    "workforce_session_refresh",
    "workforce_sign_in_cancel",
    "workforce_sign_in_finish",
    "workforce_sign_in_start",
    "workforce_sign_out",
    "write_export_save",
    "write_original_save",
};

}  // namespace yelt::config
