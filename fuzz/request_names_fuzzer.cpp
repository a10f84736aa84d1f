// Names that pages ask for: asset request paths of the application's origin, the picker
// scheme's request URIs, and the names and destinations of saves. The first byte of the input
// chooses the reader, the rest is its input:
//   0  a request URI: its path, the asset name it asks for, and the picker's answer
//   1  a save request: name, digest and length split at NUL bytes, checked as begin-save checks
//      them, and the name by the Windows name rules
//   2  a destination path, walked as a save's destination is
// Nothing may fault; an accepted name must hold to the rules that were checked.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/picker_scheme.hpp"
#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "original_save/records/save_request.hpp"
#include "original_save/records/windows_file_name.hpp"
#include "original_save/store/save_destination.hpp"
#include "window/assets/asset_request_name.hpp"

namespace {

using namespace yelt::original_save;

void check_uri(std::string_view uri) {
    const auto path = yelt::window::uri_path(uri);
    if (!path.empty() &&
        (path.data() < uri.data() || path.data() + path.size() > uri.data() + uri.size())) {
        yelt::fuzz::fail("a path outside its URI", uri);
    }
    const auto name = yelt::window::asset_request_name(path);
    if (!yelt::is_valid_utf8(name)) {
        yelt::fuzz::fail("an asset name that is not UTF-8", uri, name);
    }
    // Only the two documents' paths, byte for byte, are answered.
    const auto answer = yelt::app::picker_answer(uri);
    const bool known = path == yelt::app::picker_page_path || path == yelt::app::picker_script_path;
    if ((answer.status == 200) != known || (!known && !answer.body.empty())) {
        yelt::fuzz::fail("the picker answered a path that is not one of its documents", uri);
    }
}

// Whether the stem (the text before the first dot) is one of Windows' device names, in any
// case of ASCII letters.
bool is_device_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

void check_save_request(std::string_view input) {
    const auto [name, rest] = yelt::fuzz::split_at_nul(input);
    const auto [digest, length_text] = yelt::fuzz::split_at_nul(rest);
    std::uint64_t length = 0;
    for (unsigned char c : length_text.substr(0, 8)) {
        length = (length << 8) | c;
    }
    for (auto limit : {original_save_limit, import_original_save_limit, export_save_limit}) {
        if (validate_save_request(name, digest, length, limit) &&
            (name.empty() || name.size() > 1020 || !yelt::is_valid_utf8(name) ||
             name.find_first_of("/\\") != std::string_view::npos || length == 0 || length > limit ||
             digest.size() != 64)) {
            yelt::fuzz::fail("a save request outside the rules was taken", input);
        }
    }
    if (validate_windows_filename(name) && is_device_name(name)) {
        yelt::fuzz::fail("a device name was taken", name);
    }
    if (validate_windows_filename(name) &&
        (!yelt::is_valid_utf8(name) || name.empty() || name.ends_with('.') || name.ends_with(' ') ||
         name.find_first_of("<>:\"/\\|?*") != std::string_view::npos)) {
        yelt::fuzz::fail("a name Windows refuses was taken", name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto choice = yelt::fuzz::choose_reader(data, size, 3);
    if (!choice) {
        return 0;
    }
    const std::string_view input = choice->input;
    switch (choice->reader) {
        case 0:
            check_uri(input);
            break;
        case 1:
            check_save_request(input);
            break;
        default:
            if (input.find('\0') == std::string_view::npos) {
                (void)validate_save_destination(std::filesystem::path(std::string(input)));
            }
            break;
    }
    return 0;
}
