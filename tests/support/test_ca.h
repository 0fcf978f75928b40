// A certificate authority and a server certificate made at test time by
// tests/support/make-test-ca.sh (openssl req), for HTTPS on loopback.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zendrik::test {

struct TestCa {
  std::filesystem::path ca_cert;      // ca.pem: the extra CA a client trusts
  std::filesystem::path server_cert;  // server.pem: LoopbackServer::Options::tls_cert
  std::filesystem::path server_key;   // server.key: LoopbackServer::Options::tls_key
};

// Writes the CA and the server certificate into `dir`. The server
// certificate is valid for localhost, 127.0.0.1, 127.0.0.2, ::1 and every
// extra name (DNS name or IP address). Throws std::runtime_error with the
// script's output when it fails.
TestCa make_test_ca(const std::filesystem::path& dir, const std::vector<std::string>& names = {});

}  // namespace zendrik::test
