/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes them
 * with the server's key as PEM files. The authority comes first, because its name, key identifier
 * and private key go into the server certificate. OpenSSL objects and files are held by
 * unique_ptr, so each early return frees them. A failure anywhere ends in an empty
 * TestCertificates, which callers must check for.
 */
#include "test_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace yelt::test_tls {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
    // unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using File = std::unique_ptr<std::FILE, FileClose>;

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context gives OpenSSL the issuer and subject certificates, from which key identifiers
    // are worked out.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) {
        return false;
    }
    bool added = X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext stores a copy, so the extension made here must be freed whether or not it was
    // added.
    X509_EXTENSION_free(extension);
    return added;
}

// Builds and signs one certificate. A null issuer makes it self-signed, in which case issuer_key
// must be the private half of key. alt_names is used only when authority is false. Returns null on
// failure.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial, bool authority, const std::string& alt_names = {}) {
    Cert cert(X509_new());
    if (!cert) {
        return nullptr;
    }
    // The stored value 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which tolerates small clock differences, until 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject name has to be set before it is
    // copied as the issuer name. The public key must also be in place by now, since the "hash" key
    // identifier is computed from it.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok =
        authority
            ? add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                  add_extension(cert.get(), signer, NID_key_usage,
                                "critical,keyCertSign,cRLSign") &&
                  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash")
            : add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
                  add_extension(cert.get(), signer, NID_subject_alt_name, alt_names.c_str()) &&
                  add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                  add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

bool write_cert(const std::filesystem::path& path, X509* cert) {
    File file(std::fopen(path.c_str(), "wb"));
    return file && PEM_write_X509(file.get(), cert) == 1;
}

// No cipher is passed, so the key is written unencrypted and can be loaded without a passphrase.
bool write_key(const std::filesystem::path& path, EVP_PKEY* key) {
    File file(std::fopen(path.c_str(), "wb"));
    return file &&
           PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

// The directory must already exist, since fopen does not create it. If a later write fails, files
// written before it stay on disk.
TestCertificates make_test_certificates(const std::filesystem::path& directory,
                                        const std::vector<std::string>& more_host_names) {
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        return {};
    }
    auto ca = make_cert(ca_key.get(), "Yelt test authority", nullptr, ca_key.get(), 1, true);
    if (!ca) {
        return {};
    }
    std::string alt_names = "IP:127.0.0.1,DNS:localhost";
    for (const auto& name : more_host_names) {
        alt_names += ",DNS:" + name;
    }
    auto server =
        make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false, alt_names);
    if (!server) {
        return {};
    }
    TestCertificates files{directory / "ca.pem", directory / "server.pem",
                           directory / "server-key.pem"};
    if (!write_cert(files.ca_file, ca.get()) || !write_cert(files.server_cert_file, server.get()) ||
        !write_key(files.server_key_file, server_key.get())) {
        return {};
    }
    return files;
}

}  // namespace yelt::test_tls
