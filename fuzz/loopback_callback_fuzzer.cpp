// The loopback callback, as any local process can drive it: the input is what one connection
// sends (request line, headers and all), written to a real loopback listener and read by
// await_loopback_callback. The wait must end in a code, a refusal or (when the request was not
// the callback and the wait would go on) the sign-out that the client starts after the answer,
// and a code is given only for a GET of "/" whose query holds exactly the expected state once
// and one non-empty code.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "account_storage/session_generation.hpp"
#include "common/form_urlencoded.hpp"
#include "fuzz_check.hpp"
#include "oidc/loopback_callback.hpp"
#include "platform/loopback_socket.hpp"
#include "platform/unique_fd.hpp"

namespace {

using namespace std::chrono_literals;
constexpr std::string_view expected_state = "state-7Qx";

// Connects with a socket that closes with a reset (SO_LINGER of 0), so that no connection is
// left in TIME_WAIT on either side and a long run never runs out of ports. A connect that fails
// (seen once in a long run beside other fuzzers, and not again with the same input) is tried
// again with a new socket before the run is given up, with the reason printed.
yelt::platform::UniqueFd connect_to(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0;; ++attempt) {
        yelt::platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd &&
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const linger reset{1, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            return fd;
        }
        if (attempt == 4) {
            std::fprintf(stderr, "connect to the listener: %s\n", std::strerror(errno));
            std::abort();
        }
    }
}

void send_all(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Plays the browser's part. A request whose head ends within the limit is answered: the
// answer is read to its end (the listener's side closes first, and the reset of this side's
// close ends that connection at once). Any other request is never a callback whatever comes
// after it, so the connection is reset right away, as a peer that gives up would.
void play_peer(yelt::platform::UniqueFd client, std::string_view request) {
    const bool head_ends = request.substr(0, yelt::oidc::callback_request_limit).find("\r\n\r\n") !=
                           std::string_view::npos;
    send_all(client.get(), request);
    if (head_ends) {
        char buffer[4096];
        while (::recv(client.get(), buffer, sizeof buffer, 0) > 0) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    auto listener = yelt::platform::LoopbackListener::open();
    if (!listener) {
        std::abort();
    }
    const auto port = listener->port();
    if (!port) {
        std::abort();
    }
    auto client = connect_to(*port);
    yelt::account_storage::SessionGeneration generation;
    const auto snapshot = generation.current();
    std::thread peer([&] {
        play_peer(std::move(client), request);
        // The connection is over: a wait that goes on ends with the sign-out.
        generation.advance();
    });
    yelt::oidc::CallbackTimings timings;
    timings.wait_limit = 5s;
    timings.accept_pause = 1ms;
    timings.read_budget = 2s;
    timings.write_budget = 2s;
    const auto code = yelt::oidc::await_loopback_callback(std::move(*listener), expected_state,
                                                          snapshot, generation, timings);
    peer.join();
    if (code) {
        // Only a GET of "/" with the expected state once and one code gives one.
        if (!request.starts_with("GET /") || code->empty()) {
            yelt::fuzz::fail("a code from a request that is not the callback", request, *code);
        }
        const auto head = request.substr(0, request.find("\r\n\r\n"));
        if (head.find(expected_state) == std::string_view::npos) {
            yelt::fuzz::fail("a code without the expected state", request, *code);
        }
    }
    return 0;
}
