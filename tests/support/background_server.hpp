#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace yelt::test_support {

// Serves a bound test server (cpp-httplib's Server or SSLServer) on a thread of its own and
// returns once its loop runs. A stop() that came before the loop started would be missed and
// leave the thread serving for ever, so tests must not go on before this.
template <class Server>
std::thread serve_in_background(Server& server) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([&server, ended] {
        server.listen_after_bind();
        ended->store(true);
    });
    while (!server.is_running() && !ended->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return thread;
}

}  // namespace yelt::test_support
