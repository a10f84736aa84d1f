/*
 * Finds the module of the web process extension on disk and tells WebKit which directory to load
 * it from. The search starts at the running executable's folder and takes the first candidate that
 * holds the module file. The result is handed to WebKit in a signal handler, so loading must be
 * set up before the context starts its first web process.
 */
#include "window/webkitgtk/web_process_extension.hpp"

#include <system_error>

#include "common/text_format.hpp"
#include "common/try.hpp"
#include "window/webkitgtk/webkitgtk_messages.hpp"

namespace yelt::window::gtk {
namespace {

constexpr const char* module_file = YELT_WEB_EXTENSION_FILE;
constexpr const char* beside_executable = YELT_WEB_EXTENSION_BESIDE;
constexpr const char* installed_relative = YELT_WEB_EXTENSION_INSTALLED;

// Emitted before each web process starts, the moment WebKit reads the directory.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer directory) {
    webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(directory));
}

}  // namespace

std::string_view web_extension_module() {
    return module_file;
}

std::vector<std::filesystem::path> web_extension_directories(
    const std::filesystem::path& executable_dir) {
    return {executable_dir / beside_executable,
            (executable_dir / installed_relative).lexically_normal()};
}

std::expected<std::filesystem::path, std::string> find_web_extension_directory(
    const std::filesystem::path& executable_dir) {
    const auto directories = web_extension_directories(executable_dir);
    for (const auto& directory : directories) {
        // With an error code, a missing or unreadable directory counts as not holding the module
        // instead of throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(directory / module_file, error)) {
            return directory;
        }
    }
    // The message names both candidates by index, so it has to change along with the list.
    return std::unexpected(format_text(web_extension_missing, module_file, directories[0].string(),
                                       directories[1].string()));
}

std::expected<void, std::string> load_web_process_extension(WebKitWebContext* context) {
    std::error_code error;
    // The link names the running binary itself, whatever the working directory or the command line
    // says.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(format_text(web_extension_unplaced, module_file, error.message()));
    }
    const auto directory = YELT_TRY(find_web_extension_directory(executable.parent_path()));
    // The handler outlives this call, so it gets its own copy of the path, freed when the
    // connection goes.
    g_signal_connect_data(
        context, "initialize-web-extensions", G_CALLBACK(&on_initialize_web_extensions),
        g_strdup(directory.c_str()), [](gpointer data, GClosure*) { g_free(data); },
        GConnectFlags{});
    return {};
}

}  // namespace yelt::window::gtk
