/*
 * Decides whether a name would be an ordinary one on Windows, looking at it in two forms. The
 * UTF-16 form serves the length limit and the forbidden characters, while the ending and the
 * device names are tested on the UTF-8 text. The conversion comes first and turns away an empty
 * name, so the later steps may read the last byte.
 */
#include "original_save/records/windows_file_name.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/utf16le.hpp"

namespace yelt::original_save {
namespace {

constexpr std::size_t max_name_units = 255;

// Device names, as UTF-8 (the superscript digits are two bytes each).
constexpr std::array<std::string_view, 6> plain_device_names = {"CON", "PRN",    "AUX",
                                                                "NUL", "CONIN$", "CONOUT$"};
constexpr std::array<std::string_view, 12> device_number_suffixes = {
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00B9", "\u00B2", "\u00B3"};

bool is_control(std::uint16_t unit) {
    return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F);
}

bool is_reserved_character(std::uint16_t unit) {
    // The range test must precede the narrowing cast: U+013A would otherwise be cut to 0x3A and
    // pass for a colon.
    return unit < 0x80 &&
           windows_reserved_characters.find(static_cast<char>(unit)) != std::string_view::npos;
}

bool is_device_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    if (std::find(plain_device_names.begin(), plain_device_names.end(), stem) !=
        plain_device_names.end()) {
        return true;
    }
    std::string_view view(stem);
    if (!view.starts_with("COM") && !view.starts_with("LPT")) {
        return false;
    }
    // What follows the three letters must equal a whole list entry: "com1.txt" gives "1" and is a
    // device name, while "COM10" gives "10" and is not.
    auto suffix = view.substr(3);
    return std::find(device_number_suffixes.begin(), device_number_suffixes.end(), suffix) !=
           device_number_suffixes.end();
}

}  // namespace

bool validate_windows_filename(std::string_view name) {
    auto blob = utf8_to_utf16le(name);
    if (!blob || blob->empty()) {
        return false;
    }
    std::size_t units = blob->size() / 2;
    if (units > max_name_units) {
        return false;
    }
    // Surrogate units (0xD800 and up) never match the checks below, so looking at units one by
    // one is the same as looking at characters.
    for (std::size_t i = 0; i < units; ++i) {
        auto unit = static_cast<std::uint16_t>((*blob)[2 * i] | ((*blob)[2 * i + 1] << 8));
        if (is_control(unit) || is_reserved_character(unit)) {
            return false;
        }
    }
    // Comparing one byte is enough, since the bytes of a multi-byte UTF-8 character are all 0x80
    // or above.
    if (name.back() == ' ' || name.back() == '.') {
        return false;
    }
    return !is_device_name(name);
}

}  // namespace yelt::original_save
