/*
 * Answers update commands by running each as a job on the blocking pool. A check reads the feed
 * and stores a newer release, a download turns that release into a staged package, and an
 * installation consumes the staged package, so the steps build on one another through shared state
 * behind a lock. The lock is held only to copy or change that state, not across network or file
 * work. Downloads and installations exclude each other through a busy flag, while a check can run
 * alongside them. Setup has to succeed before a command is handled.
 */
#include "updater/updater_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "common/guarded.hpp"
#include "common/hex.hpp"
#include "common/semantic_version.hpp"
#include "common/text_format.hpp"
#include "common/try.hpp"
#include "platform/unique_fd.hpp"
#include "updater/updater_feed.hpp"
#include "updater/updater_install.hpp"
#include "updater/updater_messages.hpp"
#include "updater/updater_settings.hpp"
#include "window/app_handle.hpp"
#include "window/path_resolver.hpp"
#include "window/runtime/runtime.hpp"
#include "window/runtime/task.hpp"

namespace yelt::updater {
namespace {

namespace text = updater_messages;
using Outcome = std::expected<Json, std::string>;

// A command added here also needs a branch in `job_for`, which otherwise yields no job and leaves
// the call unhandled.
constexpr std::array<window::PluginCommand, 4> commands = {{
    {check_command, true, window::GrantPolicy::main_window},
    {download_command, true, window::GrantPolicy::main_window},
    {install_command, true, window::GrantPolicy::main_window},
    {download_and_install_command, true, window::GrantPolicy::main_window},
}};

constexpr std::size_t max_feed_bytes = 1024 * 1024;
constexpr const char* updates_folder = "updates-v1";
// Bytes are written under this name and renamed to the one below only after their signature held,
// so a broken-off download does not replace an earlier staged package.
constexpr const char* download_file = "update-download-v1.pending";
constexpr const char* package_file = "update-package-v1";

// A package that was downloaded and verified, waiting to be installed.
struct StagedPackage {
    Release release;
    std::filesystem::path file;
    DownloadedPackage package;
};

// `checked` feeds a download and `staged` an installation. Jobs work on copies, so a check that
// replaces `checked` during a download does not change what is being downloaded.
struct UpdaterState {
    std::optional<Release> checked;
    std::optional<StagedPackage> staged;
    bool busy = false;
};

struct Updater {
    // Spelled out for make_shared: clang 14 (the fuzzing build) initialises no aggregate from
    // parentheses.
    Updater(UpdaterOptions options, UpdaterSettings settings)
        : options(std::move(options)), settings(std::move(settings)) {}

