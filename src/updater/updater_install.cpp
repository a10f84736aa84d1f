/*
 * Replaces the program's executable with a downloaded package by way of a pending file in the same
 * directory. The verifier sees the very bytes that are copied, so a later change to the package
 * file cannot slip between check and install. The signature and the ELF start are judged before
 * anything happens to the current executable, which is then linked aside and replaced by a rename.
 * Errors tell an unusable package from a failed system step.
 */
#include "updater/updater_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/text_format.hpp"
#include "platform/folder_flush.hpp"
#include "platform/unique_fd.hpp"
#include "updater/updater_download.hpp"
#include "updater/updater_messages.hpp"

namespace yelt::updater {
namespace {

constexpr std::array<std::uint8_t, 4> elf_magic = {0x7f, 'E', 'L', 'F'};

std::string failure_text(std::string_view what, int error) {
    return format_text(updater_messages::install_failed, what, std::strerror(error));
}

std::unexpected<InstallError> failed(std::string_view what, int error) {
    return std::unexpected(InstallError{InstallFailure::failed_step, failure_text(what, error)});
}

std::unexpected<InstallError> unusable(std::string_view text) {
    return std::unexpected(InstallError{InstallFailure::unusable_package, std::string(text)});
}

// Removes the new file unless it was put in place.
class PendingFile {
  public:
    explicit PendingFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PendingFile() {
        if (!placed_) {
            ::unlink(path_.c_str());
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    void placed() { placed_ = true; }

  private:
    std::filesystem::path path_;
    bool placed_ = false;
};

}  // namespace

std::expected<std::filesystem::path, std::string> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(failure_text("finding the program's executable", error.value()));
    }
    // Once an update replaced the file this process runs from, the link names the old file.
    constexpr std::string_view replaced = " (deleted)";
    auto text = path.string();
    // For example, "/opt/yelt (deleted)" becomes "/opt/yelt", the path where the new file now
    // stands.
    if (text.ends_with(replaced)) {
        text.resize(text.size() - replaced.size());
    }
    return std::filesystem::path(text);
}

std::expected<void, InstallError> install_package(const std::filesystem::path& package,
                                                  PackageVerifier verifier,
                                                  const std::filesystem::path& target) {
    struct stat target_stat {};
    if (::stat(target.c_str(), &target_stat) != 0) {
        return failed("reading the program's executable", errno);
    }
    if (!S_ISREG(target_stat.st_mode)) {
        // The `stat` call succeeded, so errno holds no reason for this refusal; EINVAL is given
        // instead.
        return failed("reading the program's executable", EINVAL);
    }
    platform::UniqueFd source(::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source) {
        return failed("opening the downloaded package", errno);
    }
    auto directory = target.parent_path();
    // Kept beside the target because a rename cannot cross filesystems. For "/opt/yelt" this is
    // "/opt/.yelt.update-pending".
    auto pending_path = directory / ("." + target.filename().string() + ".update-pending");
    ::unlink(pending_path.c_str());
    // O_EXCL fails on an existing name, which is why a leftover from an interrupted install is
    // unlinked first.
    platform::UniqueFd pending(::open(pending_path.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                      target_stat.st_mode & 07777));
    if (!pending) {
        return failed("creating the new executable", errno);
    }
    // Set up only once the file exists, so that each early return below removes it.
    PendingFile cleanup(pending_path);

    std::array<char, 64 * 1024> buffer{};
    std::array<std::uint8_t, 4> head{};
    std::size_t head_length = 0;
    while (true) {
        auto count = ::read(source.get(), buffer.data(), buffer.size());
        if (count < 0) {
            // A signal interrupted the call before any byte was read, so the same read is simply
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            return failed("reading the downloaded package", errno);
        }
        if (count == 0) {
            break;
        }
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                               static_cast<std::size_t>(count));
        // A read may return fewer than four bytes, so the head is gathered across reads: 3 bytes
        // and then 1 still fill it.
        for (std::size_t i = 0; head_length < head.size() && i < bytes.size(); ++i) {
            head[head_length++] = bytes[i];
        }
        verifier.update(bytes);
        if (!write_all(pending.get(), std::string_view(buffer.data(), bytes.size()))) {
            return failed("writing the new executable", errno);
        }
    }
    // Finished only after the last byte was fed, and before the ELF test, so an altered package is
    // reported as a signature mismatch.
    if (!verifier.finish()) {
        return unusable(updater_messages::package_signature_mismatch);
    }
    if (head_length != head.size() || head != elf_magic) {
        return unusable(updater_messages::package_not_program);
    }
    // The mode given at creation is narrowed by the umask; the new file gets the target's.
    if (::fchmod(pending.get(), target_stat.st_mode & 07777) != 0 || ::fsync(pending.get()) != 0) {
        return failed("writing the new executable", errno);
    }
    // The contents were flushed above, so a crash after the rename does not leave the target's
    // name on unwritten data. Closing matters too: Linux refuses to execute a file that is open
    // for writing.
    pending.reset();

    auto previous = directory / (target.filename().string() + ".previous");
    // `link` does not overwrite, so the older copy has to go first. ENOENT only means that none
    // was kept yet.
    if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
        return failed("removing the older kept executable", errno);
    }
    // A second name for the same file keeps the target in place throughout; moving it aside would
    // leave a moment with no executable.
    if (::link(target.c_str(), previous.c_str()) != 0) {
        return failed("keeping the current executable", errno);
    }
    if (::rename(pending_path.c_str(), target.c_str()) != 0) {
        return failed("putting the new executable in place", errno);
    }
    // The rename used up the pending name, so the cleanup has nothing left to remove.
    cleanup.placed();
    (void)platform::flush_folder_at(directory);
    // The result of the folder flush is ignored, because the new executable is already in place by
    // then.
    return {};
}

}  // namespace yelt::updater
