#pragma once

// File systems made for a test: a small tmpfs that can be filled to its last byte, a folder
// turned read-only and a small ext2 volume. All need root (CAP_SYS_ADMIN); without it mounted()
// is false and failure() says why, so the test can skip. Each mount ends with its object, also when
// the test fails.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace yelt::test_support {

class ScopedMount {
  public:
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ~ScopedMount() { unmount(); }

    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& path() const { return path_; }

    // Ends the mount before the object goes away; the folder under it shows again.
    void unmount() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
    }

  protected:
    explicit ScopedMount(std::filesystem::path path) : path_(std::move(path)) {}

    // Records the outcome of one mount call.
    bool check(int result, const char* what) {
        if (result != 0) {
            failure_ = std::string(what) + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    std::filesystem::path path_;
    bool mounted_ = false;
    std::string failure_;
};

// A tmpfs of `bytes` mounted at `at` (created when missing).
class SmallTmpfs : public ScopedMount {
  public:
    SmallTmpfs(const std::filesystem::path& at, std::size_t bytes) : ScopedMount(at) {
        std::filesystem::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = check(::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()), "mount tmpfs");
    }

    // Fills the file system with one filler file until not a byte more fits, then gives back
    // `spare` bytes (rounded up to whole pages by the file system). False when it could not.
    bool fill(std::size_t spare = 0) {
        const auto filler = path_ / ".filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const std::vector<char> block(1 << 20, 'f');
        off_t size = 0;
        for (std::size_t chunk = block.size(); chunk > 0;) {
            const ssize_t written = ::write(fd, block.data(), chunk);
            if (written > 0) {
                size += written;
            } else if (written < 0 && errno == ENOSPC) {
                chunk /= 2;
            } else if (written < 0 && errno != EINTR) {
                break;
            }
        }
        const bool ok = ::ftruncate(fd, size - static_cast<off_t>(std::min<std::size_t>(
                                                   spare, static_cast<std::size_t>(size)))) == 0;
        ::close(fd);
        return ok;
    }

    // Removes the filler: the disk has room again.
    void empty() { std::filesystem::remove(path_ / ".filler"); }

    // Read-only while `read_only`, as a disk that failed turns; a remount keeps what is there.
    bool set_read_only(bool read_only) {
        const unsigned long flags =
            MS_REMOUNT | (read_only ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
        return ::mount("tmpfs", path_.c_str(), "tmpfs", flags, nullptr) == 0;
    }
};

// The folder `path` bound onto itself read-only, as a file system that turned read-only.
class ReadOnlyFolder : public ScopedMount {
  public:
    explicit ReadOnlyFolder(const std::filesystem::path& path) : ScopedMount(path) {
        if (!check(::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), "bind")) {
            return;
        }
        mounted_ = true;
        if (!check(
                ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                "remount read-only")) {
            unmount();
        }
    }
};

// A small ext2 volume in the image file `image`, mounted at `at` (created when missing) through a
// loop device that goes with the mount. ext2 stamps a change with the coarse clock alone, as most
// file systems did before Linux 6.13 (none finer after a look at the time): two changes within
// one clock tick leave one change time. Needs mke2fs and mount(8) besides root.
class Ext2Volume : public ScopedMount {
  public:
    Ext2Volume(const std::filesystem::path& at, const std::filesystem::path& image)
        : ScopedMount(at) {
        std::filesystem::create_directories(at);
        const std::string made = "mke2fs -q -F -t ext2 '" + image.string() + "' 8M >/dev/null 2>&1";
        if (std::system(made.c_str()) != 0) {
            failure_ = "mke2fs could not make " + image.string();
            return;
        }
        const std::string mount =
            "mount -o loop '" + image.string() + "' '" + at.string() + "' >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) {
            failure_ = "mount -o loop failed for " + image.string();
            return;
        }
        mounted_ = true;
    }
};

}  // namespace yelt::test_support
