#include <gtest/gtest.h>

#include <string>

#include "window/webkitgtk/glib_ref.hpp"
#include "window/webkitgtk/webkit_bridge.hpp"

namespace yelt::window::gtk {
namespace {

// The message a page posts to the channel, as the window thread reads it: the key first, and
// nothing else of a message without the right key, however large its payload.
TEST(BridgeCall, OnlyAMessageWithTheKeyIsReadFurther) {
    // Kept for the whole test program: tearing a JavaScriptCore machine down in a sanitized
    // program trips the sanitizer over the library's own objects (its shared pointers meet the
    // program's instrumented copies of that code).
    static JSCContext* const context = jsc_context_new();
    auto message = [&](const char* source) {
        return adopt(jsc_context_evaluate(context, source, -1));
    };
    auto touched = [&] {
        auto value = adopt(jsc_context_evaluate(context, "globalThis.touched === true", -1));
        return jsc_value_to_boolean(value.get());
    };
    // The getters stand for the copying a read of the command or payload would do.
    auto make = [&](const std::string& key_literal) {
        const std::string source = "({ key: " + key_literal + R"JS(,
            get command() { globalThis.touched = true; return "export_text"; },
            get payload() { globalThis.touched = true; return "{\"name\":\"a\"}"; },
        }))JS";
        return message(source.c_str());
    };
    for (const char* refused : {"\"wrong\"", "\"the-key \"", "undefined", "7", "null"}) {
        auto value = make(refused);
        EXPECT_FALSE(read_bridge_call(value.get(), "the-key").has_value()) << refused;
        EXPECT_FALSE(touched()) << "read further without the key: " << refused;
    }
    EXPECT_FALSE(read_bridge_call(message("\"a text\"").get(), "the-key").has_value());
    EXPECT_FALSE(read_bridge_call(nullptr, "the-key").has_value());

    auto value = make("\"the-key\"");
    auto call = read_bridge_call(value.get(), "the-key");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->command, "export_text");
    EXPECT_EQ(call->body.json_text(), R"({"name":"a"})");
    EXPECT_EQ(call->invoke_key, "the-key");
    EXPECT_TRUE(touched());
}

}  // namespace
}  // namespace yelt::window::gtk
