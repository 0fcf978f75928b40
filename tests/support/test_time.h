// One place that stretches the tests' bounds on slow machines.
//
// ZENDRIK_TEST_TIME_FACTOR (default 1; the sanitizer runs set more) scales
// every bound a test waits within. Bounds that only have to hold
// "eventually" should be generous to begin with; the factor is for the few
// whose size is part of what the test shows (a stop that must finish well
// before a 15-second limit, say), so that one setting, not edits in each
// test, makes them hold on a loaded or instrumented build.
#pragma once

#include <chrono>
#include <functional>

namespace zendrik::test {

// The factor from ZENDRIK_TEST_TIME_FACTOR: a positive number, 1 when unset
// or unreadable.
double time_factor();

// `bound` times the factor, rounded up to whole milliseconds.
std::chrono::milliseconds scaled(std::chrono::milliseconds bound);

// Polls `done` until it answers true or `limit` (scaled) has passed; answers
// whether it did. The poll interval starts at 1 ms and grows to 50 ms, so a
// quick condition costs little and a slow one does not spin.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace zendrik::test