    UpdaterOptions options;
    UpdaterSettings settings;
    // Only this member is guarded; jobs read the two above without a lock, so those must stay
    // unchanged after construction.
    Guarded<UpdaterState> state;
};

std::unexpected<std::string> system_failure(std::string_view pattern, std::string_view what) {
    return std::unexpected(format_text(pattern, what, std::strerror(errno)));
}

std::expected<std::unique_ptr<HttpsClient>, std::string> client_for(
    const UpdaterOptions& options, std::chrono::milliseconds timeout, std::size_t body_limit) {
    HttpsClientOptions client;
    client.timeout = timeout;
    client.max_body_bytes = body_limit;
    client.ca_file = options.ca_file;
    auto made = make_https_client(client);
    if (!made) {
        return std::unexpected(std::string(text::server_unreachable));
    }
    return made;
}

// The signature of a release, parsed and its statement verified.
std::expected<MinisignSignature, std::string> release_signature(const UpdaterSettings& settings,
                                                                const Release& release) {
    auto signature = YELT_TRY(parse_minisign_signature(release.signature));
    // Passing the feed's version text ties the feed to the signature: a feed that announces 2.0
    // with a signature stating 1.9 is refused.
    YELT_TRY(verify_signature_statement(settings.public_key, signature, release.version_text,
                                        settings.require_signed_version));
    return signature;
}

// The feed's release, or none when an endpoint says there is nothing (204). Endpoints are asked
// in order until one answers 200 or 204; when none does, the last one's failure is the answer.
std::expected<std::optional<Release>, std::string> fetch_release(const Updater& updater) {
    auto client =
        YELT_TRY(client_for(updater.options, updater.options.feed_timeout, max_feed_bytes));
    // Also the answer when the list of endpoints is empty.
    std::string failure(text::server_unreachable);
    for (const auto& endpoint : updater.settings.endpoints) {
        HttpsRequest request;
        request.url = endpoint;
        request.headers.push_back({"Accept", "application/json"});
        auto response = client->send(request);
        if (!response) {
            failure = text::server_unreachable;
            continue;
        }
        if (response->status == 204) {
            return std::optional<Release>();
        }
        if (response->status != 200) {
            failure = format_text(text::server_status, response->status);
            continue;
        }
        // From a 200 on there is no falling back: if the first endpoint answers 500 and the second
        // sends a malformed feed, the second's error is returned and a third is not asked.
        if (!response->body) {
            return std::unexpected(format_text(text::feed_malformed, "it is too large"));
        }
        auto release = YELT_TRY(parse_feed(*response->body, update_platform));
        return std::optional<Release>(std::move(release));
    }
    return std::unexpected(failure);
}

// Runs `use` on the state under its lock; a poisoned lock gives the updater's failure text.
template <class Use>
auto with_state(Updater& updater, Use use)
    -> std::expected<std::invoke_result_t<Use, UpdaterState&>, std::string> {
    // `use` runs with the lock held, so keep it short and do not call `with_state` from inside it.
    // Its result leaves as a value: a lambda returning `state.checked` hands out a copy that stays
    // usable after the unlock.
    auto guard = updater.state.lock();
    if (!guard) {
        return std::unexpected(std::string(text::updater_failed));
    }
    if constexpr (std::is_void_v<std::invoke_result_t<Use, UpdaterState&>>) {
        use(**guard);
        return {};
    } else {
        return use(**guard);
    }
}

Outcome check(Updater& updater, const SemanticVersion& running) {
    std::optional<Release> release = YELT_TRY(fetch_release(updater));
    // An equal version counts as nothing new: for a running 1.4.0, a feed with 1.4.0 or 1.3.9
    // gives null, while 1.4.1 goes on.
    if (release && compare_precedence(release->version, running) <= 0) {
        release.reset();
    }
    // A failing signature returns before the state is written, so the release from an earlier
    // check stays.
    if (release) {
        YELT_TRY(release_signature(updater.settings, *release));
    }
    // Stores an empty result as well, which makes a later download answer that there is nothing to
    // fetch.
    YELT_TRY(with_state(updater, [&](UpdaterState& state) { state.checked = release; }));
    if (!release) {
        return Json(nullptr);
    }
    return release_description(*release, version_text(running));
}

// Marks the updater busy for one download or installation, and free again at the end.
class BusyMark {
  public:
    // The exchange sets the flag and yields its old value in one locked step: false before means
    // taken, true before means another job holds it. In the refused case no mark is built, so no
    // destructor clears the other job's flag.
    static std::expected<BusyMark, std::string> take(Updater& updater) {
        auto taken = YELT_TRY(with_state(
            updater, [](UpdaterState& state) { return !std::exchange(state.busy, true); }));
        if (!taken) {
            return std::unexpected(std::string(text::updater_busy));
        }
        return BusyMark(updater);
    }
    // The moved-from mark forgets the updater; otherwise its destructor would clear the flag while
    // the new mark is still in use.
    BusyMark(BusyMark&& other) noexcept : updater_(std::exchange(other.updater_, nullptr)) {}
    BusyMark& operator=(BusyMark&&) = delete;
    ~BusyMark() {
        if (updater_ != nullptr) {
            if (auto guard = updater_->state.lock()) {
                (*guard)->busy = false;
            }
        }
    }

  private:
    explicit BusyMark(Updater& updater) : updater_(&updater) {}
    Updater* updater_;
};

Json progress_payload(const DownloadProgress& progress) {
    switch (progress.kind) {
        case DownloadProgress::Kind::Started:
            return Json{{"event", "started"}, {"contentLength", progress.content_length}};
        case DownloadProgress::Kind::Progress:
            return Json{{"event", "progress"},
                        {"chunkLength", progress.chunk_length},
                        {"downloaded", progress.downloaded},
                        {"contentLength", progress.content_length}};
        case DownloadProgress::Kind::Finished:
            break;
    }
    return Json{{"event", "finished"},
                {"downloaded", progress.downloaded},
                {"contentLength", progress.content_length}};
}

// How a job reaches the application: by a weak reference, so that a job finishing after the
// application ended never holds it (its last owner would then be one of its own threads).
struct AppLink {
    window::WeakAppHandle app;
    window::PathResolver paths;

