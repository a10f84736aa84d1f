#pragma once

// Faults planted under the platform layer: this object file defines getrandom, fstatfs, fchmod,
// link, linkat, renameat, renameat2, read, write, openat, mkdirat, unlinkat, fsync, fdatasync,
// fstat and fstatat for the test program that links it, so the program's own code (which calls
// them through libc) meets them as a misbehaving system would. Every call passes straight to the
// system until a test arms a fault with one of the scoped objects below, which disarm it again
// when they go away. Link it as the OBJECT library yelt_system_call_faults.

#include <linux/magic.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace yelt::test {

// While it lives, getrandom fails with `error`, as a broken random source would.
class FailingRandomSource {
  public:
    explicit FailingRandomSource(int error);
    ~FailingRandomSource();
    FailingRandomSource(const FailingRandomSource&) = delete;
    FailingRandomSource& operator=(const FailingRandomSource&) = delete;
};

// While it lives, the directory `root` and everything inside it look like a file system of
// type `magic` (fstatfs reports it), and fchmod of anything there, and a link made into a
// directory there, fail with `refusal`, as FAT and exFAT refuse modes they cannot store and
// have no hard links (0: both work as usual).
class PretendedFileSystem {
  public:
    PretendedFileSystem(const std::filesystem::path& root, long magic, int refusal);
    ~PretendedFileSystem();
    PretendedFileSystem(const PretendedFileSystem&) = delete;
    PretendedFileSystem& operator=(const PretendedFileSystem&) = delete;
};

// What a file system can lack, as MissingFeatures takes it away.
struct FileSystemLacks {
    // Unnamed temporary files: openat with O_TMPFILE fails with EOPNOTSUPP, as on FAT, exFAT and
    // NFS.
    bool unnamed_files = false;
    // A rename that refuses to replace: renameat2 with RENAME_NOREPLACE fails with EINVAL, as on
    // NFS.
    bool rename_noreplace = false;
    // Hard links: linkat fails with EPERM, as on FAT and exFAT.
    bool hard_links = false;
};

// While it lives, the directory `root` and everything inside it lack what `lacks` names (for a
// link or a rename: the directory that gets the new name decides). Other calls, and other folders,
// are not touched.
class MissingFeatures {
  public:
    MissingFeatures(const std::filesystem::path& root, FileSystemLacks lacks);
    ~MissingFeatures();
    MissingFeatures(const MissingFeatures&) = delete;
    MissingFeatures& operator=(const MissingFeatures&) = delete;
};

// Runs `action` once, just before the next call that gives a file a name it did not have (a
// link or a rename), so a test can change the directory in the last moment before it.
class BeforeNextNaming {
  public:
    explicit BeforeNextNaming(std::function<void()> action);
    ~BeforeNextNaming();
    BeforeNextNaming(const BeforeNextNaming&) = delete;
    BeforeNextNaming& operator=(const BeforeNextNaming&) = delete;
};

// Runs `action` once, right after the next call that gives a file a new name has succeeded (a
// link or a rename), so a test can end the program between that step and the next one.
class AfterNextNaming {
  public:
    explicit AfterNextNaming(std::function<void()> action);
    ~AfterNextNaming();
    AfterNextNaming(const AfterNextNaming&) = delete;
    AfterNextNaming& operator=(const AfterNextNaming&) = delete;
};

// While it lives, the next `count` writes to a file inside the directory `root` write nothing
// and return 0, as a device that stops taking data without reporting an error might; after them
// writes work again. Writes elsewhere are not touched.
class ZeroByteWrites {
  public:
    ZeroByteWrites(const std::filesystem::path& root, int count);
    ~ZeroByteWrites();
    ZeroByteWrites(const ZeroByteWrites&) = delete;
    ZeroByteWrites& operator=(const ZeroByteWrites&) = delete;
};

// The calls that put data or names on a file system, as FailingFileCalls tells them apart.
enum class FileCall {
    create,  // openat with O_CREAT, mkdirat: a new name in a directory
    read,    // read from an open file
    write,   // write to an open file
    flush,   // fsync or fdatasync of a file or directory
    link,    // linkat: a further name in a directory
    remove,  // unlinkat: a name taken from a directory
    // openat of a directory for reading (O_DIRECTORY without O_PATH), as to list or flush it:
    // EACCES there is a folder that may be written and passed through but not listed (mode 0300)
    open_folder,
    folder_flush,  // fsync or fdatasync of a directory, never of a file
};

