/*
 * Checks requested export names and derives the alternative for a name that is taken, both by
 * working on the bytes.
 */
#include "exports/export_name.hpp"

#include "common/utf8.hpp"

namespace yelt::exports {

bool is_valid_export_name(std::string_view name) {
    if (name.empty() || name.size() > max_export_name_bytes || name.front() == '.' ||
        !is_valid_utf8(name)) {
        return false;
    }
    // The UTF-8 check above guarantees that C2 is followed by a byte from 80 to BF, so testing the
    // upper bound is enough: C2 85 is refused, C2 A0 passes.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool c0_control = byte < 0x20 || byte == 0x7F;
        // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
        const bool c1_control =
            byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c0_control || c1_control || byte == '/' || byte == '\\' || byte == ':') {
            return false;
        }
    }
    return true;
}

// With the suffix "17", "report.tar.gz" becomes "report.tar-17.gz" and "notes" becomes
// "notes-17.".
std::string collision_name(std::string_view name, std::string_view suffix) {
    const auto dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    std::string result(stem);
    result.append("-").append(suffix).append(".").append(extension);
    return result;
}

}  // namespace yelt::exports
