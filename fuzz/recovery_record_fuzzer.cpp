// Recovery records, as the start-up scan finds them on disk. The input is a record file's
// bytes: decode_recovery_record must never fault and what it reads must survive writing and
// reading again; then the file is put in a private recovery directory (of a sandbox under the
// temporary directory) and the start-up scan reads it as it reads every record. A record that
// reads and points outside the sandbox is not given to the scan, which would settle it there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "original_save/records/recovery_record.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/store/save_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelt::original_save;

const fs::path& sandbox() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "yelt-recovery-fuzz-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return fs::path(pattern);
    }();
    return path;
}

void scan_record_file(std::string_view bytes) {
    const fs::path recovery = sandbox() / "original-save-recovery-v1";
    std::error_code ignored;
    fs::remove_all(recovery, ignored);
    if (::mkdir(recovery.c_str(), 0700) != 0) {
        std::abort();
    }
    const fs::path record = recovery / ".yelt-original-0123456789abcdef0123456789ABCDEF.part.json";
    const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    ::close(fd);
    SaveStore store;
    const auto scanned = recover_original_saves(store, recovery);
    if (!scanned && !store.pending_messages.empty() &&
        store.pending_messages.front() != scanned.error()) {
        yelt::fuzz::fail("a failed scan left other pending messages", bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = decode_recovery_record(text);
    if (record) {
        const auto written = encode_recovery_record(*record);
        if (!written) {
            yelt::fuzz::fail("a record that reads does not write", text);
        }
        const auto again = decode_recovery_record(*written);
        if (!again || !(*again == *record)) {
            yelt::fuzz::fail("a record does not survive writing and reading", text, *written);
        }
        if (!record->parent.starts_with(sandbox().native() + "/")) {
            return 0;
        }
    }
    if (size <= recovery_record_size_limit + 16) {
        scan_record_file(text);
    }
    return 0;
}
