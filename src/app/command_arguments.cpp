/*
 * Takes typed argument values out of a call's payload for the command bodies. Each extractor with
 * a key pairs that key with a reader for one JSON shape and leaves the lookup to the window
 * layer's required or optional helper. The configuration reader at the end has the same role:
 * IdentityProviderConfigArgument passes it to the required lookup and builds the body's
 * configuration from its fields. Failures travel back as texts, with which the call is rejected
 * before its body runs.
 */
#include "app/command_arguments.hpp"

#include "common/text_format.hpp"
#include "common/try.hpp"
#include "window/bridge/payload_messages.hpp"

namespace yelt::app {

std::expected<window::Window, std::string> CallingWindowArgument::extract(
    const ArgumentContext& context) const {
    // Every call reaches a command through a window that the layer found (app_core answers
    // `not_a_webview_window` before that), so the calling window is always a web view window.
    return context.call.window;
}

std::expected<std::string, std::string> TextArgument::extract(
    const ArgumentContext& context) const {
    return window::required_argument(context.source(), key, window::read_string);
}

std::expected<std::optional<std::string>, std::string> OptionalTextArgument::extract(
    const ArgumentContext& context) const {
    return window::optional_argument(context.source(), key, window::read_optional_string);
}

std::expected<std::optional<bool>, std::string> OptionalBoolArgument::extract(
    const ArgumentContext& context) const {
    return window::optional_argument(context.source(), key, window::read_optional_bool);
}

std::expected<std::uint64_t, std::string> UnsignedIntegerArgument::extract(
    const ArgumentContext& context) const {
    return window::required_argument(context.source(), key, window::read_unsigned);
}

std::expected<std::vector<std::uint8_t>, std::string> ByteArrayArgument::extract(
    const ArgumentContext& context) const {
    return window::required_argument(context.source(), key, window::read_byte_array);
}

std::expected<IdentityProviderFields, window::Reason> read_identity_provider_config(
    std::string_view json) {
    auto value = YELT_TRY(window::read_json(json));
    // Valid JSON of another kind stops here, even an array that carries the three texts in order.
    if (!value.is_object()) {
        return std::unexpected(format_text(window::invalid_type_reason, window::describe_json(json),
                                           expected_identity_provider_config));
    }
    IdentityProviderFields fields;
    // Each JSON name is paired with the address of the field it fills. The members are checked in
    // this order and the first bad one ends the reading, so an object holding only a numeric
    // clientId is refused for the missing authority, not for the number.
    for (auto [key, field] : {std::pair<const char*, std::string*>{"authority", &fields.authority},
                              {"clientId", &fields.client_id},
                              {"scope", &fields.scope}}) {
        auto member = value.find(key);
        if (member == value.end()) {
            return std::unexpected(format_text(window::invalid_value_reason,
                                               format_text("an object without `{}`", key),
                                               expected_identity_provider_config));
        }
        // A member that is present but null gets past the lookup above and is refused here by its
        // type, not as missing.
        if (!member->is_string()) {
            return std::unexpected(
                format_text(window::invalid_type_reason,
                            format_text("{} for `{}`", window::describe_json(member->dump()), key),
                            window::expected_string));
        }
        *field = member->get<std::string>();
    }
    return fields;
}

}  // namespace yelt::app
