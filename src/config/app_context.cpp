/*
 * Assembles the window context for the application: configuration, package information, default
 * icon, and the authority built from permission manifests and capabilities. A missing icon is
 * merely reported on stderr and leaves the field empty, whereas package information and capability
 * resolution go through YELT_TRY.
 */
#include "config/app_context.hpp"

#include <cstdio>

#include "common/try.hpp"
#include "config/capability.hpp"
#include "config/configuration.hpp"
#include "config/permission_manifests.hpp"
#include "window/acl/table_command_authority.hpp"

namespace yelt::config {
namespace {

// The caller must ensure that four bytes exist at `at`. Each byte is widened before the shift so
// that the top one does not land in a sign bit.
std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

}  // namespace

std::optional<window::Icon> load_window_icon(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature, then the IHDR chunk: length, type, width, height.
    if (png.size() < 24 || !std::equal(std::begin(signature), std::end(signature), png.begin()) ||
        read_be32(png, 12) != 0x49484452) {
        return std::nullopt;
    }
    // Width and height end at byte 24, which the size test covers. The image data is kept encoded
    // and is not examined.
    return window::Icon{std::vector<std::uint8_t>(png.begin(), png.end()), read_be32(png, 16),
                        read_be32(png, 20)};
}

std::expected<window::Context, std::string> build_app_context(
    std::span<const window::PluginCommands> plugins, std::string_view bundle_id) {
    window::Context context;
    context.config = build_configuration(bundle_id);
    auto package = YELT_TRY(build_package_info());
    context.package_info = package;
    context.default_window_icon = load_window_icon(default_window_icon_png());
    if (!context.default_window_icon) {
        std::fprintf(
            stderr,
            "failed to load the default window icon from the application icon resource: %s\n",
            "the icon is not a PNG image");
    }
    auto manifests = build_permission_manifests(plugins);
    auto table = YELT_TRY(resolve_capabilities(manifests, {main_capability(plugins)}));
    // The manifests are moved only after resolve_capabilities has used them, so these two steps
    // cannot be swapped.
    context.authority = std::make_shared<const window::TableCommandAuthority>(std::move(manifests),
                                                                              std::move(table));
    return context;
}

}  // namespace yelt::config
