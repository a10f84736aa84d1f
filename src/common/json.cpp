#include "common/json.hpp"

#include "common/text_format.hpp"
#include "common/utf8.hpp"

namespace yelt {
namespace {

// The writer's error for a string that is not UTF-8.
constexpr int invalid_utf8_error = 316;

// The value with every string and member name made valid UTF-8.
Json repaired(const Json& value) {
    if (value.is_string()) {
        return repair_utf8(value.get_ref<const std::string&>());
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(repaired(element));
        }
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [name, member] : value.items()) {
            out[repair_utf8(name)] = repaired(member);
        }
        return out;
    }
    return value;
}

}  // namespace

std::string json_text(const Json& value, bool ascii) {
    try {
        return value.dump(-1, ' ', ascii);
    } catch (const Json::type_error& error) {
        if (error.id != invalid_utf8_error) {
            throw;
        }
    }
    // Rare: only text from outside that was never checked gets here, so the copy is made only
    // then.
    return repaired(value).dump(-1, ' ', ascii);
}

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
