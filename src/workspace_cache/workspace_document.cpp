/*
 * Decides whether a document may be stored, by size and by what its root holds. A fast scan
 * answers first; where it gives no answer, the slower JSON reader walks the text as a stream of
 * events and either yields the same three flags or an error text. The reader tracks its depth and
 * the latest root key, so that values deeper down cannot affect the flags.
 */
#include "workspace_cache/workspace_document.hpp"

#include <cstdint>

#include "common/json.hpp"
#include "common/try.hpp"
#include "workspace_cache/cache_messages.hpp"
#include "workspace_cache/root_key_scan.hpp"

namespace yelt::workspace_cache {
namespace {

// Walks the document with the JSON reader, without building it, and keeps only what the
// root's two keys hold.
class RootKeyReader final : public nlohmann::json_sax<Json> {
  public:
    const RootKeys& keys() const { return keys_; }
    const std::string& error() const { return error_; }

    bool null() override { return scalar(false, false); }
    bool boolean(bool) override { return scalar(false, false); }
    // Integers arrive through this or the unsigned callback, so both compare with 1; 1.0 arrives
    // as a float and does not count as one.
    bool number_integer(number_integer_t value) override { return scalar(value == 1, false); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value == 1, false); }
    bool number_float(number_float_t, const string_t&) override { return scalar(false, false); }
    bool string(string_t&) override { return scalar(false, true); }
    bool binary(binary_t&) override { return scalar(false, false); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // Depth 1 is directly inside the root. In {"x":{"tenantId":2}} the inner key arrives at
        // depth 2 and is ignored, leaving the current key as other.
        if (depth_ == 1) {
            current_key_ = name == "schemaVersion" ? Key::schema_version
                           : name == "tenantId"    ? Key::tenant_id
                                                   : Key::other;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // Returning false makes sax_parse fail, and read_root_keys then answers with the text kept
        // here.
        error_ = error.what();
        return false;
    }

  private:
    enum class Key { other, schema_version, tenant_id };

    // A value that is not a container; at the root's level it settles the key it belongs to.
    bool scalar(bool is_one, bool is_string) {
        if (depth_ == 1) {
            settle(is_one, is_string);
        }
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) {
            keys_.root_is_object = object;
        } else if (depth_ == 1) {
            // A container is neither 1 nor a string, so it clears the flag of its key. This runs
            // before the depth grows, while the key still belongs to the root.
            settle(false, false);
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    // Assigns rather than accumulates, so the last of repeated keys wins: "tenantId":"a" followed
    // by "tenantId":2 ends as false.
    void settle(bool is_one, bool is_string) {
        if (current_key_ == Key::schema_version) {
            keys_.schema_version_is_one = is_one;
        } else if (current_key_ == Key::tenant_id) {
            keys_.tenant_id_is_string = is_string;
        }
    }

    std::size_t depth_ = 0;
    Key current_key_ = Key::other;
    RootKeys keys_;
    std::string error_;
};

}  // namespace

std::expected<RootKeys, std::string> read_root_keys(std::string_view data) {
    // The JSON reader takes a NUL between tokens as the end of its input, so without this check
    // the text after one would go unparsed.
    if (const auto nul = data.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(nul_byte_error(nul));
    }
    // Runs before the parse, so text nested too deeply never reaches the reader.
    if (const auto deep = nesting_beyond_bound(data)) {
        return std::unexpected(nesting_error(*deep));
    }
    RootKeyReader reader;
    if (!Json::sax_parse(data, &reader)) {
        return std::unexpected(reader.error());
    }
    return reader.keys();
}

std::expected<void, std::string> check_workspace_document(std::string_view data) {
    if (data.size() > max_workspace_bytes) {
        return std::unexpected(std::string(too_large_message));
    }
    auto keys = scan_root_keys(data);
    if (!keys) {
        // Not plainly well-formed: the JSON reader decides, and gives its own error text.
        auto read = YELT_TRY(read_root_keys(data));
        keys = read;
    }
    // The flags meet the same test whichever of the two ways produced them.
    if (!keys->root_is_object || !keys->schema_version_is_one || !keys->tenant_id_is_string) {
        return std::unexpected(std::string(unsupported_workspace_message));
    }
    return {};
}

}  // namespace yelt::workspace_cache
