/*
 * Turns a window's configured colour and theme into GTK and WebKit settings. The colour is applied
 * twice, to the web view and as CSS on the window, while the theme goes into the GtkSettings
 * object that the windows of one screen share, so the last one themed decides for them all. A
 * missing theme, or a missing colour on a window that is not transparent, changes nothing.
 */
#include "window/webkitgtk/window_appearance.hpp"

#include <string>
#include <string_view>

#include "common/text_format.hpp"
#include "window/webkitgtk/glib_ref.hpp"

namespace yelt::window::gtk {
namespace {

constexpr std::string_view dark_variant_suffix = "-dark";

// Channels of 0 to 255 become GDK's 0.0 to 1.0, so 51 turns into 0.2.
std::optional<GdkRGBA> opaque_background(const WindowConfig& config) {
    if (config.transparent || !config.background_color) {
        return std::nullopt;
    }
    const Color& color = *config.background_color;
    return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1.0};
}

}  // namespace

void apply_background(GtkWindow* window, WebKitWebView* view, const WindowConfig& config) {
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
        return;
    }
    auto rgba = opaque_background(config);
    if (!rgba) {
        return;
    }
    webkit_web_view_set_background_color(view, &*rgba);
    // A provider of the window's own style context styles the window and nothing inside it.
    const Color& color = *config.background_color;
    const std::string css = format_text("window { background-color: rgb({}, {}, {}); }",
                                        int{color.red}, int{color.green}, int{color.blue});
    auto provider = adopt(gtk_css_provider_new());
    // The style context takes its own reference, so the provider outlives this function's. If the
    // CSS does not load, the web view still has its colour.
    if (gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                       GTK_STYLE_PROVIDER(provider.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

void apply_theme(GtkWindow* window, std::optional<Theme> theme) {
    if (!theme) {
        return;
    }
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
    const gboolean dark = *theme == Theme::Dark ? TRUE : FALSE;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    if (dark) {
        return;
    }
    gchar* raw_name = nullptr;
    g_object_get(settings, "gtk-theme-name", &raw_name, nullptr);
    GCharPtr name(raw_name);
    std::string_view theme_name = name ? std::string_view(name.get()) : std::string_view();
    // The strict comparison keeps a theme named just "-dark" from becoming an empty name;
    // "Adwaita-dark" has 12 characters, loses 5 and leaves "Adwaita".
    if (theme_name.size() > dark_variant_suffix.size() &&
        theme_name.ends_with(dark_variant_suffix)) {
        const std::string light(
            theme_name.substr(0, theme_name.size() - dark_variant_suffix.size()));
        g_object_set(settings, "gtk-theme-name", light.c_str(), nullptr);
    }
}

}  // namespace yelt::window::gtk