    // Without a live application the event is dropped and the job goes on.
    void emit(std::string_view event, const Json& payload) const {
        if (auto live = app.lock()) {
            live->emit(event, payload);
        }
    }
};

// Downloads and verifies the checked release's package into the application cache; the caller
// holds the busy mark.
std::expected<StagedPackage, std::string> download(Updater& updater, const AppLink& app) {
    auto release = YELT_TRY(with_state(updater, [](UpdaterState& state) { return state.checked; }));
    if (!release) {
        return std::unexpected(std::string(text::nothing_to_download));
    }
    auto signature = YELT_TRY(release_signature(updater.settings, *release));
    auto cache = app.paths.app_cache_dir();
    if (!cache) {
        return std::unexpected(
            format_text(text::storage_failed, "finding the cache folder", cache.error()));
    }
    auto folder = *cache / updates_folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(
            format_text(text::storage_failed, "creating the updates folder", error.message()));
    }
    // Set explicitly because creating the folder follows the umask and leaves an existing folder's
    // mode alone.
    if (::chmod(folder.c_str(), 0700) != 0) {
        return system_failure(text::storage_failed, "creating the updates folder");
    }
    auto pending = folder / download_file;
    // O_TRUNC clears what a broken-off download left, and O_NOFOLLOW makes the open fail when the
    // name is a symbolic link. The mode 0600 applies only when the file is created.
    platform::UniqueFd file(
        ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) {
        return system_failure(text::storage_failed, "creating the download file");
    }
    auto client = YELT_TRY(client_for(updater.options, updater.options.part_timeout,
                                      updater.options.limits.max_bytes));
    PackageVerifier verifier(updater.settings.public_key, signature);
    auto report = [&app](const DownloadProgress& progress) {
        app.emit(update_progress_event, progress_payload(progress));
    };
    auto downloaded = download_package(*client, release->url, updater.options.limits, file.get(),
                                       verifier, report);
    // `finish` runs only after a successful download, so in this branch a present `downloaded`
    // means that the signature failed, and selects that message.
    if (!downloaded || !verifier.finish()) {
        ::unlink(pending.c_str());
        return std::unexpected(downloaded ? std::string(text::package_signature_mismatch)
                                          : downloaded.error());
    }
    // Flushed before the rename; otherwise, after a crash, the final name could stand for a file
    // with missing contents.
    if (::fsync(file.get()) != 0) {
        ::unlink(pending.c_str());
        return system_failure(text::storage_failed, "writing the download file");
    }
    file.reset();
    auto staged = folder / package_file;
    // Both names are in one folder, so the rename swaps the file in a single step. The busy mark
    // keeps an installation from starting before `keep_staged` has recorded the matching release.
    if (::rename(pending.c_str(), staged.c_str()) != 0) {
        ::unlink(pending.c_str());
        return system_failure(text::storage_failed, "keeping the download");
    }
    return StagedPackage{std::move(*release), staged, *downloaded};
}

Json download_description(const StagedPackage& staged) {
    return Json{{"version", staged.release.version_text},
                {"length", staged.package.length},
                {"sha256", hex_lower(staged.package.sha256)}};
}

std::expected<void, std::string> keep_staged(Updater& updater, StagedPackage staged) {
    return with_state(updater, [&](UpdaterState& state) { state.staged = std::move(staged); });
}

// Installs the staged package; the caller holds the busy mark.
std::expected<void, std::string> install(Updater& updater) {
    auto kept = YELT_TRY(with_state(updater, [](UpdaterState& state) { return state.staged; }));
    if (!kept) {
        return std::unexpected(std::string(text::nothing_to_install));
    }
    const StagedPackage& staged = *kept;
    auto signature = YELT_TRY(release_signature(updater.settings, staged.release));
    auto target = YELT_TRY(
        updater.options.executable
            ? std::expected<std::filesystem::path, std::string>(*updater.options.executable)
            : running_executable());
    // A new verifier, because the file may have changed on disk since the download and a finished
    // verifier cannot be used again.
    auto installed = install_package(
        staged.file, PackageVerifier(updater.settings.public_key, signature), target);
    // Other failures keep file and state, so installing can be tried again without a download.
    // After an unusable package `checked` stays, so the release can be downloaded afresh.
    if (installed || installed.error().kind == InstallFailure::unusable_package) {
        // Installed, or never installable: the staged copy has no further use.
        ::unlink(staged.file.c_str());
        (void)with_state(updater, [&](UpdaterState& state) {
            state.staged.reset();
            if (installed) {
                state.checked.reset();
            }
        });
    }
    if (!installed) {
        return std::unexpected(std::move(installed.error().text));
    }
    return {};
}

// Runs `job` on the blocking pool and answers the call with its outcome.
// The runtime outlives every task it runs, so the task holds no handle of the application.
window::Task<void> answer_from_pool(window::Runtime& runtime, std::function<Outcome()> job,
                                    window::InvokeResponder responder) {
    auto outcome = co_await runtime.blocking(job);
    // There are two layers: the outer one fails when the pool gives no outcome, and its cause is
    // replaced by a general text; the inner one is the job's own result, whose text is passed on.
    if (!outcome) {
        responder.reject(Json(std::string(text::updater_failed)));
    } else if (!*outcome) {
        responder.reject(Json(std::move(outcome->error())));
    } else {
        responder.resolve(std::move(**outcome));
    }
}

class UpdaterPlugin : public window::Plugin {
  public:
    explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

