#pragma once

#include "platform/credential_vault.hpp"

namespace yelt::platform {

// The credential vault over the freedesktop Secret Service (libsecret), in the default
// collection. One item per entry under a schema of ours, with the attributes "target" (the
// target name, by which entries are looked up) and "user" (the user name); the secret is the
// entry's blob and the label names the entry, never its value. When no Secret Service can be
// reached, connect() fails; nothing is ever kept anywhere else.
class SecretServiceVault final : public CredentialVault {
  public:
    // The schema name that marks our items.
    static constexpr const char* schema_name = "io.yelt.desktop.Credential";

    std::expected<void, VaultError> connect() override;
    std::expected<std::vector<std::uint8_t>, VaultError> read_blob(
        std::string_view target_name) override;
    std::expected<void, VaultError> write_blob(const VaultItemName& name,
                                               std::span<const std::uint8_t> blob) override;
    std::expected<void, VaultError> delete_blob(std::string_view target_name) override;
};

}  // namespace yelt::platform
