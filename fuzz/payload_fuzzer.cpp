// The command payload reader, as an untrusted page drives it. The input is a payload text:
//   - Payload must read it without fault, and each member it gives must be the raw text of the
//     value the JSON reader finds under that key (the last one where a key repeats);
//   - every argument reader runs on the whole text and on every member;
//   - byte arrays are read every way this processor has (element by element, SSSE3, AVX2 and
//     the reader's own choice), and all of them must give the same bytes or the same refusal
//     text; what they accept must be what the JSON reader reads as whole numbers 0 to 255.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "fuzz_check.hpp"
#include "window/bridge/byte_array_reader.hpp"
#include "window/bridge/payload.hpp"

namespace {

using yelt::Json;
using namespace yelt::window;

std::string show(const std::expected<std::vector<std::uint8_t>, Reason>& result) {
    if (!result) {
        return "refused: " + result.error();
    }
    std::string text = "bytes:";
    for (auto byte : *result) {
        text += ' ';
        text += std::to_string(byte);
    }
    return text;
}

// Whether the JSON reader sees an array of whole numbers from 0 to 255.
bool json_byte_array(std::string_view text) {
    const Json value = yelt::parse_json_text(text);
    if (!value.is_array()) {
        return false;
    }
    for (const auto& element : value) {
        if (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) {
            continue;
        }
        // "-0" is the number 0 written with a sign.
        if (element.is_number_integer() && element.get<std::int64_t>() == 0) {
            continue;
        }
        return false;
    }
    return true;
}

void check_byte_array(std::string_view json) {
    const auto reference = read_byte_array_with(json, ByteArrayKernel::element_by_element);
    const std::string expected = show(reference);
    for (auto kernel : {ByteArrayKernel::ssse3, ByteArrayKernel::avx2}) {
        if (byte_array_kernel_available(kernel)) {
            yelt::fuzz::expect_same(show(read_byte_array_with(json, kernel)), expected,
                                    "a vector reader and the element reader disagree", json);
        }
    }
    yelt::fuzz::expect_same(show(read_byte_array(json)), expected,
                            "read_byte_array and the element reader disagree", json);
    const bool accepted = reference.has_value();
    if (accepted != json_byte_array(json)) {
        yelt::fuzz::fail(accepted ? "bytes read where the JSON reader sees no byte array"
                                  : "a byte array the JSON reader reads was refused",
                         json);
    }
    if (accepted && reference->size() != yelt::parse_json_text(json).size()) {
        yelt::fuzz::fail("the byte count is not the JSON reader's", json);
    }
}

void read_every_way(std::string_view json) {
    (void)read_string(json);
    (void)read_optional_string(json);
    (void)read_bool(json);
    (void)read_optional_bool(json);
    (void)read_unsigned(json);
    (void)read_number(json);
    (void)read_json(json);
    (void)describe_json(json);
    check_byte_array(json);
}

// The JSON reader's error text for a text it refuses.
std::string reader_refusal(const std::string& text) {
    try {
        (void)Json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return error.what();
    }
    return {};
}

void check_members(const std::string& text) {
    const InvokeBody body{text};  // the payload holds views into it
    const Payload payload(body);
    const Json parsed = yelt::parse_json_text(text);
    // Payload checks the grammar only: strings that are not UTF-8, lone surrogate escapes and
    // numbers beyond a double are left to the readers of the members, which name what is
    // wrong. The JSON reader refuses the whole text for them. (Both refuse text that nests too
    // deep, which the reader by itself would build at great cost.)
    const bool left_to_readers = [&] {
        if (!parsed.is_discarded() || yelt::holds_nul_byte(text) ||
            yelt::nesting_beyond_bound(text)) {
            return false;
        }
        const std::string refusal = reader_refusal(text);
        return refusal.find("invalid string") != std::string::npos ||
               refusal.find("number overflow") != std::string::npos;
    }();
    if (payload.malformed().has_value() != parsed.is_discarded() && !left_to_readers) {
        yelt::fuzz::fail(parsed.is_discarded() ? "Payload took text the JSON reader refuses"
                                               : "Payload refused text the JSON reader takes",
                         text);
    }
    if (!parsed.is_object()) {
        return;
    }
    const ArgumentSource source{"fuzz_command", payload};
    for (const auto& [key, value] : parsed.items()) {
        const auto member = payload.member(key);
        if (!member) {
            yelt::fuzz::fail("a member the JSON reader sees is missing", text);
        }
        if (yelt::parse_json_text(*member) != value) {
            yelt::fuzz::fail("a member's text is not the JSON reader's value", text);
        }
        read_every_way(*member);
        (void)required_argument(source, key, read_string);
        (void)optional_argument(source, key, read_optional_string);
        (void)required_argument(source, key, read_byte_array);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input's own buffer: a reader that looks past the text is caught at once.
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    read_every_way(json);
    check_members(std::string(json));

    const InvokeBody raw{std::vector<std::uint8_t>(data, data + size)};
    const Payload bytes(raw);
    if (!bytes.is_bytes() || bytes.member("data")) {
        yelt::fuzz::fail("a bytes payload has members", json);
    }
    return 0;
}
