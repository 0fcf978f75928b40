// The root certificate authority to which the GigaChat hosts' certificates
// chain, compiled in from app-config/gigachat-root-ca.pem. The proxy's
// client trusts it on top of the system's roots (and ZENDRIK_EXTRA_CA_FILE).
//
// The file is embedded only together with the SHA-256 fingerprint of its
// certificate (kRootCertificateSha256), checked against the authority's
// published one; the program refuses a copy that does not match. While the
// file is empty, real GigaChat hosts are trusted only when the system (or
// the extra CA file) already trusts their authority.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {

// Lower-case hexadecimal SHA-256 of the certificate's DER bytes; empty while
// no certificate is embedded.
inline constexpr std::string_view kRootCertificateSha256 = "";

// The embedded PEM text as compiled in (generated from app-config/).
std::string_view embedded_root_pem();

// The SHA-256 fingerprint of the first certificate of a PEM text, or nothing
// when it holds none.
std::string certificate_sha256(std::string_view pem);

// The PEM to trust: empty when none is embedded; an error text when the
// embedded copy is not a certificate or does not match its fingerprint.
[[nodiscard]] std::expected<std::string_view, std::string> root_certificate_pem();

}  // namespace zendrik::giga_proxy
