#pragma once

// Self-signed TLS certificates for tests, made with the OpenSSL API: a P-256
// key and a certificate valid from an hour ago to an hour ahead, whose
// subject names 127.0.0.1 and whose subjectAltName is the given text (for
// example "IP:127.0.0.1" or "DNS:other.test"). Header only; the programs
// that include it link OpenSSL.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarnwick::test {

struct TestCertificate {
    std::filesystem::path certificate;  // PEM certificate
    std::filesystem::path key;          // PEM private key, mode 0600
};

template <typename Write>
void writeTestPem(const std::filesystem::path& path, Write write) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    const bool written = write(file) == 1;
    std::fclose(file);
    ::chmod(path.c_str(), 0600);
    if (!written) throw std::runtime_error("cannot write " + path.string());
}

// Writes <folder>/<name>.crt and <folder>/<name>.key.
inline TestCertificate makeTestCertificate(const std::filesystem::path& folder, const std::string& name,
                                           const std::string& subjectAltName = "IP:127.0.0.1") {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, subject);
    if (!subjectAltName.empty()) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, subjectAltName.c_str());
        if (extension != nullptr) {
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
    X509_sign(certificate, key, EVP_sha256());
    TestCertificate files{folder / (name + ".crt"), folder / (name + ".key")};
    writeTestPem(files.certificate, [&](FILE* f) { return PEM_write_X509(f, certificate); });
    writeTestPem(files.key,
                 [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(certificate);
    EVP_PKEY_free(key);
    return files;
}

}  // namespace tarnwick::test
