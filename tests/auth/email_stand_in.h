// The e-mail side of the Zendrik ID stand-in's control routes
// (stand-ins/zendrik-id/email.mjs): the outbox and the e-mail record.
#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace zendrik::test {

// The latest code mailed to `to` for `purpose` ("login" or "register");
// throws std::runtime_error when there is none.
std::string mailed_code(std::string_view origin, std::string_view to,
                        std::string_view purpose = "login");

// POST /__email with the JSON text (empty: GET), giving the record
// {issued: [{cookie, body}], registered, refreshTokens, confirm, account}.
boost::json::value email_control(std::string_view origin, const std::string& json = {});

}  // namespace zendrik::test
