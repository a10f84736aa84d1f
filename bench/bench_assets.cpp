// get_asset of a large script beside a bare Brotli decode of the same stream into a buffer of the
// right size, measured in the same run.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "bench_assets.hpp"

namespace {

constexpr std::string_view script_key = "/assets/index-Bench.js";

void BM_GetAssetLargeScript(benchmark::State& state) {
    const auto& table = yelt::bench::bench_assets();
    std::size_t size = 0;
    for (auto _ : state) {
        auto asset = table.get_asset(script_key);
        if (!asset) {
            state.SkipWithError("the script does not decode");
            return;
        }
        size = asset->size();
        benchmark::DoNotOptimize(asset->data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_GetAssetLargeScript)->Unit(benchmark::kMillisecond);

void BM_BrotliDecodeBaseline(benchmark::State& state) {
    const auto& table = yelt::bench::bench_assets();
    const auto stream = table.find_stream(script_key);
    const auto plain = table.get_asset(script_key);
    if (!stream || !plain) {
        state.SkipWithError("the script is missing");
        return;
    }
    const std::size_t size = plain->size();
    for (auto _ : state) {
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::size_t decoded = size;
        if (BrotliDecoderDecompress(stream->size(), stream->data(), &decoded, buffer.get()) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            decoded != size) {
            state.SkipWithError("the script does not decode");
            return;
        }
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_BrotliDecodeBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
