// URL parsing against the cost of copying the same strings.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/url.hpp"

namespace {

// Addresses of the kinds the shell sees: sign-in and API addresses with paths and queries,
// loopback addresses in IPv4 and IPv6, and internationalised host names.
const std::vector<std::string>& typical_urls() {
    // Some entries are already in plain form; others give the parser more to do, with an
    // upper-case scheme and host, a default port, dot segments, the short IPv4 form 127.1, or
    // non-ASCII hosts.
    static const std::vector<std::string> urls = {
        "https://login.example.com/common/oauth2/v2.0/authorize?client_id=0f1e2d3c-4b5a-6978"
        "&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A53121%2F&scope=openid+profile"
        "&state=Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg",
        "https://api.example.com/v1/workspaces/acme/records?since=2026-01-01T00:00:00Z&limit=500",
        "https://www.example.com/help/articles/getting-started#install",
        "HTTPS://Docs.Example.COM:443/a/./b/../c/index.html?x=1&y=2",
        "http://127.0.0.1:1470/index.html",
        "http://127.1:53121/?code=abc&state=xyz",
        "http://192.168.10.20:8080/status",
        "http://[::1]:1470/",
        "https://[2001:db8:0:0:1:0:0:1]:8443/metrics",
        "https://bücher.example/katalog?q=straße",
        "https://münchen.example/",
        "https://xn--bcher-kva.example/path",
        "mailto:support@example.com",
        "file:///home/member/Downloads/Yelt%20exports/report.csv",
    };
    return urls;
}

// Both users call this after their timed loop, so the summing is not measured. Sizes are in bytes,
// so a non-ASCII letter counts more than once.
std::size_t total_bytes() {
    std::size_t bytes = 0;
    for (const auto& url : typical_urls()) bytes += url.size();
    return bytes;
}

void BM_UrlParse(benchmark::State& state) {
    const auto& urls = typical_urls();
    for (auto _ : state) {
        // One iteration goes through the whole list, so the reported time is for all 14 addresses
        // together; the item rate gives the figure for one address.
        for (const auto& input : urls) {
            auto result = yelt::url::parse(input);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total_bytes()));
}
BENCHMARK(BM_UrlParse);

// Copies the same list in the same order with the same counts, so the two results divide directly
// into parsing cost over copying cost.
void BM_UrlCopyBaseline(benchmark::State& state) {
    const auto& urls = typical_urls();
    for (auto _ : state) {
        for (const auto& input : urls) {
            std::string copy = input;
            benchmark::DoNotOptimize(copy);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total_bytes()));
}
BENCHMARK(BM_UrlCopyBaseline);

// Long inputs, each made of one unit repeated: their cost per byte must stay flat as they grow.
enum class LongInput { Query, Segments, DotDotSegments, HostLabels, NonAsciiLabels };

std::string long_input(LongInput kind, std::int64_t units) {
    const auto repeat = [units](std::string text, std::string_view unit, std::string_view end) {
        for (std::int64_t i = 0; i < units; ++i) text += unit;
        text += end;
        return text;
    };
    switch (kind) {
        case LongInput::Query:
            // Ten bytes a unit after a start of 31, so 10'000 units make 100,031 bytes.
            return repeat("https://api.example.com/search?", "key=value&", "");
        case LongInput::Segments:
            return repeat("https://example.com/", "a/", "");
        case LongInput::DotDotSegments:
            // Each "dir/" is taken back by the ".." after it, so the input grows while the
            // resolved path stays at the root.
            return repeat("https://example.com/", "dir/../", "");
        case LongInput::HostLabels:
            return repeat("https://", "a.", "com/");
        case LongInput::NonAsciiLabels:
            // The escapes are the two UTF-8 bytes of a u with diaeresis, which makes three bytes a
            // unit with the dot.
            return repeat("https://", "\xC3\xBC.", "com/");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind lacks its case.
    return {};
}

// Seconds per input byte, shown next to the time ("s_per_byte=1.5n" is 1.5 ns a byte).
void count_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    // The flags multiply the bytes by the iterations, divide by the time and invert the result:
    // 100,000 bytes in 150 us a pass shows as 1.5n.
    state.counters["s_per_byte"] = benchmark::Counter(
        static_cast<double>(bytes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_UrlParseLong(benchmark::State& state, LongInput kind) {
    const std::string input = long_input(kind, state.range(0));
    for (auto _ : state) {
        auto result = yelt::url::parse(input);
        benchmark::DoNotOptimize(result);
    }
    // Passes the real length, not the unit count, because units run from 2 to 10 bytes and the
    // kinds would not compare otherwise.
    count_bytes(state, input.size());
}

void BM_UrlCopyLong(benchmark::State& state, LongInput kind) {
    const std::string input = long_input(kind, state.range(0));
    for (auto _ : state) {
        std::string copy = input;
        benchmark::DoNotOptimize(copy);
    }
    count_bytes(state, input.size());
}

// Registers a parse and a copy run at two lengths ten times apart. Linear cost keeps s_per_byte
// about level between them; quadratic cost would raise it about tenfold. The last line has no
// semicolon because each use supplies it.
#define YELT_LONG_URL_BENCHMARKS(name, kind)                                   \
    BENCHMARK_CAPTURE(BM_UrlParseLong, name, kind)->Arg(10'000)->Arg(100'000); \
    BENCHMARK_CAPTURE(BM_UrlCopyLong, name, kind)->Arg(10'000)->Arg(100'000)

YELT_LONG_URL_BENCHMARKS(query, LongInput::Query);
YELT_LONG_URL_BENCHMARKS(segments, LongInput::Segments);
YELT_LONG_URL_BENCHMARKS(dot_dot_segments, LongInput::DotDotSegments);
YELT_LONG_URL_BENCHMARKS(host_labels, LongInput::HostLabels);
YELT_LONG_URL_BENCHMARKS(non_ascii_labels, LongInput::NonAsciiLabels);

}  // namespace
