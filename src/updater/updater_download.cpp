/*
 * Fetches a package by successive range requests and streams each body to the file, the SHA-256
 * digest and the signature verifier. The first answer fixes the total length; later answers must
 * agree with it and continue exactly where the last part ended. Nothing is undone on failure:
 * bytes already taken stay in the file and in the verifier, so a new attempt needs both fresh. The
 * verifier is fed but not finished here, so success does not yet mean that the signature holds.
 */
#include "updater/updater_download.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/text_format.hpp"
#include "common/try.hpp"
#include "platform/write_all.hpp"
#include "updater/updater_messages.hpp"

namespace yelt::updater {
namespace {

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// The digits must fill the whole text: "", "12x", " 12" and "*" give nothing, and so does a value
// over 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "bytes <first>-<last>/<total>" with a known total.
std::optional<ContentRange> parse_content_range(std::string_view header) {
    constexpr std::string_view unit = "bytes ";
    if (!header.starts_with(unit)) {
        return std::nullopt;
    }
    header.remove_prefix(unit.size());
    auto dash = header.find('-');
    auto slash = header.find('/');
    // With the slash before the dash, the length `slash - dash - 1` below would wrap round.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    auto first = number(header.substr(0, dash));
    auto last = number(header.substr(dash + 1, slash - dash - 1));
    auto total = number(header.substr(slash + 1));
    // Requiring first < total also rules out a total of 0, so `*total - 1` below cannot wrap.
    // "bytes 8-15/12" passes and becomes 8 to 11 of 12.
    if (!first || !last || !total || *first > *last || *first >= *total) {
        return std::nullopt;
    }
    // Some servers echo a requested end that lies past the package's end; the part then ends
    // where the package does.
    return ContentRange{*first, std::min(*last, *total - 1), *total};
}

std::unexpected<std::string> bad_answer() {
    return std::unexpected(std::string(updater_messages::download_bad_answer));
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
    auto written = platform::write_all(
        fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!written) {
        // Callers build their failure text from errno, so the error value is put back there.
        errno = written.error().value();
        return false;
    }
    return true;
}

std::expected<DownloadedPackage, std::string> download_package(
    HttpsClient& client, std::string_view url, const DownloadLimits& limits, int fd,
    PackageVerifier& verifier, const std::function<void(const DownloadProgress&)>& report) {
    namespace text = updater_messages;
    Sha256 sha256;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    // Writing comes first, so a part that could not be stored is neither hashed, counted nor
    // reported. `total` must be set before the call, because the report reads it.
    auto take = [&](std::string_view part) -> std::expected<void, std::string> {
        if (!write_all(fd, part)) {
            return std::unexpected(
                format_text(text::storage_failed, "writing the package", std::strerror(errno)));
        }
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
        sha256.update(bytes);
        verifier.update(bytes);
        downloaded += part.size();
        report({DownloadProgress::Kind::Progress, part.size(), downloaded, *total});
        return {};
    };
    while (!total || downloaded < *total) {
        // Range ends are inclusive: with 4 MiB parts the requests are 0-4194303, then
        // 4194304-8388607, the last one cut at the package's end. `part_bytes` must be at least 1,
        // or the first end wraps.
        std::uint64_t last = downloaded + limits.part_bytes - 1;
        if (total) {
            last = std::min(last, *total - 1);
        }
        HttpsRequest request;
        request.url = std::string(url);
        request.headers.push_back({"Range", format_text("bytes={}-{}", downloaded, last)});
        auto response = client.send(request);
        if (!response) {
            return std::unexpected(std::string(text::server_unreachable));
        }
        // Taken only before any byte is stored. A later 200 would carry the package from its start
        // again, so it falls to the status refusal below.
        if (response->status == 200 && downloaded == 0) {
            // The server sent the whole package at once.
            if (!response->body) {
                return std::unexpected(format_text(text::package_too_large, limits.max_bytes));
            }
            total = response->body->size();
            report({DownloadProgress::Kind::Started, 0, 0, *total});
            YELT_TRY(take(*response->body));
            break;
        }
        if (response->status != 206) {
            return std::unexpected(format_text(text::server_status, response->status));
        }
        auto header = find_header(response->headers, "Content-Range");
        auto range = header ? parse_content_range(*header) : std::nullopt;
        // The part must start at the next byte needed, end no later than asked and be as long as
        // its header says. It may be shorter than asked, and the loop then continues from its end.
        // An accepted part holds at least one byte, so the loop advances.
        if (!range || range->first != downloaded || range->last > last || !response->body ||
            response->body->size() != range->last - range->first + 1 ||
            (total && *total != range->total)) {
            return bad_answer();
        }
        if (!total) {
            // Judged before `take`, so a package announced as too large leaves nothing in the
            // file.
            if (range->total > limits.max_bytes) {
                return std::unexpected(format_text(text::package_too_large, limits.max_bytes));
            }
            total = range->total;
            report({DownloadProgress::Kind::Started, 0, 0, *total});
        }
        YELT_TRY(take(*response->body));
    }
    report({DownloadProgress::Kind::Finished, 0, downloaded, *total});
    return DownloadedPackage{downloaded, sha256.finish()};
}

}  // namespace yelt::updater
