/*
 * Runs make-test-ca.sh from the source tree with the folder and the extra names as arguments, and
 * returns the paths of three files in that folder. Their names are fixed here, so the script must
 * use the same ones.
 */
#include "support/test_ca.h"

#include <stdexcept>

#include "platform/process.h"
#include "test_paths.h"

namespace zendrik::test {

TestCa make_test_ca(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  platform::Command command(source_dir() / "tests" / "support" / "make-test-ca.sh");
  command.arg(dir.string()).args(names);
  auto result = platform::output(std::move(command));
  if (!result) throw std::runtime_error("make-test-ca.sh did not start: " + result.error());
  if (!result->status.success()) {
    throw std::runtime_error("make-test-ca.sh failed: " + result->stderr_text);
  }
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

}  // namespace zendrik::test
