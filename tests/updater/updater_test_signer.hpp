#pragma once

// A minisign key pair made for one test with the minisign tool, and signatures made with it.
// The secret key lives only in the test's temporary directory.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace yelt::test_support {

class TestSigner {
  public:
    TestSigner();
    // False when the tool could not make the key pair.
    bool ready() const { return ready_; }
    // The updater's `pubkey` setting: base64 of the two-line public key file.
    std::string public_key_setting() const;
    // The key id as the public key file's comment prints it.
    std::string key_id() const;
    // The signature text of `content` with this trusted comment; legacy signs the content
    // itself, otherwise its BLAKE2b-512 digest. Empty when the tool failed.
    std::string sign(std::string_view content, std::string_view trusted_comment,
                     bool legacy = false) const;

  private:
    TempDir dir_;
    std::filesystem::path public_key_;
    std::filesystem::path secret_key_;
    bool ready_ = false;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace yelt::test_support
