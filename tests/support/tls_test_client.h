#pragma once

// TLS pieces of the loopback tests: a self-signed certificate and key made
// with the OpenSSL API, and one TLS exchange with a loopback listener. Test
// programs that include it link OpenSSL (every library from server/http on
// does).

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/loopback_client.h"

namespace tarnwick::test {

// A self-signed certificate and key, made with the OpenSSL API.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

inline void writePem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(write(file), 1);
    std::fclose(file);
}

// Writes <folder>/<name>.crt and <folder>/<name>.key: a P-256 key and a
// certificate for it valid from an hour ago to an hour from now.
inline TestCertificate makeCertificate(const std::filesystem::path& folder, const std::string& name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, subject);
    X509_sign(certificate, key, EVP_sha256());
    TestCertificate files{folder / (name + ".crt"), folder / (name + ".key")};
    writePem(files.certificate, [&](FILE* f) { return PEM_write_X509(f, certificate); });
    writePem(files.key, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    X509_free(certificate);
    EVP_PKEY_free(key);
    return files;
}

// One TLS exchange with `address`:port (the certificate is not verified);
// `maxVersion` 0 leaves the client's default. Returns the reply, or
// "handshake failed".
inline std::string tlsExchange(std::uint16_t port, int maxVersion, const std::string& request,
                               bool resetAfterFirstBytes = false, const char* address = "127.0.0.1") {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (maxVersion != 0) {
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(context, maxVersion);
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    LoopbackClient client(address, port);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, client.fd());
    std::string result;
    if (SSL_connect(ssl) != 1) {
        result = "handshake failed";
    } else {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buffer[16384];
        int n = 0;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
            result.append(buffer, static_cast<std::size_t>(n));
            if (resetAfterFirstBytes) {
                break;
            }
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
    if (resetAfterFirstBytes) {
        client.reset();
    }
    return result;
}

}  // namespace tarnwick::test
