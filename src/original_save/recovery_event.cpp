#include "original_save/recovery_event.hpp"

#include "original_save/startup_recovery_report.hpp"

namespace yelt::original_save {

void emit_recovery(const window::AppHandle& app, const std::vector<std::string>& messages) {
    if (!messages.empty()) {
        (void)app.emit(recovery_event, Json(messages));
    }
}

void abandon_and_report(const window::AppHandle& app, Guarded<SaveStore>& store,
                        const std::string& label) {
    auto locked = store.lock();
    if (!locked) {
        return;
    }
    emit_recovery(app, abandon_window_sessions(**locked, label));
}

void deliver_startup_report(const window::AppHandle& app) {
    if (app.event_listeners().targets(recovery_event).empty()) {
        return;
    }
    for (const auto& messages : app.state<StartupRecoveryReport>().take()) {
        emit_recovery(app, messages);
    }
}

namespace {

void abandon_for_label(const window::Window& window) {
    auto app = window.app_handle();
    if (!app) {
        return;
    }
    abandon_and_report(*app, *app->state<ExportSaves>().store, window.label());
    abandon_and_report(*app, *app->state<OriginalSaves>().store, window.label());
}

}  // namespace

void recover_saves_on_page_load(const window::Window& webview, const window::PageLoad& load) {
    if (load.event == window::PageLoadEvent::Started) {
        abandon_for_label(webview);
    }
}

void recover_saves_on_page_listen(const window::Window& webview, std::string_view event) {
    if (event != recovery_event) {
        return;
    }
    if (auto app = webview.app_handle()) {
        deliver_startup_report(*app);
    }
}

void recover_saves_on_window_destroyed(const window::Window& window,
                                       const window::WindowEvent& event) {
    if (event.kind == window::WindowEventKind::Destroyed) {
        abandon_for_label(window);
    }
}

}  // namespace yelt::original_save
