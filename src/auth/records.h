// The user record every sign-in and the profile command hand to the
// interface, normalised from whatever profile document a provider sent.
// Pure functions over JSON values.
#pragma once

#include <boost/json/value.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::auth {

// The Yandex avatar service: avatars are <host>/get-yapic/<id>/islands-200.
inline constexpr std::string_view kYandexAvatarOrigin = "https://avatars.yandex.net";

// The places inside a profile where fields are looked for, in order: the
// profile, then each present one of user, profile, account, me, data,
// data.user, data.profile, data.account, result.user, result.profile.
std::vector<const boost::json::value*> profile_candidates(const boost::json::value& profile);

// Candidates outer, keys inner: a copy of the first present value (null
// included, which ends the search), else null.
boost::json::value first_profile_value(const boost::json::value& profile,
                                       std::initializer_list<std::string_view> keys);

// The same walk, but only strings count; others are passed over.
std::optional<std::string> first_profile_string(const boost::json::value& profile,
                                                std::initializer_list<std::string_view> keys);

// The user record without "provider": for "yandex" id, email, login, name,
// avatarUrl; for every other provider also fullName, preferredName and
// organizationId. Never fails.
boost::json::object normalize_user(std::string_view provider, const boost::json::value& profile);

}  // namespace zendrik::auth
