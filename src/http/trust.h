// Which certificate authorities TLS connections trust: the system's roots,
// plus the certificates of the setting ZENDRIK_EXTRA_CA_FILE (a PEM bundle:
// a corporate CA, a local TLS stand-in), plus any a caller adds (one program
// talks to a service whose CA is not in the system store). Extra roots are
// added on top of the system's; they never replace them.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct ssl_ctx_st;

namespace zendrik::http {

// The setting's name.
inline constexpr std::string_view kExtraCaFileSetting = "ZENDRIK_EXTRA_CA_FILE";

class TrustedRoots {
 public:
  // The certificates of ZENDRIK_EXTRA_CA_FILE (read now, when the setting is
  // given) and of the PEM texts. A file that cannot be read or holds no
  // certificate, and a text that is not PEM, are errors: trust that silently
  // went missing would look like a broken server.
  [[nodiscard]] static std::expected<TrustedRoots, std::string> load(
      std::span<const std::string> extra_pem = {});

  bool empty() const;
  // Adds the extra roots to the context's certificate store, which already
  // holds (or will hold) the system's.
  void add_to(ssl_ctx_st* context) const;
  // For TLS clients of our own: the system's default roots, then the extras.
  void configure(ssl_ctx_st* context) const;

 private:
  struct Certificates;
  std::shared_ptr<const Certificates> certificates_;
};

}  // namespace zendrik::http
