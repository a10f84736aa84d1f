/*
 * Simulates a power cut for code that writes files. It defines the C library's file calls itself,
 * so that calls made in the test process arrive here; those that change state under one root are
 * counted, and the process is killed just before a chosen one. A log receives each counted call
 * and, after each successful flush, an image of what was flushed. Afterwards read_run_log parses
 * that log and keep_only_durable rebuilds the root from the images alone. The bookkeeping makes
 * its own opens, writes and links as raw system calls, so it does not count itself.
 */
#include "support/crash_points.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;
using yelt::test::DurableImage;
using yelt::test::DurableName;

// The armed plan. Armed and disarmed from the test's one thread while nothing else runs; the
// calls read it from the thread that makes them.
struct Armed {
    // Set last when arming, so a thread that reads true also sees the fields below filled in.
    std::atomic<bool> on{false};
    // Held in resolved form, to compare with the resolved paths that /proc gives for descriptors.
    std::string root;
    // Empty when removed files need not be kept.
    std::string keep_dir;
    // Calls are numbered from 1, so 0 means that no call is fatal.
    long crash_at = 0;
    // Negative when nothing is to be logged.
    int log_fd = -1;
    std::atomic<long> calls{0};
};

// A local static is built on first use, so a file call made by another static initialiser, before
// the globals here are set up, still finds a usable object.
Armed& armed() {
    static Armed instance;
    return instance;
}

// RTLD_NEXT searches the objects loaded after this one, which skips the replacement defined here
// and finds the library's function. A plain lookup by name could return the replacement, and it
// would then call itself.
template <typename Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Keeps errno as the interrupted call left it across the bookkeeping.
class SavedErrno {
  public:
    SavedErrno() : saved_(errno) {}
    ~SavedErrno() { errno = saved_; }
    SavedErrno(const SavedErrno&) = delete;
    SavedErrno& operator=(const SavedErrno&) = delete;

  private:
    int saved_;
};

// The kernel shows an open descriptor as a link to the file's present path, so a file renamed
// while open is reported under its new name. Pipes and sockets give a text such as "pipe:[123]",
// which does not lie under the root. readlink adds no terminating zero, hence the explicit length.
std::optional<std::string> path_of_fd(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The absolute path a name relative to `directory` stands for, without resolving links.
std::optional<std::string> path_at(int directory, const char* name) {
    // A null name goes uncounted; the caller still passes it on, and the kernel reports the error.
    if (name == nullptr) {
        return std::nullopt;
    }
    if (name[0] == '/') {
        return fs::path(name).lexically_normal().string();
    }
    std::optional<std::string> base;
    if (directory == AT_FDCWD) {
        char buffer[4096];
        if (::getcwd(buffer, sizeof(buffer)) != nullptr) {
            base = buffer;
        }
    } else {
        base = path_of_fd(directory);
    }
    if (!base) {
        return std::nullopt;
    }
    // With a descriptor open on /r/a, the name "../b" becomes /r/b. The dots are resolved as text,
    // without asking the file system.
    return (fs::path(*base) / name).lexically_normal().string();
}

// The added slash keeps a sibling out: with the root /tmp/run, the path /tmp/run/x counts and
// /tmp/run2 does not.
bool lies_under_root(const std::optional<std::string>& path) {
    const std::string& root = armed().root;
    return path && (*path == root || path->starts_with(root + "/"));
}

void append(std::string& out, const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), size);
}

// Writes the value in the machine's own byte order and width. LogReader must read each field with
// the same type, or all later fields shift.
template <typename Number>
void append_number(std::string& out, Number value) {
    append(out, &value, sizeof value);
}

// The length goes first as eight bytes, so a text may hold zero bytes or newlines; "ab" takes ten
// bytes in the log.
void append_text(std::string& out, std::string_view text) {
    append_number<std::uint64_t>(out, text.size());
    out.append(text);
}

