/*
 * Tests two macros that unwrap a std::expected, YELT_TRY in ordinary functions and YELT_CO_TRY in
 * a coroutine. Small helpers turn a bool into a success or a fixed error, and functions that pass
 * these through a macro are checked for their answer and for how far they ran. That progress goes
 * into a string, counter or flag owned by the caller, because a failed result alone cannot show
 * where the function stopped.
 */
#include "common/try.hpp"

#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace yelt {
namespace {

// An error that can only be moved, as a result holding a descriptor's owner would be.
struct MoveOnlyError {
    std::unique_ptr<std::string> text;
};

using Text = std::expected<std::string, std::string>;
using Done = std::expected<void, std::string>;
using Owned = std::expected<std::unique_ptr<int>, MoveOnlyError>;

Text text_of(bool ok) {
    if (!ok) {
        return std::unexpected(std::string("no text"));
    }
    return std::string("text");
}

Done done_of(bool ok) {
    if (!ok) {
        return std::unexpected(std::string("not done"));
    }
    return {};
}

// Marks each step it reaches, so that a test sees where a failure stopped it.
Text steps(bool first, bool second, std::string& reached) {
    auto value = YELT_TRY(text_of(first));
    reached += "1";
    // A Done has no value, so the macro stands as a statement here, and its error must carry over
    // into a Text, another expected type with the same error type.
    YELT_TRY(done_of(second));
    reached += "2";
    return value + "!";
}

TEST(Try, YieldsTheValueAndStopsAtTheFirstFailureWithItsError) {
    struct Case {
        bool first;
        bool second;
        Text answer;
        std::string reached;
    };
    const Case cases[] = {
        {true, true, Text("text!"), "12"},
        {false, true, std::unexpected(std::string("no text")), ""},
        {true, false, std::unexpected(std::string("not done")), "1"},
    };
    for (const auto& c : cases) {
        std::string reached;
        EXPECT_EQ(steps(c.first, c.second, reached), c.answer) << c.first << c.second;
        EXPECT_EQ(reached, c.reached) << c.first << c.second;
    }
}

std::expected<int, MoveOnlyError> owned_value(Owned result) {
    // A named parameter is an lvalue; without std::move the unique_ptr inside would have to be
    // copied, which does not compile.
    auto value = YELT_TRY(std::move(result));
    return *value;
}

TEST(Try, MovesValueAndErrorOfMoveOnlyTypes) {
    EXPECT_EQ(owned_value(std::make_unique<int>(7)), 7);
    auto failed =
        owned_value(std::unexpected(MoveOnlyError{std::make_unique<std::string>("gone")}));
    ASSERT_FALSE(failed);
    // Stops the test on a null pointer, which the next line would dereference.
    ASSERT_TRUE(failed.error().text);
    EXPECT_EQ(*failed.error().text, "gone");
}

Done counted(int& calls, bool ok) {
    YELT_TRY([&] {
        // Counts evaluations of the macro's argument: expanding it twice, once to test it and once
        // to read it, would leave 2.
        ++calls;
        return done_of(ok);
    }());
    return {};
}

TEST(Try, EvaluatesItsExpressionOnce) {
    for (bool ok : {true, false}) {
        int calls = 0;
        EXPECT_EQ(counted(calls, ok).has_value(), ok);
        EXPECT_EQ(calls, 1) << ok;
    }
}

// A coroutine that runs to its end when called and hands its result to the caller.
struct Eager {
    struct promise_type {
        // The frame and its promise are destroyed when the coroutine ends, as final_suspend does
        // not suspend. Eager shares ownership of the result, so the caller can still read it.
        std::shared_ptr<std::optional<Text>> result = std::make_shared<std::optional<Text>>();
        Eager get_return_object() { return Eager{result}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_value(Text value) { *result = std::move(value); }
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::shared_ptr<std::optional<Text>> result;
};

Eager co_step(bool ok, bool& reached) {
    auto value = YELT_CO_TRY(text_of(ok));
    reached = true;
    co_return value + "!";
}

TEST(Try, InACoroutineAnswersTheFailureWithCoReturn) {
    for (bool ok : {true, false}) {
        bool reached = false;
        EXPECT_EQ(*co_step(ok, reached).result,
                  ok ? Text("text!") : Text(std::unexpected(std::string("no text"))));
        EXPECT_EQ(reached, ok);
    }
}

}  // namespace
}  // namespace yelt