    std::string_view name() const override { return updater_plugin_commands().plugin_name(); }

    std::expected<void, std::string> setup(const window::AppHandle& app) override {
        auto entry = app.config().plugins.find("updater");
        // A missing entry is parsed as null, which leaves it to `parse_updater_settings` whether
        // that is acceptable.
        auto settings =
            YELT_TRY(entry == app.config().plugins.end() ? parse_updater_settings(Json(nullptr))
                                                         : parse_updater_settings(*entry));
        updater_ = std::make_shared<Updater>(options_, std::move(settings));
        return {};
    }

    bool handle(const window::AppHandle& app, const window::Window&, std::string_view command,
                const window::InvokeRequest&, window::InvokeResponder& responder) override {
        auto job = job_for(app, command);
        // Returning false leaves `responder` untouched, as it is moved only once a job exists.
        // Returning true means started, not finished.
        if (!job) {
            return false;
        }
        app.runtime().spawn(answer_from_pool(app.runtime(), std::move(job), std::move(responder)));
        return true;
    }

  private:
    std::function<Outcome()> job_for(const window::AppHandle& app, std::string_view command) const {
        if (!updater_) {
            return {};
        }
        // Each job holds its own share of the updater, so the state outlives a plugin that is
        // destroyed while the job runs.
        auto updater = updater_;
        AppLink link{window::WeakAppHandle(app), app.path()};
        if (command == check_command) {
            return [updater, running = app.package_info().version] {
                return check(*updater, running);
            };
        }
        // `download` gives true and false, `install` false and true, and the combined command true
        // twice, so one job body serves all three.
        bool downloads = command == download_command || command == download_and_install_command;
        bool installs = command == install_command || command == download_and_install_command;
        if (!downloads && !installs) {
            return {};
        }
        return [updater, link, downloads, installs]() -> Outcome {
            // Not read again, but its lifetime matters: one mark spans both steps, and each
            // return, early ones included, ends it.
            auto busy = YELT_TRY(BusyMark::take(*updater));
            Json answer(nullptr);
            if (downloads) {
                auto staged = YELT_TRY(download(*updater, link));
                answer = download_description(staged);
                // `install` takes the package from the state, so it must be stored first. If the
                // installation then fails for a reason other than an unusable package, a plain
                // install can retry it.
                YELT_TRY(keep_staged(*updater, std::move(staged)));
            }
            if (installs) {
                YELT_TRY(install(*updater));
                answer = Json(nullptr);
            }
            return answer;
        };
    }

    UpdaterOptions options_;
    std::shared_ptr<Updater> updater_;
};

}  // namespace

// The plugin's `name` is read from here as well, so the two cannot differ.
window::PluginCommands updater_plugin_commands() {
    return {"updater", commands};
}

std::shared_ptr<window::Plugin> updater_plugin(UpdaterOptions options) {
    return std::make_shared<UpdaterPlugin>(std::move(options));
}

}  // namespace yelt::updater
