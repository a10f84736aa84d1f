#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/unique_fd.hpp"

namespace yelt::exports {

// An export's bytes on their way to their final name in the export folder. Whenever the program
// ends, the final name holds the whole export or nothing, an existing name is never replaced (a
// link included, dangling or not), and nothing that another export writes at the same moment is
// ever taken for this one's. By what the file system offers:
// - an unnamed temporary file (O_TMPFILE), written and flushed, then linked under the final name;
// - else a temporary file under a random name that this object holds locked, written and flushed,
//   then renamed with RENAME_NOREPLACE, or where renames cannot refuse to replace, linked under
//   the final name before the temporary name goes;
// - else (neither the rename flag nor hard links, as on FAT) the final name is created new and
//   written: only here can a crash leave part of an export under its name.
// The folder is flushed once the export has its name.
class PendingExport {
  public:
    // `folder` is the export folder, open for reading; it and `bytes` outlive this object.
    PendingExport(int folder, std::span<const std::uint8_t> bytes);
    // Removes the temporary name when the export never got its final one.
    ~PendingExport();
    PendingExport(const PendingExport&) = delete;
    PendingExport& operator=(const PendingExport&) = delete;

    // Writes and flushes the bytes into a temporary file; the system's error number on failure,
    // with nothing left behind.
    std::expected<void, int> write();

    // Gives the written export `name` in the folder and flushes the folder. EEXIST when the name
    // is taken (then another name may be tried); after any failure nothing is left under `name`.
    std::expected<void, int> place(const std::string& name);

  private:
    enum class Method { Unnamed, Named, CreatedInPlace };

    std::expected<void, int> write_named();
    std::expected<void, int> write_and_flush();
    // Whether the file got `name`; false when the file system cannot give it one this way.
    std::expected<bool, int> link_unnamed(const std::string& name);
    std::expected<bool, int> rename_named(const std::string& name);
    std::expected<void, int> create_in_place(const std::string& name);
    std::expected<void, int> flush_folder(const std::string& name);
    void drop_temporary();

    int folder_;
    std::span<const std::uint8_t> bytes_;
    Method method_ = Method::Unnamed;
    platform::UniqueFd file_;
    // The temporary file's name while it has one (Method::Named).
    std::string temporary_;
};

}  // namespace yelt::exports
