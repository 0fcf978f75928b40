/*
 * Runs the two steps of a sign-in by code: one asks the ID service to send it, the other submits
 * it and passes an accepted answer to complete_email_session. Both check their arguments before
 * any exchange, then tell a failed exchange, whose error goes on unchanged, from an answer with a
 * failing status. Nothing is remembered between the steps, so the e-mail must be supplied again
 * when confirming.
 */
#include "auth/email_sign_in.h"

#include "auth/email_session.h"
#include "auth/id_exchange.h"
#include "lib/errors.h"

#include <boost/json/object.hpp>

namespace zendrik::auth {

using boost::json::value;

[[nodiscard]] std::expected<value, std::string> auth_email_start(AuthPayload payload,
                                                                 std::shared_ptr<AuthState> state) {
  if (is_blank_argument(payload.email))
    return std::unexpected(tagged_error("validation", kEnterEmail));
  boost::json::object body;
  body["identifier"] = *payload.email;
  auto answer = id_service_exchange(state->site_notices, "/auth/email-login/request", body);
  if (!answer) return std::unexpected(answer.error());
  if (!is_success_status(answer->status))
    return std::unexpected(id_service_failure(*answer, kCodeNotSent));
  return std::move(answer->body);
}

[[nodiscard]] std::expected<value, std::string> auth_email_confirm(
    AppHandle&, AuthPayload payload, std::shared_ptr<AuthState> state) {
  if (is_blank_argument(payload.email))
    return std::unexpected(tagged_error("validation", kEnterEmail));
  if (is_blank_argument(payload.code))
    return std::unexpected(tagged_error("validation", kEnterCode));
  boost::json::object body;
  body["identifier"] = *payload.email;
  body["code"] = *payload.code;
  // Left out rather than sent blank, so a first attempt goes without it and a repeat after
  // "mfa_required" can add it.
  if (!is_blank_argument(payload.mfa_code)) body["mfa_code"] = *payload.mfa_code;

  auto answer = id_service_exchange(state->site_notices, "/auth/email-login/confirm", body);
  if (!answer) return std::unexpected(answer.error());
  // The second factor is asked for before success is judged: any value of
  // "require_mfa" (null and false included) counts.
  if (const auto* object = answer->body.if_object();
      answer->status == 428 && object != nullptr && object->contains("require_mfa"))
    return value(boost::json::object{{"status", "mfa_required"}});
  // A 428 without "require_mfa" is not a request for a second factor and is judged here like any
  // other status.
  if (!is_success_status(answer->status))
    return std::unexpected(id_service_failure(*answer, kCodeNotConfirmed));
  return complete_email_session(*state, answer->body, answer->headers);
}

}  // namespace zendrik::auth
