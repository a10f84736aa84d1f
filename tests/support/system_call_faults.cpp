/*
 * Puts definitions of libc's own file and random calls in front of the real ones, so that a call
 * from the linked program lands here first. The wrapper compares the call's kind and path with
 * what a test has armed, then fails it, delays it, runs a test's action or changes the answer;
 * otherwise it forwards to the next definition or to the raw system call. Scoped objects arm and
 * disarm through process-wide state, which the wrappers consult from whichever thread calls. Test
 * actions run with no lock held, because they may enter these wrappers again.
 */
#include "support/system_call_faults.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

// The armed faults. Tests arm them from one thread at a time; the program under test may call
// from any of its threads, hence the lock.
struct Faults {
    // Guards the plain members below. It is not recursive, so a function that takes it, such as
    // fails_file_call_at or run_once, must not be called while it is held.
    std::mutex lock;
    std::atomic<int> random_error{0};
    // Empty while no PretendedFileSystem lives, and that is how fstatfs, fchmod, linkat and link
    // see that nothing is armed.
    std::optional<std::string> pretended_root;
    long pretended_magic = 0;
    // The errno for refused fchmod and link calls. With 0 they go through, while the pretended
    // type is still reported.
    int refusal = 0;
    std::function<void()> before_naming;
    std::function<void()> after_naming;
    std::optional<std::string> zero_write_root;
    std::atomic<int> zero_writes_left{0};  // read without the lock while no fault is armed
    // FailingFileCalls; `file_call_armed` is read without the lock while nothing is armed.
    std::atomic<bool> file_call_armed{false};
    std::string file_call_root;
    yelt::test::FileCall file_call{};
    int file_call_error = 0;
    // Matching calls still to let through. It counts down, and failing starts once it is 0.
    int file_call_skip = 0;
    int file_calls_failed = 0;
    // FlushLog.
    std::atomic<bool> flush_logging{false};
    std::vector<std::string> flushed;
    std::vector<yelt::test::FlushedIdentity> flushed_identities;
    // The path of the first call that FailingFileCalls failed.
    std::optional<std::string> failed_path;
    // BeforeNextRead; `read_armed` is read without the lock while nothing is armed.
    std::atomic<bool> read_armed{false};
    std::optional<std::string> read_root;
    std::function<void()> before_read;
    // MissingFeatures; `missing_armed` is read without the lock while nothing is armed.
    std::atomic<bool> missing_armed{false};
    std::string missing_root;
    yelt::test::FileSystemLacks lacks;
};

Faults& faults() {
    // A function-local static is built at first use, so a wrapper called from another file's
    // static initialiser already finds it constructed.
    static Faults instance;
    return instance;
}

