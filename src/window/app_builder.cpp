/*
 * Gathers the parts of an application through chained calls and hands them to an AppCore in build.
 * Schemes, plugins and listeners accumulate, while the setup hook, the page-load hook and the
 * command handler hold one value each, which a later call replaces.
 */
#include "window/app_builder.hpp"

#include "common/try.hpp"

namespace yelt::window {

AppBuilder::AppBuilder() {
    // manage stores into this registry while parts are still being registered, so it must exist
    // from the start.
    parts_.states = std::make_unique<StateRegistry>();
}

AppBuilder& AppBuilder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
    registrations_.push_back("scheme:" + scheme);
    parts_.schemes.emplace_back(std::move(scheme), std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    registrations_.emplace_back("setup");
    parts_.setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::plugin(std::shared_ptr<Plugin> plugin) {
    // The plugin is dereferenced here, so it must not be null, and its name is read before the
    // pointer is moved.
    registrations_.push_back("plugin:" + std::string(plugin->name()));
    parts_.plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
    registrations_.emplace_back("page-load");
    parts_.page_load = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventListener listener) {
    registrations_.emplace_back("window-event");
    parts_.window_listeners.push_back(std::move(listener));
    return *this;
}

AppBuilder& AppBuilder::on_page_listen(PageListenListener listener) {
    registrations_.emplace_back("page-listen");
    parts_.listen_listeners.push_back(std::move(listener));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    registrations_.emplace_back("invoke-handler");
    parts_.command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler, RunsAtOnce runs_at_once) {
    // Delegating keeps this to a single "invoke-handler" entry in registrations_.
    invoke_handler(std::move(handler));
    parts_.runs_at_once = std::move(runs_at_once);
    return *this;
}

std::expected<App, std::string> AppBuilder::build(Context context,
                                                  std::unique_ptr<Backend> backend) && {
    // A chained manage call returns the builder and not an error, so its refusals wait until here;
    // only the first is reported.
    if (!refusals_.empty()) {
        return std::unexpected(refusals_.front());
    }
    if (!backend) {
        return std::unexpected(std::string("no window backend"));
    }
    if (!context.authority) {
        return std::unexpected(std::string(missing_command_authority));
    }
    std::vector<std::string> schemes;
    for (const auto& [name, handler] : parts_.schemes) {
        schemes.push_back(name);
    }
    // This must come before context is moved into parts_. A failure returns from build here, with
    // no App made.
    YELT_TRY(backend->initialize(context, schemes));
    parts_.context = std::move(context);
    parts_.backend = std::move(backend);
    // parts_ is moved out, which leaves the builder spent. The core needs a shared_ptr owner
    // because it hands out weak_from_this.
    return App(std::make_shared<AppCore>(std::move(parts_)));
}

}  // namespace yelt::window
