/*
 * Counts unlock prompts by turning a private bus connection into a monitor. The constructor
 * connects, installs a filter and asks the bus for two kinds of call; the filter then counts them
 * as they arrive. Pings are counted only so that settle can send one and wait for it to come past,
 * after which earlier prompt calls have been counted too. If setup fails, connection_ stays null,
 * and settle and the destructor do nothing.
 */
#include "secret_service_prompts.hpp"

#include <chrono>
#include <string_view>
#include <thread>

namespace yelt::test_support {
namespace {

constexpr const char* prompt_rule =
    "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'";
// Lets settle's own marker call through to the monitor.
constexpr const char* ping_rule =
    "type='method_call',interface='org.freedesktop.DBus.Peer',member='Ping'";

// Interface and member may be missing from a message, and comparing a string_view with a null
// pointer is undefined, so the null checks must stay before the comparisons.
bool is_call(GDBusMessage* message, std::string_view interface, std::string_view member) {
    const char* got_interface = g_dbus_message_get_interface(message);
    const char* got_member = g_dbus_message_get_member(message);
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
           got_interface != nullptr && got_member != nullptr && interface == got_interface &&
           member == got_member;
}

}  // namespace

SecretServicePromptWatch::SecretServicePromptWatch() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        g_clear_error(&error);
        return;
    }
    // A connection of its own: a monitor may not send anything once it is one.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) {
        g_clear_error(&error);
        return;
    }
    // Added before BecomeMonitor, so that no call can arrive between the switch and the filter.
    filter_ =
        g_dbus_connection_add_filter(connection_, &SecretServicePromptWatch::seen, this, nullptr);
    const char* rules[] = {prompt_rule, ping_rule, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // Undoes the setup and resets connection_, which is what watching() tests and what keeps the
    // destructor from releasing it twice.
    if (reply == nullptr) {
        g_clear_error(&error);
        g_dbus_connection_remove_filter(connection_, filter_);
        g_object_unref(connection_);
        connection_ = nullptr;
        return;
    }
    g_variant_unref(reply);
}

SecretServicePromptWatch::~SecretServicePromptWatch() {
    if (connection_ != nullptr) {
        g_dbus_connection_remove_filter(connection_, filter_);
        (void)g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

// GDBus runs filters on its worker thread, which is why the counters are atomic. The filter owns
// the message: it either returns it to pass it on, or releases it and returns null.
GDBusMessage* SecretServicePromptWatch::seen(GDBusConnection*, GDBusMessage* message,
                                             gboolean incoming, gpointer self) {
    auto* watch = static_cast<SecretServicePromptWatch*>(self);
    if (!incoming) {
        return message;
    }
    if (is_call(message, "org.freedesktop.Secret.Prompt", "Prompt")) {
        ++watch->prompt_calls_;
    } else if (is_call(message, "org.freedesktop.DBus.Peer", "Ping")) {
        ++watch->pings_;
    } else {
        return message;
    }
    // Calls seen as a monitor are not this connection's to answer: dropped here, so that GDBus
    // never tries to reply to them.
    g_object_unref(message);
    return nullptr;
}

void SecretServicePromptWatch::settle() const {
    if (connection_ == nullptr) {
        return;
    }
    // Must be read before the ping is sent; otherwise a ping counted early would leave the loop
    // waiting for another until the deadline.
    const int before = pings_.load();
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // An error reply does not matter: what counts is that the monitor saw the call.
    g_clear_error(&error);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The reply can reach this connection before the monitor's copy is counted, hence the wait,
    // limited to ten seconds.
    while (pings_.load() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace yelt::test_support
