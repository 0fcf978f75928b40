#pragma once

#include <unistd.h>

#include <string>

#include "platform/process.h"

namespace zendrik::test {

// Reads one line (without its line feed) from a child's piped standard
// output; ends early when the child closes it.
inline std::string first_line(platform::Child& child) {
  std::string line;
  char c = 0;
  while (::read(child.stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace zendrik::test
