#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace yelt::original_save::test {

// A small tmpfs mounted on an empty directory while it lives (root only), detached again when it
// goes, whatever the test left open on it. It can be filled to the last byte and switched
// between read-only and writable, as a full or failing disk turns.
class SmallTmpfs {
  public:
    SmallTmpfs(const std::filesystem::path& where, std::size_t bytes) : where_(where) {
        std::filesystem::create_directories(where_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_not_ = std::strerror(errno);
        }
    }
    ~SmallTmpfs() {
        if (mounted_) {
            (void)::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

    // Writes a filler file until the file system takes no further byte.
    bool fill() {
        platform::UniqueFd filler(
            ::open((where_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!filler) {
            return false;
        }
        const std::vector<char> block(65536, 'f');
        std::size_t size = block.size();
        while (size > 0) {
            ssize_t wrote = ::write(filler.get(), block.data(), size);
            if (wrote < 0 && errno == ENOSPC) {
                size /= 2;  // the last blocks, down to the last byte
            } else if (wrote <= 0) {
                return false;
            }
        }
        return true;
    }
    // Frees what fill() took.
    void free_space() { std::filesystem::remove(where_ / ".filler"); }

    // Read-only while `read_only`; a remount keeps what is there.
    bool set_read_only(bool read_only) {
        const unsigned long flags =
            MS_REMOUNT | (read_only ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
        return ::mount("tmpfs", where_.c_str(), "tmpfs", flags, nullptr) == 0;
    }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string why_not_ = "not tried";
};

}  // namespace yelt::original_save::test
