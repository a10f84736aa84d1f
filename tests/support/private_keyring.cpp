/*
 * Locks or unlocks the collection behind the "default" alias through synchronous session bus
 * calls. Both entry points connect, resolve the alias to an object path, send their request and
 * then read the Locked property back instead of relying on the reply alone. A failed connection,
 * alias lookup or request gives false, and GLib's error details are dropped.
 */
#include "support/private_keyring.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace yelt::test_support {
namespace {

constexpr const char* service_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* service_interface = "org.freedesktop.Secret.Service";
// gnome-keyring's interface for unlocking with a known password, without a prompt.
constexpr const char* keyring_interface =
    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

// unique_ptr skips its deleter for null, so a GLib call that failed leaves an empty pointer and no
// unref of null.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

ConnectionPtr session_bus() {
    GError* error = nullptr;
    ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    g_clear_error(&error);
    return bus;
}

// Calls a method and returns its reply, or none when the call failed. `arguments` is floating
// and consumed.
VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* arguments) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, service_name, path, interface, method,
                                                 arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                 nullptr, &error));
    g_clear_error(&error);
    return reply;
}

std::string default_collection(GDBusConnection* bus) {
    const VariantPtr reply =
        call(bus, service_path, service_interface, "ReadAlias", g_variant_new("(s)", "default"));
    if (!reply) {
        return {};
    }
    const char* path = nullptr;
    // "&o" borrows the path from the reply; returning it as std::string copies it before the reply
    // is released.
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

// False means unlocked or no answer, so lock_default_collection() returns true only when the
// service positively reports the lock.
bool collection_locked(GDBusConnection* bus, const std::string& collection) {
    const VariantPtr reply =
        call(bus, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    if (!reply) {
        return false;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    // "v" hands out a new reference to the inner value, which needs its own owner besides the
    // reply.
    const VariantPtr value(boxed);
    return g_variant_get_boolean(value.get()) != FALSE;
}

}  // namespace

bool lock_default_collection() {
    const ConnectionPtr bus = session_bus();
    if (!bus) {
        return false;
    }
    const std::string collection = default_collection(bus.get());
    if (collection.empty()) {
        return false;
    }
    // "^ao" reads the array up to its null terminator.
    const char* objects[] = {collection.c_str(), nullptr};
    if (!call(bus.get(), service_path, service_interface, "Lock",
              g_variant_new("(^ao)", objects))) {
        return false;
    }
    return collection_locked(bus.get(), collection);
}

bool unlock_default_collection() {
    const char* password = std::getenv("YELT_PRIVATE_KEYRING_PASSWORD");
    const ConnectionPtr bus = session_bus();
    if (password == nullptr || !bus) {
        return false;
    }
    const std::string collection = default_collection(bus.get());
    if (collection.empty()) {
        return false;
    }
    // The password travels as a secret of a plain (unencrypted) session of this connection.
    const VariantPtr opened = call(bus.get(), service_path, service_interface, "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) {
        return false;
    }
    GVariant* output = nullptr;
    const char* session = nullptr;
    // `output` is a new reference and is owned below, while `session` points into `opened`, which
    // therefore has to live until the Close call.
    g_variant_get(opened.get(), "(v&o)", &output, &session);
    const VariantPtr output_owner(output);
    const std::string password_text(password);
    // Builds one (oayays) secret: session path, empty parameters, password bytes without the
    // terminating NUL, content type. It is floating, and the "@" in the call's format below
    // consumes it, so it needs no unref here.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password_text.data(), password_text.size(),
                                  1),
        "text/plain");
    const bool unlocked =
        call(bus.get(), service_path, keyring_interface, "UnlockWithMasterPassword",
             g_variant_new("(o@(oayays))", collection.c_str(), secret)) != nullptr;
    (void)call(bus.get(), session, "org.freedesktop.Secret.Session", "Close", nullptr);
    // Checked after the session is closed, so a Close that fails does not change the result.
    return unlocked && !collection_locked(bus.get(), collection);
}

}  // namespace yelt::test_support
