// The root certificate authority to which the GigaChat hosts' certificates
// chain, compiled in from app-config/gigachat-root-ca.pem. The proxy's
// client trusts it on top of the system's roots (and ZENDRIK_EXTRA_CA_FILE).
//
// The certificate is "Russian Trusted Root CA"; it is embedded only together
// with the SHA-256 fingerprint of its DER bytes (kRootCertificateSha256), the
// one its issuer publishes, and the program refuses a copy that does not
// match. The trust it adds is the GigaChat proxy's client only: no other
// request of the program trusts this root.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {

// Lower-case hexadecimal SHA-256 of the certificate's DER bytes.
inline constexpr std::string_view kRootCertificateSha256 =
    "d26d2d0231b7c39f92cc738512ba54103519e4405d68b5bd703e9788ca8ecf31";

// The embedded PEM text as compiled in (generated from app-config/).
std::string_view embedded_root_pem();

// The SHA-256 fingerprint of the first certificate of a PEM text, or nothing
// when it holds none.
std::string certificate_sha256(std::string_view pem);

// The PEM to trust: empty when none is embedded; an error text when the
// embedded copy is not a certificate or does not match its fingerprint.
[[nodiscard]] std::expected<std::string_view, std::string> root_certificate_pem();

}  // namespace zendrik::giga_proxy
