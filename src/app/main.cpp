#include <cstdlib>
#include <string_view>

#include "app/run.h"

int main(int argc, char** argv) {
  // WebKitWebDriver reaches the program through WEBKIT_INSPECTOR_SERVER,
  // and that variable alone opens a loopback inspector port. It is kept
  // only for `--automation` in builds with the test features.
  bool keep_inspector = false;
#ifdef ZENDRIK_TEST_FEATURES
  for (int i = 1; i < argc; ++i) keep_inspector |= std::string_view(argv[i]) == "--automation";
#endif
  if (!keep_inspector) unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return zendrik::run(argc, argv);
}
