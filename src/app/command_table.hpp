#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_answer.hpp"
#include "app/command_arguments.hpp"
#include "common/text_format.hpp"
#include "window/call.hpp"
#include "window/runtime/runtime.hpp"
#include "window/runtime/task.hpp"

namespace yelt::app {

// How a command runs: inside the handler on the thread that delivered the call (the window
// layer's call thread, see runs_at_once in invoke_handler.hpp), or as a task of its own on the
// application's runtime.
enum class RunMode { at_once, task };

// An at-once command whose body threw (which nothing should) is answered with this.
inline constexpr std::string_view command_failed_text = "Command {} failed unexpectedly.";

// One command: its name, how it runs, and what runs it (argument extraction, body, answer).
class CommandEntry {
  public:
    using Runner = std::function<void(window::Invoke&)>;
    CommandEntry(std::string name, RunMode mode, Runner run)
        : name_(std::move(name)), mode_(mode), run_(std::move(run)) {}

    const std::string& name() const { return name_; }
    RunMode mode() const { return mode_; }
    // Takes the call: answers it before returning (at once) or hands it to a new task.
    void run(window::Invoke& call) const { run_(call); }

  private:
    std::string name_;
    RunMode mode_;
    Runner run_;
};

namespace detail {

// Takes the arguments in order; the first failure ends the taking, and no later argument is
// looked at.
template <class... Arguments>
std::expected<std::tuple<typename Arguments::value_type...>, std::string> extract_arguments(
    const ArgumentContext& context, const std::tuple<Arguments...>& arguments) {
    std::tuple<std::optional<typename Arguments::value_type>...> values;
    std::string failure;
    bool taken = [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto take = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
            auto value = std::get<N>(arguments).extract(context);
            if (!value) {
                failure = std::move(value.error());
                return false;
            }
            std::get<N>(values).emplace(std::move(*value));
            return true;
        };
        (void)take;  // a command may take no argument at all
        return (take(std::integral_constant<std::size_t, I>{}) && ...);
    }
    (std::index_sequence_for<Arguments...>{});
    if (!taken) {
        return std::unexpected(std::move(failure));
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple<typename Arguments::value_type...>(std::move(*std::get<I>(values))...);
    }
    (std::index_sequence_for<Arguments...>{});
}

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<window::Task<T>> : std::true_type {
    using result_type = T;
};

template <class Body, class... Arguments>
using BodyResult = std::invoke_result_t<Body&, typename Arguments::value_type...>;

template <class Body, class... Arguments>
void run_at_once(const Body& body, const std::tuple<Arguments...>& arguments,
                 window::Invoke& call) {
    window::Payload payload(call.request.body);
    ArgumentContext context{call, payload};
    auto values = extract_arguments(context, arguments);
    if (!values) {
        call.responder.reject(Json(std::move(values.error())));
        return;
    }
    try {
        if constexpr (std::is_void_v<BodyResult<Body, Arguments...>>) {
            std::apply(body, std::move(*values));
            call.responder.resolve(Json(nullptr));
        } else {
            send_answer(call.responder, std::apply(body, std::move(*values)));
        }
    } catch (...) {
        call.responder.reject(Json(format_text(command_failed_text, call.request.command)));
    }
}

template <class Body, class... Arguments>
window::Task<void> run_task(Body body, std::tuple<Arguments...> arguments, window::Invoke call) {
    window::Payload payload(call.request.body);
    ArgumentContext context{call, payload};
    auto values = extract_arguments(context, arguments);
    if (!values) {
        call.responder.reject(Json(std::move(values.error())));
        co_return;
    }
    using Result = typename IsTask<BodyResult<Body, Arguments...>>::result_type;
    // Named before it is awaited: GCC 12 destroys temporaries of a co_await operand twice.
    auto running = std::apply(body, std::move(*values));
    if constexpr (std::is_void_v<Result>) {
        co_await running;
        call.responder.resolve(Json(nullptr));
    } else {
        Result result = co_await running;
        send_answer(call.responder, std::move(result));
    }
}

}  // namespace detail

// A command that runs inside the handler, on the delivering thread. `body` takes the values of
// `arguments` in order and returns its result: nothing, a value, or std::expected of a value
// (or of nothing) and an error (a message text or a record such as AuthError).
template <class Body, class... Arguments>
CommandEntry at_once(std::string name, Body body, Arguments... arguments) {
    static_assert(std::is_invocable_v<Body&, typename Arguments::value_type...>,
                  "the body must take the values of the listed arguments, in order");
    static_assert(!detail::IsTask<detail::BodyResult<Body, Arguments...>>::value,
                  "a body that is a task runs as a task command");
    return CommandEntry(std::move(name), RunMode::at_once,
                        [body = std::move(body), arguments = std::make_tuple(arguments...)](
                            window::Invoke& call) { detail::run_at_once(body, arguments, call); });
}

// A command that runs as a task of its own on the application's runtime. `body` is a coroutine
// returning window::Task<R>, R as for at_once; it runs its blocking steps on the blocking pool
// (co_await runtime.blocking(...), or blocking_step in blocking_step.hpp). The handler does not
// wait for the task; the task answers the call when it ends.
template <class Body, class... Arguments>
CommandEntry task(std::string name, Body body, Arguments... arguments) {
    static_assert(std::is_invocable_v<Body&, typename Arguments::value_type...>,
                  "the body must take the values of the listed arguments, in order");
    static_assert(detail::IsTask<detail::BodyResult<Body, Arguments...>>::value,
                  "a task command's body returns window::Task<R>");
    return CommandEntry(
        std::move(name), RunMode::task,
        [body = std::move(body), arguments = std::make_tuple(arguments...)](window::Invoke& call) {
            window::AppHandle app = call.app;
            app.runtime().spawn(detail::run_task(body, arguments, std::move(call)));
        });
}

// The commands a handler knows, found by exact name: by length first, then by bytes, without
// allocating.
class CommandTable {
  public:
    // Two entries with the same name are a programming error and end the program.
    explicit CommandTable(std::vector<CommandEntry> entries);

    const CommandEntry* find(std::string_view name) const;
    // Runs the command the call names and returns true, or returns false, leaving the call
    // untouched, when no command has that name.
    bool dispatch(window::Invoke& call) const;
    const std::vector<CommandEntry>& entries() const { return entries_; }

  private:
    std::vector<CommandEntry> entries_;
    std::size_t shortest_ = 0;
    std::size_t longest_ = 0;
};

}  // namespace yelt::app
