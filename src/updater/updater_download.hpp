#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/https_client.hpp"
#include "common/sha256.hpp"
#include "updater/updater_minisign.hpp"

namespace yelt::updater {

// One report on a download's way: started (the package's length is known), a part arrived,
// finished (every byte is in).
struct DownloadProgress {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Progress;
    std::uint64_t chunk_length = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t content_length = 0;
};

struct DownloadLimits {
    std::uint64_t part_bytes = 4 * 1024 * 1024;   // asked for per request
    std::uint64_t max_bytes = 512 * 1024 * 1024;  // the largest package taken
};

struct DownloadedPackage {
    std::uint64_t length = 0;
    Sha256Digest sha256{};
};

// Downloads the package at `url` in parts (HTTP range requests, so that progress can be told
// with a client that answers whole bodies) and writes it to the file `fd` from its current
// position, passing every byte to `verifier`. A server that ignores ranges and sends the whole
// package at once is taken too. `client` must allow bodies of `max_bytes`.
std::expected<DownloadedPackage, std::string> download_package(
    HttpsClient& client, std::string_view url, const DownloadLimits& limits, int fd,
    PackageVerifier& verifier, const std::function<void(const DownloadProgress&)>& report);

// Writes all of `bytes` to `fd`; false with errno set when the system refused (EIO when a
// write took no bytes).
bool write_all(int fd, std::string_view bytes);

}  // namespace yelt::updater
