#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/try.hpp"
#include "window/bridge/payload.hpp"
#include "window/call.hpp"

namespace yelt::app {

// What a command's arguments are taken from: the call and its payload's members.
struct ArgumentContext {
    window::Invoke& call;
    const window::Payload& payload;

    window::ArgumentSource source() const { return {call.request.command, payload}; }
};

// The kinds of command arguments. Each names the type the body receives (`value_type`) and
// takes it from the call; a failure is the text the call is answered with.

struct AppHandleArgument {
    using value_type = window::AppHandle;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const {
        return context.call.app;
    }
};

struct CallingWindowArgument {
    using value_type = window::Window;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const;
};

// The calling window as above, with the load of the page in it that made the call, for a body
// that must not act for a page that has replaced the caller.
struct CallingPageArgument {
    using value_type = window::CallingPage;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const {
        return context.call.calling_page();
    }
};

// A managed state object, by type; the body receives a reference to it, valid while the call's
// application lives (which the call itself ensures).
template <class T>
struct ManagedStateArgument {
    using value_type = std::reference_wrapper<T>;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const {
        return std::ref(context.call.app.template state<T>());
    }
};

struct TextArgument {
    using value_type = std::string;
    std::string_view key;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const;
};

struct OptionalTextArgument {
    using value_type = std::optional<std::string>;
    std::string_view key;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const;
};

struct OptionalBoolArgument {
    using value_type = std::optional<bool>;
    std::string_view key;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const;
};

struct UnsignedIntegerArgument {
    using value_type = std::uint64_t;
    std::string_view key;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const;
};

struct ByteArrayArgument {
    using value_type = std::vector<std::uint8_t>;
    std::string_view key;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const;
};

// The three texts of an identity-provider configuration object.
struct IdentityProviderFields {
    std::string authority;
    std::string client_id;
    std::string scope;
};

// What the interface's configuration record is called in the texts of a refused argument.
inline constexpr std::string_view expected_identity_provider_config = "struct NativeOidcConfig";

// Reads {"authority": ..., "clientId": ..., "scope": ...}; other members are ignored.
std::expected<IdentityProviderFields, window::Reason> read_identity_provider_config(
    std::string_view json);

// An identity-provider configuration; the body receives `Config{authority, client_id, scope}`.
template <class Config>
struct IdentityProviderConfigArgument {
    using value_type = Config;
    std::string_view key;
    std::expected<value_type, std::string> extract(const ArgumentContext& context) const {
        auto fields = YELT_TRY(
            window::required_argument(context.source(), key, read_identity_provider_config));
        return Config{std::move(fields.authority), std::move(fields.client_id),
                      std::move(fields.scope)};
    }
};

// The names a command table entry uses for its arguments, in the order the body takes them.
inline constexpr AppHandleArgument app_handle{};
inline constexpr CallingWindowArgument calling_window{};
inline constexpr CallingPageArgument calling_page{};
template <class T>
inline constexpr ManagedStateArgument<T> managed{};
constexpr TextArgument text(std::string_view key) {
    return {key};
}
constexpr OptionalTextArgument optional_text(std::string_view key) {
    return {key};
}
constexpr OptionalBoolArgument optional_bool(std::string_view key) {
    return {key};
}
constexpr UnsignedIntegerArgument unsigned_integer(std::string_view key) {
    return {key};
}
constexpr ByteArrayArgument byte_array(std::string_view key) {
    return {key};
}
template <class Config>
constexpr IdentityProviderConfigArgument<Config> identity_provider_config(std::string_view key) {
    return {key};
}

}  // namespace yelt::app
