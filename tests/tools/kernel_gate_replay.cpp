// zendrik-gate-replay: runs the kernel payload gate over recorded payloads.
//
//   zendrik-gate-replay <payloads.jsonl> [<more.jsonl> …]
//
// Each non-blank line is one payload as the interface sent it. Prints
// "<n> payloads, <m> refused" on stdout; each refusal goes to stderr as
// "<file>:<line>: <command>: <reason>". Exits 0 when every payload passes,
// 1 when any is refused (or is not JSON), 2 when a file cannot be read or
// none is given.
#include <cstdio>
#include <fstream>
#include <string>

#include <boost/json.hpp>

#include "agent_kernel/validate.h"
#include "lib/json.h"

namespace {

std::string command_of(const boost::json::value& payload) {
  if (const auto* object = payload.if_object()) {
    if (const auto* command = object->if_contains("command"); command && command->is_string()) {
      return std::string(command->get_string());
    }
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zendrik-gate-replay <payloads.jsonl> [...]\n");
    return 2;
  }
  std::size_t total = 0;
  std::size_t refused = 0;
  for (int index = 1; index < argc; ++index) {
    std::ifstream in(argv[index], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[index]);
      return 2;
    }
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ++total;
      auto parsed = zendrik::parse_json(line);
      if (!parsed) {
        ++refused;
        std::fprintf(stderr, "%s:%zu: not JSON: %s\n", argv[index], number, parsed.error().c_str());
        continue;
      }
      auto admitted = zendrik::agent_kernel::validate(*parsed);
      if (!admitted) {
        ++refused;
        std::fprintf(stderr, "%s:%zu: %s: %s\n", argv[index], number, command_of(*parsed).c_str(),
                     admitted.error().c_str());
      }
    }
  }
  std::printf("%zu payloads, %zu refused\n", total, refused);
  return refused == 0 ? 0 : 1;
}
