#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace yelt::platform {

// Makes `folder` a directory that only its owner can open: created when missing (each missing
// parent too, with mode 0700 as the XDG base-directory rules ask), and set to mode 0700 when it
// exists with another one, as earlier versions left it.
std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder);

// Takes every permission of the group and of others away from each file and folder below
// `folder`. Symbolic links are neither followed nor changed. An entry that cannot be changed
// does not stop the walk; the first such failure is the result.
std::expected<void, std::error_code> keep_tree_private(const std::filesystem::path& folder);

}  // namespace yelt::platform
