#pragma once

#include <expected>
#include <utility>

// Passes a failure up: `auto value = YELT_TRY(expression);` evaluates `expression` (a
// std::expected) once; when it holds an error, the enclosing function returns that error as
// std::unexpected, otherwise the macro yields the value, moved out (nothing for
// std::expected<void, E>). The error is moved too, so results of move-only types pass through.
// The enclosing function's error type must be constructible from the expression's.
//
// A GNU statement expression, the one way to return from inside an expression; `__extension__`
// keeps it quiet under -Wpedantic.
#define YELT_TRY(...) YELT_TRY_RETURNING(return, __VA_ARGS__)

// The same for a coroutine, which answers its failure with co_return.
#define YELT_CO_TRY(...) YELT_TRY_RETURNING(co_return, __VA_ARGS__)

#define YELT_TRY_RETURNING(return_keyword, ...)                                  \
    __extension__({                                                              \
        auto yelt_try_result_ = (__VA_ARGS__);                                   \
        if (!yelt_try_result_) {                                                 \
            return_keyword std::unexpected(std::move(yelt_try_result_).error()); \
        }                                                                        \
        *std::move(yelt_try_result_);                                            \
    })
