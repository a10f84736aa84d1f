/*
 * Reads and writes form-encoded name and value pairs. Parsing cuts the raw input at its separators
 * first and decodes each name and value afterwards, so an escaped "%26" or "%3D" becomes data and
 * never splits a pair. Writing goes through the percent encoder, and looking up one name filters a
 * full parse.
 */
#include "common/form_urlencoded.hpp"

namespace yelt::url {
namespace {

std::string decode_form_component(std::string_view bytes) {
    // Pluses turn into spaces before the escapes are decoded: "a%2Bb+c" gives "a+b c", while the
    // other order would turn the escaped plus into a space too.
    std::string with_spaces(bytes);
    for (char& c : with_spaces) {
        if (c == '+')
            c = ' ';
    }
    return percent_decode_utf8(with_spaces);
}

void append_form_component(std::string& out, std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        // The encoder would write a space as "%20", so only the text between spaces reaches it.
        const std::size_t space = rest.find(' ');
        percent_encode_append(out, rest.substr(0, space), EncodeSet::FormUrlencoded);
        if (space == std::string_view::npos)
            break;
        out.push_back('+');
        rest.remove_prefix(space + 1);
    }
}

}  // namespace

// https://url.spec.whatwg.org/#concept-urlencoded-parser
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // The bound is inclusive: after a trailing '&', start equals input.size() and the last piece
    // is empty.
    while (start <= input.size()) {
        const std::size_t amp = input.find('&', start);
        const std::size_t end = amp == std::string_view::npos ? input.size() : amp;
        const std::string_view piece = input.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode_form_component(name), decode_form_component(value));
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return pairs;
}

// https://url.spec.whatwg.org/#concept-urlencoded-serializer
std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even an empty pair writes "=", so out is empty only before the first pair.
        if (!out.empty())
            out.push_back('&');
        append_form_component(out, name);
        out.push_back('=');
        append_form_component(out, value);
    }
    return out;
}

std::vector<std::string> form_values(std::string_view input, std::string_view name) {
    std::vector<std::string> values;
    for (auto& [key, value] : parse_form_urlencoded(input)) {
        if (key == name)
            values.push_back(std::move(value));
    }
    return values;
}

}  // namespace yelt::url