template <typename Function>
Function next_definition(const char* name) {
    // RTLD_NEXT looks only in the objects searched after this one. Looking the name up in the
    // ordinary order could find the wrapper itself, which would then call itself without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The path the descriptor was opened under, as the kernel keeps it.
std::optional<std::string> path_of(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
    // An empty answer stands for a descriptor without a readable link, such as a closed one. The
    // callers then treat the call as outside their root.
    if (length <= 0) {
        return std::nullopt;
    }
    // readlink writes no terminating zero, so the string is built from the returned length.
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool lies_in_pretended(int fd, const std::string& root) {
    auto path = path_of(fd);
    // The added slash keeps siblings apart: with root /tmp/a, the path /tmp/a/x matches and
    // /tmp/ab does not.
    return path && (*path == root || path->starts_with(root + "/"));
}

// Takes the action out of the given slot under the lock and calls it after the lock is released.
// Called inside, an action that links or renames a file would lock the same mutex again from the
// same thread.
void run_once(std::function<void()> Faults::*slot) {
    std::function<void()> action;
    {
        std::lock_guard guard(faults().lock);
        // Emptying the slot before the call makes the action run once, even when another thread
        // arrives at the same time or the action itself names a file.
        action = std::exchange(faults().*slot, nullptr);
    }
    if (action) {
        action();
    }
}

void run_before_naming() {
    run_once(&Faults::before_naming);
}

// Gives back what a naming call answered, after running the armed action when it succeeded.
int after_naming(int result) {
    if (result == 0) {
        // The action may make calls that change errno, so the caller gets back the value the
        // naming call left.
        const int saved = errno;
        run_once(&Faults::after_naming);
        errno = saved;
    }
    return result;
}

bool lies_under(const std::string& path, const std::string& root) {
    return path == root || path.starts_with(root + "/");
}

// The path a call touches that names `fd`, or (with `name`) makes a name relative to it: the
// folder of an absolute `name` given with AT_FDCWD, else the path `fd` was opened under.
std::optional<std::string> touched_path(int fd, const char* name) {
    if (fd == AT_FDCWD && name != nullptr && name[0] == '/') {
        // A new name changes the folder that holds it, so /r/a/new is judged as /r/a.
        return std::filesystem::path(name).parent_path().string();
    }
    return path_of(fd);
}

// The path of what openat opens: `name` relative to `directory`.
std::optional<std::string> opened_path(int directory, const char* name) {
    std::filesystem::path base;
    if (name[0] == '/') {
        base = name;
    } else {
        std::error_code error;
        // Only the current_path branch can set the error. When path_of fails instead, the missing
        // folder is what ends the lookup.
        auto folder = directory == AT_FDCWD
                          ? std::optional<std::string>(std::filesystem::current_path(error))
                          : path_of(directory);
        if (error || !folder) {
            return std::nullopt;
        }
        base = std::filesystem::path(*folder) / name;
    }
    // Tidies the text without following symbolic links: /r/a/../b/. becomes /r/b/, and the loop
    // then cuts it to /r/b so that it can equal a root. The size check keeps a lone slash.
    auto normal = base.lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with("/")) {
        normal.pop_back();
    }
    return normal;
}

// Whether an armed FailingFileCalls answers a call of the kind `call` that touches `path`; sets
// errno when it does.
bool fails_file_call_at(yelt::test::FileCall call, const std::optional<std::string>& path) {
    std::lock_guard guard(faults().lock);
    // The armed flag is read again here because the object may have been destroyed between the
    // caller's unlocked check and this lock.
    if (!faults().file_call_armed.load() || faults().file_call != call || !path ||
        !lies_under(*path, faults().file_call_root)) {
        return false;
    }
    // Only calls of the right kind and place get this far, so others use up no skips. With a skip
    // of 2, two matching calls take it to 1 and 0, and the third one fails.
    if (faults().file_call_skip > 0) {
        --faults().file_call_skip;
        return false;
    }
    ++faults().file_calls_failed;
    if (!faults().failed_path) {
        faults().failed_path = *path;
    }
    errno = faults().file_call_error;
    return true;
}

// Whether an armed FailingFileCalls answers this call, which touches `fd` or (with `name`) makes
// a name relative to it; sets errno when it does.
bool fails_file_call(yelt::test::FileCall call, int fd, const char* name = nullptr) {
    if (!faults().file_call_armed.load()) {
        return false;
    }
    // Finding the path can change errno. It is restored first, so a call that is let through
    // leaves no trace and a failed one carries only the armed error.
    const int saved = errno;
    const auto path = touched_path(fd, name);
    errno = saved;
    return fails_file_call_at(call, path);
}

// Whether an armed FailingFileCalls fails this open of a directory for reading.
bool fails_folder_open(int directory, const char* name, int flags) {
    // The access mode check also leaves out O_TMPFILE opens: that flag contains the O_DIRECTORY
    // bit but has to come with write access.
    if (!faults().file_call_armed.load() || (flags & O_DIRECTORY) == 0 || (flags & O_PATH) != 0 ||
        (flags & O_ACCMODE) != O_RDONLY) {
        return false;
    }
    const int saved = errno;
    const auto path = opened_path(directory, name);
    errno = saved;
    return fails_file_call_at(yelt::test::FileCall::open_folder, path);
}

// Whether an armed FailingFileCalls fails this flush as one of a directory.
bool fails_folder_flush(int fd) {
    if (!faults().file_call_armed.load()) {
        return false;
    }
    const int saved = errno;
    struct stat status {};
    const bool directory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    errno = saved;
    // No name is passed on, so the directory's own path is compared with the root, not that of its
    // parent.
    return directory && fails_file_call(yelt::test::FileCall::folder_flush, fd);
}

// Whether an armed MissingFeatures takes the feature `lacked` away from the directory that
// `directory` and `name` make a name in; sets errno to `error` when it does.
bool lacks_feature(bool yelt::test::FileSystemLacks::*lacked, int error, int directory,
                   const char* name) {
    // The pointer to member picks which lack to ask about, so openat, linkat and renameat2 share
    // this check and each brings the errno that fits it.
    if (!faults().missing_armed.load()) {
        return false;
    }
    const int saved = errno;
    const auto path = touched_path(directory, name);
    std::lock_guard guard(faults().lock);
    // Restored before the decision, so that a false answer leaves errno as the caller had it.
    errno = saved;
    if (!faults().missing_armed.load() || !(faults().lacks.*lacked) || !path ||
        !lies_under(*path, faults().missing_root)) {
        return false;
    }
    errno = error;
    return true;
}

void run_before_read(int fd) {
    if (!faults().read_armed.load()) {
        return;
    }
    std::function<void()> action;
    {
        std::lock_guard guard(faults().lock);
        // The action is taken only by a read inside the root, and reads elsewhere leave it
        // waiting. Once it is taken, the empty slot stops later reads here although read_armed
        // stays set until the object goes.
        if (faults().read_root && faults().before_read &&
            lies_in_pretended(fd, *faults().read_root)) {
            action = std::exchange(faults().before_read, nullptr);
        }
    }
    if (action) {
        action();
    }
}

// Called before a flush is held or failed, so the log also contains flushes that never reach the
// system. The path and the identity are added independently; if one lookup fails, the two lists no
// longer match by position.
void log_flush(int fd) {
    if (!faults().flush_logging.load()) {
        return;
    }
    const int saved = errno;
    auto path = path_of(fd);
    struct stat status {};
    // This goes through the fstat defined below, so an armed RenumberedDevice also shows in the
    // logged device number.
    const bool identified = ::fstat(fd, &status) == 0;
    std::lock_guard guard(faults().lock);
    if (faults().flush_logging.load() && path) {
        faults().flushed.push_back(*path);
    }
    if (faults().flush_logging.load() && identified) {
        faults().flushed_identities.push_back({status.st_dev, status.st_ino});
    }
    errno = saved;
}

void run_before_write(int fd);

}  // namespace

