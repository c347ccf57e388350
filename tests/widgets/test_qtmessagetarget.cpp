/*
 * Exercises the message bus and its Qt target with the test thread as the UI thread and a second
 * thread as the sender. Queued messages run only when the test pumps events, which lets it look at
 * the state before and after delivery. Posts carry a heap copy with a function that frees it, and
 * a shared counter tallies the frees. Sends lend the caller's own data and wait for the handler,
 * or fail once the target is gone. The fixture's bus outlives the windows and targets made in each
 * test.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <thread>

#include "core/codes.h"
#include "test_support/qt_test_app.h"
#include "widgets/qtmessagetarget.h"

namespace morvane {
namespace {

std::atomic<int> gFreed{0};

struct Payload {
  int value;
};

// Passed along with each post as the way to release its copy. Only the second argument holds the
// pointer. The counter is atomic because a free may happen on either thread.
void freePayload(uintptr_t, intptr_t l) {
  delete reinterpret_cast<Payload *>(l);
  gFreed.fetch_add(1);
}

class QtMessageTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    // The counter is global, so a count left by an earlier test would spoil the exact numbers
    // expected here.
    gFreed = 0;
  }
  // Runs the UI thread's event loop until `pred` holds (bounded).
  template <class Pred>
  bool pumpUntil(Pred pred) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
      // Gives up after 5 seconds, so a message that never arrives fails the test instead of
      // hanging it.
      if (t.elapsed() > 5000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  MessageBus bus;
};

TEST_F(QtMessageTargetTest, PostedCopiesRunOnTheUiThreadAndAreFreedAfterTheHandler) {
  QObject window;
  std::vector<int> seen;
  bool onUiThread = false;
  // Starts at -1 so that a handler that never ran cannot pass for the expected 0, which means the
  // copy was still alive while being handled.
  int freedWhileHandling = -1;
  QtMessageTarget target(
      &window,
      [&](uint32_t msg, uintptr_t w, intptr_t l) {
        EXPECT_EQ(msg, WM_CLIENTCMD);
        EXPECT_EQ(w, 3u);
        seen.push_back(reinterpret_cast<const Payload *>(l)->value);
        onUiThread = QThread::currentThread() == qApp->thread();
        freedWhileHandling = gFreed.load();
      },
      bus);
  std::thread worker([&] {
    bus.postMessage(target.handle(), WM_CLIENTCMD, 3, reinterpret_cast<intptr_t>(new Payload{7}),
                    &freePayload);
  });
  worker.join();
  EXPECT_TRUE(seen.empty());  // nothing runs before the UI thread takes its events
  ASSERT_TRUE(pumpUntil([&] { return gFreed.load() == 1; }));
  EXPECT_EQ(seen, std::vector<int>({7}));
  EXPECT_TRUE(onUiThread);
  EXPECT_EQ(freedWhileHandling, 0);
}

TEST_F(QtMessageTargetTest, CopiesPostedToAWindowThatCloseFirstAreFreedOnce) {
  int handled = 0;
  MsgHandle h;
  {
    QObject window;
    // Allocated with new and not deleted here: the window owns it and destroys it at the end of
    // the scope. A local target elsewhere is declared after its window, so it goes first and is
    // not deleted twice.
    auto *target = new QtMessageTarget(
        &window, [&](uint32_t, uintptr_t, intptr_t) { ++handled; }, bus);
    h = target->handle();
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(bus.postMessage(h, WM_APPMSG, 0, reinterpret_cast<intptr_t>(new Payload{i}),
                                  &freePayload));
  }  // the window and its target go before the events ran
  EXPECT_EQ(gFreed.load(), 3);
  // Later posts to the dead handle free their copy at once.
  EXPECT_FALSE(
      bus.postMessage(h, WM_APPMSG, 0, reinterpret_cast<intptr_t>(new Payload{9}), &freePayload));
  // A refused post frees its copy too (3 + 1 = 4), so the caller must not delete the payload,
  // whatever postMessage returns.
  EXPECT_EQ(gFreed.load(), 4);
  test::processEvents();
  EXPECT_EQ(handled, 0);
  // Any event left over from the three queued posts must neither call the handler nor free a copy
  // again.
  EXPECT_EQ(gFreed.load(), 4);
}

TEST_F(QtMessageTargetTest, SendBlocksTheWorkerUntilTheUiThreadRanIt) {
  QObject window;
  std::atomic<bool> handled{false};
  bool onUiThread = false;
  QtMessageTarget target(
      &window,
      [&](uint32_t msg, uintptr_t w, intptr_t l) {
        EXPECT_EQ(msg, WM_UpdateDevState);
        // The sender's stack data stays valid: it is waiting.
        *reinterpret_cast<int *>(l) += static_cast<int>(w);
        onUiThread = QThread::currentThread() == qApp->thread();
        handled = true;
      },
      bus);
  // The handler adds the message's first argument, 2, to this variable through the pointer, giving
  // 42. No copy and no free function are involved.
  int value = 40;
  std::atomic<bool> returned{false};
  auto result = std::async(std::launch::async, [&] {
    bool ok =
        bus.sendMessage(target.handle(), WM_UpdateDevState, 2, reinterpret_cast<intptr_t>(&value));
    returned = true;
    return ok;
  });
  // Until the UI thread runs its events the worker stays blocked.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(returned.load());
  // Pumping has to come before result.get(): this thread runs the handler, so blocking on the
  // result first would leave both threads waiting for each other.
  ASSERT_TRUE(pumpUntil([&] { return returned.load(); }));
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(handled.load());
  EXPECT_TRUE(onUiThread);
  EXPECT_EQ(value, 42);
}

TEST_F(QtMessageTargetTest, SendOnTheUiThreadIsADirectCall) {
  QObject window;
  int calls = 0;
  QtMessageTarget target(
      &window, [&](uint32_t, uintptr_t, intptr_t) { ++calls; }, bus);
  // No events are pumped here. A queued send would wait for the very thread that is waiting, so
  // the handler must run inside the call.
  EXPECT_TRUE(bus.sendMessage(target.handle(), WM_PresetsBack, 0, 0));
  EXPECT_EQ(calls, 1);
}

TEST_F(QtMessageTargetTest, SendToAGoneWindowReturnsAtOnce) {
  MsgHandle h;
  {
    QObject window;
    QtMessageTarget target(
        &window, [](uint32_t, uintptr_t, intptr_t) {}, bus);
    h = target.handle();
  }
  // This thread does not pump while it waits, so get() returns only if the bus fails the dead
  // handle without needing the UI thread.
  auto result = std::async(std::launch::async, [&] { return bus.sendMessage(h, WM_Main, 0, 0); });
  EXPECT_FALSE(result.get());
}

TEST_F(QtMessageTargetTest, AWaitingSenderIsReleasedWhenTheWindowCloses) {
  int handled = 0;
  auto window = std::make_unique<QObject>();
  auto *target = new QtMessageTarget(
      window.get(), [&](uint32_t, uintptr_t, intptr_t) { ++handled; }, bus);
  const MsgHandle h = target->handle();
  std::atomic<bool> started{false};
  auto result = std::async(std::launch::async, [&] {
    started = true;
    return bus.sendMessage(h, WM_Main, 0, 0);
  });
  while (!started) std::this_thread::yield();
  // Give the sender time to queue its message (it cannot run: we do not pump).
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Destroys the target as well, which must wake the blocked sender with false and drop its
  // message: later event processing leaves `handled` at 0.
  window.reset();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  test::processEvents();
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace morvane
