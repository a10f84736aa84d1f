// Sealed workspace files as they are read back from disk, and the document checks of a save.
// The input is both a file's bytes and a document:
//   - open_sealed_workspace (whole and split at the header) never faults, and both forms agree;
//   - a document sealed under a scope opens again to the same text, under that scope only;
//   - check_workspace_document gives what the JSON reader's view of the root keys gives: the
//     fast scan, where it answers, must agree with the reader;
//   - the save's check that seals on a second thread meanwhile decides as the plain check, and
//     what it sealed opens to the document;
//   - the fast UTF-8 check agrees with the plain one, and stored keys decode strictly.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "workspace_cache/cache_key.hpp"
#include "workspace_cache/checked_seal.hpp"
#include "workspace_cache/document_text.hpp"
#include "workspace_cache/root_key_scan.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/workspace_document.hpp"

namespace {

using namespace yelt::workspace_cache;

constexpr CacheKey key = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::string_view scope = "tenant-1";

void check_document(std::string_view data) {
    const auto checked = check_workspace_document(data);
    const auto read = read_root_keys(data);
    const bool reader_accepts =
        read && read->root_is_object && read->schema_version_is_one && read->tenant_id_is_string;
    if (checked.has_value() != reader_accepts) {
        yelt::fuzz::fail("the document check and the JSON reader disagree", data);
    }
    const auto while_sealing = check_document_while_sealing(data, scope, key);
    if (while_sealing.has_value() != checked.has_value() ||
        (!checked && while_sealing.error() != checked.error())) {
        yelt::fuzz::fail("the check while sealing decides otherwise", data);
    }
    if (while_sealing && *while_sealing &&
        open_sealed_workspace(key, scope, **while_sealing) != std::string(data)) {
        yelt::fuzz::fail("what was sealed during the check does not open to the document", data);
    }
    if (const auto scanned = scan_root_keys(data); scanned && (!read || *scanned != *read)) {
        yelt::fuzz::fail("the fast root-key scan answers otherwise than the JSON reader", data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto whole = open_sealed_workspace(key, scope, std::string(bytes));
    if (size >= sealed_header_size) {
        SealedHeader header{};
        std::memcpy(header.data(), data, sealed_header_size);
        const auto split = open_sealed_workspace(key, scope, header,
                                                 std::string(bytes.substr(sealed_header_size)));
        if (split != whole) {
            yelt::fuzz::fail("a sealed file opens otherwise in two pieces", bytes);
        }
    }

    if (is_utf8_document(bytes) != yelt::is_valid_utf8(bytes)) {
        yelt::fuzz::fail("the fast UTF-8 check disagrees", bytes);
    }
    if (yelt::is_valid_utf8(bytes)) {
        const auto sealed = workspace_cipher(key, scope, bytes);
        if (!sealed || open_sealed_workspace(key, scope, *sealed) != std::string(bytes) ||
            open_sealed_workspace(key, "tenant-2", *sealed)) {
            yelt::fuzz::fail("a sealed document does not open to itself under its scope only",
                             bytes);
        }
    }

    check_document(bytes);

    if (const auto decoded = decode_cache_key(bytes)) {
        if (decode_cache_key(encode_cache_key(*decoded)) != decoded) {
            yelt::fuzz::fail("a stored key does not survive writing", bytes);
        }
    }
    return 0;
}
