/*
 * Gathers extra root certificates from the file named by the setting and from caller-supplied PEM
 * texts, then adds them to an OpenSSL context's certificate store. Loading parses everything up
 * front and fails as a whole if one source yields no certificate. The parsed list sits behind a
 * shared pointer, so copies of the roots share it and can apply it to several contexts.
 */
#include "http/trust.h"

#include "platform/env.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace zendrik::http {

// Owns one reference to each X509 and is held through a shared_ptr, so the references are released
// once, when the last holder goes.
struct TrustedRoots::Certificates {
  std::vector<X509*> list;
  ~Certificates() {
    for (X509* certificate : list) X509_free(certificate);
  }
};

namespace {

// Every certificate of a PEM text; nothing when there is none.
[[nodiscard]] std::expected<std::vector<X509*>, std::string> read_pem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return std::unexpected(std::string("out of memory"));
  std::vector<X509*> certificates;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The caller takes over these raw pointers and must free them.
    certificates.push_back(certificate);
  }
  ERR_clear_error();  // the read that ended the loop left "no start line"
  return certificates;
}

}  // namespace

[[nodiscard]] std::expected<TrustedRoots, std::string> TrustedRoots::load(
    std::span<const std::string> extra_pem) {
  auto certificates = std::make_shared<Certificates>();
  if (auto path = platform::env_value(kExtraCaFileSetting)) {
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
      return std::unexpected(
          fmt::format("{}: cannot read {}: {}", kExtraCaFileSetting, *path, std::strerror(errno)));
    }
    std::stringstream text;
    text << file.rdbuf();
    auto read = read_pem(text.str());
    if (!read || read->empty()) {
      return std::unexpected(
          fmt::format("{}: no PEM certificate in {}", kExtraCaFileSetting, *path));
    }
    // Ownership passes to the shared list here, so a later error return still frees these
    // certificates.
    certificates->list.insert(certificates->list.end(), read->begin(), read->end());
  }
  for (const std::string& pem : extra_pem) {
    auto read = read_pem(pem);
    if (!read || read->empty()) {
      return std::unexpected(std::string("an extra root certificate is not PEM"));
    }
    certificates->list.insert(certificates->list.end(), read->begin(), read->end());
  }
  TrustedRoots roots;
  // With no extras the pointer stays null, which is what empty() and add_to() test.
  if (!certificates->list.empty()) roots.certificates_ = std::move(certificates);
  return roots;
}

bool TrustedRoots::empty() const {
  return certificates_ == nullptr;
}

void TrustedRoots::add_to(ssl_ctx_st* context) const {
  if (!certificates_) return;
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (X509* certificate : certificates_->list) {
    // A certificate the store already holds is refused with an error that
    // changes nothing.
    X509_STORE_add_cert(store, certificate);
  }
  // OpenSSL's error queue is per thread; a leftover entry could make a later TLS call appear to
  // have failed.
  ERR_clear_error();
}

void TrustedRoots::configure(ssl_ctx_st* context) const {
  SSL_CTX_set_default_verify_paths(context);
  add_to(context);
}

}  // namespace zendrik::http
