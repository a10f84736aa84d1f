#pragma once

// A plain TCP client for the loopback callback: sends whatever bytes a test gives, as a browser
// or a stray program would, and reads the answer to its end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yelt::oidc::testing {

class LoopbackClient {
  public:
    // Connects to 127.0.0.1:port; connected() tells whether that worked.
    explicit LoopbackClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address),
                                           sizeof address) == 0;
        // A safety net so that a broken server cannot hang the test program.
        timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~LoopbackClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Everything the server sends until it closes the connection.
    std::string read_all() {
        std::string answer;
        char buffer[8192];
        for (;;) {
            auto got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return answer;
            }
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// Sends one request and gives the whole answer.
inline std::string round_trip(std::uint16_t port, std::string_view request) {
    LoopbackClient client(port);
    if (!client.connected() || !client.send(request)) {
        return {};
    }
    return client.read_all();
}

// "GET <target> HTTP/1.1" with a Host header, as a browser sends it.
inline std::string get_request(std::string_view target) {
    std::string request = "GET ";
    request += target;
    request += " HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n";
    return request;
}

// The status line of an answer ("HTTP/1.1 200 OK"), empty when there was none.
inline std::string status_line(std::string_view answer) {
    return std::string(
        answer.substr(0, answer.find("\r\n") == std::string_view::npos ? 0 : answer.find("\r\n")));
}

}  // namespace yelt::oidc::testing
