#pragma once
// The window-message bus: how worker threads reach windows (and any other receiver) without
// touching them. A receiver registers a MessageTarget together with the Dispatcher that runs
// code on its thread and gets an i32 handle back; the handle is what goes into records
// (`fHwnd`) and into the application object (`fMainform`, ...). Handles are never reused
// within a run, so a stale handle simply finds no target.
//
// Payload ownership (the rule of every posted message):
//  - The poster makes a heap copy of anything passed by pointer and hands it over together with
//    a deleter. From then on the bus owns it.
//  - If the message is delivered, the payload is freed with that deleter right after
//    handleMessage returns, on the target's thread. Handlers only read the payload; they copy
//    what they want to keep and never free it themselves.
//  - If the target never existed, is gone, is unregistered before the message runs, or its
//    dispatcher drops the message (stopped, window destroyed), the deleter frees it instead.
//  Either way the deleter runs exactly once. A null deleter means "nothing to free".
//
// Sent messages carry no ownership: the sender's pointers stay valid because the sender waits.
//
// Every function of MessageBus may be called from any thread unless noted.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace morvane {

using MsgHandle = int32_t;
constexpr MsgHandle kNoHandle = 0;

// Frees a posted payload; gets the message's wParam and lParam.
using PayloadDeleter = void (*)(uintptr_t wParam, intptr_t lParam);

// Runs tasks on one thread (the UI thread through the Qt adapter, or a plain thread queue).
class Dispatcher {
 public:
  using Task = std::function<void()>;
  virtual ~Dispatcher() = default;
  // Queues `task` to run later on the dispatcher's thread; callable from any thread. Returns
  // false when the dispatcher no longer accepts work; `task` is then destroyed without running.
  // A queued task that will never run (dispatcher stopped) must be destroyed, not leaked: its
  // destructor releases what it carries.
  virtual bool dispatch(Task task) = 0;
  // True when called on the thread that runs the tasks.
  virtual bool isDispatcherThread() const = 0;
};

class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  // Runs on the target's dispatcher thread only. For posted messages the payload is valid until
  // this returns (see the ownership rule above). Exceptions are caught and dropped by the bus.
  virtual void handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

// A target made of a function, for small receivers and tests.
class FunctionTarget : public MessageTarget {
 public:
  using Handler = std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;
  explicit FunctionTarget(Handler h) : m_handler(std::move(h)) {}
  void handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    if (m_handler) m_handler(msg, wParam, lParam);
  }

 private:
  Handler m_handler;
};

class MessageBus {
 public:
  MessageBus() = default;
  MessageBus(const MessageBus &) = delete;
  MessageBus &operator=(const MessageBus &) = delete;
  ~MessageBus();

  // The bus the whole program uses.
  static MessageBus &instance();

  // Registers `target` (not owned), run through `dispatcher`. The target must stay alive until
  // unregisterTarget(handle) has returned. Returns a fresh handle, never kNoHandle.
  MsgHandle registerTarget(MessageTarget *target, std::shared_ptr<Dispatcher> dispatcher);
  // After this returns the target is never called again: messages still queued for it are
  // dropped (their payloads freed) and blocked senders return false. If a handler of the target
  // is running on another thread, waits for it to finish. Unknown handles are ignored.
  void unregisterTarget(MsgHandle handle);
  bool isRegistered(MsgHandle handle) const;

  // Queues a message for the target; never blocks on the target. Returns true when queued;
  // false when the target is unknown or its dispatcher refused (the payload is then already
  // freed by `deleter`). Even after true the message may be dropped later (see above).
  bool postMessage(MsgHandle handle, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                   PayloadDeleter deleter = nullptr);

  // Runs the target's handler on its thread and waits for it: a direct call when already on
  // that thread. Returns true when the handler ran; false at once, without running, when the
  // target is unknown or gone, the bus is stopping, or the dispatcher drops the message; a
  // sender already waiting is released with false by stopSending() or by unregistering the
  // target. Never call it while holding a lock the target's thread may need.
  bool sendMessage(MsgHandle handle, uint32_t msg, uintptr_t wParam, intptr_t lParam);

