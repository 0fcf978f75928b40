/*
 * Polls a condition against a monotonic deadline whose length is first stretched by a factor from
 * the environment. The factor is read anew at each call, so a change of the variable takes effect
 * at the next wait.
 */
#include "support/test_time.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace zendrik::test {

double time_factor() {
  const char* text = std::getenv("ZENDRIK_TEST_TIME_FACTOR");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  double factor = std::strtod(text, &end);
  // The whole text must be a number: "2x" leaves end at the x and gives 1, as do "nan", "inf", "0"
  // and "-3".
  if (end == text || *end != '\0' || !std::isfinite(factor) || factor <= 0) return 1.0;
  return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds bound) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      std::ceil(static_cast<double>(bound.count()) * time_factor())));
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (done()) return true;
    // One last look, since the condition may have come true during the final sleep or while the
    // deadline passed.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace zendrik::test
