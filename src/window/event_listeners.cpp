/*
 * Keeps page subscriptions in one flat list that each method searches or changes with the mutex
 * held. The queries return copies or a plain answer, so a caller delivers without the lock and may
 * still hold a target whose subscription has just ended. New entries go at the back and erasing
 * keeps the order, which is what makes targets come out oldest first.
 */
#include "window/event_listeners.hpp"

#include <algorithm>

namespace yelt::window {

std::uint64_t EventListeners::listen(std::string webview_label, std::string event_name) {
    std::lock_guard lock(mutex_);
    // Ids are not reused: after 1 is ended the next is 2, so a late unlisten(1) cannot end a newer
    // subscription.
    std::uint64_t id = next_id_++;
    entries_.push_back(Entry{std::move(webview_label), std::move(event_name), id});
    return id;
}

void EventListeners::unlisten(std::string_view webview_label, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) {
        return entry.id == id && entry.webview_label == webview_label;
    });
}

void EventListeners::forget(std::string_view webview_label) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_,
                  [&](const Entry& entry) { return entry.webview_label == webview_label; });
}

std::vector<EventListeners::Target> EventListeners::targets(std::string_view event_name) const {
    std::lock_guard lock(mutex_);
    std::vector<Target> result;
    for (const auto& entry : entries_) {
        if (entry.event_name == event_name) {
            result.push_back(Target{entry.webview_label, entry.id});
        }
    }
    return result;
}

bool EventListeners::listens(std::string_view webview_label, std::string_view event_name) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.webview_label == webview_label && entry.event_name == event_name;
    });
}

}  // namespace yelt::window
