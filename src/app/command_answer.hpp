#pragma once

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "common/json.hpp"
#include "window/bridge/invoke.hpp"

namespace yelt::app {

// How a body's result becomes the call's answer. Success: nothing is null, a text is a JSON
// string, an optional is null or its value, a JSON value stays as it is, and a record is the
// object its `to_json(record)` gives. Failure: a text is a JSON string, a record (such as an
// AuthError) its object.

inline Json answer_value(std::string value) {
    return Json(std::move(value));
}
inline Json answer_value(Json value) {
    return value;
}

template <class Record>
requires requires(const Record& record) {
    { to_json(record) } -> std::convertible_to<Json>;
}
Json answer_value(const Record& record) {
    return to_json(record);
}

template <class T>
Json answer_value(std::optional<T> value) {
    if (!value) {
        return Json(nullptr);
    }
    return answer_value(std::move(*value));
}

inline Json answer_error(std::string message) {
    return Json(std::move(message));
}

template <class Record>
requires requires(const Record& record) {
    { to_json(record) } -> std::convertible_to<Json>;
}
Json answer_error(const Record& record) {
    return to_json(record);
}

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Answers the call with a body's result.
template <class Result>
void send_answer(window::InvokeResponder& responder, Result result) {
    if constexpr (IsExpected<Result>::value) {
        if (!result) {
            responder.reject(answer_error(std::move(result.error())));
        } else if constexpr (std::is_void_v<typename Result::value_type>) {
            responder.resolve(Json(nullptr));
        } else {
            responder.resolve(answer_value(std::move(*result)));
        }
    } else {
        responder.resolve(answer_value(std::move(result)));
    }
}

}  // namespace yelt::app
