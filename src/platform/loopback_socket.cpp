#include "platform/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace yelt::platform {
namespace {

// Reads errno, so it has to run straight after the failing call, before another call can overwrite
// it.
std::unexpected<std::error_code> last_error() {
    return std::unexpected(std::error_code(errno, std::system_category()));
}

// F_SETFL replaces the status flags as a set, so the current ones are read first and only
// O_NONBLOCK is changed in them.
std::expected<void, std::error_code> set_flag(int fd, bool non_blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return last_error();
    }
    const int wanted = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, wanted) < 0) {
        return last_error();
    }
    return {};
}

std::expected<void, std::error_code> set_timeout(int fd, int option,
                                                 std::chrono::microseconds limit) {
    if (limit.count() <= 0) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // Whole seconds and the remaining microseconds go in separate fields: 2,500,000 gives tv_sec 2
    // and tv_usec 500,000. The remainder stays below a million, as the system requires.
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1'000'000);
    value.tv_usec = static_cast<suseconds_t>(limit.count() % 1'000'000);
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) {
        return last_error();
    }
    return {};
}

PeerAddress peer_of(const sockaddr_storage& address) {
    PeerAddress peer;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        peer.family = PeerAddress::Family::ipv4;
        std::memcpy(peer.bytes, &v4.sin_addr.s_addr, 4);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        peer.family = PeerAddress::Family::ipv6;
        std::memcpy(peer.bytes, v6.sin6_addr.s6_addr, 16);
    }
    return peer;
}

}  // namespace

bool is_loopback_peer(const PeerAddress& peer) {
    if (peer.family == PeerAddress::Family::ipv4) {
        return peer.bytes[0] == 127;
    }
    if (peer.family == PeerAddress::Family::ipv6) {
        // ::1 is fifteen zero bytes followed by a 1, so one nonzero byte before the last rules the
        // address out.
        for (int i = 0; i < 15; ++i) {
            if (peer.bytes[i] != 0) {
                return false;
            }
        }
        return peer.bytes[15] == 1;
    }
    return false;
}

std::expected<void, std::error_code> LoopbackConnection::set_blocking() {
    return set_flag(fd_.get(), false);
}

std::expected<void, std::error_code> LoopbackConnection::set_read_timeout(
    std::chrono::microseconds limit) {
    return set_timeout(fd_.get(), SO_RCVTIMEO, limit);
}

std::expected<void, std::error_code> LoopbackConnection::set_write_timeout(
    std::chrono::microseconds limit) {
    return set_timeout(fd_.get(), SO_SNDTIMEO, limit);
}

std::expected<std::size_t, std::error_code> LoopbackConnection::read_some(
    std::span<std::uint8_t> buffer) {
    // Only a read interrupted by a signal is repeated. An expired read time limit comes back as an
    // error (EAGAIN), not as 0. An empty buffer also yields 0, so 0 means a closed peer only when
    // there was room to read into.
    for (;;) {
        const auto got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

std::expected<std::size_t, std::error_code> LoopbackConnection::write_some(
    std::span<const std::uint8_t> bytes) {
    for (;;) {
        // The count may be smaller than bytes.size(); the caller has to send the rest itself.
        const auto sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent);
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

std::expected<LoopbackListener, std::error_code> LoopbackListener::open() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return last_error();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets bind pick a free port, which port() can then read back.
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return last_error();
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        return last_error();
    }
    return LoopbackListener(std::move(fd));
}

std::expected<std::uint16_t, std::error_code> LoopbackListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return last_error();
    }
    // An adopted socket may belong to another family, where sin_port would have no meaning.
    if (address.sin_family != AF_INET) {
        return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
    }
    return ntohs(address.sin_port);
}

std::expected<void, std::error_code> LoopbackListener::set_nonblocking() {
    return set_flag(fd_.get(), true);
}

std::expected<std::optional<LoopbackConnection>, std::error_code> LoopbackListener::accept() {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    for (;;) {
        const int fd =
            ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            return std::optional(LoopbackConnection(UniqueFd(fd), peer_of(address)));
        }
        // An empty optional inside a successful result lets the caller tell "nothing waiting" from
        // a failed listener.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return std::optional<LoopbackConnection>();
        }
        // A connection that went away before it was taken is not a failure of the listener.
        if (errno != EINTR && errno != ECONNABORTED) {
            return last_error();
        }
    }
}

}  // namespace yelt::platform
