/*
 * Runs the application's loop without a display: run executes queued closures one by one on its
 * own thread, and other threads feed it through post. Calls, page loads, window events and exit
 * requests all become such tasks, which pass them on to the LoopHost. One mutex guards the shared
 * state, and changed_ wakes both the loop and the waiting methods. stopping_ makes the loop leave
 * and post refuse; ended_, set after the final exit, releases the waiters. The host is called
 * without the mutex, except to read event subscriptions, because its handlers may come back into
 * this class.
 */
#include "window/headless/headless_backend.hpp"

#include "window/bridge/page_bridge.hpp"

namespace yelt::window {

std::expected<void, std::string> HeadlessBackend::initialize(
    const Context&, const std::vector<std::string>& schemes) {
    std::lock_guard lock(mutex_);
    schemes_ = schemes;
    return {};
}

int HeadlessBackend::run(LoopHost& host) {
    {
        std::lock_guard lock(mutex_);
        host_ = &host;
    }
    bool started = host.loop_ready();
    {
        std::lock_guard lock(mutex_);
        ready_ = started;
        // A failed start sets stopping_, so the loop below leaves on its first pass without
        // running a task, and the final exit is skipped as well.
        if (!started) {
            stopping_ = true;
            exit_code_ = failure_exit_code;
        }
    }
    changed_.notify_all();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Stopping wins over queued work: if the first of three tasks stops the loop, the
            // other two stay queued and are dropped after it.
            if (stopping_) {
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the lock released, since tasks post further tasks and take the mutex
        // themselves.
        task();
    }
    // After a lost display the host has already been told through display_lost, so the ordinary
    // final exit is left out.
    if (started && !display_lost_) {
        // As the real loop does, this thread waits for the final exit, which runs elsewhere.
        std::promise<void> final_exit;
        host.loop_exiting([&final_exit] { final_exit.set_value(); });
        final_exit.get_future().wait();
    }
    std::deque<std::function<void()>> abandoned;
    int code = 0;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        abandoned.swap(tasks_);
        windows_.clear();
        code = exit_code_;
    }
    changed_.notify_all();
    // Closures that never ran are destroyed here, outside the lock, which closes any answer
    // channel they carried.
    abandoned.clear();
    return code;
}

bool HeadlessBackend::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Refusing from stopping_ on, not just from ended_, keeps tasks from being queued once the
        // loop will take no more. A true result means queued, not run: a stop ahead of the task
        // still drops it.
        if (ended_ || stopping_) {
            return false;
        }
        tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
    return true;
}

std::expected<std::shared_ptr<WindowImpl>, std::string> HeadlessBackend::create_window(
    WindowSpec spec) {
    auto window = std::make_shared<HeadlessWindow>(
        std::move(spec), [this](const std::string& label) { close_window(label); },
        [this](const std::string& label) { destroy_window_on_loop(label); });
    std::lock_guard lock(mutex_);
    // A second window with the same label replaces the first here, while created_ gains an entry
    // for each creation and keeps it after the window is destroyed.
    windows_[window->label()] = window;
    created_.push_back(window->label());
    return window;
}

bool HeadlessBackend::request_exit(std::optional<int> code) {
    // The host decides on the loop, so the result tells only that the question was queued. Once a
    // request is accepted, those queued behind it do not run, so the first accepted code stands; a
    // request without a code ends with 0.
    return post([this, code] {
        if (host_->exit_requested(code)) {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            exit_code_ = code.value_or(0);
        }
    });
}

bool HeadlessBackend::emit_to_pages(std::string_view event, const Json& payload) {
    {
        // Holds mutex_ while the listener table takes its own lock. The table calls nothing back
        // while locked, so the order of the two locks cannot reverse.
        std::lock_guard lock(mutex_);
        // The subscriptions as they stand when the event is sent are the pages that hear it; once
        // the loop has ended no page hears anything.
        auto targets = host_ != nullptr && !ended_ ? host_->event_listeners().targets(event)
                                                   : std::vector<EventListeners::Target>{};
        emitted_.push_back(EmittedEvent{std::string(event), payload, std::move(targets)});
    }
    changed_.notify_all();
    return true;
}

