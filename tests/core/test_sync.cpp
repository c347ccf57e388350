/*
 * Checks that a ManualResetEvent set from another thread releases its waiter, and that later waits
 * then pass until reset() makes them time out again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/sync.h"

using namespace morvane;

TEST(ManualResetEvent, StaysSignalledUntilReset) {
  ManualResetEvent ev;
  EXPECT_FALSE(ev.waitFor(std::chrono::milliseconds(1)));
  std::thread t([&] { ev.set(); });
  ev.wait();
  t.join();
  // manual reset: every later wait passes at once
  EXPECT_TRUE(ev.waitFor(std::chrono::milliseconds(0)));
  EXPECT_TRUE(ev.isSet());
  ev.reset();
  EXPECT_FALSE(ev.isSet());
  EXPECT_FALSE(ev.waitFor(std::chrono::milliseconds(1)));
}
