#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "common/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace yelt::test_support {

// Makes a file immutable (chattr +i) while it lives, so that not even root can remove or rename
// it, and makes it mutable again when it goes. Where the file system keeps no such flag or the
// process may not set it (it needs CAP_LINUX_IMMUTABLE), made() is false and failure() says why.
class ImmutableFile {
  public:
    explicit ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
        made_ = set(true);
    }
    ~ImmutableFile() {
        if (made_) {
            (void)set(false);
        }
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool made() const { return made_; }
    const std::string& failure() const { return failure_; }

  private:
    bool set(bool immutable) {
        const platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        int flags = 0;
        if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
            failure_ = "the file's flags cannot be read: " + os_error_text(errno);
            return false;
        }
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) {
            failure_ = "the file cannot be made immutable: " + os_error_text(errno);
            return false;
        }
        return true;
    }

    std::filesystem::path path_;
    bool made_ = false;
    std::string failure_;
};

}  // namespace yelt::test_support
