/*
 * Fetches two extra account documents and folds them into a profile. Both fetches share one helper
 * that turns any failure into nothing, and both merge functions return their first argument
 * unchanged when given nothing, so a failed fetch leaves the profile as it was. The merges build
 * on each other: the first creates the "account" member in which the second prefers to place the
 * spaces, so the spaces come last.
 */
#include "auth/account_profile.h"

#include "auth/json_exchange.h"
#include "auth/json_strings.h"
#include "auth/site.h"
#include "auth/tokens.h"
#include "platform/env.h"

#include <boost/json/object.hpp>

namespace zendrik::auth {
namespace {

std::optional<boost::json::value> fetch_account_document(const http::Client& client,
                                                         std::string_view provider,
                                                         const boost::json::value& token,
                                                         std::string url) {
  // Leaving before the request is built keeps another provider's token from being sent to the
  // account URLs.
  if (provider != "zendrik") return std::nullopt;
  http::Request request;
  request.url = std::move(url);
  request.headers = {{"Authorization", authorization_header(provider, token)},
                     {"Accept", "application/json"}};
  auto answer = exchange_json(client, request);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  return std::move(answer->body);
}

}  // namespace

std::string account_profile_url(SiteOriginNotices& notices) {
  // The argument of value_or is evaluated first, so site_origin runs even when one of the
  // variables supplies the URL.
  return first_string({platform::env_value("ZENDRIK_ACCOUNT_PROFILE_URL"),
                       platform::env_value("ZENDRIK_PROFILE_URL")})
      .value_or(site_origin(notices) + "/api/id/auth/me");
}

std::string account_spaces_url(SiteOriginNotices& notices) {
  return site_origin(notices) + "/api/id/auth/spaces";
}

std::optional<boost::json::value> fetch_zendrik_account_profile(SiteOriginNotices& notices,
                                                                const http::Client& client,
                                                                std::string_view provider,
                                                                const boost::json::value& token) {
  return fetch_account_document(client, provider, token, account_profile_url(notices));
}

std::optional<boost::json::value> fetch_zendrik_account_spaces(SiteOriginNotices& notices,
                                                               const http::Client& client,
                                                               std::string_view provider,
                                                               const boost::json::value& token) {
  return fetch_account_document(client, provider, token, account_spaces_url(notices));
}

boost::json::value merge_profile_payload(boost::json::value userinfo,
                                         std::optional<boost::json::value> account) {
  // Without an account document the user info stays unwrapped, so readers of the result must
  // handle both the bare and the wrapped shape.
  if (!account) return userinfo;
  boost::json::object merged;
  merged["userinfo"] = std::move(userinfo);
  merged["account"] = std::move(*account);
  return merged;
}

boost::json::value merge_account_spaces(boost::json::value profile,
                                        std::optional<boost::json::value> spaces) {
  if (!spaces) return profile;
  boost::json::value list;
  const auto* answer = spaces->if_object();
  // Presence decides, not type: {"spaces": null, "data": [1]} gives null, {"data": [1]} gives [1],
  // and a bare array is taken whole.
  if (answer != nullptr && answer->contains("spaces")) {
    list = answer->at("spaces");
  } else if (answer != nullptr && answer->contains("data")) {
    list = answer->at("data");
  } else {
    list = std::move(*spaces);
  }
  auto* object = profile.if_object();
  if (object == nullptr) return profile;
  // An "account" that is not an object cannot hold a member, so the list then goes beside it at
  // the top level. Either way an existing "spaces" is replaced.
  if (auto* account = object->if_contains("account"); account != nullptr && account->is_object()) {
    account->get_object()["spaces"] = std::move(list);
  } else {
    (*object)["spaces"] = std::move(list);
  }
  return profile;
}

}  // namespace zendrik::auth
