#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace yelt::test_support {

// SIGHUP, SIGINT and SIGTERM, the quit signals, as bits of the masks in /proc/<pid>/status.
inline constexpr std::uint64_t quit_signal_bits =
    (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));

// A mask of a /proc/<pid>/status text ("SigBlk", "SigIgn"); every bit set when it is missing.
inline std::uint64_t status_mask(std::string_view status, std::string_view field) {
    const std::string label = "\n" + std::string(field) + ":";
    const auto at = ("\n" + std::string(status)).find(label);
    if (at == std::string::npos) {
        return ~0ULL;
    }
    return std::stoull(std::string(status.substr(at + field.size() + 1, 32)), nullptr, 16);
}

// Blocks the quit signals in the calling thread only.
inline void block_quit_signals_in_this_thread() {
    sigset_t quit;
    sigemptyset(&quit);
    for (int number : {SIGHUP, SIGINT, SIGTERM}) {
        sigaddset(&quit, number);
    }
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
}

}  // namespace yelt::test_support
