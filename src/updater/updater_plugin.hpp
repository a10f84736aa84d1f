#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "updater/updater_download.hpp"
#include "window/plugin.hpp"

namespace yelt::updater {

// The event that reports a download's progress to every page, with a payload
//   {"event": "started", "contentLength": n}
//   {"event": "progress", "chunkLength": n, "downloaded": n, "contentLength": n}
//   {"event": "finished", "downloaded": n, "contentLength": n}
inline constexpr std::string_view update_progress_event = "updater:download-progress";

struct UpdaterOptions {
    // Trusted roots for the feed and the packages, in PEM; empty: the system's roots.
    std::string ca_file;
    // The executable an update replaces; none: the running program's.
    std::optional<std::filesystem::path> executable;
    DownloadLimits limits;
    std::chrono::milliseconds feed_timeout{30'000};
    std::chrono::milliseconds part_timeout{120'000};
};

inline constexpr std::string_view check_command = "check";
inline constexpr std::string_view download_command = "download";
inline constexpr std::string_view install_command = "install";
inline constexpr std::string_view download_and_install_command = "download_and_install";

// The updater's commands, all four in its default set and granted to window `main`; the program's
// permission manifests carry the manifest made from them.
window::PluginCommands updater_plugin_commands();

// "plugin:updater|check", "download", "install" and "download_and_install". Its settings come
// from the configured plugin entry `updater`, read when the plugin joins the application (a
// setting that is wrong fails that). The commands run on the runtime: the HTTPS and file work
// on its blocking pool.
//   check                 the newest release of the feed when it is newer than the running
//                         version and its signature statement verifies: {"currentVersion",
//                         "version", "date", "notes"}; null when there is none
//   download              downloads the checked release's package, reporting progress, and
//                         verifies it: {"version", "length", "sha256"}
//   install               verifies the downloaded package again and puts it in place of the
//                         executable: null
//   download_and_install  both in one call: null
std::shared_ptr<window::Plugin> updater_plugin(UpdaterOptions options = {});

}  // namespace yelt::updater
