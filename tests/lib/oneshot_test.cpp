#include "lib/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zendrik {
namespace {

using namespace std::chrono_literals;

// Far enough that a healthy run never reaches it; it only bounds a broken one.
auto bound() {
  return std::chrono::steady_clock::now() + 20s;
}

TEST(Oneshot, DeliversTheValueAcrossThreads) {
  auto [tx, rx] = oneshot<std::unique_ptr<std::string>>();
  std::thread sender([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send(std::make_unique<std::string>("hello")));
  });
  auto got = rx.recv_until(bound());
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, "hello");
  // The one value is taken; the channel is closed after it.
  EXPECT_EQ(rx.recv().error(), OneshotError::Closed);
}

TEST(Oneshot, ValueSentBeforeTheWaitIsKept) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_TRUE(tx.send(5));
  EXPECT_FALSE(tx.send(6));  // one shot only
  EXPECT_EQ(rx.recv(), 5);
}

TEST(Oneshot, DroppedSenderClosesAWaitingReceiver) {
  auto [tx, rx] = oneshot<int>();
  std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  auto got = rx.recv_until(bound());
  dropper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), OneshotError::Closed);

  auto [tx2, rx2] = oneshot<int>();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx2.recv().error(), OneshotError::Closed);
}

TEST(Oneshot, DeadlineGivesTimedOutAndTheValueMayStillCome) {
  auto [tx, rx] = oneshot<int>();
  auto got = rx.recv_until(std::chrono::steady_clock::now() + 1ms);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), OneshotError::TimedOut);
  // A deadline already past does not wait at all.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() - 1s).error(), OneshotError::TimedOut);

  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() - 1s), 3);
}

TEST(Oneshot, SendAfterReceiverDroppedIsRefused) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  { auto gone = std::move(rx); }
  auto value = std::make_shared<int>(1);
  EXPECT_FALSE(tx.send(value));
  EXPECT_EQ(value.use_count(), 1);  // the channel kept no copy
}

}  // namespace
}  // namespace zendrik
