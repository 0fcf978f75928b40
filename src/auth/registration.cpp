/*
 * Runs each registration step as one exchange with the ID service. A step checks the fields it
 * needs, copies them into a JSON body, sends that through id_service_exchange and sorts the
 * outcome: an exchange error is passed on as it is, a status other than success becomes
 * id_service_failure with the step's own fallback text, and the rest is success. The steps are
 * joined only by the caller, who has to bring the e-mail verification token back in the payload of
 * the last one.
 */
#include "auth/registration.h"

#include "auth/email_session.h"
#include "auth/email_sign_in.h"
#include "auth/id_exchange.h"
#include "lib/errors.h"

#include <boost/json/object.hpp>

namespace zendrik::auth {
namespace {

using boost::json::value;

// Returns the bare std::unexpected, so the same helper serves check_completion, which yields
// nothing on success, and the steps that yield JSON.
std::unexpected<std::string> invalid(std::string_view message) {
  return std::unexpected(tagged_error("validation", message));
}

// The checks of the final step, in the order the user is told about them:
// the consents first, then the fields of the form.
[[nodiscard]] std::expected<void, std::string> check_completion(const RegisterPayload& p) {
  // Has to come before the dereference on the next line. Absent consents give kConfirmTerms, while
  // consents that are present but not accepted give validate's own kAcceptTerms.
  if (!p.legal) return invalid(kConfirmTerms);
  if (auto valid = p.legal->validate(); !valid) return invalid(valid.error());
  if (is_blank_argument(p.email)) return invalid(kEnterEmail);
  if (is_blank_argument(p.password)) return invalid(kEnterPassword);
  if (is_blank_argument(p.name)) return invalid(kEnterName);
  if (is_blank_argument(p.username)) return invalid(kEnterLogin);
  // Only presence is tested here; whether the token belongs to this e-mail is left for the service
  // to answer.
  if (is_blank_argument(p.email_verification_token)) return invalid(kEmailUnverified);
  return {};
}

}  // namespace

[[nodiscard]] std::expected<value, std::string> auth_register_email_start(
    RegisterPayload payload, std::shared_ptr<AuthState> state) {
  // The dereference below relies on this check having turned away an absent e-mail.
  if (is_blank_argument(payload.email)) return invalid(kEnterEmail);
  boost::json::object body;
  body["email"] = *payload.email;
  auto answer = id_service_exchange(state->site_notices, "/auth/register/email/request", body);
  if (!answer) return std::unexpected(answer.error());
  if (!is_success_status(answer->status))
    return std::unexpected(id_service_failure(*answer, kCodeNotSent));
  return std::move(answer->body);
}

[[nodiscard]] std::expected<value, std::string> auth_register_email_confirm(
    RegisterPayload payload, std::shared_ptr<AuthState> state) {
  if (is_blank_argument(payload.email)) return invalid(kEnterEmail);
  if (is_blank_argument(payload.code)) return invalid(kEnterCode);
  boost::json::object body;
  body["email"] = *payload.email;
  body["code"] = *payload.code;
  auto answer = id_service_exchange(state->site_notices, "/auth/register/email/confirm", body);
  // The exchange's error goes out untouched, with no tag or fallback text added.
  if (!answer) return std::unexpected(answer.error());
  // No second factor here: a 428 is a failure like any other.
  if (!is_success_status(answer->status))
    return std::unexpected(id_service_failure(*answer, kCodeNotConfirmed));
  return std::move(answer->body);
}

[[nodiscard]] std::expected<value, std::string> auth_register_complete(
    AppHandle&, RegisterPayload payload, std::shared_ptr<AuthState> state) {
  // Every optional dereferenced below, legal included, is covered by this check, so it must stay
  // ahead of the body.
  if (auto checked = check_completion(payload); !checked)
    return std::unexpected(std::move(checked.error()));
  boost::json::object body;
  body["email"] = *payload.email;
  body["password"] = *payload.password;
  body["full_name"] = *payload.name;
  body["username"] = *payload.username;
  body["mode"] = "personal";
  body["email_verification_token"] = *payload.email_verification_token;
  // Carries profile_consent as chosen, so a refusal is sent to the service as false and does not
  // stop the registration.
  body["legal"] = payload.legal->to_json();
  auto answer = id_service_exchange(state->site_notices, "/auth/register", body);
  if (!answer) return std::unexpected(answer.error());
  if (!is_success_status(answer->status))
    return std::unexpected(id_service_failure(*answer, kAccountNotCreated));
  // The service has already reported success here, so an error from this call does not mean that
  // the account was not created.
  return complete_email_session(*state, answer->body, answer->headers);
}

}  // namespace zendrik::auth