namespace {
// HeldFileCalls (defined at the end): waits while a hold for this call and file is armed.
void wait_while_held(yelt::test::FileCall call, int fd);
}  // namespace

extern "C" {

int openat(int directory, const char* name, int flags, ...) {
    // Looked up once, at the first call, and kept. The other wrappers that use next_definition do
    // the same.
    static auto real = next_definition<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    // O_TMPFILE consists of several bits and must be compared as a whole, since a plain
    // O_DIRECTORY open shares one of them. Callers pass a mode only with these flags, and reading
    // an argument that was not passed is undefined.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
        va_end(arguments);
        // Asked before the real call, so a failed create leaves nothing on the disk. An O_CREAT
        // open of a file that already exists counts as a create too.
        if (fails_file_call(yelt::test::FileCall::create, directory, name)) {
            return -1;
        }
        if ((flags & O_TMPFILE) == O_TMPFILE &&
            lacks_feature(&yelt::test::FileSystemLacks::unnamed_files, EOPNOTSUPP, directory,
                          name)) {
            return -1;
        }
    }
    if (fails_folder_open(directory, name, flags)) {
        return -1;
    }
    return real(directory, name, flags, mode);
}

int mkdirat(int directory, const char* name, mode_t mode) {
    static auto real = next_definition<int (*)(int, const char*, mode_t)>("mkdirat");
    if (fails_file_call(yelt::test::FileCall::create, directory, name)) {
        return -1;
    }
    return real(directory, name, mode);
}

