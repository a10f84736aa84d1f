#include <gtest/gtest.h>

#include <string>

#include "window/webkitgtk/download_refusal.hpp"
#include "window/webkitgtk/webkit_bridge.hpp"

namespace yelt::window::gtk {
namespace {

// The key ends up inside script source: it must stay a string literal. It is only in the
// script of the bridge's own world, never in the page's.
TEST(BridgeScript, TheKeyStaysALiteralOfTheBridgesWorld) {
    const std::string key = "k\"ey";
    const std::string channel = channel_bridge_script(key);
    const std::string page = page_bridge_script();
    EXPECT_NE(channel.find(R"(const key = "k\"ey";)"), std::string::npos);
    EXPECT_EQ(channel.find('@'), std::string::npos) << "a token was left in the channel's script";
    EXPECT_EQ(page.find('@'), std::string::npos) << "a token was left in the page's script";
    EXPECT_EQ(page.find("messageHandlers"), std::string::npos)
        << "the page's script reaches for the channel";
}

// A token that a script uses twice is replaced both times; what replaces it is not read again.
TEST(BridgeScript, EveryOccurrenceOfATokenIsReplaced) {
    struct Case {
        const char* script;
        const char* value;
        const char* replaced;
    };
    const Case cases[] = {
        {"a(@T@); b(@T@);", "\"x\"", "a(\"x\"); b(\"x\");"},
        {"@T@@T@@T@", "1", "111"},
        {"const t = @T@; // @T@", "@T@", "const t = @T@; // @T@"},
        {"@T@ and @TT@", "v", "v and @TT@"},
        {"no token", "v", "no token"},
        {"", "v", ""},
    };
    for (const auto& c : cases) {
        std::string script = c.script;
        replace_token(script, "@T@", c.value);
        EXPECT_EQ(script, c.replaced) << c.script;
    }
}

// A response marked as an attachment would become a download; it is ignored instead, so every
// way a server can write the mark must be seen, and nothing else taken for it.
TEST(DownloadResponse, EveryAttachmentMarkIsSeen) {
    struct Case {
        const char* value;
        bool attachment;
    };
    const Case cases[] = {
        {"attachment", true},
        {"attachment; filename=drop.sh", true},
        {"ATTACHMENT;filename=.bashrc", true},
        {"  Attachment ; filename=\"attach.desktop\"", true},
        {"\tattachment\t", true},
        // Two header lines, joined as the headers give them.
        {"inline, attachment; filename=x", true},
        {"attachment; filename=x, inline", true},
        // A comma inside a quoted name may look like a second value: refused, the safe side.
        {"inline; filename=\"a, attachment;b\"", true},
        {"inline; filename=\"a, attachment\"", false},
        {"inline", false},
        {"inline; filename=attachment", false},
        {"form-data; name=attachment", false},
        {"attachments", false},
        {"attachment-x; filename=y", false},
        {"attach ment", false},
        {"", false},
        {";", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_attachment_disposition(c.value), c.attachment) << c.value;
    }
}

}  // namespace
}  // namespace yelt::window::gtk