// While it lives, calls of the kind `call` that touch the directory `root` or anything inside it
// (for create and link: that make a name there; for remove: that take one from there; for
// open_folder: that open it or a directory inside it) fail with
// `error`, as a full disk (ENOSPC), a
// spent quota (EDQUOT), a failing device (EIO) or a file system turned read-only (EROFS) answers
// them. The first `skip` such calls pass; every later one fails until the object goes away.
class FailingFileCalls {
  public:
    FailingFileCalls(const std::filesystem::path& root, FileCall call, int error, int skip = 0);
    ~FailingFileCalls();
    FailingFileCalls(const FailingFileCalls&) = delete;
    FailingFileCalls& operator=(const FailingFileCalls&) = delete;

    // How many calls it failed so far, whether it failed any, and the path of the first one
    // (for create and link: the directory the name was to be made in).
    int failed() const;
    bool fired() const;
    std::string failed_path() const;
};

// A flushed file or directory by its device and inode numbers, which stay what they are when the
// name it was opened under goes.
struct FlushedIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FlushedIdentity&) const = default;
};

// While it lives, keeps the path of every file and directory flushed with fsync or fdatasync, in
// order, as the kernel names the descriptor (symbolic links resolved), and the same flushes by
// identity.
class FlushLog {
  public:
    FlushLog();
    ~FlushLog();
    FlushLog(const FlushLog&) = delete;
    FlushLog& operator=(const FlushLog&) = delete;

    std::vector<std::string> flushed() const;
    std::vector<FlushedIdentity> flushed_identities() const;
};

// Runs `action` once, just before the next read from a file inside `root`, so a test can look at
// the system from inside the program's work.
class BeforeNextRead {
  public:
    BeforeNextRead(const std::filesystem::path& root, std::function<void()> action);
    ~BeforeNextRead();
    BeforeNextRead(const BeforeNextRead&) = delete;
    BeforeNextRead& operator=(const BeforeNextRead&) = delete;
};

// Runs `action` once, just before the next write to a file inside `root`, so a test can end the
// program (or look at the system) at the moment a file's bytes are to go to the disk.
class BeforeNextWrite {
  public:
    BeforeNextWrite(const std::filesystem::path& root, std::function<void()> action);
    ~BeforeNextWrite();
    BeforeNextWrite(const BeforeNextWrite&) = delete;
    BeforeNextWrite& operator=(const BeforeNextWrite&) = delete;
};

// While it lives, every file on the file system that holds `on` reports another device number
// through fstat and fstatat (the same other number for all of them), as when the disk comes back
// as another device or the same image is attached to another loop device: the inode numbers and
// the file system's own identifier (fstatfs) stay.
class RenumberedDevice {
  public:
    explicit RenumberedDevice(const std::filesystem::path& on);
    ~RenumberedDevice();
    RenumberedDevice(const RenumberedDevice&) = delete;
    RenumberedDevice& operator=(const RenumberedDevice&) = delete;
};

// While it lives, each write (FileCall::write) or flush (FileCall::flush) of a file inside the
// directory `root` waits before it reaches the system, as on a file system that is frozen or on a
// device that stalls: for `hold`, or until release() or the object's end, whichever comes first;
// then the call goes through as usual. Other calls and
// other folders are not touched.
class HeldFileCalls {
  public:
    HeldFileCalls(const std::filesystem::path& root, FileCall call, std::chrono::milliseconds hold);
    ~HeldFileCalls();
    HeldFileCalls(const HeldFileCalls&) = delete;
    HeldFileCalls& operator=(const HeldFileCalls&) = delete;

    // Lets every held call and every later one through.
    void release();
    // How many calls started waiting so far.
    int held() const;
    // Waits until at least `count` calls started waiting; false when `limit` passed first.
    bool wait_until_held(int count, std::chrono::milliseconds limit) const;
};

}  // namespace yelt::test