bool HeadlessBackend::wait_until_ready() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ || ended_ || stopping_; });
    // Tells whether the start succeeded, not whether the loop still runs: a loop that became ready
    // and has since ended gives true.
    return ready_;
}

void HeadlessBackend::wait_until_ended() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
}

// Changes only the flag: post refuses from here on and waits for the end return, but queued tasks
// and windows stay as they are.
void HeadlessBackend::mark_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool HeadlessBackend::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

// Blocks until the work has run or its task is destroyed. Must not be called from a loop task: it
// would wait for a task that only the blocked thread can run.
bool HeadlessBackend::run_on_loop(std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The task holds the only reference, so a task that never runs breaks the promise.
    if (!post([work = std::move(work), done = std::move(done)] {
            work();
            done->set_value();
        })) {
        return false;
    }
    try {
        finished.get();
    } catch (const std::future_error&) {
        return false;  // the loop ended before the work ran
    }
    return true;
}

std::future<HeadlessBackend::CallResult> HeadlessBackend::invoke(Call call) {
    auto answer = std::make_shared<std::promise<CallResult>>();
    auto result = answer->get_future();
    post([this, call = std::move(call), answer]() mutable {
        // The answer goes through the text the real bridge sends the page, and back; a dropped
        // call has none.
        InvokeResponder responder([answer](std::optional<InvokeAnswer> value) {
            // Setting the promise completes the caller's future. If the call is dropped before any
            // answer, the last reference to the promise goes with it and the future throws, which
            // invoke_and_wait turns into nullopt.
            answer->set_value(read_answer_text(answer_text(value)));
        });
        if (call.frame_url) {
            // A frame has no channel to post to (Call::frame_url).
            responder.discard();
            return;
        }
        // The call is read from its message as the real bridge reads one: key first.
        const std::string payload =
            call.payload_text.value_or(call.raw_bytes ? std::string() : call.payload.dump());
        auto request = read_bridge_call(
            [&](std::string_view member) -> std::optional<std::string> {
                if (member == key_member) {
                    // A call without a key of its own gets the host's key, so only a call that
                    // sets a different one fails the comparison.
                    return call.invoke_key.value_or(host_->invoke_key());
                }
                if (member == command_member) {
                    return call.command;
                }
                if (member == payload_member) {
                    return payload;
                }
                return std::nullopt;
            },
            host_->invoke_key());
        if (!request) {
            responder.discard();
            return;
        }
        // Raw bytes stand for a body that no page of the real bridge sends.
        if (call.raw_bytes) {
            // Done after the message was read, so a call with raw bytes passes the same key check
            // as the others.
            request->body.content = std::move(*call.raw_bytes);
        }
        // schemes() locks the mutex itself, so this must run without it held.
        from_page(*request, call.window, call.page_url, schemes());
        host_->invoke(std::move(*request), std::move(responder));
    });
    return result;
}

