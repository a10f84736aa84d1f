// get_asset of a large script beside a bare Brotli decode of the same stream into a buffer of the
// right size, measured in the same run. Each benchmark runs its own work a few times untimed first,
// so that neither pays for the first touch of the stream's pages or the allocator's first growth.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bench_assets.hpp"

namespace {

constexpr std::string_view script_key = "/assets/index-Bench.js";

// glibc adapts its mmap and trim thresholds to the sizes freed so far, so whether the decoder's
// 4 MiB window and the output come from reused heap or from fresh pages (which cost more than the
// decoding on some machines) depends on what ran before. Fixed thresholds let both benchmarks
// measure decoding and copying rather than the allocator's history.
void steady_allocator() {
    constexpr int threshold = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, threshold);
    mallopt(M_TRIM_THRESHOLD, threshold);
}

// The script's plain size, from untimed calls of get_asset whose buffers are released at once;
// 0 when it does not decode; the calls also grow the heap to what the timed calls use.
std::size_t plain_size(const yelt::window::InterfaceAssetTable& table) {
    std::size_t size = 0;
    for (int call = 0; call < 3; ++call) {
        size = table.get_asset(script_key).value_or(std::vector<std::uint8_t>{}).size();
    }
    return size;
}

void BM_GetAssetLargeScript(benchmark::State& state) {
    steady_allocator();
    const auto& table = yelt::bench::bench_assets();
    const std::size_t size = plain_size(table);
    if (size == 0) {
        state.SkipWithError("the script does not decode");
        return;
    }
    for (auto _ : state) {
        auto asset = table.get_asset(script_key);
        benchmark::DoNotOptimize(asset->data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_GetAssetLargeScript)->Unit(benchmark::kMillisecond);

// One-shot decode into a new buffer of exactly the plain size; nothing when it fails.
std::optional<std::unique_ptr<std::uint8_t[]>> decode_once(std::span<const std::uint8_t> stream,
                                                           std::size_t size) {
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::size_t decoded = size;
    if (BrotliDecoderDecompress(stream.size(), stream.data(), &decoded, buffer.get()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != size) {
        return std::nullopt;
    }
    return buffer;
}

void BM_BrotliDecodeBaseline(benchmark::State& state) {
    steady_allocator();
    const auto& table = yelt::bench::bench_assets();
    const auto stream = table.find_stream(script_key);
    const std::size_t size = plain_size(table);
    if (!stream || size == 0 || !decode_once(*stream, size) || !decode_once(*stream, size)) {
        state.SkipWithError("the script does not decode");
        return;
    }
    for (auto _ : state) {
        auto buffer = decode_once(*stream, size);
        benchmark::DoNotOptimize(buffer->get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_BrotliDecodeBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