int unlinkat(int directory, const char* name, int flags) {
    static auto real = next_definition<int (*)(int, const char*, int)>("unlinkat");
    // The flags are not looked at, so removing a directory with AT_REMOVEDIR counts as well as
    // removing a file.
    if (fails_file_call(yelt::test::FileCall::remove, directory, name)) {
        return -1;
    }
    return real(directory, name, flags);
}

int fsync(int fd) {
    static auto real = next_definition<int (*)(int)>("fsync");
    // The order matters to tests: a flush is in the log while it is still held, and a planted
    // error is returned only after the hold ends.
    log_flush(fd);
    wait_while_held(yelt::test::FileCall::flush, fd);
    // One kind of call is armed at a time, so a directory's flush matches at most one of these two
    // checks and uses up at most one skip.
    if (fails_file_call(yelt::test::FileCall::flush, fd) || fails_folder_flush(fd)) {
        return -1;
    }
    return real(fd);
}

int fdatasync(int fd) {
    static auto real = next_definition<int (*)(int)>("fdatasync");
    log_flush(fd);
    wait_while_held(yelt::test::FileCall::flush, fd);
    if (fails_file_call(yelt::test::FileCall::flush, fd) || fails_folder_flush(fd)) {
        return -1;
    }
    return real(fd);
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (int error = faults().random_error.load(); error != 0) {
        errno = error;
        return -1;
    }
    // syscall returns -1 and sets errno like the libc function, so callers see no difference when
    // nothing is armed.
    return ::syscall(SYS_getrandom, buffer, length, flags);
}

int fstatfs(int fd, struct statfs* info) {
    static auto real = next_definition<int (*)(int, struct statfs*)>("fstatfs");
    int result = real(fd, info);
    std::lock_guard guard(faults().lock);
    // The real call has already filled the structure, and only the type is replaced; sizes and
    // identifier stay true.
    if (result == 0 && faults().pretended_root && lies_in_pretended(fd, *faults().pretended_root)) {
        info->f_type = faults().pretended_magic;
    }
    return result;
}

int fchmod(int fd, mode_t mode) {
    static auto real = next_definition<int (*)(int, mode_t)>("fchmod");
    {
        std::lock_guard guard(faults().lock);
        if (faults().pretended_root && faults().refusal != 0 &&
            lies_in_pretended(fd, *faults().pretended_root)) {
            errno = faults().refusal;
            return -1;
        }
    }
    return real(fd, mode);
}

int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
    static auto real = next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
    // Runs before the checks below, so the action is used up even when this link is then refused.
    // The action armed for after the naming is kept in that case, since the refusals return
    // without passing through after_naming.
    run_before_naming();
    if (fails_file_call(yelt::test::FileCall::link, to_directory, to) ||
        lacks_feature(&yelt::test::FileSystemLacks::hard_links, EPERM, to_directory, to)) {
        return -1;
    }
    {
        std::lock_guard guard(faults().lock);
        if (faults().pretended_root && faults().refusal != 0 &&
            lies_in_pretended(to_directory, *faults().pretended_root)) {
            errno = faults().refusal;
            return -1;
        }
    }
    return after_naming(real(from_directory, from, to_directory, to, flags));
}

int link(const char* from, const char* to) {
    static auto real = next_definition<int (*)(const char*, const char*)>("link");
    run_before_naming();
    {
        std::lock_guard guard(faults().lock);
        if (faults().pretended_root && faults().refusal != 0) {
            // There is no descriptor to ask here, so the target's folder is resolved to compare
            // with the root, which was resolved the same way when it was armed.
            const auto folder =
                std::filesystem::weakly_canonical(std::filesystem::path(to).parent_path()).string();
            const auto& root = *faults().pretended_root;
            if (folder == root || folder.starts_with(root + "/")) {
                errno = faults().refusal;
                return -1;
            }
        }
    }
    return after_naming(real(from, to));
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    static auto real = next_definition<int (*)(int, const char*, int, const char*)>("renameat");
    run_before_naming();
    return after_naming(real(from_directory, from, to_directory, to));
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to,
              unsigned int flags) {
    run_before_naming();
    // Only a rename that asks not to replace is refused. A caller that falls back to a plain
    // rename gets through.
    if ((flags & RENAME_NOREPLACE) != 0 &&
        lacks_feature(&yelt::test::FileSystemLacks::rename_noreplace, EINVAL, to_directory, to)) {
        return -1;
    }
    return after_naming(
        static_cast<int>(::syscall(SYS_renameat2, from_directory, from, to_directory, to, flags)));
}

