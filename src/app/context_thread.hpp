#pragma once

#include <expected>
#include <functional>
#include <string>

#include "window/context.hpp"

namespace yelt::app {

inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;
inline constexpr const char* context_thread_name = "yelt-gen-ctx";

// Why the context could not be had.
struct ContextFailure {
    enum class Kind { ThreadNotCreated, BuilderFailed } kind;
    std::string message;
};

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it.
std::expected<window::Context, ContextFailure> build_context_on_thread(
    std::function<std::expected<window::Context, std::string>()> build);

}  // namespace yelt::app
