#pragma once

// Faults planted under the platform layer: this object file defines getrandom, fstatfs, fchmod,
// link, linkat, renameat, renameat2, write, read and fsync for the test program that links it, so
// the program's own code (which calls them through libc) meets them as a misbehaving system would.
// Every call passes straight to the system until a test arms a fault with one of the scoped objects
// below, which disarm it again when they go away. Link it as the OBJECT library
// yelt_system_call_faults.

#include <linux/magic.h>

#include <filesystem>
#include <functional>
#include <string>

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

// The calls on an open file that FailingFileCalls makes fail.
enum class FileCall { read, write, flush };

// While it lives, calls of the kind `call` on files inside `root` (a directory, which counts
// itself, or one file) fail with `error` once `passing` of them have gone through, and go on
// failing: as a disk that fills up, a quota that runs out, a device that fails or a file system
// that turns read-only. Calls elsewhere are not touched. fired() tells whether a call was failed,
// failed_path() the path of the first one's file.
class FailingFileCalls {
  public:
    FailingFileCalls(const std::filesystem::path& root, FileCall call, int error, int passing = 0);
    ~FailingFileCalls();
    FailingFileCalls(const FailingFileCalls&) = delete;
    FailingFileCalls& operator=(const FailingFileCalls&) = delete;

    bool fired() const;
    std::string failed_path() const;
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

}  // namespace yelt::test
