/*
 * Runs a Node script as a child process that acts as the identity provider, and ties its life to
 * one object. The constructor wires three pipes to the child, starts it, and waits for a first
 * output line of JSON that names its port; problems on the way end up in failure_ instead of an
 * exception. A thread gathers the child's error output into log_, which log() and logged() read
 * under the mutex. The destructor ends the child first and joins that thread afterwards.
 */
#include "node_provider.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace yelt::oidc::testing {

namespace {

// The first line the process writes, or none when it ends or stays silent for the limit.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
    // One fixed deadline covers the whole line, so a process that trickles out bytes cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd waiting{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the check above decides whether
        // time is left.
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char byte = 0;
        // Reading single bytes leaves anything after the newline in the pipe. If the output ends
        // before a newline, the partial line is dropped.
        if (::read(fd, &byte, 1) != 1) {
            return std::nullopt;
        }
        if (byte == '\n') {
            return line;
        }
        line += byte;
    }
}

struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
};

std::optional<Pipe> make_pipe() {
    int ends[2];
    // Close-on-exec keeps the pipe ends out of the child except for the copies made by dup2.
    // Otherwise the child would hold the write end of its own input and never see it close.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

}  // namespace

NodeProvider::NodeProvider(ProviderSetup setup, const std::filesystem::path& certificate,
                           const std::filesystem::path& key) {
    const std::filesystem::path directory = YELT_OIDC_PROVIDER_DIR;
    if (!std::filesystem::exists(directory / "node_modules" / "oidc-provider") ||
        !std::filesystem::exists(YELT_NODE_EXECUTABLE)) {
        failure_ = "oidc-provider or the Node that runs it is not installed in " +
                   directory.string() + " (the test oidc_provider_packages installs it)";
        return;
    }
    auto input = make_pipe();
    auto output = make_pipe();
    auto errors = make_pipe();
    if (!input || !output || !errors) {
        failure_ = "no pipes for the provider";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors->write.get(), STDERR_FILENO);
    // These strings are named locals because the argument array only points into them; they have
    // to live until the spawn call returns.
    const std::string node = YELT_NODE_EXECUTABLE;
    const std::string script = (directory / "provider.mjs").string();
    const std::string certificate_file = certificate.string();
    const std::string key_file = key.string();
    const std::string mode = setup == ProviderSetup::Stock ? "stock" : "platform";
    std::vector<char*> arguments = {const_cast<char*>(node.c_str()),
                                    const_cast<char*>(script.c_str()),
                                    const_cast<char*>(certificate_file.c_str()),
                                    const_cast<char*>(key_file.c_str()),
                                    const_cast<char*>(mode.c_str()),
                                    nullptr};
    const int spawned =
        ::posix_spawn(&pid_, node.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own copies; the reader sees the end of the log once the child is gone.
    input->read.reset();
    output->write.reset();
    errors->write.reset();
    stdin_ = std::move(input->write);
    // Draining continuously keeps the child from blocking on a full pipe. The thread starts even
    // when the spawn failed: no write end is open then, so the first read reports the end and the
    // thread finishes.
    log_reader_ = std::thread([this, log = std::move(errors->read)] {
        char buffer[4096];
        for (;;) {
            const auto got = ::read(log.get(), buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            std::lock_guard lock(mutex_);
            log_.append(buffer, static_cast<std::size_t>(got));
            log_grew_.notify_all();
        }
    });
    if (spawned != 0) {
        // Keeps the destructor from waiting for or signalling a process that never started.
        pid_ = -1;
        failure_ = "could not start " + node;
        return;
    }
    const auto line = read_line(output->read.get(), std::chrono::seconds(30));
    if (!line) {
        failure_ = "the provider did not say its port";
        return;
    }
    // Parsing without exceptions turns malformed text into a value that is not an object, so the
    // next check catches it as well.
    const auto said = Json::parse(*line, nullptr, false);
    if (!said.is_object() || !said.contains("port") || !said["port"].is_number_unsigned()) {
        failure_ = "the provider said: " + *line;
        return;
    }
    port_ = said["port"].get<std::uint16_t>();
}

NodeProvider::~NodeProvider() {
    stdin_.reset();
    if (pid_ > 0) {
        // Closing its input ends it; SIGTERM when it has not gone within five seconds.
        bool ended = false;
        // WNOHANG returns 0 while the child runs, so 500 rounds of 10 ms make up the limit.
        // Success also reaps the child, so no second wait is needed.
        for (int waited = 0; waited < 500 && !ended; ++waited) {
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!ended) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The reader ends when the process's end closes the pipe.
    if (log_reader_.joinable()) {
        // Has to follow the child's end, since the reader blocks for as long as the child holds
        // the pipe open.
        log_reader_.join();
    }
}

std::string NodeProvider::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

}  // namespace yelt::oidc::testing

namespace yelt::oidc::testing {

bool NodeProvider::logged(std::string_view text) const {
    // Text that is already there matches at once. Searching the whole log on each wake-up also
    // finds text that arrived split across two reads.
    std::unique_lock lock(mutex_);
    return log_grew_.wait_for(lock, std::chrono::seconds(5),
                              [&] { return log_.find(text) != std::string::npos; });
}

}  // namespace yelt::oidc::testing
