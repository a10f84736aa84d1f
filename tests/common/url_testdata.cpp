/*
 * Loads URL test cases from JSON and runs them against the parser, reporting differences as text
 * instead of asserting. The raw file text is repaired before it is read as JSON. A case is then
 * checked by parsing its base and input, comparing the components, and parsing the resulting href
 * once more. An empty list of mismatches means that the case passed.
 */
#include "url_testdata.hpp"

#include <fstream>
#include <optional>
#include <sstream>

#include "common/url.hpp"
#include "common/url_chars.hpp"

namespace yelt::url::testing {
namespace {

// The UTF-16 unit of a "\uXXXX" escape starting at `pos` (at the backslash), if there is one.
std::optional<unsigned> escape_unit(std::string_view text, std::size_t pos) {
    // The length is tested first, so a position at or past the end is allowed and reads nothing;
    // the search for a second surrogate relies on this.
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

std::string replace_unpaired_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] != '\\' || pos + 1 >= text.size()) {
            out.push_back(text[pos++]);
            continue;
        }
        const auto unit = escape_unit(text, pos);
        if (!unit) {
            // Both characters are taken together. After an escaped backslash, "uD800" is plain
            // text; advancing by one would take the second backslash for the start of an escape.
            out.append(text.substr(pos, 2));  // any other escape, "\\" included
            pos += 2;
            continue;
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            const auto low = escape_unit(text, pos + 6);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                out.append(text.substr(pos, 12));
                pos += 12;
                continue;
            }
            // Only the high surrogate is used up, so the escape after it is judged afresh: two
            // highs and a low give one replacement and one intact pair.
            out.append("\\uFFFD");
        } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
            out.append("\\uFFFD");
        } else {
            out.append(text.substr(pos, 6));
        }
        pos += 6;
    }
    return out;
}

// A field that is missing, null or not a string reads as empty.
std::string field(const Json& test_case, const char* name) {
    const auto it = test_case.find(name);
    return it != test_case.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void compare(std::vector<std::string>& mismatches, const char* name, const std::string& expected,
             const std::string& actual) {
    if (expected != actual) {
        mismatches.push_back(std::string(name) + ": expected \"" + expected + "\", got \"" +
                             actual + "\"");
    }
}

}  // namespace

Json load_testdata(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return Json::parse(replace_unpaired_surrogates(content.str()));
}

std::string describe_case(const Json& test_case) {
    // dump() writes the input as JSON, so tabs and newlines show up as escapes in a report.
    std::string text = "input " + test_case.value("input", Json()).dump();
    const auto base = test_case.find("base");
    if (base != test_case.end() && !base->is_null())
        text += " base " + base->dump();
    return text;
}

std::vector<std::string> check_case(const Json& test_case) {
    std::vector<std::string> mismatches;
    const std::string input = field(test_case, "input");
    const bool expect_failure = test_case.value("failure", false);

    std::optional<Url> base;
    const auto base_field = test_case.find("base");
    if (base_field != test_case.end() && base_field->is_string()) {
        auto parsed_base = parse(base_field->get<std::string>());
        // A base that does not parse settles the case without trying the input: this counts as the
        // failure a case may expect, and as a mismatch for the others.
        if (!parsed_base) {
            if (!expect_failure)
                mismatches.push_back("base does not parse");
            return mismatches;
        }
        base = std::move(*parsed_base);
    }

    // The pointer refers to the Url held in the optional, which outlives this call; null stands
    // for a case without a base.
    const auto result = parse(input, base ? &*base : nullptr);
    if (expect_failure) {
        if (result)
            mismatches.push_back("expected failure, got \"" + result->href() + "\"");
        return mismatches;
    }
    if (!result) {
        mismatches.push_back("expected \"" + field(test_case, "href") +
                             "\", got failure: " + std::string(result.error().reason));
        return mismatches;
    }
    const Url& url = *result;
    compare(mismatches, "href", field(test_case, "href"), url.href());
    compare(mismatches, "protocol", field(test_case, "protocol"), url.protocol());
    compare(mismatches, "username", field(test_case, "username"), url.username());
    compare(mismatches, "password", field(test_case, "password"), url.password());
    compare(mismatches, "host", field(test_case, "host"), url.host());
    compare(mismatches, "hostname", field(test_case, "hostname"), url.hostname());
    compare(mismatches, "port", field(test_case, "port"), url.port());
    compare(mismatches, "pathname", field(test_case, "pathname"), url.pathname());
    compare(mismatches, "search", field(test_case, "search"), url.search());
    compare(mismatches, "hash", field(test_case, "hash"), url.hash());
    // Compared only where the case states an origin; a missing one would read as empty and be
    // reported as a mismatch.
    if (test_case.contains("origin")) {
        compare(mismatches, "origin", field(test_case, "origin"), url.origin());
    }

    // Serializing must lose nothing. This runs even after mismatches above, so one report can show
    // both kinds.
    const auto reparsed = parse(url.href());
    if (!reparsed) {
        mismatches.push_back("href does not parse again: " + std::string(reparsed.error().reason));
    } else if (!(*reparsed == url)) {
        mismatches.push_back("href parses again to a different URL: \"" + reparsed->href() + "\"");
    }
    return mismatches;
}

}  // namespace yelt::url::testing
