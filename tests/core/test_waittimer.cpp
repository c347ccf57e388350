/*
 * Drives a WaitTimer on a clock moved by hand, so a minute of waiting costs no real time. The
 * timer reads `now` through a lambda, tickFor() advances it in 10 ms steps and calls tick() after
 * each, and record() makes callbacks that append a name to `calls`. The tests then compare text,
 * timeout and close reason with the callbacks that ran.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/waittimer.h"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

class WaitTimerTest : public ::testing::Test {
 protected:
  // Declared before `timer`, whose clock lambda reads it: members are initialised in declaration
  // order.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  WaitTimer timer{[this] { return now; }};
  std::vector<std::string> calls;
  WaitTimer::Callback record(std::string name) {
    return [this, name] { calls.push_back(name); };
  }
  // 10 ms ticks until `until` has passed; returns whether one of them timed out
  bool tickFor(std::chrono::milliseconds until) {
    bool closed = false;
    for (auto end = now + until; now < end;) {
      now += 10ms;
      // tick() stands left of || so that it still runs once `closed` is true. The other way round
      // it would be skipped, and a second callback after closing would go unnoticed.
      closed = timer.tick() || closed;
    }
    return closed;
  }
};

}  // namespace

TEST_F(WaitTimerTest, ClosesOnceMoreThanTheTimeoutInWholeSecondsHasPassed) {
  EXPECT_TRUE(timer.show("", record("a")));
  EXPECT_EQ(timer.text(), "正在等待执行结果，请等待.......");
  EXPECT_EQ(timer.timeoutSeconds(), 60);
  EXPECT_FALSE(tickFor(60s));    // exactly 60 whole seconds: not yet
  EXPECT_FALSE(tickFor(990ms));  // 60.99 s still counts as 60
  EXPECT_TRUE(timer.isOpen());
  EXPECT_TRUE(tickFor(10ms));  // 61 s
  EXPECT_FALSE(timer.isOpen());
  EXPECT_EQ(timer.lastCloseReason(), WaitTimer::CloseReason::Timeout);
  EXPECT_EQ(calls, std::vector<std::string>{"a"});
  EXPECT_FALSE(tickFor(5s));  // closed: no further callback
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(WaitTimerTest, NonZeroSecondsReplaceTheDefault) {
  EXPECT_TRUE(timer.show("x", record("a"), 3));
  EXPECT_EQ(timer.timeoutSeconds(), 3);
  EXPECT_FALSE(tickFor(3990ms));
  EXPECT_TRUE(tickFor(10ms));
  // reopening without seconds goes back to 60
  EXPECT_TRUE(timer.show("y", nullptr));
  EXPECT_EQ(timer.timeoutSeconds(), 60);
}

TEST_F(WaitTimerTest, SecondShowOnlyReplacesCallbackAndGivenText) {
  EXPECT_TRUE(timer.show("正在获取服务端资源，请等待.......", record("first"), 5));
  // The clock jumps to 4 s without a tick. Two more seconds make 6, past the 5 s timeout only
  // because the second show() kept the first start time.
  now += 4s;
  EXPECT_FALSE(timer.show("", record("second"), 100));  // no text: label kept
  EXPECT_EQ(timer.text(), "正在获取服务端资源，请等待.......");
  EXPECT_EQ(timer.timeoutSeconds(), 5);  // neither timeout nor start time change
  EXPECT_FALSE(timer.show("正在停止网络服务", record("third")));
  EXPECT_EQ(timer.text(), "正在停止网络服务");
  EXPECT_TRUE(tickFor(2s));
  EXPECT_EQ(calls, std::vector<std::string>{"third"});
}

TEST_F(WaitTimerTest, CancelAndHideCallTheCallbackExactlyOnce) {
  struct Case {
    bool cancel;
    WaitTimer::CloseReason reason;
  } cases[] = {{true, WaitTimer::CloseReason::Cancel}, {false, WaitTimer::CloseReason::Hide}};
  for (const Case &c : cases) {
    calls.clear();
    EXPECT_TRUE(timer.show("t", record("cb")));
    EXPECT_TRUE(c.cancel ? timer.cancel() : timer.hide());
    EXPECT_EQ(timer.lastCloseReason(), c.reason);
    EXPECT_FALSE(timer.hide());
    EXPECT_FALSE(timer.cancel());
    EXPECT_FALSE(tickFor(70s));
    EXPECT_EQ(calls, std::vector<std::string>{"cb"});
  }
}

TEST_F(WaitTimerTest, CallbackMayReopenTheDialog) {
  // The callback reopens the dialog from inside cancel(), so closing must be finished before the
  // callback runs, or it would wipe out the new text and state.
  timer.show("one", [this] {
    calls.push_back("closed");
    EXPECT_TRUE(timer.show("two", record("again")));
  });
  EXPECT_TRUE(timer.cancel());
  EXPECT_TRUE(timer.isOpen());
  EXPECT_EQ(timer.text(), "two");
  EXPECT_TRUE(timer.hide());
  EXPECT_EQ(calls, (std::vector<std::string>{"closed", "again"}));
  // no callback at all is fine
  timer.show("", nullptr);
  EXPECT_TRUE(timer.hide());
}
