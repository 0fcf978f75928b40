// The scripted misbehaviour of one path, read from <root>/behaviour.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace runtime_releases {

struct Behaviour {
  std::optional<int> status;
  std::optional<std::string> location;
  std::optional<std::string> body;  // replaces the file
  bool no_length = false;
  std::uint64_t delay_ms = 0;
  std::uint64_t drip_bytes = 0;  // 0: no drip
  std::uint64_t drip_every_ms = 0;
  std::optional<std::uint64_t> stall_after;
  std::optional<std::uint64_t> stall_ms;  // none: until the client goes away
  std::optional<std::uint64_t> close_after;
  bool corrupt = false;
};

// The entry for `path` in root/behaviour.json; an empty behaviour when the
// file, the entry or the JSON is missing or malformed.
Behaviour behaviour_for(const std::filesystem::path& root, const std::string& path);

}  // namespace runtime_releases
