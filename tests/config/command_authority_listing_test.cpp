// The whole command authority of every edition, written out line by line, against the listing
// checked in beside the tests: every manifest with its permissions and sets, every granted and
// denied command key with its grants. A change to any grant, permission or manifest shows here
// as a difference, whichever code made it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/program_context.hpp"
#include "config/editions.hpp"
#include "window/acl/table_command_authority.hpp"

namespace yelt::config {
namespace {

// The opening bracket makes the size 1, so a comma goes in only once something follows it: "a" and
// "b" give "[a,b]", and an empty list gives "[]".
std::string joined(const std::vector<std::string>& items) {
    std::string text = "[";
    for (const auto& item : items) {
        text += (text.size() > 1 ? "," : "") + item;
    }
    return text + "]";
}

std::string set_line(const window::PermissionSet& set) {
    return set.identifier + " \"" + set.description + "\" " + joined(set.permissions);
}

// A context that does not hold RemotePages is written as "local", without URL patterns. Empty
// window or webview lists still show as "[]", so a pattern added to one of them changes the line.
std::string grant_line(const window::Grant& grant) {
    std::string text;
    if (const auto* remote = std::get_if<window::RemotePages>(&grant.context)) {
        text = "remote " + joined(remote->url_patterns);
    } else {
        text = "local";
    }
    return text + " windows=" + joined(grant.window_patterns) +
           " webviews=" + joined(grant.webview_patterns);
}

void list_grants(std::ostringstream& out, std::string_view side,
                 const std::map<std::string, std::vector<window::Grant>, std::less<>>& grants) {
    // The number counts command keys, not grants: one key with two grants adds 1 here and two
    // lines below.
    out << side << " " << grants.size() << "\n";
    for (const auto& [key, entries] : grants) {
        for (const auto& grant : entries) {
            out << "  " << key << " " << grant_line(grant) << "\n";
        }
    }
}

// Nothing is sorted here; lines follow the iteration order of the authority's own containers, so a
// change of that order also changes the text.
std::string listing(const window::TableCommandAuthority& authority) {
    std::ostringstream out;
    for (const auto& [key, manifest] : authority.manifests()) {
        out << "manifest " << key << "\n";
        out << "  default " << (manifest.default_set ? set_line(*manifest.default_set) : "-")
            << "\n";
        // Both the map key and the permission's own identifier are written, so a disagreement
        // between the two shows up in the comparison.
        for (const auto& [identifier, permission] : manifest.permissions) {
            out << "  permission " << identifier << " id=" << permission.identifier
                << " allow=" << joined(permission.commands.allow)
                << " deny=" << joined(permission.commands.deny)
                << " description=" << permission.description.value_or("-") << "\n";
        }
        for (const auto& [identifier, set] : manifest.permission_sets) {
            out << "  set " << identifier << " " << set_line(set) << "\n";
        }
    }
    list_grants(out, "allowed", authority.table().allowed);
    list_grants(out, "denied", authority.table().denied);
    return out.str();
}

// A file that cannot be opened gives an empty string rather than an error, which is why the caller
// must refuse empty text before it compares.
std::string checked_in_listing() {
    std::ifstream file(YELT_COMMAND_AUTHORITY_LISTING);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CommandAuthorityListing, EveryEditionHasTheCheckedInTable) {
    const std::string expected = checked_in_listing();
    ASSERT_FALSE(expected.empty()) << YELT_COMMAND_AUTHORITY_LISTING;
    // The same expected text serves each edition, so a grant that differs in just one of them
    // fails here. A mismatch does not end the loop, and the id in the message tells which edition
    // differs.
    for (auto id : edition_ids) {
        auto context = app::build_program_context(id);
        ASSERT_TRUE(context.has_value()) << context.error();
        // The cast gives null for another kind of authority. The pointer borrows from context,
        // which lives until the end of this pass.
        const auto* authority =
            dynamic_cast<const window::TableCommandAuthority*>(context->authority.get());
        ASSERT_NE(authority, nullptr) << id;
        EXPECT_EQ(listing(*authority), expected) << id;
    }
}

}  // namespace
}  // namespace yelt::config
