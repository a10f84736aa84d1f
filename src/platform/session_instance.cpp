#include "platform/session_instance.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace yelt::platform {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Cancels `cancellable` once `bound` has passed, unless the watch has been dropped before: the
// GDBus calls of a claim block their thread and can only be ended from another one.
class CancelAfter {
  public:
    CancelAfter(GCancellable* cancellable, std::chrono::milliseconds bound)
        : thread_([cancellable, bound](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              if (!wake.wait_for(lock, stop, bound, [&stop] { return stop.stop_requested(); })) {
                  g_cancellable_cancel(cancellable);
              }
          }) {}

  private:
    std::jthread thread_;
};

}  // namespace

struct SessionInstance::State {
    GApplication* application = nullptr;
    std::function<void()> on_later_start;
    bool released = false;

    ~State() {
        if (application != nullptr) {
            g_object_unref(application);
        }
    }

    static void on_activate(GApplication*, gpointer self) {
        auto& state = *static_cast<State*>(self);
        if (state.on_later_start) {
            state.on_later_start();
        }
    }
};

SessionInstance::SessionInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SessionInstance::SessionInstance(SessionInstance&&) noexcept = default;
SessionInstance& SessionInstance::operator=(SessionInstance&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}
SessionInstance::~SessionInstance() {
    release();
}

std::expected<SessionInstance, SessionInstance::Failure> SessionInstance::claim(
    const std::string& app_id, std::function<void()> on_later_start,
    std::chrono::milliseconds answer_within) {
    if (!g_application_id_is_valid(app_id.c_str())) {
        return std::unexpected(
            Failure{false, "`" + app_id + "` is not a valid application name on the bus"});
    }
    auto state = std::make_unique<State>();
    state->on_later_start = std::move(on_later_start);
    state->application = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(state->application, "activate", G_CALLBACK(&State::on_activate), state.get());
    // A later start asks the owner of the name for its actions while it registers, and waits for
    // the answer: a copy that is stopped or hangs never gives one.
    const std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
    const CancelAfter bound(cancellable.get(), answer_within);
    GError* error = nullptr;
    if (!g_application_register(state->application, cancellable.get(), &error)) {
        const bool not_answering = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected(
            Failure{not_answering, "cannot register on the session bus: " + text});
    }
    if (g_application_get_is_remote(state->application)) {
        // The owner's "activate" comes from this message; it must have left before we end.
        g_application_activate(state->application);
        if (GDBusConnection* bus = g_application_get_dbus_connection(state->application)) {
            g_dbus_connection_flush_sync(bus, cancellable.get(), nullptr);
        }
    }
    return SessionInstance(std::move(state));
}

bool SessionInstance::handed_over() const {
    return state_ && g_application_get_is_remote(state_->application);
}

bool SessionInstance::on_bus() const {
    return state_ && g_application_get_dbus_connection(state_->application) != nullptr;
}

void SessionInstance::release() {
    if (!state_ || state_->released || handed_over()) {
        return;
    }
    state_->released = true;
    GDBusConnection* bus = g_application_get_dbus_connection(state_->application);
    if (bus == nullptr) {
        return;
    }
    // GApplication gives its name back only when it is finalized, without waiting for the bus.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g_application_get_application_id(state_->application)),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (answer != nullptr) {
        g_variant_unref(answer);
    }
}

}  // namespace yelt::platform
