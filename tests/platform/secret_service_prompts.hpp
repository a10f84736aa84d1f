#pragma once

#include <gio/gio.h>

#include <atomic>

namespace yelt::test_support {

// Watches the session bus, as dbus-monitor does, for the call by which a Secret Service client
// offers the member an unlock: Prompt.Prompt, showing the prompt that an Unlock handed back.
// Counts them while it lives. Only
// usable on a bus that lets this user monitor it (the private session of
// with_private_keyring.sh).
class SecretServicePromptWatch {
  public:
    SecretServicePromptWatch();
    ~SecretServicePromptWatch();
    SecretServicePromptWatch(const SecretServicePromptWatch&) = delete;
    SecretServicePromptWatch& operator=(const SecretServicePromptWatch&) = delete;

    // Whether the watch could become a monitor of the bus.
    bool watching() const { return connection_ != nullptr; }
    int prompt_calls() const { return prompt_calls_.load(); }

    // Waits until the bus has passed on every call that was sent before this one: a round trip
    // to the bus from another connection, whose calls the monitor sees in order.
    void settle() const;

  private:
    static GDBusMessage* seen(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer self);

    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    std::atomic<int> prompt_calls_{0};
    std::atomic<int> pings_{0};
};

}  // namespace yelt::test_support
