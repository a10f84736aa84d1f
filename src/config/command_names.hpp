#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace yelt::config {

// The program's own interface commands, in bytewise order: the one list of their names. Each
// has an allow and a deny permission in the program's manifest, window `main` is granted every
// one of them, and the application's command table names its entries through own_command().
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

static_assert(std::ranges::adjacent_find(own_command_names, std::ranges::greater_equal{}) ==
                  own_command_names.end(),
              "own_command_names is in strictly rising bytewise order");

namespace detail {
// Never defined: a constant evaluation that reaches it fails, naming it in the diagnostic.
void name_is_not_in_own_command_names();
}  // namespace detail

// `name`, when own_command_names lists it; any other name does not compile.
consteval const char* own_command(const char* name) {
    if (std::ranges::find(own_command_names, std::string_view(name)) == own_command_names.end()) {
        detail::name_is_not_in_own_command_names();
    }
    return name;
}

}  // namespace yelt::config
