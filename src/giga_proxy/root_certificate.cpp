/*
 * Checks the compiled-in root certificate against its pinned fingerprint before handing out its
 * text. root_certificate_pem takes the hash from certificate_sha256, where an empty string stands
 * for any failure.
 */
#include "giga_proxy/root_certificate.h"

#include "platform/text.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace zendrik::giga_proxy {

std::string certificate_sha256(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return {};
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  // A failed read leaves entries in OpenSSL's per-thread error queue, where later calls could
  // mistake them for their own.
  ERR_clear_error();
  if (!certificate) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate.get(), EVP_sha256(), digest, &length) != 1) return {};
  std::string hex;
  // Two digits per byte keep leading zeros: 0x0a gives "0a".
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

[[nodiscard]] std::expected<std::string_view, std::string> root_certificate_pem() {
  std::string_view pem = embedded_root_pem();
  // Blank text is a success with an empty view, so callers must tell it apart from a certificate.
  if (platform::is_blank(pem)) return std::string_view();
  std::string fingerprint = certificate_sha256(pem);
  if (fingerprint.empty()) {
    return std::unexpected(std::string("the embedded GigaChat root certificate is not PEM"));
  }
  if (fingerprint != kRootCertificateSha256) {
    return std::unexpected(
        std::string("the embedded GigaChat root certificate does not match its fingerprint"));
  }
  return pem;
}

}  // namespace zendrik::giga_proxy
