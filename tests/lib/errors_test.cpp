// Tagged error texts.
#include "lib/errors.h"

#include <gtest/gtest.h>

namespace zendrik {
namespace {

TEST(TaggedError, KeepsColonsOfTheMessage) {
  EXPECT_EQ(tagged_error("config", "bad: value: x"), "config:bad: value: x");
  EXPECT_EQ(tagged_error("system", ""), "system:");
}

}  // namespace
}  // namespace zendrik
