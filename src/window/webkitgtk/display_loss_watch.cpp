#include "window/webkitgtk/display_loss_watch.hpp"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <atomic>

namespace yelt::window::gtk {
namespace {

// An X I/O error handler takes no user data, so the watch it serves and the handler it took over
// from are process-wide, as the handler itself is.
std::atomic<const DisplayLossWatch*> active_watch{nullptr};
std::atomic<XIOErrorHandler> handler_before{nullptr};

extern "C" int on_display_io_error(Display* display) {
    // Taken out first: should the clean-up itself touch the broken display, the second error goes
    // straight on to the end below.
    if (const DisplayLossWatch* watch = active_watch.exchange(nullptr)) {
        watch->lost();
    }
    if (XIOErrorHandler before = handler_before.load()) {
        before(display);  // GDK's: reports the loss and ends the process
    }
    _exit(1);
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> on_loss) : on_loss_(std::move(on_loss)) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return;
    }
    const DisplayLossWatch* none = nullptr;
    if (!active_watch.compare_exchange_strong(none, this)) {
        return;  // another watch is in place
    }
    handler_before.store(XSetIOErrorHandler(&on_display_io_error));
    installed_ = true;
}

DisplayLossWatch::~DisplayLossWatch() {
    if (!installed_) {
        return;
    }
    XSetIOErrorHandler(handler_before.exchange(nullptr));
    const DisplayLossWatch* self = this;
    active_watch.compare_exchange_strong(self, nullptr);
}

void DisplayLossWatch::lost() const {
    try {
        on_loss_();
    } catch (...) {
        // The process ends either way; nothing may stop it from ending.
    }
}

}  // namespace yelt::window::gtk
