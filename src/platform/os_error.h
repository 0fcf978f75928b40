// The text of a failed system call as every area reports it: the system's
// message and the error number, "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace zendrik::platform {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace zendrik::platform
