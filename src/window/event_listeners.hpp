#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yelt::window {

// Which pages listen to which events. A page subscribes through the event plugin and gets an
// id back; a backend asks for the targets of an event and delivers it to exactly those pages,
// each with the id the page got. Thread-safe.
class EventListeners {
  public:
    struct Target {
        std::string webview_label;
        std::uint64_t id = 0;
        friend bool operator==(const Target&, const Target&) = default;
    };

    // Subscribes the web view to the event; returns the subscription's id, unique for the run.
    std::uint64_t listen(std::string webview_label, std::string event_name);
    // Ends one subscription of the web view; an id that it does not hold is ignored.
    void unlisten(std::string_view webview_label, std::uint64_t id);
    // Ends every subscription of the web view (its page was replaced or it was closed).
    void forget(std::string_view webview_label);
    // The subscriptions of the event, oldest first.
    std::vector<Target> targets(std::string_view event_name) const;
    // True when the web view's page holds a subscription to the event.
    bool listens(std::string_view webview_label, std::string_view event_name) const;

  private:
    struct Entry {
        std::string webview_label;
        std::string event_name;
        std::uint64_t id = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_id_ = 1;
};

}  // namespace yelt::window
