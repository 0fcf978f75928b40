/*
 * Turns the differing profile shapes of the providers into one flat user record. Yandex answers
 * have a fixed mapping from top-level members; other profiles are searched, the top level first
 * and then the usual nested places such as "user" or "data.account". The search helpers take a
 * list of alternative spellings and give the first hit, so the order of places and of keys decides
 * which value wins. Members that nothing supplies become an empty string, a value derived from
 * another member, or JSON null.
 */
#include "auth/records.h"

#include "app_config/identity.h"
#include "auth/json_strings.h"
#include "platform/text.h"

#include <boost/json/object.hpp>

#include <span>

namespace zendrik::auth {
namespace {

using boost::json::value;

const value* member(const value& v, std::string_view key) {
  const auto* object = v.if_object();
  return object == nullptr ? nullptr : object->if_contains(key);
}

using KeyPath = std::vector<std::string_view>;

// Null as soon as one key is absent or its parent is not an object. A member holding JSON null is
// still found, so callers must look at the type themselves.
const value* path(const value& v, const KeyPath& keys) {
  const value* current = &v;
  for (std::string_view key : keys) {
    current = member(*current, key);
    if (current == nullptr) return nullptr;
  }
  return current;
}

std::optional<std::string> string_at(const value& v, const KeyPath& keys) {
  return nested_string(v, std::span<const std::string_view>(keys));
}

// The avatar sources after the candidate search, in order.
const std::vector<KeyPath> kAvatarPaths = {{"avatar", "url"},
                                           {"avatar", "src"},
                                           {"user", "avatarUrl"},
                                           {"user", "avatar_url"},
                                           {"user", "avatar", "url"},
                                           {"user", "photo", "url"},
                                           {"profile", "avatarUrl"},
                                           {"profile", "avatar_url"},
                                           {"profile", "avatar", "url"},
                                           {"profile", "picture"},
                                           {"data", "avatarUrl"},
                                           {"data", "avatar_url"},
                                           {"data", "avatar", "url"},
                                           {"data", "user", "avatarUrl"},
                                           {"data", "user", "avatar_url"},
                                           {"data", "user", "avatar", "url"}};

value avatar_url(std::string_view provider, const value& profile) {
  std::optional<std::string> chosen;
  // Only the first non-blank text is kept; later calls change nothing. The candidate search yields
  // a single string, so {"picture": " ", "photo": "/a.png"} offers just the blank one, which is
  // passed over here, and the choice moves on to the avatar paths.
  auto take = [&](const std::optional<std::string>& text) {
    if (!chosen && text && !platform::is_blank(*text)) chosen = text;
  };
  take(first_profile_string(
      profile, {"picture", "photo", "photo_url", "photoUrl", "image", "image_url", "imageUrl",
                "avatar_url", "avatarUrl", "avatar"}));
  for (const auto& keys : kAvatarPaths) take(string_at(profile, keys));
  if (!chosen) return nullptr;
  const std::string text(platform::trim(*chosen));
  if (text.starts_with("http://") || text.starts_with("https://") || text.starts_with("data:"))
    return value(text);
  if (text.starts_with("//")) return value("https:" + text);
  // Relative avatars of the maker's own accounts live on its web site; the
  // built-in origin is meant here, whatever the run-time settings say.
  if ((provider == "zendrik" || provider == "email") && text.starts_with("/"))
    return value(std::string(app_config::kSiteOrigin) + text);
  return value(text);
}

boost::json::object normalize_yandex(const value& profile) {
  // Picks by presence and not by type: a first key that holds a non-string is still the one
  // chosen, and text_of then gives its fallback instead of trying the next key.
  auto first_present = [&](std::initializer_list<std::string_view> keys) -> const value* {
    for (std::string_view key : keys)
      if (const value* found = member(profile, key)) return found;
    return nullptr;
  };
  auto text_of = [](const value* v, const std::string& otherwise) {
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : otherwise;
  };
  const std::string email = text_of(first_present({"default_email", "email"}), "");
  const std::string login = text_of(member(profile, "login"), email);
  const std::string name =
      text_of(first_present({"real_name", "display_name", "login", "default_email"}), email);
  const value* id = first_present({"id", "client_id", "login"});
  const value* avatar_id = member(profile, "default_avatar_id");

  boost::json::object record;
  // The avatar is an identifier, not an address: "12/ab" becomes the avatar origin followed by
  // "/get-yapic/12/ab/islands-200".
  record["avatarUrl"] = avatar_id != nullptr && avatar_id->is_string()
                            ? value(std::string(kYandexAvatarOrigin) + "/get-yapic/" +
                                    std::string(avatar_id->get_string()) + "/islands-200")
                            : value(nullptr);
  record["email"] = email;
  record["id"] = id != nullptr ? *id : value(nullptr);
  record["login"] = login;
  record["name"] = name;
  return record;
}

}  // namespace

// The pointers lead into the given profile, which must outlive the list and stay unchanged while
// it is used. The profile itself comes first, so top-level members win over nested ones. Places
// that hold a non-object may be listed; member finds nothing in them.
std::vector<const value*> profile_candidates(const value& profile) {
  std::vector<const value*> out{&profile};
  static const std::vector<KeyPath> kPlaces = {
      {"user"},           {"profile"},          {"account"},         {"me"},
      {"data"},           {"data", "user"},     {"data", "profile"}, {"data", "account"},
      {"result", "user"}, {"result", "profile"}};
  for (const auto& keys : kPlaces) {
    if (const value* found = path(profile, keys)) out.push_back(found);
  }
  return out;
}

value first_profile_value(const value& profile, std::initializer_list<std::string_view> keys) {
  // All keys are tried on one candidate before the next: with {"id": 7, "user": {"sub": "a"}} and
  // the keys "sub", "id" the result is 7. The value keeps its JSON type, and a null member ends
  // the search.
  for (const value* candidate : profile_candidates(profile))
    for (std::string_view key : keys)
      if (const value* found = member(*candidate, key)) return *found;
  return nullptr;
}

std::optional<std::string> first_profile_string(const value& profile,
                                                std::initializer_list<std::string_view> keys) {
  // Unlike the value search, members of another type are skipped and the search goes on. An empty
  // string does count as found.
  for (const value* candidate : profile_candidates(profile))
    for (std::string_view key : keys)
      if (const value* found = member(*candidate, key); found != nullptr && found->is_string())
        return std::string(found->get_string());
  return std::nullopt;
}

boost::json::object normalize_user(std::string_view provider, const value& profile) {
  if (provider == "yandex") return normalize_yandex(profile);

  const std::string email =
      first_profile_string(profile, {"email", "mail", "default_email"}).value_or("");
  std::string login;
  if (auto found =
          first_profile_string(profile, {"login", "username", "preferred_username", "nickname"})) {
    login = std::move(*found);
  } else {
    login = email.substr(0, email.find('@'));
  }
  // Falls back to the login settled above, so the login has to be worked out first.
  const std::string name =
      first_profile_string(profile, {"name", "display_name", "displayName", "real_name", "realName",
                                     "full_name", "fullName"})
          .value_or(login);
  auto text_or_null = [](std::optional<std::string> text) {
    return text ? value(std::move(*text)) : value(nullptr);
  };

  // Inserted in byte order of the keys, the order the record is answered in.
  boost::json::object record;
  record["avatarUrl"] = avatar_url(provider, profile);
  record["email"] = email;
  record["fullName"] = text_or_null(first_profile_string(profile, {"full_name", "fullName"}));
  // Copied with its JSON type, so a numeric identifier stays a number and a missing one becomes
  // null.
  record["id"] = first_profile_value(profile, {"sub", "id", "user_id", "userId"});
  record["login"] = login;
  record["name"] = name;
  record["organizationId"] = first_profile_value(profile, {"organization_id", "organizationId"});
  record["preferredName"] =
      text_or_null(first_profile_string(profile, {"preferred_name", "preferredName"}));
  return record;
}

}  // namespace zendrik::auth
