#include "original_save/store/recovery_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/failure.hpp"
#include "common/try.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/records/save_messages.hpp"
#include "platform/durable_folders.hpp"
#include "platform/relative_open.hpp"

namespace yelt::original_save {
namespace {

// Makes the directory `name` in `parent`, private from the start; an existing one is left as
// it is for the checks that follow.
std::expected<void, std::string> create_private_directory(int parent, const std::string& name,
                                                          const PrivateSecurity& security) {
    if (::mkdirat(parent, name.c_str(), private_directory_mode) != 0) {
        if (errno == EEXIST) {
            return {};
        }
        return fail(recovery_directory_not_private_created);
    }
    auto created = platform::open_relative(parent, name, O_RDONLY | O_DIRECTORY);
    if (!created || !apply_private_protection(security, created->get())) {
        return fail(recovery_directory_not_private_created);
    }
    YELT_TRY(read_file_identity(created->get(), true));
    return verify_private_acl(security, created->get());
}

}  // namespace

std::filesystem::path recovery_directory_in(const std::filesystem::path& cache,
                                            std::string_view name) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(cache, error);
    // What cannot be resolved is walked as it is, and the walk says why it cannot be used.
    return (error ? cache : resolved) / name;
}

std::expected<RecoveryDirectory, std::string> prepare_recovery_directory(
    const std::filesystem::path& directory, const PrivateSecurity& security) {
    const std::filesystem::path parent = directory.parent_path();
    const std::string name = directory.filename().native();
    if (parent.empty() || parent == directory) {
        return fail(messages::recovery_directory_unavailable);
    }
    // Records are flushed into this directory, so the directory itself, its parent and their
    // names must be on the disk as well, also when an earlier run made them and ended before it
    // flushed them.
    if (!platform::make_directories_durably(parent)) {
        return fail(messages::recovery_directory_unavailable);
    }
    auto parent_chain = YELT_TRY(open_program_folder(parent));
    if (name.empty() || name == "." || name == "..") {
        return fail(messages::recovery_directory_unavailable);
    }
    YELT_TRY(create_private_directory(parent_chain.directory(), name, security));
    auto chain = YELT_TRY(open_program_folder(directory));
    auto listing = platform::open_relative(parent_chain.directory(), name, O_RDONLY | O_DIRECTORY);
    if (!listing) {
        return fail(messages::recovery_directory_unavailable);
    }
    // The directory opened for listing must be the one the walk holds.
    auto walked = read_file_identity(chain.directory(), true);
    auto reopened = read_file_identity(listing->get(), true);
    if (!walked || !reopened || *walked != *reopened) {
        return fail(messages::recovery_directory_unavailable);
    }
    YELT_TRY(verify_private_acl(security, listing->get()));
    if (!platform::make_folder_durable(directory)) {
        return fail(messages::recovery_directory_unavailable);
    }
    return RecoveryDirectory{std::move(chain), std::move(*listing)};
}

}  // namespace yelt::original_save