// Goes round the write defined below, so that logging cannot enter the counting again. A short
// write is continued from where it stopped; a failed one gives up on the rest of the entry.
void write_log(const std::string& entry) {
    const int fd = armed().log_fd;
    if (fd < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < entry.size()) {
        const long wrote = ::syscall(SYS_write, fd, entry.data() + done, entry.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

// The names of an open directory, by reading it through a descriptor of its own.
std::vector<DurableName> names_of(int directory) {
    std::vector<DurableName> names;
    // Opening "." anew gives a separate read position, so a listing the caller has under way on
    // its own descriptor is not moved.
    const int listing = static_cast<int>(
        ::syscall(SYS_openat, directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (listing < 0) {
        return names;
    }
    // Each record starts with an eight-byte number and is read in place, so the buffer needs that
    // alignment.
    alignas(8) char buffer[16384];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, listing, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got;) {
            // Mirrors the record layout of getdents64. The length covers the whole record with its
            // padding, so adding it to the offset leads to the next one.
            struct Entry {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
            at += entry->length;
            const std::string name = entry->name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat status {};
            // Links are not followed, so a link to a directory is not taken for a directory. A
            // name that has vanished since the listing is left out.
            if (::fstatat(listing, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            names.push_back({name, status.st_ino, S_ISDIR(status.st_mode)});
        }
    }
    ::syscall(SYS_close, listing);
    return names;
}

// The bytes of an open file, read through a descriptor of its own (the file's may be open for
// writing only).
std::string content_of(int fd, std::size_t size) {
    std::string content(size, '\0');
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc link opens the file itself, so this works even when its name has been removed. The
    // new descriptor also leaves the caller's offset alone.
    const int reader =
        static_cast<int>(::syscall(SYS_openat, AT_FDCWD, self.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (reader < 0) {
        return {};
    }
    std::size_t done = 0;
    while (done < size) {
        const long got = ::syscall(SYS_pread64, reader, content.data() + done, size - done,
                                   static_cast<off_t>(done));
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    ::syscall(SYS_close, reader);
    // When the file turned out shorter than the given size, the unread zero bytes at the end are
    // cut off.
    content.resize(done);
    return content;
}

// Logs what the open file or directory holds now.
void log_image(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return;
    }
    // The field order is a contract with read_run_log: tag, device, inode, directory flag, then
    // the names or the content. A file of five bytes gives 1 + 8 + 8 + 1 + 8 + 5 = 31 bytes. The
    // entry is built whole in memory before it is written.
    std::string entry = "I";
    append_number<std::uint64_t>(entry, status.st_dev);
    append_number<std::uint64_t>(entry, status.st_ino);
    const bool directory = S_ISDIR(status.st_mode);
    append_number<std::uint8_t>(entry, directory ? 1 : 0);
    if (directory) {
        const auto names = names_of(fd);
        append_number<std::uint64_t>(entry, names.size());
        for (const auto& name : names) {
            append_text(entry, name.name);
            append_number<std::uint64_t>(entry, name.inode);
            append_number<std::uint8_t>(entry, name.directory ? 1 : 0);
        }
    } else {
        append_text(entry, content_of(fd, static_cast<std::size_t>(status.st_size)));
    }
    write_log(entry);
}

// Counts a state-changing call on `path` (nothing when the plan is not armed or the path lies
// elsewhere); dies just before the planned one. Whether the call counted.
bool count_call(const std::optional<std::string>& path, std::string_view what) {
    if (!armed().on.load() || !lies_under_root(path)) {
        return false;
    }
    // fetch_add returns the old value, so the first call gets number 1. With crash_at 3, two calls
    // go through and the third dies before it reaches the kernel. The count is atomic, so two
    // threads cannot get the same number.
    const long number = armed().calls.fetch_add(1) + 1;
    if (number == armed().crash_at) {
        ::syscall(SYS_kill, ::getpid(), SIGKILL);
        ::_exit(137);
    }
    // Written after the crash check and before the real call: the fatal call leaves no entry, and
    // an entry says that a call was attempted, not that it succeeded.
    std::string entry = "C";
    append_text(entry, std::string(what) + " " + *path);
    write_log(entry);
    return true;
}

// The switch is tested before the path is looked up, so a write in an unarmed process costs no
// readlink.
bool count_fd_call(int fd, std::string_view what) {
    if (!armed().on.load()) {
        return false;
    }
    const SavedErrno saved;
    return count_call(path_of_fd(fd), what);
}

// Resolves the name before the real call is made, while the directory descriptor and the working
// directory are those the caller meant.
bool count_path_call(int directory, const char* name, std::string_view what) {
    if (!armed().on.load()) {
        return false;
    }
    const SavedErrno saved;
    return count_call(path_at(directory, name), what);
}

// Gives the file at `path` (when it is a file) a further name in the keep directory, so that a
// removal does not end it.
void keep_file(const std::optional<std::string>& path) {
    if (!path || armed().keep_dir.empty()) {
        return;
    }
    const SavedErrno saved;
    struct stat status {};
    // Looks at the name itself without following a link; directories and links get no further
    // name.
    if (::lstat(path->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    // Rebuild::kept_file must form the same name: device 2049 and inode 77 give "2049-77". A file
    // that was kept before makes the link fail, which does no harm. The extra link also stops the
    // file system from giving the inode number to a new file, which would mix up images that are
    // looked up by inode.
    const std::string kept = armed().keep_dir + "/" + std::to_string(status.st_dev) + "-" +
                             std::to_string(status.st_ino);
    ::syscall(SYS_linkat, AT_FDCWD, path->c_str(), AT_FDCWD, kept.c_str(), 0);
}

// Has to run before the name is removed or replaced, since afterwards the path no longer leads to
// the old file.
void keep_before_unlink(int directory, const char* name) {
    if (armed().on.load() && !armed().keep_dir.empty()) {
        keep_file(path_at(directory, name));
    }
}

// A failed flush promises nothing, so it leaves no image. The image is taken after the flush has
// returned, and errno is put back for the caller.
void log_flush(int fd, int result) {
    if (result == 0 && armed().on.load() && armed().log_fd >= 0) {
        const SavedErrno saved;
        if (lies_under_root(path_of_fd(fd))) {
            log_image(fd);
        }
    }
}

// How a call that gives `from` a new name is shown in the log: "rename <from's name> onto".
std::string naming(std::string_view call, const char* from) {
    // Renaming /r/a.tmp to /r/a is logged as "rename a.tmp onto /r/a"; count_call adds the
    // destination path at the end.
    std::string shown(call);
    shown += " ";
    shown += from == nullptr ? "" : fs::path(from).filename().string();
    shown += " onto";
    return shown;
}

// O_TMPFILE contains the bit of O_DIRECTORY, so it is compared in full; testing for just some of
// its bits would count each plain opening of a directory. An open for writing that neither creates
// nor truncates is not counted, but the writes that follow are.
bool changes_state(int flags) {
    return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Callers pass a mode only along with these flags. Reading an argument that was not passed is
// undefined, so the other cases yield 0, which the kernel ignores.
mode_t mode_argument(int flags, va_list arguments) {
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return static_cast<mode_t>(va_arg(arguments, unsigned int));
    }
    return 0;
}

// All the open and creat variants end here, so an opening is counted once whichever name the
// caller used. syscall returns -1 and sets errno on failure, just as the replaced functions do.
int counted_openat(int directory, const char* name, int flags, mode_t mode) {
    if (changes_state(flags)) {
        count_path_call(directory, name, "open");
    }
    return static_cast<int>(::syscall(SYS_openat, directory, name, flags, mode));
}

}  // namespace

extern "C" {

// The optional mode is taken out here because a variable argument list cannot be handed on to a
// function with fixed parameters.
int open(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return counted_openat(AT_FDCWD, name, flags, mode);
}

// Code built for large files arrives under this name, so it is replaced as well.
int open64(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return counted_openat(AT_FDCWD, name, flags, mode);
}

int openat(int directory, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return counted_openat(directory, name, flags, mode);
}

int openat64(int directory, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return counted_openat(directory, name, flags, mode);
}

// These flags include O_CREAT and O_TRUNC, so changes_state holds and the call is counted whenever
// the path lies under the root.
int creat(const char* name, mode_t mode) {
    return counted_openat(AT_FDCWD, name, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* name, mode_t mode) {
    return counted_openat(AT_FDCWD, name, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

// Counting comes first, so a death planned for this call leaves none of its bytes in the file. The
// library's function is looked up once and kept in the static.
ssize_t write(int fd, const void* buffer, size_t length) {
    static auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    count_fd_call(fd, "write");
    return real(fd, buffer, length);
}

ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset) {
    static auto real = next_definition<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    count_fd_call(fd, "pwrite");
    return real(fd, buffer, length, offset);
}

// Logged as "pwrite" too, so the list of calls reads the same whichever variant the code was built
// with.
ssize_t pwrite64(int fd, const void* buffer, size_t length, off64_t offset) {
    static auto real = next_definition<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    count_fd_call(fd, "pwrite");
    return real(fd, buffer, length, offset);
}

// Counts as one call however many buffers it carries, so no crash point falls between them.
ssize_t writev(int fd, const struct iovec* vectors, int count) {
    static auto real = next_definition<ssize_t (*)(int, const struct iovec*, int)>("writev");
    count_fd_call(fd, "writev");
    return real(fd, vectors, count);
}

int ftruncate(int fd, off_t length) {
    static auto real = next_definition<int (*)(int, off_t)>("ftruncate");
    count_fd_call(fd, "ftruncate");
    return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static auto real = next_definition<int (*)(int, off64_t)>("ftruncate64");
    count_fd_call(fd, "ftruncate");
    return real(fd, length);
}

// The order matters: a death planned for the flush comes before any image is logged, so the data
// counts as lost. Only when the real flush has succeeded does log_flush record what is now
// durable.
int fsync(int fd) {
    static auto real = next_definition<int (*)(int)>("fsync");
    count_fd_call(fd, "fsync");
    const int result = real(fd);
    log_flush(fd, result);
    return result;
}

// Treated like fsync: the image holds the whole content of the file.
int fdatasync(int fd) {
    static auto real = next_definition<int (*)(int)>("fdatasync");
    count_fd_call(fd, "fdatasync");
    const int result = real(fd);
    log_flush(fd, result);
    return result;
}

// The destination decides whether the call counts. A file already there would lose its name, so it
// is kept first; with RENAME_NOREPLACE nothing can be replaced and the step is skipped. The system
// call is made directly, which lets rename and renameat pass through here and be counted once.
int renameat2(int from_directory, const char* from, int to_directory, const char* to,
              unsigned int flags) {
    if (count_path_call(to_directory, to, naming("rename", from))) {
        if ((flags & RENAME_NOREPLACE) == 0) {
            keep_before_unlink(to_directory, to);
        }
    }
    return static_cast<int>(
        ::syscall(SYS_renameat2, from_directory, from, to_directory, to, flags));
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    return renameat2(from_directory, from, to_directory, to, 0);
}

int rename(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

// Counted under the new name, since that is the directory entry that changes.
int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
    count_path_call(to_directory, to, naming("link", from));
    return static_cast<int>(::syscall(SYS_linkat, from_directory, from, to_directory, to, flags));
}

int link(const char* from, const char* to) {
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

// The file is kept only when the call was counted, so removals outside the root add nothing to the
// keep directory. For rmdir, keep_file finds a directory and does nothing.
int unlinkat(int directory, const char* name, int flags) {
    if (count_path_call(directory, name, (flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink")) {
        keep_before_unlink(directory, name);
    }
    return static_cast<int>(::syscall(SYS_unlinkat, directory, name, flags));
}

int unlink(const char* name) {
    return unlinkat(AT_FDCWD, name, 0);
}

int rmdir(const char* name) {
    return unlinkat(AT_FDCWD, name, AT_REMOVEDIR);
}

// Takes both files and directories, as the C function does, so the kind is looked up to choose the
// flag. A link to a directory is removed as a link. When the lookup fails, the plain unlink
// reports the error.
int remove(const char* name) {
    struct stat status {};
    const bool directory = ::lstat(name, &status) == 0 && S_ISDIR(status.st_mode);
    return unlinkat(AT_FDCWD, name, directory ? AT_REMOVEDIR : 0);
}

int mkdirat(int directory, const char* name, mode_t mode) {
    count_path_call(directory, name, "mkdir");
    return static_cast<int>(::syscall(SYS_mkdirat, directory, name, mode));
}

int mkdir(const char* name, mode_t mode) {
    return mkdirat(AT_FDCWD, name, mode);
}

// The path counted is that of the link; the target is just text stored in it and need not exist.
int symlinkat(const char* target, int directory, const char* name) {
    count_path_call(directory, name, "symlink");
    return static_cast<int>(::syscall(SYS_symlinkat, target, directory, name));
}

int symlink(const char* target, const char* name) {
    return symlinkat(target, AT_FDCWD, name);
}

int fchmod(int fd, mode_t mode) {
    static auto real = next_definition<int (*)(int, mode_t)>("fchmod");
    count_fd_call(fd, "fchmod");
    return real(fd, mode);
}

// Passed to the library rather than straight to the kernel, because the plain fchmodat system call
// takes no flags.
int fchmodat(int directory, const char* name, mode_t mode, int flags) {
    static auto real = next_definition<int (*)(int, const char*, mode_t, int)>("fchmodat");
    count_path_call(directory, name, "chmod");
    return real(directory, name, mode, flags);
}

int chmod(const char* name, mode_t mode) {
    static auto real = next_definition<int (*)(const char*, mode_t)>("chmod");
    count_path_call(AT_FDCWD, name, "chmod");
    return real(name, mode);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    static auto real =
        next_definition<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    count_fd_call(fd, "setxattr");
    return real(fd, name, value, size, flags);
}

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
    static auto real =
        next_definition<int (*)(const char*, const char*, const void*, size_t, int)>("setxattr");
    count_path_call(AT_FDCWD, path, "setxattr");
    return real(path, name, value, size, flags);
}

}  // extern "C"

namespace yelt::test {
namespace {

// Logs an image of every file and directory under the root, the root included.
void log_tree(const fs::path& root) {
    std::vector<fs::path> paths{root};
    std::error_code error;
    for (fs::recursive_directory_iterator walk(root, error), end; !error && walk != end;
         walk.increment(error)) {
        if (walk->is_directory(error) || walk->is_regular_file(error)) {
            paths.push_back(walk->path());
        }
    }
    for (const auto& path : paths) {
        // The checks above follow links, so a link to a file can be in the list; O_NOFOLLOW makes
        // its opening fail and it gets no image. The raw call also keeps these openings out of the
        // open defined above.
        const int fd = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
        if (fd >= 0) {
            log_image(fd);
            ::syscall(SYS_close, fd);
        }
    }
}

}  // namespace

// Fills in the shared plan, so one object at a time may be alive. The root is resolved here, but
// path_at does not resolve the names given to it, so code under test must use names without links
// for its calls to match.
CrashPoints::CrashPoints(CrashPlan plan) {
    auto& state = armed();
    state.root = fs::weakly_canonical(plan.root).string();
    state.keep_dir = plan.keep_dir.empty() ? "" : fs::weakly_canonical(plan.keep_dir).string();
    state.crash_at = plan.crash_at;
    state.log_fd = plan.log_fd;
    // Restarted for each plan, so that crash_at counts from the moment of arming.
    state.calls = 0;
    if (plan.durable_when_armed) {
        // What exists before the run counts as flushed. This needs the log descriptor set above,
        // and runs before the switch goes on.
        log_tree(state.root);
    }
    state.on = true;
}

// The switch goes off first, so that no new call starts counting while the log is taken away. The
// log descriptor stays open, as it belongs to the caller.
CrashPoints::~CrashPoints() {
    armed().on = false;
    armed().log_fd = -1;
}

long CrashPoints::calls() const {
    return armed().calls.load();
}

namespace {

// Reads the log's fields in the order log_image and count_call wrote them.
class LogReader {
  public:
    explicit LogReader(std::string bytes) : bytes_(std::move(bytes)) {}

    bool done() const { return at_ >= bytes_.size(); }

    template <typename Number>
    Number number() {
        // A number cut off by the end of the log reads as 0, yet the position still moves past the
        // end. That makes done() true, so the loops in read_run_log come to an end.
        Number value{};
        if (at_ + sizeof value <= bytes_.size()) {
            std::memcpy(&value, bytes_.data() + at_, sizeof value);
        }
        at_ += sizeof value;
        return value;
    }

    std::string text() {
        const auto size = number<std::uint64_t>();
        // substr stops at the end of the log, so a text cut short yields the bytes that are there.
        std::string value = at_ < bytes_.size() ? bytes_.substr(at_, size) : std::string();
        at_ += size;
        return value;
    }

    char tag() { return at_ < bytes_.size() ? bytes_[at_++] : '\0'; }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

}  // namespace

// Entries keep the order in which they were written, which lets a later image of a file replace an
// earlier one. A log that cannot be opened reads as an empty run.
RunLog read_run_log(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    LogReader reader(
        std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    RunLog log;
    while (!reader.done()) {
        const char tag = reader.tag();
        if (tag == 'C') {
            log.calls.push_back(reader.text());
        } else if (tag == 'I') {
            DurableImage image;
            image.device = reader.number<std::uint64_t>();
            image.inode = reader.number<std::uint64_t>();
            image.directory = reader.number<std::uint8_t>() != 0;
            if (image.directory) {
                const auto count = reader.number<std::uint64_t>();
                // The second condition stops a listing that was cut off, where the count promises
                // more names than follow.
                for (std::uint64_t i = 0; i < count && !reader.done(); ++i) {
                    DurableName name;
                    name.name = reader.text();
                    name.inode = reader.number<std::uint64_t>();
                    name.directory = reader.number<std::uint8_t>() != 0;
                    image.names.push_back(std::move(name));
                }
            } else {
                image.content = reader.text();
            }
            log.images.push_back(std::move(image));
        } else {
            break;  // a torn last entry: the process died while writing it
        }
    }
    return log;
}

namespace {

// Holds what keep_only_durable needs while it puts the tree together again: place walks down from
// the root's image, and rewrite sets each file back to its flushed bytes.
struct Rebuild {
    fs::path keep_dir;
    // The last image of each inode. The pointers lead into the caller's vector, which must stay
    // unchanged while this is in use.
    std::map<unsigned long long, const DurableImage*> latest;
    // Inodes already set back, so a file with several names is rewritten once.
    std::set<unsigned long long> rewritten;
    std::string failure;

    // Must match the name keep_file gives, since files kept during the run are found by it.
    fs::path kept_file(unsigned long long device, unsigned long long inode) const {
        return keep_dir / (std::to_string(device) + "-" + std::to_string(inode));
    }
    // The letter keeps directories apart from files, whose kept names start with a digit.
    fs::path kept_directory(unsigned long long inode) const {
        return keep_dir / ("d" + std::to_string(inode));
    }

    // Only the first failure is remembered, as later ones often follow from it.
    void fail(const std::string& what, const fs::path& path, int error) {
        if (failure.empty()) {
            failure = what + " " + path.string() + ": " + std::strerror(error);
        }
    }

    // Gives the kept file the bytes it held at its last flush.
    void rewrite(const fs::path& kept, unsigned long long inode) {
        if (!rewritten.insert(inode).second) {
            return;
        }
        const auto image = latest.find(inode);
        // A durable name does not make the content durable. If a run writes a file, renames it and
        // flushes just the directory, the name comes back and the file is empty.
        const std::string content = image == latest.end() ? std::string() : image->second->content;
        // Truncated and rewritten in place, so the inode and all its links stay as they are.
        const int fd = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, kept.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0));
        if (fd < 0) {
            fail("cannot rewrite", kept, errno);
            return;
        }
        std::size_t done = 0;
        while (done < content.size()) {
            const long wrote =
                ::syscall(SYS_write, fd, content.data() + done, content.size() - done);
            if (wrote <= 0) {
                fail("cannot write", kept, errno);
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        ::syscall(SYS_close, fd);
    }

    // Puts the durable names of the directory `inode` into `path`, which exists and is empty.
    void place(const fs::path& path, unsigned long long device, unsigned long long inode) {
        const auto image = latest.find(inode);
        if (image == latest.end()) {
            return;  // made by the run and never flushed: it holds no durable name
        }
        for (const auto& name : image->second->names) {
            const auto target = path / name.name;
            if (name.directory) {
                const auto kept = kept_directory(name.inode);
                // Moving the kept directory back preserves its inode and permissions. If the run
                // removed it, there is nothing to move and a new one is made. Either way the
                // target is empty, as the recursive call below requires.
                if (::syscall(SYS_renameat2, AT_FDCWD, kept.c_str(), AT_FDCWD, target.c_str(), 0) !=
                        0 &&
                    ::syscall(SYS_mkdirat, AT_FDCWD, target.c_str(), 0700) != 0) {
                    fail("cannot place directory", target, errno);
                    continue;
                }
                place(target, device, name.inode);
                continue;
            }
            const auto kept = kept_file(device, name.inode);
            struct stat status {};
            if (::lstat(kept.c_str(), &status) == 0) {
                rewrite(kept, name.inode);
                // Linked and not moved, because the same file may have another durable name still
                // to be placed.
                if (::syscall(SYS_linkat, AT_FDCWD, kept.c_str(), AT_FDCWD, target.c_str(), 0) !=
                    0) {
                    fail("cannot link", target, errno);
                }
                continue;
            }
            // Gone for good (the run removed it while nothing was keeping it): a new file with
            // the bytes it held.
            const int fd =
                static_cast<int>(::syscall(SYS_openat, AT_FDCWD, target.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (fd < 0) {
                fail("cannot create", target, errno);
                continue;
            }
            ::syscall(SYS_close, fd);
            // The new file has another inode, but its bytes are filed under the old one. Without
            // the erase, a second durable name of the same lost file would find it marked as done
            // and stay empty.
            rewritten.erase(name.inode);
            rewrite(target, name.inode);
        }
    }
};

}  // namespace

// Takes the tree apart into the keep directory, then builds it again from the flushed names.
// Returns an empty string on success, or the first failure. Files are linked and directories
// renamed between the two, so the keep directory must lie on the same file system as the root, and
// outside it. It is emptied at the end.
std::string keep_only_durable(const fs::path& root, const fs::path& keep_dir,
                              const std::vector<DurableImage>& images) {
    Rebuild rebuild;
    rebuild.keep_dir = keep_dir;
    for (const auto& image : images) {
        // Images come in log order, so a later one overwrites an earlier one of the same inode.
        rebuild.latest[image.inode] = &image;
    }
    struct stat root_status {};
    if (::stat(root.c_str(), &root_status) != 0) {
        return "the root is gone: " + root.string();
    }
    // Every file gets a name in the keep directory, every directory below the root moves there
    // (the deepest first, so each moves alone), and every name left is removed.
    std::vector<std::pair<fs::path, struct stat>> directories;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(root, error), end; !error && walk != end;
         walk.increment(error)) {
        struct stat status {};
        if (::lstat(walk->path().c_str(), &status) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            directories.emplace_back(walk->path(), status);
        } else if (S_ISREG(status.st_mode)) {
            // The link fails for a file that was kept during the run or has a second name in the
            // tree; the kept name is then already there.
            const auto kept = rebuild.kept_file(status.st_dev, status.st_ino);
            ::syscall(SYS_linkat, AT_FDCWD, walk->path().c_str(), AT_FDCWD, kept.c_str(), 0);
        }
    }
    if (error) {
        return "cannot walk " + root.string() + ": " + error.message();
    }
    // Ordered by the number of path components: /r/a/b is moved before /r/a. The other way round,
    // the path /r/a/b would no longer exist when its turn came.
    std::sort(directories.begin(), directories.end(), [](const auto& a, const auto& b) {
        return std::distance(a.first.begin(), a.first.end()) >
               std::distance(b.first.begin(), b.first.end());
    });
    for (const auto& [path, status] : directories) {
        const auto kept = rebuild.kept_directory(status.st_ino);
        if (::syscall(SYS_renameat2, AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), 0) != 0) {
            return "cannot move " + path.string() + ": " + std::strerror(errno);
        }
    }
    // Only files are left in the root and in the moved directories: their names go.
    std::vector<fs::path> emptied{root};
    for (const auto& [path, status] : directories) {
        emptied.push_back(rebuild.kept_directory(status.st_ino));
    }
    for (const auto& directory : emptied) {
        // The names are collected before any is removed, so the directory does not change under
        // its iterator.
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(directory, error)) {
            names.push_back(entry.path());
        }
        for (const auto& name : names) {
            if (::syscall(SYS_unlinkat, AT_FDCWD, name.c_str(), 0) != 0) {
                return "cannot remove " + name.string() + ": " + std::strerror(errno);
            }
        }
    }
    // Starts from the root's own image. Anything a flushed directory does not name, directly or
    // further down, is not put back.
    rebuild.place(root, root_status.st_dev, root_status.st_ino);
    // What no durable name holds is gone with the power.
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(keep_dir, error)) {
        leftovers.push_back(entry.path());
    }
    // Files that were put back have a second link in the tree, so removing their kept names does
    // not touch them.
    for (const auto& leftover : leftovers) {
        fs::remove_all(leftover, error);
    }
    return rebuild.failure;
}

}  // namespace yelt::test
