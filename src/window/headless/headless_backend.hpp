#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "window/app_config.hpp"
#include "window/backend.hpp"
#include "window/bridge/invoke_answer.hpp"
#include "window/headless/headless_window.hpp"

namespace yelt::window {

// The test backend. Its event loop runs on whichever thread calls run(); tests drive it from
// another thread with the methods below, each of which runs its work on the loop.
class HeadlessBackend : public Backend {
  public:
    struct Call {
        std::string window = std::string(main_window_label);
        std::string command;
        Json payload = Json::object();
        // When set, sent as the payload text as it stands (for malformed or large payloads).
        std::optional<std::string> payload_text;
        std::optional<std::vector<std::uint8_t>> raw_bytes;
        // The address of the page that makes the call. Whether the call is local follows from
        // it by the rule the real backend applies (page_origin), never from the test.
        std::string page_url = "yelt://localhost/index.html";
        // Set for a call from a frame inside the page, to that frame's address. Only the top
        // frame of a page keeps the bridge's channel (the real web process takes it away from
        // every other frame, same-origin ones included), so such a call is dropped unanswered.
        std::optional<std::string> frame_url;
        // The per-launch key the page sends; by default the one the layer gave it.
        std::optional<std::string> invoke_key;
    };
    // nullopt when the call was dropped without an answer.
    using CallResult = std::optional<InvokeAnswer>;

    HeadlessBackend() = default;

    // Backend
    std::expected<void, std::string> initialize(const Context& context,
                                                const std::vector<std::string>& schemes) override;
    int run(LoopHost& host) override;
    bool post(std::function<void()> task) override;
    std::expected<std::shared_ptr<WindowImpl>, std::string> create_window(WindowSpec spec) override;
    bool request_exit(std::optional<int> code) override;
    bool emit_to_pages(std::string_view event, const Json& payload) override;

    // Blocks until setup has run (true) or the loop ended without becoming ready (false).
    bool wait_until_ready();
    // Blocks until the loop has ended.
    void wait_until_ended();
    // Marks the loop as ended for a program that stopped before running it, waking waiters.
    void mark_ended();
    bool ended() const;

    // Runs `work` on the loop and waits for it; false when the loop has ended.
    bool run_on_loop(std::function<void()> work);

    std::future<CallResult> invoke(Call call);
    CallResult invoke_and_wait(Call call);

    // A load that commits: its page replaces the one the window showed.
    void load_page(const std::string& label, const std::string& url);
    // A load that starts and finishes without committing, as one that is refused (a download),
    // fails, is answered without a document (204) or is given up: the page before it stays.
    void load_without_commit(const std::string& label, const std::string& url);
    bool navigate(const std::string& label, const url::Url& target);
    std::optional<NewWindowResponse> request_new_window(const std::string& label,
                                                        const url::Url& target,
                                                        const NewWindowFeatures& features);
    // The window's close button: raises the close request, and closes the window unless a page
    // handles close requests (see handles_close_requests).
    void close_window(const std::string& label);
    void handles_close_requests(const std::string& label, bool handles);
    // The process running the window's page ends (a crash, a kill), as the real window system
    // reports it; waits until the layer has been told.
    void end_page(const std::string& label);
    // The display goes away: the layer gets the abrupt final exit, then the loop ends at once
    // with `display_lost_exit_code`, without the ordinary final exit, as the real window system
    // ends the process.
    void lose_display();
    void scheme_request(const std::string& scheme, SchemeRequest request,
                        std::function<void(SchemeResponse)> on_response);

    std::vector<EmittedEvent> emitted() const;
    std::vector<EmittedEvent> emitted(std::string_view name) const;
    // Waits until at least `count` events of that name were sent.
    std::vector<EmittedEvent> wait_for_events(std::string_view name, std::size_t count);

    std::vector<std::string> window_labels() const;
    // Every window ever made, in order, including those destroyed since.
    std::vector<std::string> created_labels() const;
    std::shared_ptr<HeadlessWindow> window(const std::string& label) const;
    std::vector<std::string> schemes() const;
    // The layer the loop reports to, while it runs.
    LoopHost* host() const;

  private:
    void destroy_window_on_loop(const std::string& label);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    LoopHost* host_ = nullptr;
    bool ready_ = false;
    bool ended_ = false;
    bool stopping_ = false;
    bool display_lost_ = false;
    int exit_code_ = 0;
    std::vector<std::string> schemes_;
    std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
    std::vector<std::string> created_;
    std::set<std::string> close_handlers_;
    std::vector<EmittedEvent> emitted_;
};

}  // namespace yelt::window
