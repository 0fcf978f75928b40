// The monotonic clock a stateful area reads, as a function so that tests can
// replace it with one they move by hand.
#pragma once

#include <chrono>
#include <functional>

namespace zendrik {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace zendrik
