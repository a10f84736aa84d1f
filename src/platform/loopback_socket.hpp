#pragma once

// TCP on the loopback interface: a listener bound to 127.0.0.1 on a port the system picks, and
// the connections it accepts. Both own their descriptor and close it when they go away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace yelt::platform {

// The address of a connection's other end, as the system reports it.
struct PeerAddress {
    enum class Family { ipv4, ipv6, other };
    Family family = Family::other;
    std::uint8_t bytes[16] = {};  // the first 4 for IPv4
};

// True for an IPv4 peer whose first octet is 127 and for the IPv6 peer ::1 exactly.
bool is_loopback_peer(const PeerAddress& peer);

class LoopbackConnection {
  public:
    LoopbackConnection(UniqueFd fd, PeerAddress peer) : fd_(std::move(fd)), peer_(peer) {}

    const PeerAddress& peer() const { return peer_; }

    std::expected<void, std::error_code> set_blocking();
    // A zero or negative time limit is refused (EINVAL): the system would read it as "none".
    std::expected<void, std::error_code> set_read_timeout(std::chrono::microseconds limit);
    std::expected<void, std::error_code> set_write_timeout(std::chrono::microseconds limit);

    // One read into the buffer: the number of bytes read, 0 when the peer closed its side.
    std::expected<std::size_t, std::error_code> read_some(std::span<std::uint8_t> buffer);
    // One write (never raising SIGPIPE): the number of bytes written.
    std::expected<std::size_t, std::error_code> write_some(std::span<const std::uint8_t> bytes);

  private:
    UniqueFd fd_;
    PeerAddress peer_;
};

class LoopbackListener {
  public:
    // A listening socket on 127.0.0.1 with a port the system chooses.
    static std::expected<LoopbackListener, std::error_code> open();
    // Takes over a socket that some other code set up to listen. Nothing about it is checked:
    // the wait that uses a listener still refuses every peer outside the loopback interface.
    static LoopbackListener adopt(UniqueFd listening) {
        return LoopbackListener(std::move(listening));
    }

    // The port it listens on, read back from the system.
    std::expected<std::uint16_t, std::error_code> port() const;

    std::expected<void, std::error_code> set_nonblocking();

    // The next waiting connection; none when nothing waits (a non-blocking listener).
    std::expected<std::optional<LoopbackConnection>, std::error_code> accept();

    void close() { fd_.reset(); }

  private:
    explicit LoopbackListener(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace yelt::platform
