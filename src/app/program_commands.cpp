#include "app/program_commands.hpp"

#include "app/external_link.hpp"
#include "app/finish_quit.hpp"
#include "app/window_visibility.hpp"
#include "config/command_names.hpp"
#include "exports/export_file.hpp"
#include "oidc/commands/oidc_commands.hpp"
#include "original_save/begin_save.hpp"
#include "original_save/save_abandon_commands.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_finish.hpp"
#include "original_save/store/save_store.hpp"
#include "workforce_broker/account_commands.hpp"
#include "workforce_broker/broker_commands.hpp"
#include "workspace_cache/workspace_commands.hpp"

namespace yelt::app {

using config::own_command;

// Each command is one entry: its name, how it runs (at_once on the delivering thread, task on
// the runtime), its body and the arguments the body takes, in order (command_arguments.hpp).
// Every name goes through own_command, so a name that config::own_command_names (and with it
// the permission manifests) does not list does not compile; the program's tests check that
// every listed name has its entry.
const CommandTable& program_commands() {
    static const CommandTable table({
        task(own_command("load_workspace"), workspace_cache::load_workspace, app_handle,
             optional_text("scope")),
        task(own_command("save_workspace"), workspace_cache::save_workspace, app_handle,
             text("data"), optional_text("scope")),
        at_once(own_command("purge_workspaces"), workspace_cache::purge_workspaces, app_handle,
                managed<workspace_cache::WorkspaceLock>),
        at_once(own_command("export_text"), exports::export_text, app_handle, text("name"),
                text("content")),
        at_once(own_command("export_binary"), exports::export_binary, app_handle, text("name"),
                byte_array("bytes")),
        at_once(own_command("finish_quit"), finish_quit, app_handle,
                managed<original_save::OriginalSaves>),
        task(own_command("open_external_url"), open_external_url, calling_window, text("url")),
        task(own_command("native_window_visibility"), native_window_visibility, calling_window),
        // Work-account sign-in through the identity provider: sign-in, re-verification,
        // refresh and sign-out.
        task(own_command("oidc_sign_in"), oidc::oidc_sign_in, app_handle,
             identity_provider_config<oidc::NativeOidcConfig>("config"),
             optional_text("loginHint")),
        task(own_command("oidc_pairing_reauthenticate"), oidc::oidc_pairing_reauthenticate,
             app_handle, identity_provider_config<oidc::NativeOidcConfig>("config"), text("nonce"),
             optional_text("loginHint")),
        task(own_command("oidc_refresh"), oidc::oidc_refresh, app_handle,
             identity_provider_config<oidc::NativeOidcConfig>("config")),
        task(own_command("oidc_sign_out"), oidc::oidc_sign_out, app_handle,
             identity_provider_config<oidc::NativeOidcConfig>("config")),
        // Broker sign-in through the workspace service: start, finish and cancel a sign-in,
        // refresh the broker session and sign out.
        task(own_command("workforce_sign_in_start"), workforce_broker::workforce_sign_in_start,
             calling_window, app_handle, managed<workforce_broker::WorkforceBroker>, text("method"),
             optional_text("email"), optional_bool("routed")),
        task(own_command("workforce_sign_in_finish"), workforce_broker::workforce_sign_in_finish,
             calling_window, app_handle, managed<workforce_broker::WorkforceBroker>,
             text("attemptId"), optional_text("code")),
        task(own_command("workforce_sign_in_cancel"), workforce_broker::workforce_sign_in_cancel,
             calling_window, app_handle, managed<workforce_broker::WorkforceBroker>,
             optional_text("attemptId")),
        task(own_command("workforce_session_refresh"), workforce_broker::workforce_session_refresh,
             calling_window, app_handle, managed<workforce_broker::WorkforceBroker>,
             optional_bool("force")),
        task(own_command("workforce_sign_out"), workforce_broker::workforce_sign_out,
             calling_window, app_handle, managed<workforce_broker::WorkforceBroker>),
        // Account state and choice across both sign-in kinds.
        task(own_command("workforce_account_state"), workforce_broker::workforce_account_state,
             calling_window, app_handle,
             identity_provider_config<account_storage::NativeOidcConfig>("config")),
        task(own_command("workforce_account_choose"), workforce_broker::workforce_account_choose,
             calling_window, app_handle,
             identity_provider_config<account_storage::NativeOidcConfig>("config"),
             optional_text("choice"), optional_text("accountKey")),
        // Verified saves: begin (reserve, Save dialog, staging), then chunks and the finish.
        task(own_command("begin_original_save"), original_save::begin_original_save, calling_page,
             managed<original_save::OriginalSaves>, text("name"), text("sha256"),
             unsigned_integer("byteLength")),
        task(own_command("begin_import_original_save"), original_save::begin_import_original_save,
             calling_page, managed<original_save::OriginalSaves>, text("name"), text("sha256"),
             unsigned_integer("byteLength")),
        at_once(own_command("write_original_save"), original_save::write_original_save,
                calling_window, managed<original_save::OriginalSaves>, text("sessionId"),
                byte_array("bytes")),
        at_once(own_command("finish_original_save"), original_save::finish_original_save,
                calling_window, managed<original_save::OriginalSaves>, text("sessionId")),
        task(own_command("begin_export_save"), original_save::begin_export_save, calling_page,
             managed<original_save::ExportSaves>, text("name"), text("sha256"),
             unsigned_integer("byteLength")),
        at_once(own_command("write_export_save"), original_save::write_export_save, calling_window,
                managed<original_save::ExportSaves>, text("sessionId"), byte_array("bytes")),
        at_once(own_command("finish_export_save"), original_save::finish_export_save,
                calling_window, managed<original_save::ExportSaves>, text("sessionId")),
        // Giving up a save: the session ends and its staged files are cleaned up.
        at_once(own_command("abort_original_save"), original_save::abort_original_save,
                calling_window, managed<original_save::OriginalSaves>, text("sessionId")),
        at_once(own_command("abandon_export_save"), original_save::abandon_export_save,
                calling_window, managed<original_save::ExportSaves>, text("sessionId")),
    });
    return table;
}

}  // namespace yelt::app
