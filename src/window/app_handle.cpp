/*
 * Carries out calls on an application handle by forwarding them to the shared AppCore, so copies
 * of a handle all act on the same running application. Window tasks and exit requests go on to the
 * core's backend, while the path resolver is built anew on each call from the configured
 * identifier. Arguments taken by value are moved along.
 */
#include "window/app_handle.hpp"

#include <cstdlib>

#include "window/app_core.hpp"
#include "window/path_resolver.hpp"

namespace yelt::window {

const Context& AppHandle::context() const {
    return core_->context();
}
const StateRegistry& AppHandle::states() const {
    return core_->states();
}

bool AppHandle::emit(std::string_view event, const Json& payload) const {
    return core_->emit(event, payload);
}

void AppHandle::listen(std::string event, std::function<void(const Json&)> handler) const {
    core_->listen(std::move(event), std::move(handler));
}

EventListeners& AppHandle::event_listeners() const {
    return core_->event_listeners();
}

void AppHandle::page_listened(std::string webview_label, std::string event) const {
    core_->page_listened(std::move(webview_label), std::move(event));
}

void AppHandle::relaunch_after_loop(const platform::ProgramInvocation& program) const {
    core_->relaunch_after_loop(program);
}

void AppHandle::exit(int code) const {
    // A false answer means the request did not reach the loop, so the process ends here, on the
    // calling thread; std::exit does not unwind the caller's stack, so its local objects are not
    // destroyed.
    if (!core_->backend().request_exit(code)) {
        std::exit(code);
    }
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    return core_->get_window(label);
}

std::vector<Window> AppHandle::windows() const {
    return core_->windows();
}

bool AppHandle::post_to_window_thread(std::function<void()> task) const {
    return core_->backend().post(std::move(task));
}

void AppHandle::run_on_call_thread(std::function<void()> job) const {
    core_->run_on_call_thread(std::move(job));
}

Runtime& AppHandle::runtime() const {
    return core_->runtime();
}

PathResolver AppHandle::path() const {
    return PathResolver(config().identifier);
}

std::optional<AppHandle> app_of(LoopHost* host) {
    // The cast gives null both for a null host and for a host that is not an AppCore, so one test
    // covers both.
    auto* core = dynamic_cast<AppCore*>(host);
    if (core == nullptr) {
        return std::nullopt;
    }
    return core->handle();
}

std::expected<void, std::string> AppHandle::add_plugin(std::shared_ptr<Plugin> plugin) const {
    return core_->add_plugin(std::move(plugin));
}

}  // namespace yelt::window
