// Command dispatch: finding a command and answering it, and reading the byte arrays of the
// chunked saves. The byte-array extraction is reported beside a memcpy of the same JSON text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "config/command_names.hpp"
#include "support/allow_all_authority.hpp"
#include "window/app_builder.hpp"
#include "window/bridge/byte_array_reader.hpp"
#include "window/bridge/payload.hpp"
#include "window/headless/headless_backend.hpp"
#include "window/headless/headless_window.hpp"

namespace {

using namespace yelt;

// Counts array elements, not characters: the JSON text made from it is about 3.6 times as long.
// The extraction benchmarks compare the size they read back with this number.
constexpr std::size_t chunk_bytes = 1024 * 1024;

// The generator starts from the same seed on each call, so two calls with the same count give the
// same values and differ only in the separator. A count of 0 gives "[]".
std::string byte_array_json(std::size_t count, std::string_view separator) {
    std::mt19937 random(7);
    // Of the 256 values 10 have one digit, 90 have two and 156 have three, so an element averages
    // 658 / 256, about 2.57 digits, plus its separator.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string json = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            json += separator;
        }
        json += std::to_string(byte(random));
    }
    json += ']';
    return json;
}

const std::string& chunk_json() {
    // Built on the first call and kept until the program ends. Callers fetch it before their timed
    // loops, so building it is not measured.
    static const std::string json = byte_array_json(chunk_bytes, ",");
    return json;
}

// The same values as written by encoders that put a space after each comma.
const std::string& spaced_chunk_json() {
    static const std::string json = byte_array_json(chunk_bytes, ", ");
    return json;
}

void extract_byte_array(benchmark::State& state, const std::string& json) {
    for (auto _ : state) {
        auto bytes = window::read_byte_array(json);
        benchmark::DoNotOptimize(bytes);
        // Stops at the first bad result, so that a quick failure is not reported as speed. An
        // empty result is ruled out before size() is read.
        if (!bytes || bytes->size() != chunk_bytes) {
            state.SkipWithError("the byte array did not read back");
            return;
        }
    }
    // The rate counts characters of JSON read, not bytes produced, which makes it comparable with
    // BM_MemcpyJson1MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void BM_ByteArrayExtract1MiB(benchmark::State& state) {
    extract_byte_array(state, chunk_json());
}
BENCHMARK(BM_ByteArrayExtract1MiB);

void BM_ByteArrayExtractSpaced1MiB(benchmark::State& state) {
    // An element takes about 4.57 characters here instead of 3.57, so the same time per array
    // shows as a rate some 28% higher.
    extract_byte_array(state, spaced_chunk_json());
}
BENCHMARK(BM_ByteArrayExtractSpaced1MiB);

// Each way of reading, where the processor has it: 0 element by element, 1 SSSE3, 2 AVX2.
void BM_ByteArrayExtractWay1MiB(benchmark::State& state) {
    // The benchmark's argument is cast straight to the enum, so the enum's numeric values must
    // stay in step with the range registered below.
    const auto kernel = static_cast<window::ByteArrayKernel>(state.range(0));
    if (!window::byte_array_kernel_available(kernel)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    const std::string& json = chunk_json();
    for (auto _ : state) {
        auto bytes = window::read_byte_array_with(json, kernel);
        benchmark::DoNotOptimize(bytes);
        if (!bytes || bytes->size() != chunk_bytes) {
            state.SkipWithError("the byte array did not read back");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
// DenseRange includes both ends, so this registers three runs: 0, 1 and 2.
BENCHMARK(BM_ByteArrayExtractWay1MiB)->DenseRange(0, 2);

void BM_MemcpyJson1MiB(benchmark::State& state) {
    const std::string& json = chunk_json();
    // Allocated and filled before the loop, so the timed part is the copy alone.
    std::vector<char> copy(json.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), json.data(), json.size());
        // Handing out the pointer and then clobbering memory makes the copied bytes count as used;
        // without both the compiler could drop the memcpy.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_MemcpyJson1MiB);

// The same chunk as a write call's payload: the payload's members found, then the array read.
void BM_WriteChunkArguments1MiB(benchmark::State& state) {
    window::InvokeBody body{
        "{\"sessionId\":\"00112233445566778899aabbccddeeff\",\"bytes\":" + chunk_json() + "}"};
    for (auto _ : state) {
        // The payload is built again in each pass, so finding its members is measured every time
        // and not just once.
        window::Payload payload(body);
        window::ArgumentSource source{"write_original_save", payload};
        auto session = window::required_argument(source, "sessionId", window::read_string);
        auto bytes = window::required_argument(source, "bytes", window::read_byte_array);
        benchmark::DoNotOptimize(session);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * body.json_text().size()));
}
BENCHMARK(BM_WriteChunkArguments1MiB);

// A table of the 28 names, each an at-once command with one text argument.
app::CommandTable bench_table() {
    std::vector<app::CommandEntry> entries;
    for (auto name : config::own_command_names) {
        // The handler hands its argument straight back, so the time measured is that of
        // dispatching and reading the argument, not of any work by the command.
        entries.push_back(app::at_once(
            std::string(name),
            [](std::string session) -> std::expected<std::string, std::string> { return session; },
            app::text("sessionId")));
    }
    return app::CommandTable(std::move(entries));
}

void BM_DispatchSmallCommand(benchmark::State& state) {
    auto app = window::AppBuilder().build(test_support::allow_all_context(),
                                          std::make_unique<window::HeadlessBackend>());
    if (!app) {
        state.SkipWithError(app.error().c_str());
        return;
    }
    const window::AppHandle handle = app->handle();
    window::WindowSpec spec;
    spec.config.label = "main";
    window::Window window(std::make_shared<window::HeadlessWindow>(
                              spec, [](const std::string&) {}, [](const std::string&) {}),
                          handle.core());
    const app::CommandTable table = bench_table();
    window::InvokeRequest request;
    request.command = "abandon_export_save";
    request.body.content = std::string(R"({"sessionId":"00112233445566778899aabbccddeeff"})");
    request.window_label = "main";
    request.webview_label = "main";
    benchmark::IterationCount answered = 0;
    for (auto _ : state) {
        // Each pass builds its own Invoke and responder, and their construction is part of the
        // time. The responder counts ok answers only.
        window::Invoke call{
            request, window::InvokeResponder([&](std::optional<window::InvokeAnswer> answer) {
                if (answer && answer->ok) {
                    ++answered;
                }
            }),
            handle, window};
        benchmark::DoNotOptimize(table.dispatch(call));
    }
    // Checked after the loop to keep it out of the timing. A call left unanswered or answered with
    // an error leaves the count short of the iterations.
    if (answered != state.iterations()) {
        state.SkipWithError("a call was not answered");
    }
}
BENCHMARK(BM_DispatchSmallCommand);

}  // namespace
