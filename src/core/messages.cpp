#include "core/messages.h"

#include <vector>

#include "core/sync.h"

namespace morvane {

struct MessageBus::Entry {
  MsgHandle handle = kNoHandle;
  MessageTarget *target = nullptr;
  // Held while the handler runs, so unregistering from another thread waits for it; recursive
  // because a handler may unregister its own target.
  std::recursive_mutex runMutex;
  bool alive = true;  // guarded by runMutex
};

struct MessageBus::SendState {
  enum class Phase { Pending, Running, Done, Abandoned };
  std::mutex mutex;
  std::condition_variable cond;
  Phase phase = Phase::Pending;
  bool ran = false;
  const Entry *entry = nullptr;

  // Pending -> Abandoned: the handler will not run with the sender's pointers any more.
  void abandon() {
    {
      std::lock_guard lock(mutex);
      if (phase != Phase::Pending) return;
      phase = Phase::Abandoned;
    }
    cond.notify_all();
  }
};

// Rides inside the dispatched task: if the dispatcher destroys the task without running it,
// the waiting sender is released.
struct SendTicket {
  std::shared_ptr<MessageBus::SendState> state;
  ~SendTicket() {
    if (state) state->abandon();
  }
};

namespace {

// A posted message in flight. Frees its payload exactly once: after the handler, or when the
// task carrying it is destroyed without running.
struct PostedMessage {
  PostedMessage(uint32_t m, uintptr_t w, intptr_t l, PayloadDeleter d)
      : msg(m), wParam(w), lParam(l), deleter(d) {}
  PostedMessage(const PostedMessage &) = delete;
  PostedMessage &operator=(const PostedMessage &) = delete;

  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
  PayloadDeleter deleter;

  void release() {
    PayloadDeleter d = deleter;
    deleter = nullptr;
    if (d) d(wParam, lParam);
  }
  ~PostedMessage() { release(); }
};

}  // namespace

MessageBus::~MessageBus() {
  stopSending();
}

MessageBus &MessageBus::instance() {
  static MessageBus bus;
  return bus;
}

MsgHandle MessageBus::registerTarget(MessageTarget *target,
                                     std::shared_ptr<Dispatcher> dispatcher) {
  auto e = std::make_shared<Entry>();
  e->target = target;
  std::lock_guard lock(m_mutex);
  MsgHandle h = m_nextHandle++;
  if (m_nextHandle <= 0) m_nextHandle = 1;  // 2^31 registrations: wrap rather than go negative
  e->handle = h;
  m_targets[h] = Slot{std::move(e), std::move(dispatcher)};
  return h;
}

void MessageBus::unregisterTarget(MsgHandle handle) {
  Slot slot;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_targets.find(handle);
    if (it == m_targets.end()) return;
    slot = std::move(it->second);
    m_targets.erase(it);
  }
  const std::shared_ptr<Entry> &e = slot.entry;
  {
    std::lock_guard run(e->runMutex);
    e->alive = false;
  }
  abandonPendingSends(e.get());
}

bool MessageBus::isRegistered(MsgHandle handle) const {
  return find(handle).entry != nullptr;
}

MessageBus::Slot MessageBus::find(MsgHandle handle) const {
  std::lock_guard lock(m_mutex);
  auto it = m_targets.find(handle);
  return it == m_targets.end() ? Slot{} : it->second;
}

bool MessageBus::runHandler(Entry &e, uint32_t msg, uintptr_t w, intptr_t l) {
  std::lock_guard run(e.runMutex);
  if (!e.alive) return false;
  try {
    e.target->handleMessage(msg, w, l);
  } catch (...) {
    // a receiver's failure must not unwind into the dispatcher loop
  }
  return true;
}

bool MessageBus::postMessage(MsgHandle handle, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                             PayloadDeleter deleter) {
  auto pm = std::make_shared<PostedMessage>(msg, wParam, lParam, deleter);
  Slot slot = find(handle);
  if (!slot.entry || !slot.dispatcher) return false;  // pm frees the payload
  return slot.dispatcher->dispatch([e = slot.entry, pm]() {
    runHandler(*e, pm->msg, pm->wParam, pm->lParam);
    pm->release();
  });
}