  // Shutdown: from now on sendMessage returns false at once and senders still waiting for a
  // handler that has not started are released, so no thread that joins a worker waits on a
  // worker that waits on the UI. Posting keeps working.
  void stopSending();
  // Undoes stopSending (for a bus reused in tests).
  void resumeSending();
  bool isSending() const { return !m_stopping.load(std::memory_order_acquire); }

 private:
  struct Entry;
  struct SendState;
  friend struct SendTicket;
  struct Slot {
    std::shared_ptr<Entry> entry;            // shared with queued tasks
    std::shared_ptr<Dispatcher> dispatcher;  // held here only, never by a queued task
  };
  Slot find(MsgHandle handle) const;
  // Runs the handler unless the target was unregistered; returns whether it ran.
  static bool runHandler(Entry &e, uint32_t msg, uintptr_t w, intptr_t l);
  void abandonPendingSends(const Entry *only);

  mutable std::mutex m_mutex;
  std::map<MsgHandle, Slot> m_targets;
  std::set<std::shared_ptr<SendState>> m_pendingSends;
  MsgHandle m_nextHandle = 1;
  std::atomic<bool> m_stopping{false};
};

// The program-wide bus, as free functions.
inline MsgHandle registerTarget(MessageTarget *t, std::shared_ptr<Dispatcher> d) {
  return MessageBus::instance().registerTarget(t, std::move(d));
}
inline void unregisterTarget(MsgHandle h) {
  MessageBus::instance().unregisterTarget(h);
}
inline bool postMessage(MsgHandle h, uint32_t msg, uintptr_t w, intptr_t l,
                        PayloadDeleter deleter = nullptr) {
  return MessageBus::instance().postMessage(h, msg, w, l, deleter);
}
inline bool sendMessage(MsgHandle h, uint32_t msg, uintptr_t w, intptr_t l) {
  return MessageBus::instance().sendMessage(h, msg, w, l);
}

// ---- heap copies for posted messages ---------------------------------------------------------

// Deletes the byte buffer made by postBytes.
void deleteBytesPayload(uintptr_t wParam, intptr_t lParam);

template <class T>
void deleteObjectPayload(uintptr_t, intptr_t lParam) {
  delete reinterpret_cast<T *>(lParam);
}

// Posts a heap copy of `len` bytes: wParam = len, lParam = pointer to the copy (followed by one
// zero byte, so text can be read as a C string too). The receiver reads it with payloadBytes.
bool postBytes(MessageBus &bus, MsgHandle h, uint32_t msg, const void *data, size_t len);
inline bool postBytes(MsgHandle h, uint32_t msg, const void *data, size_t len) {
  return postBytes(MessageBus::instance(), h, msg, data, len);
}
inline bool postText(MsgHandle h, uint32_t msg, std::string_view text) {
  return postBytes(h, msg, text.data(), text.size());
}
// The bytes of a postBytes message (valid while its handler runs).
inline std::string_view payloadBytes(uintptr_t wParam, intptr_t lParam) {
  return lParam ? std::string_view(reinterpret_cast<const char *>(lParam), wParam)
                : std::string_view();
}

// Posts a heap copy of one record: lParam = pointer to the copy, wParam as given.
template <class T>
bool postRecord(MessageBus &bus, MsgHandle h, uint32_t msg, const T &rec, uintptr_t wParam = 0) {
  static_assert(std::is_copy_constructible_v<T>);
  T *copy = new T(rec);
  return bus.postMessage(h, msg, wParam, reinterpret_cast<intptr_t>(copy), &deleteObjectPayload<T>);
}
template <class T>
bool postRecord(MsgHandle h, uint32_t msg, const T &rec, uintptr_t wParam = 0) {
  return postRecord(MessageBus::instance(), h, msg, rec, wParam);
}
// The record of a postRecord message (valid while its handler runs).
template <class T>
const T &payloadRecord(intptr_t lParam) {
  return *reinterpret_cast<const T *>(lParam);
}

template <class T>
void deleteArrayInLParam(uintptr_t, intptr_t lParam) {
  delete[] reinterpret_cast<T *>(lParam);
}
template <class T>
void deleteArrayInWParam(uintptr_t wParam, intptr_t) {
  delete[] reinterpret_cast<T *>(wParam);
}
template <class A, class B>
void deleteRecordPair(uintptr_t wParam, intptr_t lParam) {
  delete reinterpret_cast<A *>(wParam);
  delete reinterpret_cast<B *>(lParam);
}

