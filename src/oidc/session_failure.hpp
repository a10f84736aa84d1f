#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace yelt::oidc {

// What a failure around the saved work-account session means, decided at the step that fails:
// the provider out of reach or answering unusably (try again later), the secure storage or the
// vault unavailable, or anything that asks the member to sign in again.
enum class SessionFailureKind { provider_unavailable, storage, needs_verification };

struct SessionFailure {
    SessionFailureKind kind;
    std::string text;
    friend bool operator==(const SessionFailure&, const SessionFailure&) = default;
};

inline std::unexpected<SessionFailure> fail_as(SessionFailureKind kind, std::string_view text) {
    return std::unexpected(SessionFailure{kind, std::string(text)});
}

// A step's failure text, as a failure of `kind`.
template <class T>
std::expected<T, SessionFailure> failing_as(SessionFailureKind kind,
                                            std::expected<T, std::string> result) {
    if (!result) {
        return fail_as(kind, result.error());
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The failure's text only, for the flows that answer with the text.
template <class T>
std::expected<T, std::string> text_only(std::expected<T, SessionFailure> result) {
    if (!result) {
        return std::unexpected(std::move(result.error().text));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace yelt::oidc
