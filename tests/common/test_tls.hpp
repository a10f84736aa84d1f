#pragma once

// A certificate authority made for one test, and a server certificate it signed for 127.0.0.1,
// localhost and any further host names asked for, written as PEM files into a directory.

#include <filesystem>
#include <string>
#include <vector>

namespace yelt::test_tls {

struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path server_cert_file;
    std::filesystem::path server_key_file;
};

// Empty paths when OpenSSL could not make them.
TestCertificates make_test_certificates(const std::filesystem::path& directory,
                                        const std::vector<std::string>& more_host_names = {});

}  // namespace yelt::test_tls
