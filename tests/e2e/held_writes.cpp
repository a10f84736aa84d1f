// A file system that holds writes, for end-to-end checks of the real program: preloaded into it
// (LD_PRELOAD), this library makes every write and flush of a file inside the folder
// YELT_HELD_WRITES_UNDER wait for as long as the file YELT_HELD_WRITES_WHILE exists, as a frozen
// file system holds its writers; the test creates that file to hold, and removes it to let the
// writes through. Calls elsewhere pass straight to the system. Without both variables it does
// nothing.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

struct Settings {
    std::string under;
    std::string hold_flag;
};

const Settings* settings() {
    static const Settings* loaded = []() -> const Settings* {
        const char* under = std::getenv("YELT_HELD_WRITES_UNDER");
        const char* flag = std::getenv("YELT_HELD_WRITES_WHILE");
        if (under == nullptr || flag == nullptr || *under == '\0' || *flag == '\0') {
            return nullptr;
        }
        static const Settings value{under, flag};
        return &value;
    }();
    return loaded;
}

bool inside(int fd, const std::string& root) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
    if (length <= 0) {
        return false;
    }
    const std::string path(buffer, static_cast<std::size_t>(length));
    return path == root || path.starts_with(root + "/");
}

void wait_while_held(int fd) {
    const Settings* held = settings();
    if (held == nullptr) {
        return;
    }
    const int saved = errno;
    struct stat flag {};
    if (::stat(held->hold_flag.c_str(), &flag) == 0 && inside(fd, held->under)) {
        while (::stat(held->hold_flag.c_str(), &flag) == 0) {
            ::usleep(10'000);
        }
    }
    errno = saved;
}

template <typename Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t length) {
    static auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    wait_while_held(fd);
    return real(fd, buffer, length);
}

int fsync(int fd) {
    static auto real = next_definition<int (*)(int)>("fsync");
    wait_while_held(fd);
    return real(fd);
}

int fdatasync(int fd) {
    static auto real = next_definition<int (*)(int)>("fdatasync");
    wait_while_held(fd);
    return real(fd);
}

}  // extern "C"
