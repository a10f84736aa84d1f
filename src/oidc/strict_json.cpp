/*
 * Watches chosen top-level names through a parser callback, since the finished object no longer
 * shows that a name came twice.
 */
#include "oidc/strict_json.hpp"
#include "common/json.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace yelt::oidc {

std::optional<nlohmann::json> read_object_with_single_members(
    std::string_view text, std::initializer_list<std::string_view> members) {
    std::set<std::string, std::less<>> seen;
    bool repeated = false;
    const auto count_members = [&](int depth, nlohmann::json::parse_event_t event,
                                   nlohmann::json& parsed) {
        // Keys of the outermost object come at depth 1, so in {"a":1,"b":{"a":2}} the inner "a" is
        // not counted.
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            const auto& name = parsed.get_ref<const std::string&>();
            if (std::find(members.begin(), members.end(), name) != members.end()) {
                repeated = repeated || !seen.insert(name).second;
            }
        }
        // True keeps the value; the callback only watches and drops nothing.
        return true;
    };
    nlohmann::json value = parse_json_text<nlohmann::json>(text, count_members);
    if (value.is_discarded() || !value.is_object() || repeated) {
        return std::nullopt;
    }
    return value;
}

}  // namespace yelt::oidc
