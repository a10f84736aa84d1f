/*
 * Turns a namespace and an entry name into a checked vault address and converts values between
 * UTF-8 and the vault's UTF-16LE blobs. A VaultEntry comes only from open, which checks the names
 * and then the connection; read, write and remove then go straight to the vault under the stored
 * target name.
 */
#include "platform/credential_entry.hpp"

#include "common/try.hpp"
#include "common/utf16le.hpp"
#include "platform/blocking_check.hpp"

namespace yelt::platform {
namespace {

// Limits of the credential store the entries were designed for (generic target names and user
// names), kept so that every entry written here could live there too.
constexpr std::size_t max_target_name_length = 32767;
constexpr std::size_t max_user_name_length = 513;

bool usable_name(std::string_view name, std::size_t max_units) {
    if (name.empty()) {
        return false;
    }
    const auto units = utf8_to_utf16le(name);
    // Two bytes make one code unit, so the limit counts UTF-16 units, not characters: one outside
    // the basic plane counts twice.
    if (!units || units->size() / 2 > max_units) {
        return false;
    }
    // Going byte by byte is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
    // higher.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view describe(VaultError error) {
    switch (error) {
        case VaultError::not_found:
            return "no such vault entry";
        case VaultError::invalid_name:
            return "invalid vault entry name";
        case VaultError::too_large:
            return "vault value too large";
        case VaultError::undecodable:
            return "vault value is not valid text";
        case VaultError::unavailable:
            return "credential vault unavailable";
    }
    return "credential vault error";
}

std::expected<VaultEntry, VaultError> VaultEntry::open(CredentialVault& vault,
                                                       std::string_view credential_namespace,
                                                       std::string_view entry_name) {
    assert_blocking_allowed("VaultEntry::open");
    VaultItemName name;
    name.user_name = std::string(entry_name);
    // Entry "a" in namespace "b" becomes "a.b". The joined name is checked as well, because two
    // parts within their limits can together exceed the target's.
    name.target_name = name.user_name + "." + std::string(credential_namespace);
    if (!usable_name(credential_namespace, max_target_name_length) ||
        !usable_name(name.user_name, max_user_name_length) ||
        !usable_name(name.target_name, max_target_name_length)) {
        return std::unexpected(VaultError::invalid_name);
    }
    // Names are checked before the store is contacted, so a bad name gives invalid_name even when
    // the store is down.
    if (auto connected = vault.connect(); !connected) {
        return std::unexpected(VaultError::unavailable);
    }
    return VaultEntry(vault, std::move(name));
}

std::expected<std::string, VaultError> VaultEntry::read() const {
    assert_blocking_allowed("VaultEntry::read");
    auto blob = YELT_TRY(vault_->read_blob(name_.target_name));
    auto text = utf16le_to_utf8(blob);
    if (!text) {
        return std::unexpected(VaultError::undecodable);
    }
    return std::move(*text);
}

std::expected<void, VaultError> VaultEntry::write(std::string_view text) const {
    assert_blocking_allowed("VaultEntry::write");
    const auto blob = utf8_to_utf16le(text);
    if (!blob) {
        return std::unexpected(VaultError::undecodable);
    }
    // The limit is in bytes and inclusive: 1,280 units make 2,560 bytes and pass, 1,281 make 2,562
    // and are refused.
    if (blob->size() > max_vault_blob_bytes) {
        return std::unexpected(VaultError::too_large);
    }
    return vault_->write_blob(name_, *blob);
}

std::expected<void, VaultError> VaultEntry::remove() const {
    assert_blocking_allowed("VaultEntry::remove");
    return vault_->delete_blob(name_.target_name);
}

}  // namespace yelt::platform