HeadlessBackend::CallResult HeadlessBackend::invoke_and_wait(Call call) {
    auto pending = invoke(std::move(call));
    try {
        return pending.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

void HeadlessBackend::load_page(const std::string& label, const std::string& url) {
    // All three stages run within one task, so no other queued task can fall between them.
    run_on_loop([this, label, url] {
        host_->page_load(label, PageLoad{url, PageLoadEvent::Started});
        host_->page_load(label, PageLoad{url, PageLoadEvent::Committed});
        host_->page_load(label, PageLoad{url, PageLoadEvent::Finished});
    });
}

void HeadlessBackend::load_without_commit(const std::string& label, const std::string& url) {
    run_on_loop([this, label, url] {
        host_->page_load(label, PageLoad{url, PageLoadEvent::Started});
        host_->page_load(label, PageLoad{url, PageLoadEvent::Finished});
    });
}

bool HeadlessBackend::navigate(const std::string& label, const url::Url& target) {
    bool allowed = true;
    // Capturing locals by reference works because run_on_loop does not return while the task can
    // still run. With no such window, no navigation handler or no running loop, the initial true
    // is the answer.
    run_on_loop([&] {
        if (auto window = this->window(label); window && window->spec().on_navigation) {
            allowed = window->spec().on_navigation(target);
        }
    });
    return allowed;
}

std::optional<NewWindowResponse> HeadlessBackend::request_new_window(
    const std::string& label, const url::Url& target, const NewWindowFeatures& features) {
    // Stays empty when the window is unknown or the loop has ended; a window without a handler
    // allows the request.
    std::optional<NewWindowResponse> response;
    run_on_loop([&] {
        if (auto window = this->window(label)) {
            response = window->spec().on_new_window ? window->spec().on_new_window(target, features)
                                                    : NewWindowResponse(NewWindowAllow{});
        }
    });
    return response;
}

void HeadlessBackend::close_window(const std::string& label) {
    post([this, label] {
        // The event goes out before the handler set is read, so a handler registered in response
        // to it already counts.
        host_->window_event(label, WindowEvent{WindowEventKind::CloseRequested});
        bool handled = false;
        {
            std::lock_guard lock(mutex_);
            handled = close_handlers_.contains(label);
        }
        if (!handled) {
            // Called after the lock is released, because it posts and post takes the mutex. The
            // destruction is a further task: work queued behind this close before it ran comes
            // first.
            destroy_window_on_loop(label);
        }
    });
}

void HeadlessBackend::end_page(const std::string& label) {
    run_on_loop([this, label] {
        if (window(label)) {
            host_->page_process_ended(label);
        }
    });
}

void HeadlessBackend::lose_display() {
    post([this] {
        // The host hears of the loss before stopping_ is set, while the loop is still inside this
        // task. Unlike request_exit, nothing here can hold the exit back.
        host_->display_lost();
        std::lock_guard lock(mutex_);
        display_lost_ = true;
        stopping_ = true;
        exit_code_ = display_lost_exit_code;
    });
}

void HeadlessBackend::handles_close_requests(const std::string& label, bool handles) {
    std::lock_guard lock(mutex_);
    if (handles) {
        close_handlers_.insert(label);
    } else {
        close_handlers_.erase(label);
    }
}

void HeadlessBackend::destroy_window_on_loop(const std::string& label) {
    auto destroy = [this, label] {
        {
            std::lock_guard lock(mutex_);
            // Two queued destructions of one window send a single Destroyed event, as the second
            // finds nothing to erase. The window is gone from the table before the host hears of
            // it.
            if (windows_.erase(label) == 0) {
                return;
            }
        }
        host_->window_event(label, WindowEvent{WindowEventKind::Destroyed});
    };
    // Destroying from a command body on the loop runs it after the body returns.
    post(destroy);
}

void HeadlessBackend::scheme_request(const std::string& scheme, SchemeRequest request,
                                     std::function<void(SchemeResponse)> on_response) {
    post([this, scheme, request = std::move(request),
          on_response = std::move(on_response)]() mutable {
        host_->scheme_request(scheme, std::move(request), SchemeResponder(std::move(on_response)));
    });
}

std::vector<EmittedEvent> HeadlessBackend::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<EmittedEvent> HeadlessBackend::emitted(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<EmittedEvent> result;
    for (const auto& event : emitted_) {
        if (event.name == name) {
            result.push_back(event);
        }
    }
    return result;
}

std::vector<EmittedEvent> HeadlessBackend::wait_for_events(std::string_view name,
                                                           std::size_t count) {
    std::unique_lock lock(mutex_);
    std::vector<EmittedEvent> result;
    changed_.wait(lock, [&] {
        // The whole record is counted again at each wake-up, so earlier matches must go: with one
        // match at the first wake-up and two at the second, keeping them would give three. Events
        // sent before the call count too, and the end of the loop can leave fewer than count.
        result.clear();
        for (const auto& event : emitted_) {
            if (event.name == name) {
                result.push_back(event);
            }
        }
        return result.size() >= count || ended_;
    });
    return result;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) {
        labels.push_back(label);
    }
    return labels;
}

std::vector<std::string> HeadlessBackend::created_labels() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // The shared pointer keeps the window object usable for the caller even after the loop has
    // removed it from the table.
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> HeadlessBackend::schemes() const {
    std::lock_guard lock(mutex_);
    return schemes_;
}

}  // namespace yelt::window

namespace yelt::window {

LoopHost* HeadlessBackend::host() const {
    std::lock_guard lock(mutex_);
    // run leaves the pointer set when it returns, so a non-null host does not mean that the loop
    // is still running; ended() tells that.
    return host_;
}

}  // namespace yelt::window
