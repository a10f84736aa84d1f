/*
 * Checks a fast scan of a JSON document's root keys against the full JSON reader. The scan may
 * decline a text, which is then the reader's to judge, but where it does answer the two must
 * agree. Fixed tables pin down which texts get an answer and with which flags, a sweep moves
 * awkward bytes through long strings, and random damage to a valid sample looks for disagreements
 * that the tables do not list. Three of the four tests send their texts through one shared
 * comparison.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "workspace_cache/root_key_scan.hpp"
#include "workspace_cache/workspace_document.hpp"

namespace yelt::workspace_cache {
namespace {

// Whenever the fast scan answers, the JSON reader accepts the text and sees the same keys.
// True when the scan answered.
bool expect_agreement(const std::string& text) {
    const auto fast = scan_root_keys(text);
    // A declined text is not compared at all, so a scan that declined everything would pass here.
    // Tests that need an answer must check for one themselves, or count the true results.
    if (!fast) {
        return false;
    }
    const auto reference = read_root_keys(text);
    EXPECT_TRUE(reference.has_value()) << "the scan accepted what the reader refuses: " << text;
    // When the reader refused the text there is no value to read, so a default stands in; the line
    // above has already recorded the failure.
    EXPECT_EQ(*fast, reference.value_or(RootKeys{})) << text;
    return true;
}

TEST(RootKeyScan, AnswersForOrdinaryDocumentsAsTheJsonReaderDoes) {
    // The flags say, in order, that the root is an object, that schemaVersion is the integer 1,
    // and that tenantId is a string. So {} gives true, false, false, and 1.0, 10 or "1" as the
    // version clears the second flag.
    const RootKeys good{true, true, true};
    struct Case {
        std::string text;
        RootKeys expected;
    };
    // The last of two equal root keys counts: version 2 then 1 is good, 1 then 1.5 is not. The
    // same names inside a nested object change nothing.
    const Case cases[] = {
        {R"({"schemaVersion":1,"tenantId":"t"})", good},
        {" \t\r\n{ \"tenantId\" : \"t\" , \"schemaVersion\" : 1 } \n", good},
        {R"({"schemaVersion":1,"tenantId":"t","jobs":[{"schemaVersion":2,"tenantId":3}]})", good},
        {R"({"schemaVersion":2,"tenantId":"t","schemaVersion":1})", good},
        {R"({"schemaVersion":1,"tenantId":"t","schemaVersion":1.5})", {true, false, true}},
        {R"({"schemaVersion":1.0,"tenantId":"t"})", {true, false, true}},
        {R"({"schemaVersion":-1,"tenantId":"t"})", {true, false, true}},
        {R"({"schemaVersion":10,"tenantId":"t"})", {true, false, true}},
        {R"({"schemaVersion":"1","tenantId":{}})", {true, false, false}},
        {R"({"schemaVersion":[1],"tenantId":"t\u00e9\n\"x\""})", {true, false, true}},
        {"{\"schemaVersion\":1,\"tenantId\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}", good},
        {R"({"a":[1,-0,0.25,true,false,null,"",[],{},[[{}]]],"schemaVersion":1,"tenantId":""})",
         good},
        {R"([{"schemaVersion":1,"tenantId":"t"}])", {false, false, false}},
        {R"("text")", {false, false, false}},
        {"12", {false, false, false}},
        {"{}", {true, false, false}},
    };
    for (const auto& c : cases) {
        const auto fast = scan_root_keys(c.text);
        ASSERT_TRUE(fast.has_value()) << c.text;
        EXPECT_EQ(*fast, c.expected) << c.text;
        // The scan has just been held to the expected flags, so this ties the reader to them as
        // well.
        expect_agreement(c.text);
    }
}

TEST(RootKeyScan, LeavesEverythingUnusualToTheJsonReader) {
    // No answer does not mean invalid JSON: 1e0, an escaped letter in a key and a surrogate pair
    // are all valid, yet declined. The last text gives its length, 8, because the string would
    // otherwise end at the NUL and lose the closing brace.
    for (const std::string& text : {
             std::string(""),
             std::string("   "),
             std::string("{"),
             std::string(R"({"schemaVersion":1,})"),
             std::string(R"({"schemaVersion":1e0,"tenantId":"t"})"),
             std::string(R"({"schema\u0056ersion":1,"tenantId":"t"})"),
             std::string(R"({"tenantId":"\ud83d\ude00","schemaVersion":1})"),
             std::string(R"({"tenantId":"\udc00"})"),
             std::string("\xEF\xBB\xBF{\"schemaVersion\":1,\"tenantId\":\"t\"}"),
             std::string("{\"tenantId\":\"tab\there\"}"),
             std::string("{\"tenantId\":\"\xC3\x28\"}"),
             std::string("{\"tenantId\":\"\xED\xA0\x80\"}"),
             std::string("{\"a\":01}"),
             std::string("{\"a\":1.}"),
             std::string("{\"a\":-}"),
             std::string("{\"a\":tru}"),
             std::string("{\"a\":nulll}"),
             std::string("{\"a\":1} x"),
             std::string("{\"a\" 1}"),
             std::string("[1,]"),
             std::string("[1 2]"),
             std::string("{\"a\":\"\\x\"}"),
             std::string("{\"a\":\"\\u12G4\"}"),
             std::string(R"({"a":1}{"b":2})"),
             std::string("{\"a\":") + std::string(301, '9') + "}",
             std::string("{\"a\":\"unterminated}"),
             std::string("{\"a\":1\0}", 8),
         }) {
        EXPECT_FALSE(scan_root_keys(text).has_value()) << text;
    }
}

TEST(RootKeyScan, FindsWhatLongStringsHoldWhereverItSits) {
    struct Piece {
        std::string text;
        bool plain;  // false: the scan leaves the document to the JSON reader
    };
    // Whatever piece goes in, an 'a' follows it in the value, so a bare quote ends the string too
    // early and a lone \xC3 lacks its continuation byte.
    const Piece pieces[] = {
        {R"(\")", true},
        {R"(\\)", true},
        {R"(\n)", true},
        {R"(\u00e9)", true},
        {"\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"\"", false},
        {"\x01", false},
        {"\xC3", false},
        {R"(\x)", false},
        {R"(\ud83d\ude00)", false},
    };
    for (const std::size_t lead : {0, 1, 7, 31, 63, 64, 65}) {
        for (const auto& piece : pieces) {
            // The value begins at byte 22 + lead, so the piece lands at 22 + lead + at: lead 7 and
            // at 35 put it at byte 64. At least ten plain letters stay behind it.
            for (std::size_t at = 0; at <= 140; ++at) {
                std::string value(150, 'a');
                value.insert(at, piece.text);
                const std::string text = R"({"pad":")" + std::string(lead, 'x') +
                                         R"(","tenantId":")" + value + R"(","schemaVersion":1})";
                const auto fast = scan_root_keys(text);
                EXPECT_EQ(fast.has_value(), piece.plain) << text;
                if (fast) {
                    EXPECT_EQ(*fast, (RootKeys{true, true, true})) << text;
                }
                expect_agreement(text);
            }
        }
    }
}

TEST(RootKeyScan, AgreesWithTheJsonReaderOnDamagedDocuments) {
    const std::string sample =
        R"({"schemaVersion":1,"jobs":[{"id":"j-1","amount":12.50,"tags":["a","b\"c"],)"
        R"("done":false,"site":null,"notes":"caf)"
        "\xC3\xA9"
        R"( \u00e9 \n"},[],{}],"tenantId":"acme","n":-0.5,"deep":[[[{"x":[1,2,{"y":true}]}]]]})";
    // The undamaged sample must get an answer, or the edits below would start from a text the scan
    // declines anyway.
    ASSERT_TRUE(scan_root_keys(sample).has_value());
    // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937 random(8);
    int answered = 0;
    const std::string alphabet = "{}[]\":,.-+0123456789eEtrufalsn \\u\xC3\xA9\x01";
    for (int round = 0; round < 20000; ++round) {
        std::string text = sample;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    text.erase(at, 1 + random() % 3);
                    // erase stops at the end of the text, so a count reaching past it is harmless.
                    break;
                default:
                    text.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
            }
            // The next edit takes a remainder by the text's size, which must not be zero.
            if (text.empty()) {
                text = "{";
            }
        }
        answered += expect_agreement(text) ? 1 : 0;
        // The cut keeps from zero bytes up to the whole text, hence the + 1. Each round therefore
        // adds at most 2 to the count, 40000 in all.
        answered += expect_agreement(text.substr(0, random() % (text.size() + 1))) ? 1 : 0;
    }
    // Many damaged texts are still JSON: the comparison covers the scan's answers, not only its
    // refusals.
    EXPECT_GT(answered, 2000);
}

}  // namespace
}  // namespace yelt::workspace_cache
