#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace yelt::workspace_cache {

// The three names a replaced file goes by: the current file, the backup of the previous one and
// the pending file that takes the new content while it is written.
struct ReplacedFile {
    std::filesystem::path current;
    std::filesystem::path backup;
    std::filesystem::path pending;
};

// Whether the file's attributes can be read (following links); any failure counts as absent.
bool file_attributes_readable(const std::filesystem::path& path);

// The whole content of a file; on failure the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// A file that begins with a header of known size: its first bytes go into `header`, the rest
// is the answer (so the rest needs no moving down). None when the file ends inside the header;
// on failure the system's error text.
std::expected<std::optional<std::string>, std::string> read_file_after_header(
    const std::filesystem::path& path, std::span<std::uint8_t> header);

// Whether replacing a file gives the backup name the current file's content first.
enum class BackupStep {
    copy_current,  // when a current file exists
    keep_backup,   // the backup stays as it is (the current file is known to be of no use)
};

// Puts new content under the current name so that, whatever moment the process dies at, the
// current name holds either the old or the new complete file, and the backup name holds either
// the older backup or a complete copy of the old file:
//   1. the pending file is created (truncated), written whole and flushed to the disk;
//   2. when a current file exists, the backup name is made to point at its content (a hard
//      link, swapped in by rename; a flushed copy where the file system has no links);
//   3. the pending file is renamed onto the current name;
//   4. the directory is flushed, so the renames are on the disk before success is answered.
// Step 2 is left out with BackupStep::keep_backup. The pending file stays open until after the
// rename. A failing step ends it with the system's error text; a failure before the rename
// removes the pending file (and a backup's second name), so nothing partial stays, and the
// current file and the backup keep their old content.
std::expected<void, std::string> replace_file(const ReplacedFile& names,
                                              std::span<const std::uint8_t> content,
                                              BackupStep backup = BackupStep::copy_current);

// Makes the name `copy` hold the content of the file `current`, replacing what it held, the way
// the backup is made in step 2 above: the content gets its second name under `staged` first
// (replacing what an earlier crash left there), so `copy` never holds a partial copy. On failure
// the system's error text, `copy` keeps what it held and `staged` is gone. The caller flushes the
// directory.
std::expected<void, std::string> keep_copy(const std::filesystem::path& current,
                                           const std::filesystem::path& copy,
                                           const std::filesystem::path& staged);

// Deletes the file; true when it was deleted, false when there was none, the error number of any
// other failure.
std::expected<bool, int> remove_file_if_present(const std::filesystem::path& path);

}  // namespace yelt::workspace_cache
