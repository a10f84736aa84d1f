/*
 * Checks the permission manifests and the table of allowed and denied commands resolved from them.
 * The fixture builds a whole program context and reads both out of its authority, so those tests
 * see what the program itself gets, including the order of keys. The last test works without the
 * fixture: it builds manifests by hand and calls the resolver directly, to reach a failure that a
 * properly built context does not show. Expected lists come partly from own_command_names, so a
 * new command of the program's own is picked up, while plugin commands are written out and must be
 * added by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/program_context.hpp"
#include "config/capability.hpp"
#include "config/command_names.hpp"
#include "config/permission_manifests.hpp"
#include "window/acl/table_command_authority.hpp"

namespace yelt::config {
namespace {

// Turns a command name into the form used in permission identifiers: "inner_size" becomes
// "inner-size". The argument is a copy, so the caller's string stays as it was.
std::string kebab(std::string name) {
    for (auto& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

// Each test gets its own fixture object and so a freshly built context. A failed assertion in
// SetUp keeps the test body from running, so the accessors can use authority_ without a null
// check.
class PermissionListing : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built = app::build_program_context();
        ASSERT_TRUE(built.has_value()) << built.error();
        context_ = std::move(*built);
        // Taken from context_ after the move, so it points into the context that the fixture
        // keeps.
        authority_ = dynamic_cast<const window::TableCommandAuthority*>(context_.authority.get());
        ASSERT_NE(authority_, nullptr);
    }

    const window::Manifests& manifests() const { return authority_->manifests(); }
    const window::ResolvedCommandTable& table() const { return authority_->table(); }

  private:
    window::Context context_;
    // Borrowed from context_, which owns the authority; replacing context_ would leave this
    // pointer dangling.
    const window::TableCommandAuthority* authority_ = nullptr;
};

// Keeps the map's own iteration order and does not sort, since the tests compare that order too.
template <class Map>
std::vector<std::string> keys_of(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
        keys.push_back(key);
    }
    return keys;
}

TEST_F(PermissionListing, ManifestsInByteOrderOfTheirKeys) {
    // The underscore (0x5F) sorts before the lowercase letters, which start at 0x61, so the
    // program's own key comes first. "core" precedes "core:app" because a prefix sorts before the
    // longer key.
    const std::vector<std::string> expected = {"__app-acl__", "core",         "core:app",
                                               "core:event",  "core:webview", "core:window",
                                               "process",     "updater"};
    EXPECT_EQ(keys_of(manifests()), expected);
}

TEST_F(PermissionListing, OwnPermissionsAllowsFirstThenDenies) {
    const auto& own = manifests().at("__app-acl__");
    std::vector<std::string> expected;
    for (const char* kind : {"allow-", "deny-"}) {
        for (std::string_view command : own_command_names) {
            expected.push_back(kind + kebab(std::string(command)));
        }
    }
    // This has to be an ASSERT: the loops below advance one iterator in step with the names and do
    // not test for the end, so a shorter map would be read past its last entry.
    ASSERT_EQ(keys_of(own.permissions), expected);
    // Each names exactly its one command, on the side its name says, and nothing else.
    auto listed = own.permissions.begin();
    for (const char* kind : {"allow-", "deny-"}) {
        for (std::string_view command : own_command_names) {
            const window::Permission& permission = (listed++)->second;
            const std::vector<std::string> named = {std::string(command)};
            EXPECT_EQ(permission.identifier, kind + kebab(std::string(command)));
            // One side is wrapped in std::string so that the text is compared; two plain character
            // pointers would compare addresses. For "allow-" the allow list must hold the one
            // command and the deny list must be empty, and for "deny-" the reverse.
            EXPECT_EQ(permission.commands.allow,
                      kind == std::string("allow-") ? named : std::vector<std::string>{})
                << permission.identifier;
            EXPECT_EQ(permission.commands.deny,
                      kind == std::string("deny-") ? named : std::vector<std::string>{})
                << permission.identifier;
            EXPECT_EQ(permission.description, std::nullopt) << permission.identifier;
        }
    }
    EXPECT_FALSE(own.default_set.has_value());
    EXPECT_TRUE(own.permission_sets.empty());
}

TEST_F(PermissionListing, CoreDefaultSetKeepsItsOwnOrder) {
    const auto& core = manifests().at("core");
    ASSERT_TRUE(core.default_set.has_value());
    EXPECT_EQ(core.default_set->identifier, "default");
    EXPECT_EQ(core.default_set->description, "");
    // This order is not alphabetical (event, window, webview, app), so sorting the set's members
    // would fail here.
    const std::vector<std::string> expected = {"core:event:default", "core:window:default",
                                               "core:webview:default", "core:app:default"};
    EXPECT_EQ(core.default_set->permissions, expected);
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_TRUE(core.permission_sets.empty());
    // Every member names a manifest that exists: the set resolves.
    Capability every_default;
    every_default.windows = {"main"};
    every_default.permissions = {"core:default"};
    auto resolved = resolve_capabilities(manifests(), {every_default});
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    // The core manifest has no permissions of its own, so this command can only be reached by
    // following the default set into the sets it names.
    EXPECT_TRUE(resolved->allowed.contains("plugin:window|inner_size"));
}

TEST_F(PermissionListing, GrantedCommandsInByteOrderEachWithTheOneGrant) {
    // The program's own commands and the plugin commands, keys side by side in byte order.
    std::vector<std::string> expected(own_command_names.begin(), own_command_names.end());
    for (const char* plugin_command : {
             "plugin:app|version",
             "plugin:event|listen",
             "plugin:event|unlisten",
             "plugin:process|restart",
             "plugin:updater|check",
             "plugin:updater|download",
             "plugin:updater|download_and_install",
             "plugin:updater|install",
             "plugin:webview|set_webview_zoom",
             "plugin:window|close",
             "plugin:window|current_monitor",
             "plugin:window|destroy",
             "plugin:window|inner_size",
             "plugin:window|is_fullscreen",
             "plugin:window|minimize",
             "plugin:window|scale_factor",
             "plugin:window|set_fullscreen",
             "plugin:window|set_min_size",
             "plugin:window|set_size",
             "plugin:window|start_dragging",
             "plugin:window|toggle_maximize",
         }) {
        expected.emplace_back(plugin_command);
    }
    // The sort merges the two groups, so neither has to be listed in order above. A shorter key
    // goes before a longer one that it begins: "download" before "download_and_install".
    std::ranges::sort(expected);
    EXPECT_EQ(keys_of(table().allowed), expected);
    // Local pages in the window "main", with no webview patterns. Each key must hold exactly this
    // one grant, so a second, even identical, entry for a key fails.
    const window::Grant main_window{window::LocalPages{}, {"main"}, {}};
    for (const auto& [key, grants] : table().allowed) {
        EXPECT_EQ(grants, std::vector<window::Grant>{main_window}) << key;
    }
    EXPECT_TRUE(table().denied.empty());
}

// Own commands are always checked against the table, so a table without the program's manifest
// is a failure of the start, not a table that lets them pass.
TEST(CommandTable, IsNotBuiltWithoutTheProgramsOwnManifest) {
    auto manifests = build_permission_manifests(app::plugin_commands());
    manifests.erase(std::string(app_manifest_key));
    Capability plugins_only;
    plugins_only.windows = {"main"};
    plugins_only.permissions = {"core:app:allow-version"};
    // Neither case refers to the program's own manifest: the first has no capabilities and the
    // second only a plugin permission. The error must therefore come from the manifest's absence
    // itself. The size in the message, 0 or 1, tells the cases apart.
    for (const auto& capabilities : {std::vector<Capability>{}, std::vector{plugins_only}}) {
        auto table = resolve_capabilities(manifests, capabilities);
        ASSERT_FALSE(table.has_value()) << capabilities.size();
        EXPECT_EQ(table.error(), missing_app_manifest);
    }
    // With the manifest back, the same capability resolves, which shows that its absence was the
    // only cause of the failure.
    manifests.emplace(app_manifest_key, app_manifest());
    EXPECT_TRUE(resolve_capabilities(manifests, {plugins_only}).has_value());
}

}  // namespace
}  // namespace yelt::config
