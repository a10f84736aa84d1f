// Program start on the headless backend up to the end of the setup hook, beside a baseline that
// starts and stops an empty headless event loop in the same run.
#include <benchmark/benchmark.h>

#include <thread>

#include "app/program_context.hpp"
#include "app/run_app.hpp"
#include "support/allow_all_authority.hpp"
#include "window/app_builder.hpp"
#include "window/headless/headless_backend.hpp"

namespace {

using yelt::window::HeadlessBackend;

// Hands the program a backend that the benchmark keeps a pointer to.
struct BackendSlot {
    std::unique_ptr<HeadlessBackend> owned = std::make_unique<HeadlessBackend>();
    HeadlessBackend* raw = owned.get();
};

void BM_RunAppToEndOfSetup(benchmark::State& state) {
    for (auto _ : state) {
        BackendSlot slot;
        yelt::app::StartOptions options;
        options.make_backend = [&slot]() -> std::unique_ptr<yelt::window::Backend> {
            return std::move(slot.owned);
        };
        options.build_context = [] {
            return yelt::app::build_program_context("io.yelt.desktop");
        };
        HeadlessBackend* backend = slot.raw;
        std::thread loop(
            [&] { benchmark::DoNotOptimize(yelt::app::run_app_with(std::move(options))); });
        bool ready = backend->wait_until_ready();
        state.PauseTiming();
        if (ready) {
            backend->request_exit(0);
        }
        loop.join();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RunAppToEndOfSetup)->Unit(benchmark::kMicrosecond);

void BM_EmptyHeadlessLoopBaseline(benchmark::State& state) {
    for (auto _ : state) {
        auto backend = std::make_unique<HeadlessBackend>();
        HeadlessBackend* raw = backend.get();
        auto app = yelt::window::AppBuilder().build(yelt::test_support::allow_all_context(),
                                                    std::move(backend));
        std::thread loop([&] { benchmark::DoNotOptimize(app->run(nullptr)); });
        raw->wait_until_ready();
        state.PauseTiming();
        raw->request_exit(0);
        loop.join();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EmptyHeadlessLoopBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
