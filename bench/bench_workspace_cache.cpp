// The workspace cache's save and load of a 15 MiB document beside the least any sealed save or
// load can do: AES-256-GCM of the same bytes with one write and one flush, and one read with one
// decryption. The save is meant to stay within 1.5 times its baseline, the load likewise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/aes_gcm.hpp"
#include "platform/secret_service_vault.hpp"
#include "workspace_cache/cache_file_io.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/workspace_cache.hpp"
#include "workspace_cache/workspace_document.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;
// Names the saved document, is the associated data of both baselines, and forms the file name that
// the read baseline opens, so these uses must stay the same.
constexpr std::string_view scope = "member-bench";

// A workspace document of exactly 15 MiB made of job records.
std::string workspace_document() {
    std::string text = R"({"schemaVersion":1,"tenantId":"bench","jobs":[)";
    // A record with its comma is at most about 154 bytes, so stopping 400 short of the limit
    // always leaves room for the closing text. Without that margin the unsigned subtraction for
    // the padding could wrap round.
    for (int i = 0; text.size() < max_workspace_bytes - 400; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += R"({"id":"job-)" + std::to_string(i) +
                R"(","title":"Replace the compressor on unit )" + std::to_string(i % 977) +
                R"(","stage":"scheduled","amount":)" + std::to_string(i * 13) +
                R"(.5,"tags":["hvac","urgent"],"done":false,"site":null})";
    }
    text += R"(],"pad":")";
    // The 2 kept back are the closing quote and brace added next, which brings the text to exactly
    // max_workspace_bytes.
    text.append(max_workspace_bytes - text.size() - 2, 'p');
    text += "\"}";
    return text;
}

// One private data directory for the whole run, with the cache key already in the lock, as
// after the first save of a session: the vault is never asked.
struct Bench {
    // The members below are initialised before this body runs, so the key and the lock are ready
    // for use here. The data directory has to be set before the first context is made, so that the
    // cache's files land under root.
    Bench() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X characters.
        char pattern[] = "/tmp/yelt-bench-cache-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        **lock.key.lock() = key;
        // Must match the place where the cache puts its files: BM_ReadAndOpenBaseline15MiB looks
        // here for a file that the cache wrote.
        directory = root / "io.yelt.desktop" / "member-workspaces";
    }
    // The one instance is a static, so this runs at normal program exit, after the benchmarks.
    ~Bench() { fs::remove_all(root); }

    CacheContext context() {
        return CacheContext{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", vault,
                            lock};
    }

    fs::path root;
    fs::path directory;
    // The baselines use the same 32 bytes that the constructor puts in the lock; otherwise the
    // read baseline could not open what the cache sealed.
    const CacheKey key = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    const std::string document = workspace_document();
    platform::SecretServiceVault vault;
    WorkspaceLock lock;
};

Bench& bench() {
    // Built on first use. Each benchmark calls this before its loop, so making the directory and
    // the document is not timed.
    static Bench instance;
    return instance;
}

// A view without a copy, valid only as long as the text it was made from.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void BM_SaveWorkspace15MiB(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) {
        auto saved = save_workspace_blocking(b.context(), b.document, scope);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.document.size()));
}

void BM_SealAndWriteBaseline15MiB(benchmark::State& state) {
    auto& b = bench();
    // With a benchmark filter this may run without any save before it, so the directory may not
    // exist yet.
    fs::create_directories(b.directory);
    const auto path = b.directory / "baseline.sealed";
    const std::array<std::uint8_t, aes_gcm_nonce_size> nonce{};
    for (auto _ : state) {
        // The sealed bytes are new memory for every save, as they are in the cache.
        std::unique_ptr<std::uint8_t[]> buffer =
            std::make_unique_for_overwrite<std::uint8_t[]>(b.document.size());
        const std::span<std::uint8_t> sealed(buffer.get(), b.document.size());
        // Created in each pass, so that setting up the key counts as part of a save.
        auto cipher = Aes256Gcm::create(b.key);
        // GCM output is as long as its input, so a buffer of the document's size is enough; the
        // tag comes back separately and is not written to the file.
        auto tag = cipher->seal(nonce, bytes_of(scope), bytes_of(b.document), sealed);
        benchmark::DoNotOptimize(tag);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The conditions run in order, so nothing is written to a file that did not open, and a
        // short write counts as a failure.
        if (fd < 0 ||
            ::write(fd, sealed.data(), sealed.size()) != static_cast<ssize_t>(sealed.size()) ||
            ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.document.size()));
}

void BM_LoadWorkspace15MiB(benchmark::State& state) {
    auto& b = bench();
    // Puts a document in place first, so that this benchmark also works when run alone.
    if (!save_workspace_blocking(b.context(), b.document, scope)) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        auto loaded = load_workspace_blocking(b.context(), scope);
        // Tells apart three cases in order: the load failed, it succeeded but held no document, or
        // the document has the wrong length.
        if (!loaded || !*loaded || (*loaded)->size() != b.document.size()) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.document.size()));
}

void BM_ReadAndOpenBaseline15MiB(benchmark::State& state) {
    auto& b = bench();
    if (!save_workspace_blocking(b.context(), b.document, scope)) {
        state.SkipWithError("save failed");
        return;
    }
    const auto path = b.directory / (std::string(scope) + ".sealed");
    for (auto _ : state) {
        // Read afresh in each pass, because the decryption below overwrites this buffer with the
        // plain text.
        auto file = read_whole_file(path);
        const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(file->data()),
                                            file->size());
        auto cipher = Aes256Gcm::create(b.key);
        // The ciphertext starts after the header and ends where the tag begins. The save above
        // succeeded, so the file is longer than the overhead and the subtraction does not wrap.
        const auto text = bytes.subspan(sealed_header_size, bytes.size() - sealed_overhead);
        // The same span is input and output, so decrypting needs no second 15 MiB buffer. The
        // result is false when the tag does not match the key, nonce, scope and ciphertext.
        const bool opened =
            cipher->open(bytes.subspan<sealed_nonce_offset, aes_gcm_nonce_size>(), bytes_of(scope),
                         text, bytes.last<aes_gcm_tag_size>(), text);
        if (!opened) {
            state.SkipWithError("open failed");
            return;
        }
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.document.size()));
}

// Real time is used because waiting for the disk in a flush takes hardly any processor time and
// would otherwise go unseen. The minimum of two seconds gives these slow passes enough repeats to
// average.
BENCHMARK(BM_SaveWorkspace15MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SealAndWriteBaseline15MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LoadWorkspace15MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadAndOpenBaseline15MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace yelt::workspace_cache
