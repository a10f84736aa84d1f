#include "common/json.hpp"

#include "common/text_format.hpp"

namespace yelt {

std::optional<std::size_t> nesting_beyond_bound(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;  // the escaped character never ends the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > static_cast<std::size_t>(max_json_depth)) {
                    return at;
                }
                break;
            case ']':
            case '}':
                if (depth > 0) {
                    --depth;
                }
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

std::string nesting_error(std::size_t offset) {
    return nlohmann::detail::parse_error::create(
               101, offset + 1,
               format_text("syntax error while parsing value - nesting deeper than {} levels",
                           max_json_depth),
               nullptr)
        .what();
}

}  // namespace yelt
