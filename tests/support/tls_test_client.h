#pragma once

// One TLS exchange with a loopback listener, for the tests of TLS servers
// (certificates: tests/support/test_certificate.h). Header only; the
// programs that include it link OpenSSL.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "tests/support/loopback_client.h"

namespace tarnwick::test {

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
