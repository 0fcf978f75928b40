// Error texts that commands hand to the interface. A tagged error is
// "kind:message"; the interface splits it at the first colon when the part
// before it is lower-case Latin letters, and uses that part as the code.
#pragma once

#include <string>
#include <string_view>

namespace zendrik {

// kind + ":" + message. The message may itself hold colons.
std::string tagged_error(std::string_view kind, std::string_view message);

}  // namespace zendrik
