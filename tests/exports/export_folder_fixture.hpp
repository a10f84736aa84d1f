#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exports/export_file.hpp"
#include "support/private_home.hpp"
#include "window/path_resolver.hpp"

namespace yelt::exports::test_fixture {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Exports of the program in a private home, into its export folder (which the test makes).
class ExportFolderTest : public ::testing::Test {
  protected:
    // The name of the file an export made, or "error: " and its failure.
    std::string text(const std::string& name, const std::string& content,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
        auto path = write_text_export(paths, name, content, now);
        return path ? std::filesystem::path(*path).filename().string() : "error: " + path.error();
    }
    std::string binary(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        auto path = write_binary_export(paths, name, bytes);
        return path ? std::filesystem::path(*path).filename().string() : "error: " + path.error();
    }

    test_support::PrivateHome home;
    const window::PathResolver paths{"io.yelt.desktop"};
    const std::filesystem::path folder = home.home() / "Downloads" / "Yelt exports";
};

}  // namespace yelt::exports::test_fixture
