#include "app/run_app.hpp"

#include <cstdio>

#include "app/context_thread.hpp"
#include "app/invoke_handler.hpp"
#include "app/picker_scheme.hpp"
#include "app/quit.hpp"
#include "app/setup_app.hpp"
#include "app/start_messages.hpp"
#include "oidc/identity_provider_guards.hpp"
#include "original_save/recovery_event.hpp"
#include "original_save/startup_recovery_report.hpp"
#include "original_save/store/save_store.hpp"
#include "platform/gtk_notice_box.hpp"
#include "platform/gtk_save_dialog.hpp"
#include "window/plugins/core_plugins.hpp"
#include "window/plugins/process_plugin.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workspace_cache/workspace_lock.hpp"

namespace yelt::app {

int run_app_with(StartOptions options) {
    window::AppBuilder builder;
    builder.register_uri_scheme(std::string(picker_scheme), serve_picker_asset);
    builder.setup(setup_app);
    builder.plugin(window::process_plugin());
    builder.manage(std::make_shared<workspace_cache::WorkspaceLock>());
    builder.manage(std::make_shared<workforce_broker::WorkforceBroker>());
    builder.manage(std::make_shared<original_save::OriginalSaves>());
    builder.manage(std::make_shared<original_save::ExportSaves>());
    // What the start-up scan reports, kept until the interface listens.
    builder.manage(std::make_shared<original_save::StartupRecoveryReport>());
    // The identity-provider commands' storage mutex and session generation.
    builder.manage(std::make_shared<oidc::IdentityProviderGuards>());
    builder.manage<platform::SaveDialog>(
        options.save_dialog ? options.save_dialog : std::make_shared<platform::GtkSaveDialog>());
    builder.on_page_load(original_save::recover_saves_on_page_load);
    builder.on_window_event(original_save::recover_saves_on_window_destroyed);
    builder.on_page_listen(original_save::recover_saves_on_page_listen);
    builder.invoke_handler(invoke_handler, runs_at_once);

    auto context = build_context_on_thread(std::move(options.build_context));
    if (!context) {
        if (context.error().kind == ContextFailure::Kind::ThreadNotCreated) {
            std::fprintf(stderr, "%s\n", context.error().message.c_str());
        } else {
            std::fprintf(stderr,
                         "the generated application context failed during its creation: %s\n",
                         context.error().message.c_str());
        }
        return fatal_exit_code;
    }

    if (options.before_build) {
        options.before_build(builder);
    }
    auto backend = options.make_backend();
    // A second start of the same edition hands over to the copy that runs, before it opens a
    // window or touches the web data another copy uses.
    using RunningCopy = window::Backend::RunningCopy;
    switch (backend ? backend->hand_over_to_running_copy(*context) : RunningCopy::none) {
        case RunningCopy::none:
            break;
        case RunningCopy::elsewhere:
            return 0;
        case RunningCopy::not_answering: {
            // On standard error too; a member who started the program from a launcher sees
            // only the dialog.
            std::fprintf(stderr, "%.*s\n",
                         static_cast<int>(start_messages::copy_not_answering.size()),
                         start_messages::copy_not_answering.data());
            auto notice = options.notice_box ? options.notice_box
                                             : std::make_shared<platform::GtkNoticeBox>();
            notice->tell(start_messages::copy_not_answering_caption,
                         start_messages::copy_not_answering);
            return copy_not_answering_exit_code;
        }
    }
    auto app = std::move(builder).build(std::move(*context), std::move(backend));
    if (!app) {
        std::fprintf(stderr, "error while building Yelt: %s\n", app.error().c_str());
        return fatal_exit_code;
    }
    // The window layer's own plugins (application version, events, web-view zoom, window
    // controls) belong to every application; they are not part of the program's registrations.
    for (auto& plugin : window::core_plugins()) {
        if (auto added = app->handle().add_plugin(std::move(plugin)); !added) {
            std::fprintf(stderr, "error while building Yelt: %s\n", added.error().c_str());
            return fatal_exit_code;
        }
    }
    return app->run(on_run_event);
}

}  // namespace yelt::app
