#include "window/webkitgtk/web_view_settings.hpp"

#include <array>
#include <span>
#include <string>

#include "window/webkitgtk/glib_ref.hpp"

namespace yelt::window::gtk {
namespace {

// WebKit slows timers and stops animations of pages it considers hidden; a window whose
// throttling is disabled keeps its page running at full speed in the background.
constexpr std::array<std::string_view, 2> hidden_page_throttling = {
    "HiddenPageDOMTimerThrottling", "HiddenPageCSSAnimationSuspension"};

void disable_features(WebKitSettings* settings, std::span<const std::string_view> identifiers) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        std::string_view identifier = webkit_feature_get_identifier(feature);
        for (auto wanted : identifiers) {
            if (identifier == wanted) {
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
            }
        }
    }
    webkit_feature_list_unref(features);
}

// WebKit loads a dropped file or link in place of the page unless the page cancels the drag
// events itself: with dragenter or dragover not cancelled there is no drop event at all, and with
// drop not cancelled the load follows it. The guard cancels all three, except where the browser
// takes the drop into the page: an enabled file input takes files, and editable text takes
// dragged text (which carries no files). It runs in a script world of its own, out of the
// pages' reach, and decides in its capture listener on the window, the first listener of its
// frame that any drag event meets (the guard is added before the frame's own scripts run): no
// listener of a page runs before it, so stopping the event keeps nothing from it. A page that
// takes drops gets every drag event as before, and its drop effect stands. Where no page takes
// the drop, the drop is accepted, reaches the page already cancelled and loads nothing: the guard
// cannot refuse it, as it cannot know whether a later listener of the page would have taken it.
// WebKitGTK does not tell pages that a drag carries files (no "Files" type, no file items, no
// files even at the drop), so every drag over an enabled file input is left to WebKit until the
// drop. There the page can read a link's "text/uri-list", while WebKit gives it an empty one for
// a drag of files: a drop there with a link in it is cancelled, as WebKit would load the link,
// and a drop of files goes to the input. (Dragged text without a link WebKit does not load.)
constexpr std::string_view drop_guard_world = "yelt-drop-guard";
constexpr std::string_view drop_guard_source = R"JS((() => {
  "use strict";
  const carriesFiles = (event) =>
    event.dataTransfer !== null && Array.from(event.dataTransfer.types).includes("Files");
  const dropsALink = (event) =>
    event.type === "drop" &&
    event.dataTransfer !== null &&
    event.dataTransfer.getData("text/uri-list") !== "";
  const takenByTheBrowser = (event) => {
    const target = event.target;
    if (target instanceof HTMLInputElement && target.type === "file") {
      return !target.disabled && !dropsALink(event);
    }
    return target instanceof Element && !carriesFiles(event) && target.matches(":read-write");
  };
  const guard = (event) => {
    if (!takenByTheBrowser(event)) {
      event.preventDefault();
    }
  };
  for (const type of ["dragenter", "dragover", "drop"]) {
    window.addEventListener(type, guard, true);
  }
})();
)JS";

bool developer_tools_by_default() {
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

}  // namespace

WebKitSettings* make_web_view_settings(const WindowConfig& config, bool own_pages) {
    WebKitSettings* settings = webkit_settings_new();
    // A page that WebKit keeps in its page cache comes back as it was when the member goes back
    // to it: its script does not run again, so it never subscribes again to the quit and close
    // requests it lost when the page after it committed, and a quit would no longer wait for it.
    // Loaded anew, an application page starts as at any other load.
    if (own_pages) {
        webkit_settings_set_enable_page_cache(settings, FALSE);
    }
    webkit_settings_set_enable_developer_extras(
        settings, config.devtools.value_or(developer_tools_by_default()));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    if (config.background_throttling == BackgroundThrottling::Disabled) {
        disable_features(settings, hidden_page_throttling);
    }
    return settings;
}

void apply_window_icon(GtkWindow* window, const Context& context) {
    if (!context.default_window_icon || context.default_window_icon->png.empty()) {
        return;
    }
    auto loader = adopt(gdk_pixbuf_loader_new());
    const auto& png = context.default_window_icon->png;
    GError* raw_error = nullptr;
    bool loaded = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) &&
                  gdk_pixbuf_loader_close(loader.get(), &raw_error);
    GErrorPtr error(raw_error);
    if (GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
        gtk_window_set_icon(window, icon);
    }
}

void add_drop_guard_script(WebKitUserContentManager* content) {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        std::string(drop_guard_source).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, std::string(drop_guard_world).c_str(), nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace yelt::window::gtk
