// A ZIP archive with stored (uncompressed) entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zendrik::doctor_stand_in {

// The archive's bytes: each (name, content) as one stored entry.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace zendrik::doctor_stand_in
