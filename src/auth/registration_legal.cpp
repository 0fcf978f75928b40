/*
 * Checks the form of the consents before they are sent and writes them as JSON, without comparing
 * the digests with any document.
 */
#include "auth/registration_legal.h"

#include "platform/text.h"

#include <boost/json/object.hpp>

namespace zendrik::auth {

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Plain ranges do not depend on the locale and are defined for negative char values, which
    // std::isxdigit is not.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

[[nodiscard]] std::expected<void, std::string> RegistrationLegalChoice::validate() const {
  if (!terms_accepted) return std::unexpected(std::string(kAcceptTerms));
  if (platform::is_blank(terms_version) || platform::is_blank(consent_version))
    return std::unexpected(std::string(kEditionMissing));
  // The four digests share one message, so the error does not tell which of them failed.
  for (const std::string* digest : {&terms_hash, &terms_pdf_hash, &consent_hash, &consent_pdf_hash})
    if (!is_sha256_hex(*digest)) return std::unexpected(std::string(kEditionUnverifiable));
  return {};
}

boost::json::value RegistrationLegalChoice::to_json() const {
  return JsonType<RegistrationLegalChoice>::write(*this);
}

}  // namespace zendrik::auth