ssize_t write(int fd, const void* buffer, size_t length) {
    static auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    if (faults().zero_writes_left.load() > 0) {
        std::lock_guard guard(faults().lock);
        // Checked again under the lock, since two threads may both have seen a count of 1 and only
        // one may use it. The count also guards the root: the destructor clears both under this
        // lock, so a count above 0 means that the root is set.
        if (faults().zero_writes_left.load() > 0 &&
            lies_in_pretended(fd, *faults().zero_write_root)) {
            faults().zero_writes_left.fetch_sub(1);
            // Returns ahead of the steps below, so an empty write is not held, runs no action and
            // uses up no skip of FailingFileCalls.
            return 0;
        }
    }
    wait_while_held(yelt::test::FileCall::write, fd);
    // Runs before the failure check, so an armed action sees the moment before the write even when
    // the write is then failed.
    run_before_write(fd);
    if (fails_file_call(yelt::test::FileCall::write, fd)) {
        return -1;
    }
    return real(fd, buffer, length);
}

ssize_t read(int fd, void* buffer, size_t length) {
    static auto real = next_definition<ssize_t (*)(int, void*, size_t)>("read");
    run_before_read(fd);
    if (fails_file_call(yelt::test::FileCall::read, fd)) {
        return -1;
    }
    return real(fd, buffer, length);
}

}  // extern "C"

