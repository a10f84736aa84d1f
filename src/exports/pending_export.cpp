#include "exports/pending_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "exports/export_temporaries.hpp"
#include "platform/folder_flush.hpp"
#include "platform/relative_open.hpp"
#include "platform/write_all.hpp"
#include "platform/writer_lock.hpp"

namespace yelt::exports {
namespace {

// How often a temporary name is drawn again: when the drawn one exists already, or when a
// clean-up claimed the new file in the moment before its lock.
constexpr int temporary_attempts = 4;

std::expected<void, int> flush(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
    return {};
}

// The refusals of O_TMPFILE from a file system (or a kernel) without unnamed temporary files.
bool lacks_unnamed_files(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// The refusals of RENAME_NOREPLACE from a file system whose renames cannot refuse to replace.
bool lacks_rename_flag(int error) {
    return error == EINVAL || error == ENOSYS;
}

// The refusals of a link from a file system without hard links.
bool lacks_hard_links(int error) {
    return error == EPERM || error == EOPNOTSUPP;
}

}  // namespace

PendingExport::PendingExport(int folder, std::span<const std::uint8_t> bytes)
    : folder_(folder), bytes_(bytes) {}

PendingExport::~PendingExport() {
    drop_temporary();
}

void PendingExport::drop_temporary() {
    if (!temporary_.empty() && file_) {
        (void)platform::remove_if_same(folder_, temporary_, file_.get());
    }
    temporary_.clear();
}

std::expected<void, int> PendingExport::write_and_flush() {
    if (auto written = platform::write_all(file_.get(), bytes_); !written) {
        return std::unexpected(written.error().value());
    }
    return flush(file_.get());
}

std::expected<void, int> PendingExport::write() {
    const int unnamed = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed < 0) {
        if (!lacks_unnamed_files(errno)) {
            return std::unexpected(errno);
        }
        return write_named();
    }
    method_ = Method::Unnamed;
    file_.reset(unnamed);
    if (auto written = write_and_flush(); !written) {
        file_.reset();
        return written;
    }
    return {};
}

std::expected<void, int> PendingExport::write_named() {
    method_ = Method::Named;
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        auto name = new_temporary_name();
        if (!name) {
            return std::unexpected(name.error().value());
        }
        auto created = platform::open_relative(folder_, *name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!created) {
            if (created.error().value() == EEXIST) {
                continue;
            }
            return std::unexpected(created.error().value());
        }
        // Where the file system keeps no locks the file goes unlocked; the clean-up then leaves
        // it too, as it cannot tell.
        if (auto locked = platform::hold_writer_lock(created->get());
            !locked && platform::held_by_someone_else(locked.error())) {
            // A clean-up took the new file for a leftover before it was locked: it is the
            // clean-up's to remove now.
            continue;
        }
        file_ = std::move(*created);
        temporary_ = std::move(*name);
        if (auto written = write_and_flush(); !written) {
            drop_temporary();
            file_.reset();
            return written;
        }
        return {};
    }
    return std::unexpected(EEXIST);
}

std::expected<bool, int> PendingExport::link_unnamed(const std::string& name) {
    auto linked = platform::link_open_file(file_.get(), folder_, name);
    if (linked) {
        return true;
    }
    int error = linked.error().value();
    if (error == ENOENT) {
        // No /proc to reach the file by: linked through the descriptor itself, which needs a
        // privilege an ordinary member lacks (ENOENT again then).
        if (::linkat(file_.get(), "", folder_, name.c_str(), AT_EMPTY_PATH) == 0) {
            return true;
        }
        error = errno;
    }
    if (error == ENOENT || lacks_hard_links(error)) {
        return false;
    }
    return std::unexpected(error);
}

std::expected<bool, int> PendingExport::rename_named(const std::string& name) {
    if (::renameat2(folder_, temporary_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
        temporary_.clear();
        return true;
    }
    if (!lacks_rename_flag(errno)) {
        return std::unexpected(errno);
    }
    if (::linkat(folder_, temporary_.c_str(), folder_, name.c_str(), 0) == 0) {
        drop_temporary();
        return true;
    }
    if (!lacks_hard_links(errno)) {
        return std::unexpected(errno);
    }
    return false;
}

std::expected<void, int> PendingExport::create_in_place(const std::string& name) {
    auto created = platform::open_relative(folder_, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!created) {
        return std::unexpected(created.error().value());
    }
    file_ = std::move(*created);
    if (auto written = write_and_flush(); !written) {
        // A partial file under the export's name would pass for the whole export.
        (void)platform::remove_if_same(folder_, name, file_.get());
        file_.reset();
        return written;
    }
    return {};
}

std::expected<void, int> PendingExport::flush_folder(const std::string& name) {
    if (auto flushed = platform::flush_held_folder(folder_); !flushed) {
        // The export answers a failure, so its name goes again.
        (void)platform::remove_if_same(folder_, name, file_.get());
        return std::unexpected(flushed.error());
    }
    return {};
}

std::expected<void, int> PendingExport::place(const std::string& name) {
    if (method_ == Method::Unnamed) {
        auto linked = link_unnamed(name);
        if (!linked) {
            return std::unexpected(linked.error());
        }
        if (*linked) {
            return flush_folder(name);
        }
        // Unnamed files that cannot be linked (no hard links, or no way to reach the file): the
        // bytes go the named way.
        file_.reset();
        if (auto written = write_named(); !written) {
            return written;
        }
    }
    if (method_ == Method::Named) {
        auto renamed = rename_named(name);
        if (!renamed) {
            return std::unexpected(renamed.error());
        }
        if (*renamed) {
            return flush_folder(name);
        }
        // Neither the rename flag nor hard links: the export is created under its name.
        drop_temporary();
        file_.reset();
        method_ = Method::CreatedInPlace;
    }
    if (auto created = create_in_place(name); !created) {
        return created;
    }
    return flush_folder(name);
}

}  // namespace yelt::exports
