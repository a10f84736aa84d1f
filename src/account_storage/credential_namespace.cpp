/*
 * Maps a bundle id to its credential namespace through a fixed table, and fails for an id that is
 * not listed.
 */
#include "account_storage/credential_namespace.hpp"

#include <array>
#include <utility>

#include "account_storage/storage_messages.hpp"

namespace yelt::account_storage {

std::expected<std::string, std::string> credential_namespace(std::string_view bundle_id) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> namespaces{{
        {"io.yelt.desktop", "io.yelt.desktop.oidc"},
        {"io.yelt.desktop.qualification", "io.yelt.desktop.qualification.oidc"},
        {"io.yelt.desktop.malkor-reviewer", "io.yelt.desktop.malkor-reviewer.oidc"},
    }};
    for (const auto& [identifier, name] : namespaces) {
        // The whole id must match: "io.yelt.desktop.other" is refused although it begins with a
        // listed id.
        if (bundle_id == identifier) {
            return std::string(name);
        }
    }
    return std::unexpected(std::string(no_credential_namespace_message));
}

}  // namespace yelt::account_storage