bool MessageBus::sendMessage(MsgHandle handle, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (m_stopping.load(std::memory_order_acquire)) return false;
  Slot slot = find(handle);
  if (!slot.entry || !slot.dispatcher) return false;
  const std::shared_ptr<Entry> &e = slot.entry;

  if (slot.dispatcher->isDispatcherThread()) return runHandler(*e, msg, wParam, lParam);

  auto state = std::make_shared<SendState>();
  state->entry = e.get();
  {
    // Registered under the bus lock, so stopSending and unregisterTarget cannot slip between
    // the checks and the insert.
    std::lock_guard lock(m_mutex);
    if (m_stopping.load(std::memory_order_relaxed) || !m_targets.count(handle)) return false;
    m_pendingSends.insert(state);
  }
  auto ticket = std::make_shared<SendTicket>();
  ticket->state = state;
  bool queued = slot.dispatcher->dispatch([e, ticket, msg, wParam, lParam]() {
    SendState &s = *ticket->state;
    {
      std::lock_guard lock(s.mutex);
      if (s.phase != SendState::Phase::Pending) return;
      s.phase = SendState::Phase::Running;
    }
    bool ran = runHandler(*e, msg, wParam, lParam);
    {
      std::lock_guard lock(s.mutex);
      s.ran = ran;
      s.phase = SendState::Phase::Done;
    }
    s.cond.notify_all();
  });
  ticket.reset();  // the task's copy (if queued) now decides when an unrun send is abandoned

  bool ran = false;
  if (queued) {
    std::unique_lock lock(state->mutex);
    state->cond.wait(lock, [&] {
      return state->phase == SendState::Phase::Done || state->phase == SendState::Phase::Abandoned;
    });
    ran = state->ran;
  }
  std::lock_guard lock(m_mutex);
  m_pendingSends.erase(state);
  return ran;
}

void MessageBus::abandonPendingSends(const Entry *only) {
  std::vector<std::shared_ptr<SendState>> states;
  {
    std::lock_guard lock(m_mutex);
    for (const auto &s : m_pendingSends)
      if (!only || s->entry == only) states.push_back(s);
  }
  for (auto &s : states) s->abandon();
}

void MessageBus::stopSending() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping.store(true, std::memory_order_release);
  }
  abandonPendingSends(nullptr);
}

void MessageBus::resumeSending() {
  m_stopping.store(false, std::memory_order_release);
}

// ---- payload helpers ------------------------------------------------------------------------

void deleteBytesPayload(uintptr_t, intptr_t lParam) {
  delete[] reinterpret_cast<char *>(lParam);
}

bool postBytes(MessageBus &bus, MsgHandle h, uint32_t msg, const void *data, size_t len) {
  char *copy = new char[len + 1];
  if (len) std::memcpy(copy, data, len);
  copy[len] = '\0';
  return bus.postMessage(h, msg, len, reinterpret_cast<intptr_t>(copy), &deleteBytesPayload);
}

// ---- QueueDispatcher ------------------------------------------------------------------------

QueueDispatcher::QueueDispatcher(bool bindNow) {
  if (bindNow) m_thread.store(std::this_thread::get_id());
}

QueueDispatcher::~QueueDispatcher() {
  stop();
}

bool QueueDispatcher::dispatch(Task task) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return false;  // `task` dies with this frame
    m_queue.push_back(std::move(task));
  }
  m_cond.notify_one();
  return true;
}

bool QueueDispatcher::isDispatcherThread() const {
  return m_thread.load() == std::this_thread::get_id();
}

void QueueDispatcher::bindToCurrentThread() {
  m_thread.store(std::this_thread::get_id());
}

size_t QueueDispatcher::processPending() {
  size_t budget;
  {
    std::lock_guard lock(m_mutex);
    budget = m_queue.size();
  }
  size_t ran = 0;
  // one at a time, so a stop() in between drops the rest instead of running it
  for (; ran < budget; ++ran) {
    Task t;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) break;
      t = std::move(m_queue.front());
      m_queue.pop_front();
    }
    try {
      t();
    } catch (...) {
    }
  }
  return ran;
}

void QueueDispatcher::run() {
  bindToCurrentThread();
  for (;;) {
    Task t;
    {
      std::unique_lock lock(m_mutex);
      m_cond.wait(lock, [this] { return m_stopped || !m_queue.empty(); });
      if (m_stopped) return;
      t = std::move(m_queue.front());
      m_queue.pop_front();
    }
    try {
      t();
    } catch (...) {
    }
  }
}

void QueueDispatcher::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    dropped.swap(m_queue);
  }
  m_cond.notify_all();
  dropped.clear();  // outside the lock: destroying a task may free payloads or wake senders
}

// ---- ThreadDispatcher -----------------------------------------------------------------------

ThreadDispatcher::ThreadDispatcher(std::string name)
    : m_queue(std::make_shared<QueueDispatcher>(false)) {
  m_thread = std::thread([q = m_queue, name = std::move(name)] {
    setCurrentThreadName(name);
    q->run();
  });
}

ThreadDispatcher::~ThreadDispatcher() {
  stop();
}

void ThreadDispatcher::stop() {
  m_queue->stop();
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();  // stopping itself from one of its own tasks: the loop ends on return
  else
    m_thread.join();
}

}  // namespace morvane
