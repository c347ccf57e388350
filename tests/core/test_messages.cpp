/*
 * Drives a MessageBus through two kinds of dispatcher: a ThreadDispatcher runs handlers on a
 * thread of its own, while a QueueDispatcher holds messages until the test calls processPending,
 * which fixes the moment of delivery. A target is registered together with a dispatcher, messages
 * are posted or sent to the returned handle, and the target or its lambda records what arrived.
 * Payloads made by heapInt are freed by a deleter that counts into one global, so a test can
 * compare frees with posts at a chosen point. A send blocks its caller, so tests that need a
 * waiting sender start it with std::async and release it from the test thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/messages.h"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

// Atomic because the deleter can run on a dispatcher's thread while the test thread reads the
// count.
std::atomic<int> g_freed{0};
void countingDeleter(uintptr_t, intptr_t l) {
  delete reinterpret_cast<int *>(l);
  g_freed.fetch_add(1);
}
// Ownership passes to the bus with the post, even one that returns false, so the caller must not
// delete the int itself.
intptr_t heapInt(int v) {
  return reinterpret_cast<intptr_t>(new int(v));
}

struct Recorded {
  uint32_t msg;
  uintptr_t w;
  int value;  // *lParam read inside the handler
  std::thread::id thread;
};

// Records what it gets; payloads are ints posted with countingDeleter.
class RecordingTarget : public MessageTarget {
 public:
  // The int is read here because the payload is freed once the message is done with; a zero l is
  // recorded as 0 instead of being followed.
  void handleMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
    std::lock_guard lock(m_mutex);
    m_got.push_back({msg, w, l ? *reinterpret_cast<int *>(l) : 0, std::this_thread::get_id()});
    m_cond.notify_all();
  }
  // Returns a copy, so the caller can walk it without the lock. After 5 seconds it gives back
  // whatever has arrived, so check the size before indexing.
  std::vector<Recorded> waitFor(size_t n) {
    std::unique_lock lock(m_mutex);
    m_cond.wait_for(lock, 5s, [&] { return m_got.size() >= n; });
    return m_got;
  }
  size_t count() {
    std::lock_guard lock(m_mutex);
    return m_got.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<Recorded> m_got;
};

class BusTest : public ::testing::Test {
 protected:
  // The counter is global and outlives a test, so the count has to start again from zero.
  void SetUp() override { g_freed = 0; }
  MessageBus bus;
};

}  // namespace

TEST_F(BusTest, PostedMessagesRunInOrderOnTheTargetThreadAndAreFreedOnce) {
  auto disp = std::make_shared<ThreadDispatcher>("bus-test");
  RecordingTarget target;
  MsgHandle h = bus.registerTarget(&target, disp);
  EXPECT_NE(h, kNoHandle);
  // w and the payload carry different numbers, so a mix-up shows: message 7 must arrive with w 7
  // and value 21.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(
        bus.postMessage(h, 9216, static_cast<uintptr_t>(i), heapInt(i * 3), countingDeleter));
  auto got = target.waitFor(100);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(got[i].msg, 9216u);
    EXPECT_EQ(got[i].w, static_cast<uintptr_t>(i));
    EXPECT_EQ(got[i].value, i * 3);
    EXPECT_NE(got[i].thread, std::this_thread::get_id());
  }
  // waitFor can return while the last handler is still finishing, before its payload is freed, so
  // the count is read only after the dispatcher has stopped.
  bus.unregisterTarget(h);
  disp->stop();
  EXPECT_EQ(g_freed.load(), 100);
}

TEST_F(BusTest, PostToAMissingTargetFreesThePayload) {
  auto disp = std::make_shared<QueueDispatcher>();
  RecordingTarget target;
  MsgHandle h = bus.registerTarget(&target, disp);
  bus.unregisterTarget(h);

  EXPECT_FALSE(bus.postMessage(kNoHandle, 1, 0, heapInt(1), countingDeleter));  // never existed
  EXPECT_FALSE(bus.postMessage(h, 1, 0, heapInt(2), countingDeleter));          // gone
  EXPECT_FALSE(bus.postMessage(4711, 1, 0, heapInt(3), countingDeleter));
  // Nothing has been processed yet, so the refused posts freed their payloads within the call
  // itself.
  EXPECT_EQ(g_freed.load(), 3);
  EXPECT_EQ(disp->processPending(), 0u);
  EXPECT_EQ(target.count(), 0u);
  // a handle is not handed out again
  EXPECT_NE(bus.registerTarget(&target, disp), h);
}

TEST_F(BusTest, UnregisteredBeforeItRunsDropsTheMessageAndFreesThePayload) {
  auto disp = std::make_shared<QueueDispatcher>();
  RecordingTarget target;
  MsgHandle h = bus.registerTarget(&target, disp);
  ASSERT_TRUE(bus.postMessage(h, 1, 0, heapInt(1), countingDeleter));
  ASSERT_TRUE(bus.postMessage(h, 2, 0, heapInt(2), countingDeleter));
  bus.unregisterTarget(h);
  EXPECT_EQ(g_freed.load(), 0);  // still queued
  // Counts the entries taken from the queue, not handler calls: both are taken out, then dropped
  // because the handle is gone.
  EXPECT_EQ(disp->processPending(), 2u);
  EXPECT_EQ(target.count(), 0u);
  EXPECT_EQ(g_freed.load(), 2);
}

TEST_F(BusTest, StoppedDispatcherDropsQueuedAndRefusesNewMessages) {
  auto disp = std::make_shared<QueueDispatcher>();
  RecordingTarget target;
  MsgHandle h = bus.registerTarget(&target, disp);
  ASSERT_TRUE(bus.postMessage(h, 1, 0, heapInt(1), countingDeleter));
  ASSERT_TRUE(postBytes(bus, h, 9216, "abc", 3));  // freed by its own deleter (LeakSanitizer)
  disp->stop();
  EXPECT_EQ(g_freed.load(), 1);
  // The handle is still registered; it is the stopped dispatcher that makes this post fail.
  EXPECT_FALSE(bus.postMessage(h, 1, 0, heapInt(2), countingDeleter));
  EXPECT_EQ(g_freed.load(), 2);
  EXPECT_EQ(target.count(), 0u);
  bus.unregisterTarget(h);
}

TEST_F(BusTest, ByteAndRecordCopiesArriveIntact) {
  struct Rec {
    int32_t a;
    char name[6];
  };
  auto disp = std::make_shared<QueueDispatcher>();
  std::string text;
  uintptr_t textW = 0;
  Rec rec{};
  uintptr_t recW = 0;
  FunctionTarget target([&](uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == 9216) {
      // w is the byte count. The bytes are copied out because the payload does not outlive the
      // message.
      text = std::string(payloadBytes(w, l));
      textW = w;
      // A zero follows the w counted bytes, so l can also be read as a C string.
      EXPECT_EQ(reinterpret_cast<const char *>(l)[w], '\0');
    } else {
      rec = payloadRecord<Rec>(l);
      recW = w;
    }
  });
  MsgHandle h = bus.registerTarget(&target, disp);
  // Six bytes of UTF-8, the zero and the x make 8; without the explicit count the constructor
  // would stop at the zero and keep 6.
  std::string original("\xE7\xA8\x8B\xE5\xBA\x8F\0x", 8);  // embedded zero kept: length rules
  ASSERT_TRUE(postBytes(bus, h, 9216, original.data(), original.size()));
  // The name fills its 6 bytes without a terminator, which is why the check below passes the
  // length.
  Rec sent{42, {'c', 'a', 'm', '0', '1', '2'}};
  ASSERT_TRUE(postRecord(bus, h, 9224, sent, 77));
  sent.a = 0;  // the copy was taken at post time
  EXPECT_EQ(disp->processPending(), 2u);
  EXPECT_EQ(text, original);
  EXPECT_EQ(textW, original.size());
  EXPECT_EQ(rec.a, 42);
  EXPECT_EQ(std::string(rec.name, 6), "cam012");
  EXPECT_EQ(recW, 77u);
  bus.unregisterTarget(h);
}

// Covers three layouts: an array in l with its count in w, an array in w with a plain number in l,
// and one record in each.
TEST_F(BusTest, ArrayAndPairCopiesArriveIntactAndAreFreed) {
  struct Item {
    int32_t v;
  };
  auto disp = std::make_shared<QueueDispatcher>();
  std::vector<int> seen;
  FunctionTarget target([&](uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == 1) {
      // payloadRecord refers to the first item, and the others follow it in memory. With w 0 the
      // loop reads nothing.
      for (size_t i = 0; i < w; ++i) seen.push_back((&payloadRecord<Item>(l))[i].v);
    } else if (msg == 2) {
      const Item *items = &payloadRecordW<Item>(w);
      seen.push_back(static_cast<int>(l));
      seen.push_back(items[0].v + items[1].v);
    } else {
      seen.push_back(payloadRecordW<Item>(w).v);
      seen.push_back(payloadRecord<std::string>(l) == "cmd" ? 1 : 0);
    }
  });
  MsgHandle h = bus.registerTarget(&target, disp);
  Item items[3] = {{4}, {5}, {6}};
  ASSERT_TRUE(postArray(bus, h, 1, items, 3));
  // An empty array is still a message: it is accepted and delivered, and adds nothing to seen.
  ASSERT_TRUE(postArray(bus, h, 1, items, 0));
  ASSERT_TRUE(postArrayInWParam(bus, h, 2, items, 2, 2 + 10000 * 7));
  ASSERT_TRUE(postRecordPair(bus, h, 3, items[2], std::string("cmd")));
  // the same kinds posted to nowhere are freed (LeakSanitizer)
  EXPECT_FALSE(postArray(bus, kNoHandle, 1, items, 3));
  EXPECT_FALSE(postArrayInWParam(bus, kNoHandle, 2, items, 3, 0));
  EXPECT_FALSE(postRecordPair(bus, kNoHandle, 3, items[0], std::string("x")));
  // Two arrays, one array in w and one pair; the three refused posts never reached the queue.
  EXPECT_EQ(disp->processPending(), 4u);
  // 4, 5, 6 come from the first array, 70002 is 2 + 10000 * 7 from l, 9 is 4 + 5, and the pair
  // gives 6 and 1.
  EXPECT_EQ(seen, (std::vector<int>{4, 5, 6, 70002, 9, 6, 1}));
  bus.unregisterTarget(h);
}

TEST_F(BusTest, SendRunsOnTheTargetThreadAndWaits) {
  auto disp = std::make_shared<ThreadDispatcher>("bus-send");
  std::thread::id ranOn;
  FunctionTarget target([&](uint32_t, uintptr_t w, intptr_t l) {
    ranOn = std::this_thread::get_id();
    std::this_thread::sleep_for(20ms);                      // the sender must still be waiting
    *reinterpret_cast<int *>(l) = static_cast<int>(w) + 1;  // the sender's stack
  });
  MsgHandle h = bus.registerTarget(&target, disp);
  int answer = 0;
  // The handler writes through a pointer to this stack frame, which is valid only because the call
  // does not return before the handler has: 41 + 1 gives 42.
  EXPECT_TRUE(bus.sendMessage(h, 9242, 41, reinterpret_cast<intptr_t>(&answer)));
  EXPECT_EQ(answer, 42);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  bus.unregisterTarget(h);
  // Had the handler run again, answer would now be 2.
  EXPECT_FALSE(bus.sendMessage(h, 9242, 1, reinterpret_cast<intptr_t>(&answer)));
  EXPECT_EQ(answer, 42);
}

TEST_F(BusTest, SendOnTheTargetThreadIsADirectCall) {
  auto disp = std::make_shared<QueueDispatcher>();  // bound to this thread, never processed
  int calls = 0;
  FunctionTarget target([&](uint32_t, uintptr_t, intptr_t) { ++calls; });
  MsgHandle h = bus.registerTarget(&target, disp);
  // Queueing here would hang, as this thread would wait for a message that only it can process.
  EXPECT_TRUE(bus.sendMessage(h, 1, 0, 0));
  EXPECT_EQ(calls, 1);
  bus.unregisterTarget(h);
}

TEST_F(BusTest, StoppedBusReleasesWaitingSendersAndRefusesNewOnes) {
  // The target's thread is busy (as a UI thread joining a worker would be): nothing runs there.
  auto disp = std::make_shared<QueueDispatcher>();
  int calls = 0;
  FunctionTarget target([&](uint32_t, uintptr_t, intptr_t) { ++calls; });
  MsgHandle h = bus.registerTarget(&target, disp);
  // Sent from another thread, so the call is queued and waits; the timeout below shows that it is
  // blocked.
  auto waiting = std::async(std::launch::async, [&] { return bus.sendMessage(h, 1, 0, 0); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  bus.stopSending();
  EXPECT_FALSE(waiting.get());
  // new sends return at once, from any thread
  EXPECT_FALSE(std::async(std::launch::async, [&] { return bus.sendMessage(h, 1, 0, 0); }).get());
  // This is the target's own thread, where a send is otherwise a direct call; it is refused all
  // the same.
  EXPECT_FALSE(bus.sendMessage(h, 1, 0, 0));
  // the abandoned send never runs later with the sender's dead pointers
  disp->processPending();
  EXPECT_EQ(calls, 0);
  // posting still works while stopping
  EXPECT_TRUE(bus.postMessage(h, 2, 0, 0));
  // Only the post is left, since the earlier processPending already cleared away what the
  // abandoned sends had queued.
  EXPECT_EQ(disp->processPending(), 1u);
  EXPECT_EQ(calls, 1);
  bus.resumeSending();
  EXPECT_TRUE(bus.sendMessage(h, 1, 0, 0));
  bus.unregisterTarget(h);
}

TEST_F(BusTest, UnregisterOrDroppedDispatcherReleasesAWaitingSender) {
  auto disp = std::make_shared<QueueDispatcher>();
  int calls = 0;
  FunctionTarget target([&](uint32_t, uintptr_t, intptr_t) { ++calls; });
  MsgHandle h = bus.registerTarget(&target, disp);
  auto waiting = std::async(std::launch::async, [&] { return bus.sendMessage(h, 1, 0, 0); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  bus.unregisterTarget(h);
  EXPECT_FALSE(waiting.get());

  // The old handle is dead, so the second half needs a fresh registration with the same target and
  // dispatcher.
  MsgHandle h2 = bus.registerTarget(&target, disp);
  auto waiting2 = std::async(std::launch::async, [&] { return bus.sendMessage(h2, 1, 0, 0); });
  EXPECT_EQ(waiting2.wait_for(50ms), std::future_status::timeout);
  disp->stop();  // the queued send is destroyed unrun
  EXPECT_FALSE(waiting2.get());
  EXPECT_EQ(calls, 0);
  bus.unregisterTarget(h2);
}

TEST_F(BusTest, UnregisterWaitsForARunningHandler) {
  auto disp = std::make_shared<ThreadDispatcher>("bus-unreg");
  std::atomic<bool> entered{false}, finished{false};
  FunctionTarget target([&](uint32_t, uintptr_t, intptr_t) {
    entered = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  MsgHandle h = bus.registerTarget(&target, disp);
  // Posted rather than sent, so this thread is free to unregister while the handler sleeps.
  ASSERT_TRUE(bus.postMessage(h, 1, 0, 0));
  while (!entered) std::this_thread::sleep_for(1ms);
  bus.unregisterTarget(h);
  EXPECT_TRUE(finished.load());  // the target may be destroyed now
}

TEST_F(BusTest, AHandlerMayUnregisterItselfAndAThrowingHandlerKeepsTheLoopAlive) {
  auto disp = std::make_shared<QueueDispatcher>();
  // Declared before the lambda, which captures it by reference and reads the handle assigned after
  // registration.
  MsgHandle self = kNoHandle;
  int calls = 0;
  FunctionTarget target([&](uint32_t msg, uintptr_t, intptr_t) {
    ++calls;
    if (msg == 1) throw std::runtime_error("receiver failed");
    // Runs inside the handler, so unregistering must not wait for this very call to end.
    bus.unregisterTarget(self);
  });
  self = bus.registerTarget(&target, disp);
  ASSERT_TRUE(bus.postMessage(self, 1, 0, heapInt(0), countingDeleter));
  ASSERT_TRUE(bus.postMessage(self, 2, 0, heapInt(0), countingDeleter));
  ASSERT_TRUE(bus.postMessage(self, 3, 0, heapInt(0), countingDeleter));
  EXPECT_EQ(disp->processPending(), 3u);
  EXPECT_EQ(calls, 2);  // the third arrived after the target had gone
  // Freed once each, whether the handler threw, unregistered itself or was never called.
  EXPECT_EQ(g_freed.load(), 3);
  EXPECT_FALSE(bus.isRegistered(self));
}

TEST_F(BusTest, ManyPostersAndSendersAgainstOneTarget) {
  auto disp = std::make_shared<ThreadDispatcher>("bus-many");
  std::atomic<int> handled{0};
  FunctionTarget target([&](uint32_t, uintptr_t, intptr_t) { handled.fetch_add(1); });
  MsgHandle h = bus.registerTarget(&target, disp);
  std::vector<std::thread> threads;
  std::atomic<int> sentOk{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Odd threads post and even ones send: 4 * 200 = 800 payloads, and at most 800 successful
        // sends.
        if (t % 2)
          bus.postMessage(h, 1, 0, heapInt(i), countingDeleter);
        else if (bus.sendMessage(h, 2, 0, 0))
          sentOk.fetch_add(1);
      }
    });
  std::this_thread::sleep_for(5ms);
  bus.stopSending();  // in the middle of it all: nobody hangs
  for (auto &th : threads) th.join();
  bus.unregisterTarget(h);
  disp->stop();
  // Exact, because a payload is freed whether its message was handled or dropped.
  EXPECT_EQ(g_freed.load(), 800);
  // Only an upper bound, because posts still queued at the unregister are freed without being
  // handled.
  EXPECT_LE(handled.load(), 800 + sentOk.load());
}
