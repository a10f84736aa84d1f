/*
 * Works out the user's data, cache and download folders from the environment and user-dirs.dirs.
 * xdg_dir takes an absolute variable or a default under home_dir; downloads_dir reads its
 * configuration file through the same path and hands the value to parse_user_dir. The paths are
 * only computed, and no folder is created.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace yelt::platform {
namespace {

// A relative or empty HOME is passed over for the password database, and the root folder is the
// last resort.
std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value != nullptr && *value == '/') {
        return value;
    }
    return home_dir() / fallback_under_home;
}

// Reads one line of user-dirs.dirs such as XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::filesystem::path parse_user_dir(std::string_view value) {
    // The size check matters for a lone quote, which is both front and back: size() - 2 would wrap
    // around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return {};
    }
    value = value.substr(1, value.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash is dropped and the character after it taken literally; one at the very end
        // stays.
        if (value[i] == '\\' && i + 1 < value.size()) {
            text.push_back(value[++i]);
        } else {
            text.push_back(value[i]);
        }
    }
    constexpr std::string_view home_prefix = "$HOME";
    if (text.starts_with(home_prefix)) {
        std::string rest = text.substr(home_prefix.size());
        // Joining a path with an absolute one discards the left side, so for "$HOME/Downloads" the
        // rest must become "Downloads" before it is appended.
        while (!rest.empty() && rest.front() == '/') {
            rest.erase(0, 1);
        }
        return rest.empty() ? home_dir() : home_dir() / rest;
    }
    if (!text.empty() && text.front() == '/') {
        return text;
    }
    return {};
}

}  // namespace

std::filesystem::path app_data_dir(std::string_view bundle_id) {
    return xdg_dir("XDG_DATA_HOME", ".local/share") / bundle_id;
}

std::filesystem::path app_cache_dir(std::string_view bundle_id) {
    return xdg_dir("XDG_CACHE_HOME", ".cache") / bundle_id;
}

std::filesystem::path downloads_dir() {
    std::ifstream file(xdg_dir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(file, line)) {
        std::string_view view = line;
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) {
            view.remove_prefix(1);
        }
        if (view.starts_with(key)) {
            // The first usable entry wins; an unusable one gives an empty path and the search goes
            // on.
            if (auto path = parse_user_dir(view.substr(key.size())); !path.empty()) {
                return path;
            }
        }
    }
    return home_dir() / "Downloads";
}

}  // namespace yelt::platform
