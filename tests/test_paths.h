// Where the tests find the clone's files and the build's outputs.
#pragma once

#include <filesystem>

namespace zendrik::test {

std::filesystem::path source_dir();  // the clone root
std::filesystem::path binary_dir();  // the CMake build folder

inline std::filesystem::path fixture(const std::filesystem::path& relative) {
  return source_dir() / "tests" / "fixtures" / relative;
}

}  // namespace zendrik::test