// Posts a heap copy of `count` records: wParam = count, lParam = pointer to the copy (null when
// count is 0). Read with payloadRecord<T>(lParam) and index up to wParam.
template <class T>
bool postArray(MessageBus &bus, MsgHandle h, uint32_t msg, const T *items, size_t count) {
  T *copy = count ? new T[count] : nullptr;
  for (size_t i = 0; i < count; ++i) copy[i] = items[i];
  return bus.postMessage(h, msg, count, reinterpret_cast<intptr_t>(copy), &deleteArrayInLParam<T>);
}
template <class T>
bool postArray(MsgHandle h, uint32_t msg, const T *items, size_t count) {
  return postArray(MessageBus::instance(), h, msg, items, count);
}

// Posts a heap copy of `count` records in wParam, with lParam as given (the search-result form:
// lParam carries the count and a request tag).
template <class T>
bool postArrayInWParam(MessageBus &bus, MsgHandle h, uint32_t msg, const T *items, size_t count,
                       intptr_t lParam) {
  T *copy = count ? new T[count] : nullptr;
  for (size_t i = 0; i < count; ++i) copy[i] = items[i];
  return bus.postMessage(h, msg, reinterpret_cast<uintptr_t>(copy), lParam,
                         &deleteArrayInWParam<T>);
}
template <class T>
bool postArrayInWParam(MsgHandle h, uint32_t msg, const T *items, size_t count, intptr_t lParam) {
  return postArrayInWParam(MessageBus::instance(), h, msg, items, count, lParam);
}

// Posts two copies: wParam = pointer to a copy of `a`, lParam = pointer to a copy of `b`.
template <class A, class B>
bool postRecordPair(MessageBus &bus, MsgHandle h, uint32_t msg, const A &a, const B &b) {
  A *ca = new A(a);
  B *cb = new B(b);
  return bus.postMessage(h, msg, reinterpret_cast<uintptr_t>(ca), reinterpret_cast<intptr_t>(cb),
                         &deleteRecordPair<A, B>);
}
template <class A, class B>
bool postRecordPair(MsgHandle h, uint32_t msg, const A &a, const B &b) {
  return postRecordPair(MessageBus::instance(), h, msg, a, b);
}
// The record behind a wParam copy.
template <class T>
const T &payloadRecordW(uintptr_t wParam) {
  return *reinterpret_cast<const T *>(wParam);
}

// ---- a plain dispatcher: a task queue run by one thread -------------------------------------

// Tasks run by whichever thread calls run()/processPending(); for tests and headless programs.
// With bindNow the constructing thread is the dispatcher thread; otherwise no thread is until
// run() or bindToCurrentThread(). run() rebinds to its caller.
class QueueDispatcher : public Dispatcher {
 public:
  explicit QueueDispatcher(bool bindNow = true);
  ~QueueDispatcher() override;  // drops queued tasks (they release their payloads)

  bool dispatch(Task task) override;
  bool isDispatcherThread() const override;

  // Makes the calling thread the dispatcher thread.
  void bindToCurrentThread();
  // Runs the tasks queued now (on the calling thread, which must be the dispatcher thread).
  // Returns how many ran.
  size_t processPending();
  // Runs tasks until stop(); binds to the calling thread first.
  void run();
  // Refuses new tasks, drops the queued ones and makes run() return. Callable from any thread.
  void stop();

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<Task> m_queue;
  bool m_stopped = false;
  std::atomic<std::thread::id> m_thread;
};

// A QueueDispatcher with a thread of its own, named `name`. stop() (or the destructor) joins it.
// Stopping it from one of its own tasks is allowed: the thread is then left to end by itself.
class ThreadDispatcher : public Dispatcher {
 public:
  explicit ThreadDispatcher(std::string name);
  ~ThreadDispatcher() override;

  bool dispatch(Task task) override { return m_queue->dispatch(std::move(task)); }
  bool isDispatcherThread() const override { return m_queue->isDispatcherThread(); }
  void stop();

 private:
  // shared with the thread, so even a dispatcher destroyed by one of its own tasks is safe
  std::shared_ptr<QueueDispatcher> m_queue;
  std::thread m_thread;
};

}  // namespace morvane