namespace yelt::test {

FailingRandomSource::FailingRandomSource(int error) {
    faults().random_error = error;
}

FailingRandomSource::~FailingRandomSource() {
    faults().random_error = 0;
}

PretendedFileSystem::PretendedFileSystem(const std::filesystem::path& root, long magic,
                                         int refusal) {
    std::lock_guard guard(faults().lock);
    // Resolved because the kernel reports descriptor paths with symbolic links followed; a root
    // given through a link would otherwise match nothing. The weak form accepts a path whose last
    // parts do not exist yet.
    faults().pretended_root = std::filesystem::weakly_canonical(root).string();
    faults().pretended_magic = magic;
    faults().refusal = refusal;
}

PretendedFileSystem::~PretendedFileSystem() {
    std::lock_guard guard(faults().lock);
    faults().pretended_root.reset();
    faults().refusal = 0;
}

BeforeNextNaming::BeforeNextNaming(std::function<void()> action) {
    std::lock_guard guard(faults().lock);
    // There is one slot, so a second object replaces the first one's action, and destroying either
    // of them clears it.
    faults().before_naming = std::move(action);
}

BeforeNextNaming::~BeforeNextNaming() {
    std::lock_guard guard(faults().lock);
    // Drops an action that never ran, which could otherwise run in a later test with references to
    // things that are gone.
    faults().before_naming = nullptr;
}

AfterNextNaming::AfterNextNaming(std::function<void()> action) {
    std::lock_guard guard(faults().lock);
    faults().after_naming = std::move(action);
}

AfterNextNaming::~AfterNextNaming() {
    std::lock_guard guard(faults().lock);
    faults().after_naming = nullptr;
}

ZeroByteWrites::ZeroByteWrites(const std::filesystem::path& root, int count) {
    std::lock_guard guard(faults().lock);
    faults().zero_write_root = std::filesystem::weakly_canonical(root).string();
    faults().zero_writes_left = count;
}

ZeroByteWrites::~ZeroByteWrites() {
    std::lock_guard guard(faults().lock);
    faults().zero_write_root.reset();
    faults().zero_writes_left = 0;
}

FailingFileCalls::FailingFileCalls(const std::filesystem::path& root, FileCall call, int error,
                                   int skip) {
    std::lock_guard guard(faults().lock);
    faults().file_call_root = std::filesystem::weakly_canonical(root).string();
    faults().file_call = call;
    faults().file_call_error = error;
    faults().file_call_skip = skip;
    // The state outlives the object, so the count and the first path of an earlier one are cleared
    // here.
    faults().file_calls_failed = 0;
    faults().failed_path.reset();
    faults().file_call_armed = true;
}

FailingFileCalls::~FailingFileCalls() {
    std::lock_guard guard(faults().lock);
    // Only the flag is cleared. The remaining values are not consulted while it is false, and the
    // next constructor sets them anew.
    faults().file_call_armed = false;
}

int FailingFileCalls::failed() const {
    std::lock_guard guard(faults().lock);
    return faults().file_calls_failed;
}

bool FailingFileCalls::fired() const {
    return failed() > 0;
}

std::string FailingFileCalls::failed_path() const {
    std::lock_guard guard(faults().lock);
    return faults().failed_path.value_or("");
}

MissingFeatures::MissingFeatures(const std::filesystem::path& root, FileSystemLacks lacks) {
    std::lock_guard guard(faults().lock);
    faults().missing_root = std::filesystem::weakly_canonical(root).string();
    faults().lacks = lacks;
    faults().missing_armed = true;
}

MissingFeatures::~MissingFeatures() {
    std::lock_guard guard(faults().lock);
    faults().missing_armed = false;
}

BeforeNextRead::BeforeNextRead(const std::filesystem::path& root, std::function<void()> action) {
    std::lock_guard guard(faults().lock);
    faults().read_root = std::filesystem::weakly_canonical(root).string();
    faults().before_read = std::move(action);
    faults().read_armed = true;
}

BeforeNextRead::~BeforeNextRead() {
    std::lock_guard guard(faults().lock);
    faults().read_armed = false;
    faults().read_root.reset();
    faults().before_read = nullptr;
}

FlushLog::FlushLog() {
    std::lock_guard guard(faults().lock);
    // Emptied before logging starts, so the lists hold only flushes made from here on.
    faults().flushed.clear();
    faults().flushed_identities.clear();
    faults().flush_logging = true;
}

FlushLog::~FlushLog() {
    std::lock_guard guard(faults().lock);
    faults().flush_logging = false;
    faults().flushed.clear();
    faults().flushed_identities.clear();
}

std::vector<std::string> FlushLog::flushed() const {
    std::lock_guard guard(faults().lock);
    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on flushing.
    return faults().flushed;
}

std::vector<FlushedIdentity> FlushLog::flushed_identities() const {
    std::lock_guard guard(faults().lock);
    return faults().flushed_identities;
}

}  // namespace yelt::test

// BeforeNextWrite.
namespace {

// Has a mutex of its own, so it never contends with the lock of Faults.
struct WriteHook {
    std::mutex lock;
    std::atomic<bool> armed{false};  // read without the lock while nothing is armed
    std::string root;
    std::function<void()> action;
};

WriteHook& write_hook() {
    static WriteHook instance;
    return instance;
}

void run_before_write(int fd) {
    if (!write_hook().armed.load()) {
        return;
    }
    std::function<void()> action;
    {
        std::lock_guard guard(write_hook().lock);
        if (write_hook().armed.load() && lies_in_pretended(fd, write_hook().root)) {
            // The action is taken and the hook disarmed in one locked step, before the action
            // runs. Writes that the action makes inside the root therefore do not start it again,
            // and later writes leave at the unlocked check.
            action = std::exchange(write_hook().action, nullptr);
            write_hook().armed = false;
        }
    }
    if (action) {
        action();
    }
}

}  // namespace

namespace yelt::test {

BeforeNextWrite::BeforeNextWrite(const std::filesystem::path& root, std::function<void()> action) {
    std::lock_guard guard(write_hook().lock);
    write_hook().root = std::filesystem::weakly_canonical(root).string();
    write_hook().action = std::move(action);
    write_hook().armed = true;
}

BeforeNextWrite::~BeforeNextWrite() {
    std::lock_guard guard(write_hook().lock);
    write_hook().armed = false;
    write_hook().action = nullptr;
}

}  // namespace yelt::test

