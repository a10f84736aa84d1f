#include "original_save/recovery_event.hpp"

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

void report_pending(const window::AppHandle& app, Guarded<SaveStore>& store) {
    auto locked = store.lock();
    if (!locked) {
        return;
    }
    emit_recovery(app, (*locked)->pending_messages);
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

void report_pending_of_both(const window::Window& webview) {
    auto app = webview.app_handle();
    if (!app) {
        return;
    }
    report_pending(*app, *app->state<ExportSaves>().store);
    report_pending(*app, *app->state<OriginalSaves>().store);
}

}  // namespace

void recover_saves_on_page_load(const window::Window& webview, const window::PageLoad& load) {
    if (load.event == window::PageLoadEvent::Started) {
        abandon_for_label(webview);
    } else if (load.event == window::PageLoadEvent::Finished) {
        report_pending_of_both(webview);
    }
}

void recover_saves_on_window_destroyed(const window::Window& window,
                                       const window::WindowEvent& event) {
    if (event.kind == window::WindowEventKind::Destroyed) {
        abandon_for_label(window);
    }
}

}  // namespace yelt::original_save
