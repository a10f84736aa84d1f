#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

namespace yelt::window::gtk {

// The file name of the extension's module.
std::string_view web_extension_module();

// The directories where the program looks for its web process extension, in order: the folder
// beside the executable (where the build puts it, and where a copied bundle keeps it), then the
// one an installation puts it in, relative to the executable's folder.
std::vector<std::filesystem::path> web_extension_directories(
    const std::filesystem::path& executable_dir);

// The first of those directories that holds the extension's module, or why there is none
// (web_extension_missing).
std::expected<std::filesystem::path, std::string> find_web_extension_directory(
    const std::filesystem::path& executable_dir);

// Has WebKit load the extension into every web process of the context. A program without it
// does not start: the error says where the module was looked for.
std::expected<void, std::string> load_web_process_extension(WebKitWebContext* context);

}  // namespace yelt::window::gtk
