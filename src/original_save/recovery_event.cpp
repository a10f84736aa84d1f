/*
 * Ends the saves of a page or window that goes away and brings recovery messages to the interface.
 * A starting page load and a window's destruction take the same path: session ids are collected
 * from both ledgers, then a queued task abandons them in each store and emits the resulting
 * messages. Those of the start-up scan travel separately, pulled when a page subscribes.
 */
#include "original_save/recovery_event.hpp"

#include "original_save/startup_recovery_report.hpp"

namespace yelt::original_save {

void emit_recovery(const window::AppHandle& app, const std::vector<std::string>& messages) {
    if (!messages.empty()) {
        (void)app.emit(recovery_event, Json(messages));
    }
}

void abandon_and_report(const window::AppHandle& app, Guarded<SaveStore>& store,
                        const std::string& owner, const std::vector<std::string>& ids) {
    if (ids.empty()) {
        return;
    }
    auto locked = store.lock();
    if (!locked) {
        return;
    }
    emit_recovery(app, abandon_ended_sessions(**locked, owner, ids));
}

void deliver_startup_report(const window::AppHandle& app) {
    // Checked before the report is taken, because taking it empties it and an event without
    // listeners would lose the messages.
    if (app.event_listeners().targets(recovery_event).empty()) {
        return;
    }
    for (const auto& messages : app.state<StartupRecoveryReport>().take()) {
        emit_recovery(app, messages);
    }
}

namespace {

// Ends the sessions of the window in both stores' ledgers, then hands their clean-up to the call
// thread: a chunk or finish there may hold a store's lock for as long as the disk takes, and
// the window thread must not wait for it.
void end_window_sessions(const window::Window& window) {
    auto app = window.app_handle();
    if (!app) {
        return;
    }
    const std::string owner = window.label();
    auto exports = app->state<ExportSaves>().ledger->end_sessions_of(owner);
    auto originals = app->state<OriginalSaves>().ledger->end_sessions_of(owner);
    if (exports.empty() && originals.empty()) {
        return;
    }
    // The task owns copies of the label and the ids, since the window may be gone when it runs,
    // and holds the application weakly, so waiting work does not keep it alive.
    app->run_on_call_thread([weak = window::WeakAppHandle(*app), owner,
                             exports = std::move(exports), originals = std::move(originals)] {
        auto app = weak.lock();
        if (!app) {
            return;
        }
        abandon_and_report(*app, *app->state<ExportSaves>().store, owner, exports);
        abandon_and_report(*app, *app->state<OriginalSaves>().store, owner, originals);
    });
}

}  // namespace

void recover_saves_on_page_load(const window::Window& webview, const window::PageLoad& load) {
    // Ending sessions on the finished event as well would hit those the new page had already
    // begun.
    if (load.event == window::PageLoadEvent::Started) {
        end_window_sessions(webview);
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
        end_window_sessions(window);
    }
}

}  // namespace yelt::original_save