// RenumberedDevice.
namespace {

// Needs no mutex: the constructor stores both numbers before it sets armed, and these atomics keep
// that order, so a thread that sees armed also sees the numbers.
struct Renumbering {
    std::atomic<bool> armed{false};
    std::atomic<unsigned long long> from{0};
    std::atomic<unsigned long long> to{0};
};

Renumbering& renumbering() {
    static Renumbering instance;
    return instance;
}

int renumbered(int result, struct stat* status) {
    // After a failed call the structure need not be filled in, so it is read only when the result
    // is 0.
    if (result == 0 && renumbering().armed.load() && status->st_dev == renumbering().from.load()) {
        status->st_dev = static_cast<dev_t>(renumbering().to.load());
    }
    return result;
}

}  // namespace

extern "C" {

int fstat(int fd, struct stat* status) {
    static auto real = next_definition<int (*)(int, struct stat*)>("fstat");
    return renumbered(real(fd, status), status);
}

int fstatat(int directory, const char* name, struct stat* status, int flags) {
    static auto real = next_definition<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return renumbered(real(directory, name, status, flags), status);
}

}  // extern "C"

namespace yelt::test {

RenumberedDevice::RenumberedDevice(const std::filesystem::path& on) {
    struct stat status {};
    // If the path cannot be examined, nothing is armed and device numbers are reported as they
    // are.
    if (::stat(on.c_str(), &status) != 0) {
        return;
    }
    renumbering().from = status.st_dev;
    // Another minor number on the same major, as the next loop device would be.
    renumbering().to = status.st_dev ^ 0x40;
    renumbering().armed = true;
}

RenumberedDevice::~RenumberedDevice() {
    renumbering().armed = false;
}

}  // namespace yelt::test

namespace {

struct Hold {
    std::mutex lock;
    // Used in both directions: arriving calls wake a test in wait_until_held, and release wakes
    // the held calls. Both kinds may wait at once, hence notify_all throughout.
    mutable std::condition_variable changed;
    // Read without the lock while nothing is held.
    std::atomic<bool> armed{false};
    std::string root;
    yelt::test::FileCall call{};
    std::chrono::milliseconds hold_for{};
    int held = 0;
};

Hold& hold() {
    static Hold instance;
    return instance;
}

void wait_while_held(yelt::test::FileCall call, int fd) {
    if (!hold().armed.load()) {
        return;
    }
    const int saved = errno;
    const auto path = path_of(fd);
    std::unique_lock guard(hold().lock);
    if (hold().armed.load() && hold().call == call && path && lies_under(*path, hold().root)) {
        ++hold().held;
        hold().changed.notify_all();
        // The mutex is given up while waiting, so further calls can be held and release can get
        // in. The condition makes a wake-up caused by another arriving call go back to waiting,
        // within this call's own time limit.
        hold().changed.wait_for(guard, hold().hold_for, [] { return !hold().armed.load(); });
    }
    errno = saved;
}

}  // namespace

namespace yelt::test {

HeldFileCalls::HeldFileCalls(const std::filesystem::path& root, FileCall call,
                             std::chrono::milliseconds hold_for) {
    std::lock_guard guard(hold().lock);
    hold().root = root.string();
    hold().call = call;
    hold().hold_for = hold_for;
    hold().held = 0;
    hold().armed = true;
}

HeldFileCalls::~HeldFileCalls() {
    // Does not wait for the held threads to leave. They may still be using the hold afterwards,
    // which works because it is a static and not part of this object.
    release();
}

void HeldFileCalls::release() {
    {
        std::lock_guard guard(hold().lock);
        // Changed under the lock, so a call between checking the flag and falling asleep cannot
        // miss the wake-up that follows.
        hold().armed = false;
    }
    hold().changed.notify_all();
}

int HeldFileCalls::held() const {
    std::lock_guard guard(hold().lock);
    return hold().held;
}

bool HeldFileCalls::wait_until_held(int count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(hold().lock);
    // The count never goes down while the object lives, so calls that have already finished
    // waiting still count, and a count reached earlier returns true at once.
    return hold().changed.wait_for(guard, limit, [count] { return hold().held >= count; });
}

}  // namespace yelt::test
