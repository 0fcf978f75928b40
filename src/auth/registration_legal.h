// The legal consents of a new account: the edition of the user agreement
// the user accepted (terms_*) and the separate, voluntary consent to the
// processing of additional profile data (consent_*, profile_consent). Every
// key is required; the dispatcher refuses a record that lacks one or holds
// another JSON type. The positional form is an array of the eight values in
// the order below.
#pragma once

#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/command_types.h"

namespace zendrik::auth {

inline constexpr std::string_view kAcceptTerms = "Примите пользовательское соглашение";
inline constexpr std::string_view kEditionMissing = "Не указана редакция документов";
inline constexpr std::string_view kEditionUnverifiable = "Не удалось проверить редакцию документов";

struct RegistrationLegalChoice {
  static constexpr std::string_view kRecordName = "RegistrationLegalChoice";
  bool terms_accepted = false;
  std::string terms_version;
  std::string terms_hash;      // SHA-256 of the agreement's edition, hexadecimal
  std::string terms_pdf_hash;  // SHA-256 of its PDF form
  bool profile_consent = false;
  std::string consent_version;
  std::string consent_hash;
  std::string consent_pdf_hash;

  static constexpr auto record_fields() {
    using R = RegistrationLegalChoice;
    return std::tuple{field("terms_accepted", &R::terms_accepted),
                      field("terms_version", &R::terms_version),
                      field("terms_hash", &R::terms_hash),
                      field("terms_pdf_hash", &R::terms_pdf_hash),
                      field("profile_consent", &R::profile_consent),
                      field("consent_version", &R::consent_version),
                      field("consent_hash", &R::consent_hash),
                      field("consent_pdf_hash", &R::consent_pdf_hash)};
  }

  // The form check, in order: terms accepted; both edition labels not blank;
  // the four digests exactly 64 bytes of 0-9, a-f, A-F. profile_consent is
  // the user's free choice and not checked. Fails with one of the three
  // messages above.
  [[nodiscard]] std::expected<void, std::string> validate() const;

  // The eight keys in the order above, values as received.
  boost::json::value to_json() const;
};

// Exactly 64 hexadecimal digits (either letter case), counted in bytes.
bool is_sha256_hex(std::string_view text);

}  // namespace zendrik::auth
