/*
 * Makes minisign key pairs and signatures for tests by running the command-line tool and reading
 * back the files it writes. The constructor generates the pair, and everything after it reads
 * those files, so a caller checks ready() first. A failed tool run shows only as false or an empty
 * string, since the tool's output is dropped. Each call to sign() reuses the same two file names,
 * so calls on one signer must not overlap.
 */
#include "updater_test_signer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "common/base64.hpp"

extern char** environ;

namespace yelt::test_support {
namespace {

// Runs the tool with its input and output on /dev/null; true when it exited with 0.
bool run(std::vector<std::string> arguments) {
    // The pointers lead into the strings of `arguments`, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A read from standard input ends at once, so a prompt there cannot hold up the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // Finds the tool through PATH. Errors come back as the return value, and then there is no
    // child to wait for.
    int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TestSigner::TestSigner()
    : public_key_(dir_.path() / "key.pub"), secret_key_(dir_.path() / "key.sec") {
    // -W leaves the secret key without a password, so sign() can run unattended.
    ready_ =
        run({"minisign", "-G", "-W", "-f", "-p", public_key_.string(), "-s", secret_key_.string()});
}

std::string TestSigner::public_key_setting() const {
    auto text = read_file(public_key_);
    // Encodes the whole file, comment line and newlines included, on top of the base64 already
    // inside it.
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string TestSigner::key_id() const {
    auto text = read_file(public_key_);
    auto line = text.substr(0, text.find('\n'));
    // Takes the last word of the first line. Without a space, rfind gives npos, npos + 1 wraps to
    // 0 and the whole line is returned.
    return line.substr(line.rfind(' ') + 1);
}

std::string TestSigner::sign(std::string_view content, std::string_view trusted_comment,
                             bool legacy) const {
    auto message = dir_.path() / "message";
    auto signature = dir_.path() / "message.minisig";
    write_file(message, content);
    // A signature left by an earlier call can then never be read as this one's.
    std::filesystem::remove(signature);
    std::vector<std::string> arguments = {"minisign", "-S"};
    if (legacy) {
        arguments.push_back("-l");
    }
    for (auto part :
         {std::string("-s"), secret_key_.string(), std::string("-m"), message.string(),
          std::string("-x"), signature.string(), std::string("-t"), std::string(trusted_comment)}) {
        arguments.push_back(part);
    }
    if (!run(std::move(arguments))) {
        return {};
    }
    return read_file(signature);
}

}  // namespace yelt::test_support
