#pragma once

// `yelt::Expected` is std::expected wherever the standard library has it (every GCC build of the
// program). The fuzzing build uses clang 14, whose front end cannot compile libstdc++'s
// <expected>; there a small stand-in with the same observable behaviour takes its place, so the
// URL code can be fuzzed unchanged.

#include <version>

#if defined(__cpp_lib_expected)

#include <expected>

namespace yelt {

template <class T, class E>
using Expected = std::expected<T, E>;

template <class E>
constexpr auto make_unexpected(E error) {
    return std::unexpected<E>(std::move(error));
}

}  // namespace yelt

#else

#include <cstdlib>
#include <utility>
#include <variant>

namespace yelt {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<E> make_unexpected(E error) {
    return Unexpected<E>{std::move(error)};
}

template <class T, class E>
class Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    T& value() {
        if (!has_value())
            std::abort();
        return std::get<0>(state_);
    }
    const T& value() const {
        if (!has_value())
            std::abort();
        return std::get<0>(state_);
    }
    E& error() { return std::get<1>(state_); }
    const E& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, E> state_;
};

}  // namespace yelt

#endif
