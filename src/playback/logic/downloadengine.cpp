/*
 * Runs recording downloads from request to finished file. A start takes a slot and a writer; a
 * platform entry then waits for its index points, while a device entry opens its stream at once.
 * Once connected, the play request goes out, and the returning frames are written on connection
 * workers until the writer reports an end, which the UI thread handles. A timer tick drives
 * waiting and stalled tasks through the same start. Streams carry a generation number, so
 * callbacks of a closed one do nothing. Where writeLock and m_mutex nest, writeLock is taken
 * first.
 */
#include "playback/logic/downloadengine.h"

#include <cstdio>
#include <cstring>

#include "core/codes.h"
#include "core/logsink.h"
#include "core/oletime.h"
#include "core/remotectrl.h"
#include "core/sync.h"
#include "model/dispatch.h"
#include "net/ioclient.h"
#include "playback/logic/playsearch.h"

namespace morvane {

namespace {

constexpr size_t kMediaPrefix = 9;  // type, 8-byte time

// A steady clock keeps the stall check right when the system time is changed.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

tNatNvsNodebase *owningServer(tNatNvsDev &dev) {
  tJqNodebase *o = dev.fowner;
  if (o && (o->fnodetype == ndNatNvs || o->fnodetype == ndNatNvsnode)) return static_cast<tNatNvsNodebase *>(o);
  return nullptr;
}

std::string locationOf(const DownloadRequest &r) {
  if (r.device) return deviceRow(r.deviceEntry, r.deviceEntry.fguid, r.deviceEntry.fport, r.devName).fileName;
  return platformRow(r.entry, r.devName).fileName;
}

}  // namespace

const char *downloadStateText(int state) {
  switch (state) {
    case dsDownloading:
      return "正在下载";
    case dsPaused:
      return "暂停下载";
    case dsStopped:
      return "停止下载";
    case dsWaiting:
      return "等待下载";
    case dsDone:
      return "下载完成";
    default:
      return "";
  }
}

// The table owns the task and stream callbacks hold weak references, so a deleted task simply
// expires for them. The atomics are shared between workers, the UI thread and snapshot readers
// without writeLock.
struct DownloadEngine::Task {
  int id = 0;
  DownloadRequest req;
  std::string location;
  std::shared_ptr<Dispatcher> ui;
  std::atomic<int> state{dsWaiting};
  std::atomic<bool> failed{false};
  // guarded by writeLock: the writer, the slot and the stream generation seen by workers
  std::mutex writeLock;
  std::unique_ptr<DownloadWriter> writer;
  int slot = -1;
  // Raised both when a stream starts and when it closes: the first stream runs as 1, its close
  // makes 2, and the next stream runs as 3. A callback compares the number it was created with.
  std::atomic<uint64_t> gen{0};
  // Set by the first final write result, so that later frames are ignored and the end is handled
  // once per stream.
  std::atomic<bool> finishing{false};
  tJQPlayFileinfo play{};  // the 1280-byte form the stream asks for
  // Where the current stream begins: the range begin on a fresh start, the writer's restart time
  // after a stall. The server and the writer must both be given this same value.
  double startAt = 0;
  std::mutex ioLock;
  std::shared_ptr<TIOClient> conn;
  std::atomic<int64_t> lastDataMs{0};
  std::atomic<int> percent{0};
  std::atomic<uint64_t> bytes{0}, frames{0};
  int reconnects = 0;
  // Stalls in a row during which no new bytes reached the file.
  int idleReconnects = 0;
  uint64_t bytesAtReconnect = 0;
  bool awaitingPoints = false;
};

DownloadEngine::DownloadEngine(Host host) : m_host(std::move(host)) {
  m_target = std::make_unique<FunctionTarget>([this](uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == WM_Playpoint && w && l)
      onPoints(*reinterpret_cast<const tJQPlayFileinfo *>(w), *reinterpret_cast<const tRemoteCtrl *>(l));
  });
  if (m_host.ui) m_handle = registerTarget(m_target.get(), m_host.ui);
  m_delayThread = std::thread([this] { delayLoop(); });
}

// The order matters: the target goes first so no more index points arrive, then the streams are
// closed, which queues their releases, and only then is the delay thread told to stop. It runs
// what is still queued at once, without waiting for due times. Queued fast commands do nothing by
// then, because closeStream has raised the generation.
DownloadEngine::~DownloadEngine() {
  if (m_handle != kNoHandle) unregisterTarget(m_handle);
  std::vector<std::shared_ptr<Task>> all;
  {
    std::lock_guard lk(m_mutex);
    for (auto &[id, t] : m_tasks) all.push_back(t);
  }
  for (auto &t : all) closeStream(*t, false);
  {
    std::lock_guard lk(m_delayMutex);
    m_stopping = true;
  }
  m_delayCv.notify_all();
  if (m_delayThread.joinable()) m_delayThread.join();
}

void DownloadEngine::later(std::chrono::milliseconds after, std::function<void()> fn) {
  {
    std::lock_guard lk(m_delayMutex);
    // The thread may already have ended, so the step runs here instead of being lost. m_delayMutex
    // is held meanwhile, so `fn` must not call later() itself.
    if (m_stopping) {
      fn();
      return;
    }
    m_delayed.push_back({std::chrono::steady_clock::now() + after, std::move(fn)});
  }
  m_delayCv.notify_all();
}

// Sleeps until the earliest due step, or an hour if there is none; later() wakes it sooner. Due
// steps are moved out and run without the lock, so they may queue further steps and do not block
// other callers.
void DownloadEngine::delayLoop() {
  setCurrentThreadName("dl-delay");
  std::unique_lock lk(m_delayMutex);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::function<void()>> due;
    auto next = now + std::chrono::hours(1);
    for (size_t i = 0; i < m_delayed.size();) {
      if (m_stopping || m_delayed[i].due <= now) {
        due.push_back(std::move(m_delayed[i].fn));
        m_delayed.erase(m_delayed.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        next = std::min(next, m_delayed[i].due);
        ++i;
      }
    }
    if (!due.empty()) {
      lk.unlock();
      for (auto &fn : due) {
        try {
          fn();
        } catch (...) {
          AddLogText("download: a delayed step failed");
        }
      }
      lk.lock();
      // Steps may have been added while the lock was open, so the list is scanned again before
      // stopping or sleeping.
      continue;
    }
    if (m_stopping) return;
    m_delayCv.wait_until(lk, next);
  }
}

int DownloadEngine::downloadingCount() const {
  std::lock_guard lk(m_mutex);
  int n = 0;
  for (auto &[id, t] : m_tasks) n += t->state.load() == dsDownloading ? 1 : 0;
  return n;
}

bool DownloadEngine::CheckFree() const { return downloadingCount() < m_host.settings.maxDownload; }

// Returns the lowest free slot, or -1 when all are taken. The caller holds m_mutex. The list grows
// to slotCount on first use.
int DownloadEngine::takeSlot() {
  if (static_cast<int>(fUsePort.size()) < m_host.settings.slotCount)
    fUsePort.resize(static_cast<size_t>(m_host.settings.slotCount), false);
  for (size_t i = 0; i < fUsePort.size(); ++i) {
    if (!fUsePort[i]) {
      fUsePort[i] = true;
      return static_cast<int>(i);
    }
  }
  return -1;
}

void DownloadEngine::notify(int id) {
  if (m_host.changed) m_host.changed(id);
}

void DownloadEngine::setState(Task &t, int state) {
  t.state.store(state);
  notify(t.id);
}

// Times are compared in the form rowTime gives, not as raw doubles, so two requests that look
// alike in the list count as the same.
int DownloadEngine::findDuplicate(const DownloadRequest &r) const {
  const std::string loc = locationOf(r);
  std::lock_guard lk(m_mutex);
  for (auto &[id, t] : m_tasks) {
    if (t->req.devName == r.devName && t->location == loc && rowTime(t->req.begin) == rowTime(r.begin) &&
        rowTime(t->req.end) == rowTime(r.end))
      return id;
  }
  return -1;
}

int DownloadEngine::restoreTask(const DownloadRequest &r, int state) {
  auto t = std::make_shared<Task>();
  // Any saved state other than done becomes waiting, so the next tick with room can start the
  // task.
  t->state = state == dsDone ? dsDone : dsWaiting;
  if (state == dsDone) t->percent = 100;
  t->req = r;
  t->location = locationOf(r);
  t->ui = m_host.ui;
  t->lastDataMs = nowMs();
  {
    std::lock_guard lk(m_mutex);
    t->id = m_nextId++;
    m_tasks[t->id] = t;
  }
  notify(t->id);
  return t->id;
}

int DownloadEngine::addTask(const DownloadRequest &r) {
  const int id = restoreTask(r);
  std::shared_ptr<Task> t;
  {
    std::lock_guard lk(m_mutex);
    t = m_tasks[id];
  }
  // Without room the task stays waiting and a later tick starts it.
  if (CheckFree()) startTask(*t);
  return id;
}

// Used for first starts and for reconnects. CheckFree limits tasks in the downloading state, while
// slots limit streams: with the defaults of 40 and 10, an eleventh task passes CheckFree but gets
// no slot and goes back to waiting.
void DownloadEngine::startTask(Task &t) {
  if (t.slot < 0) {
    int slot;
    {
      std::lock_guard lk(m_mutex);
      slot = takeSlot();
    }
    if (slot < 0) {
      // streams only with a slot: the others wait for one
      setState(t, dsWaiting);
      return;
    }
    // onData reads the slot under writeLock, so it is set under it. m_mutex is released before
    // this point because closeStream nests the two locks the other way round.
    std::lock_guard wl(t.writeLock);
    t.slot = slot;
  }
  bool opened = true;
  {
    std::lock_guard wl(t.writeLock);
    // After a stall the writer is still here with its file open, so the reconnect continues the
    // same file.
    if (!t.writer) {
      // a fresh start (also after a restart of the program) writes the file anew
      t.writer = std::make_unique<DownloadWriter>(t.req.path, t.req.cutType, t.req.begin, t.req.end);
      t.startAt = t.req.begin;
      opened = t.writer->ok();
    }
  }
  // Checked after writeLock is released, since failTask goes through closeStream, which locks it
  // again.
  if (!opened) {
    failTask(t);
    return;
  }
  t.lastDataMs = nowMs();
  if (t.req.device) {
    t.play = playFormOfDevice(t.req.deviceEntry);
    startStream(t);
    return;
  }
  if (t.req.entry.fJQFileFlag.fFrameNum == 0 || !t.req.dev) {
    failTask(t);
    return;
  }
  // the platform's file entry first, with its index points
  setState(t, dsDownloading);
  // Set before the request is sent, so that a quick answer is accepted. If no answer comes, the
  // task counts as downloading without data, and the stall check in tick() starts it again.
  t.awaitingPoints = true;
  tRemoteCtrl cmd = pointsCommand(t.req.dev->fNatDevInfo.guid, t.id, 0);
  cmd.fHwnd = static_cast<int32_t>(m_handle);
  if (!t.req.dev->sendcmdX(cmd, &t.req.entry, sizeof t.req.entry))
    AddLogText("download: index-point request for " + t.req.path + " not sent");
}

void DownloadEngine::failTask(Task &t) {
  closeStream(t, false);
  // Set before setState, whose notification may make the owner read the view.
  t.failed = true;
  AddLogText("download failed: " + t.req.path);
  setState(t, dsStopped);
}

void DownloadEngine::onPoints(const tJQPlayFileinfo &info, const tRemoteCtrl &cmd) {
  std::shared_ptr<Task> t;
  {
    std::lock_guard lk(m_mutex);
    auto it = m_tasks.find(cmd.fport);
    if (it == m_tasks.end()) return;
    t = it->second;
  }
  // An answer nobody waits for, a repeated one, or one for another file index is ignored.
  if (!t->awaitingPoints || info.ffileindx != t->req.entry.ffileindx) return;
  t->awaitingPoints = false;
  t->play = info;
  t->play.fother = 255;
  startStream(*t);
}

void DownloadEngine::startStream(Task &t) {
  tNatNvsDev *dev = t.req.dev;
  tJqNodebase *top = dev ? dev->findtopParent() : nullptr;
  if (!m_host.pool || !top || (top->fnodetype != ndNatNvs && top->fnodetype != ndNatNvsnode)) {
    failTask(t);
    return;
  }
  const auto &server = static_cast<tNatNvsNodebase &>(*top);
  // The field may be filled to its end without a terminating zero, so the length is bounded by its
  // size.
  const std::string ip(server.fNatLogin.sip, strnlen(server.fNatLogin.sip, sizeof server.fNatLogin.sip));
  std::shared_ptr<TIOClient> conn = m_host.pool->addclient(0, ip, ioclientv, static_cast<int>(server.fNatLogin.port));
  // No connection to be had: the slot is given back but the writer is kept, and the task waits for
  // a later tick.
  if (!conn) {
    closeStream(t, true);
    setState(t, dsWaiting);
    return;
  }
  uint64_t gen;
  {
    // The new generation and the writer's restart belong under one lock, so that no frame of an
    // older stream can slip in between.
    std::lock_guard wl(t.writeLock);
    gen = ++t.gen;
    t.finishing = false;
    t.writer->restartAt(t.startAt);
  }
  conn->setRecordDownload(true);
  std::shared_ptr<Task> self;
  {
    std::lock_guard lk(m_mutex);
    self = m_tasks[t.id];
  }
  // The task holds the connection, so a strong reference in the callbacks would keep both alive
  // for good.
  std::weak_ptr<Task> weak = self;
  conn->setConnectedCallback([this, weak, gen](void *) {
    if (auto p = weak.lock()) onConnected(p, gen);
  });
  conn->setDisConnectedCallback([](void *) {});
  conn->setDataCallback([this, weak, gen](const uint8_t *frame, int offset, void *, uint32_t len) {
    if (auto p = weak.lock()) onData(p, gen, frame + offset, len);
  });
  {
    // Stored before ConnectServer, because onConnected takes the connection from here and gives up
    // when it is empty.
    std::lock_guard il(t.ioLock);
    t.conn = conn;
  }
  t.lastDataMs = nowMs();
  setState(t, dsDownloading);
  conn->IOstart(self.get());
  conn->ConnectServer();
  // the fastest scale once the stream runs
  later(m_host.settings.fastDelay, [weak, gen] {
    // By the time this runs the task may be gone or on another stream; a changed generation drops
    // the command.
    auto p = weak.lock();
    if (!p || p->gen.load() != gen) return;
    std::shared_ptr<TIOClient> c;
    {
      std::lock_guard il(p->ioLock);
      c = p->conn;
    }
    const uint8_t fast[2] = {DVM_PlayFast, 16};
    if (c && c->factive()) c->postsend(fast, 2);
  });
}

// Sends the play request once the link is up: the command, the play form and the start time in one
// message.
void DownloadEngine::onConnected(const std::shared_ptr<Task> &t, uint64_t gen) {
  if (t->gen.load() != gen || !t->req.dev) return;
  std::shared_ptr<TIOClient> c;
  {
    std::lock_guard il(t->ioLock);
    c = t->conn;
  }
  if (!c) return;
  tNatNvsDev &dev = *t->req.dev;
  tRemoteCtrl cmd{};
  cmd.ftype = DVM_PlayHis;
  cmd.fdevtype = dev.fnodetype;
  cmd.fdata = 0;
  cmd.fport = t->req.device ? t->req.deviceEntry.fport : t->req.entry.fJQFileFlag.fport;
  cmd.fguid = dev.fNatDevInfo.guid;
  cmd.fneedback = 0;
  if (tNatNvsNodebase *server = owningServer(dev)) {
    cmd.fDevguid = server->serverGuid();
    localcmd(*server, cmd);
  }
  // The command lies at 0, the play form at 68 and the start time at 1348 (68 + 1280), 1356 bytes
  // in all. If either record changes size, these offsets must change with it.
  uint8_t payload[68 + 1280 + 8];
  static_assert(sizeof payload == 1356);
  std::memcpy(payload, &cmd, sizeof cmd);
  std::memcpy(payload + 68, &t->play, sizeof t->play);
  std::memcpy(payload + 1348, &t->startAt, 8);
  c->postsend(payload, sizeof payload);
}

void DownloadEngine::onData(const std::shared_ptr<Task> &t, uint64_t gen, const uint8_t *p, size_t n) {
  // A message of 9 bytes or fewer has no payload; it is dropped without resetting the stall clock.
  if (n <= kMediaPrefix || t->gen.load() != gen || t->finishing.load()) return;
  t->lastDataMs = nowMs();
  double time;
  // The time starts at an odd offset, so it is copied rather than read through a double pointer.
  std::memcpy(&time, p + 1, 8);
  WriteResult r;
  {
    std::lock_guard wl(t->writeLock);
    // Checked again under the lock: closeStream may have run while this worker waited for it.
    if (t->slot < 0 || !t->writer || t->gen.load() != gen) return;
    r = t->writer->frame(p[0], time, p + kMediaPrefix, n - kMediaPrefix);
    // Copied into atomics so that view() can read progress without waiting for a file write.
    t->percent = t->writer->percent();
    t->bytes = t->writer->bytesWritten();
    t->frames = t->writer->videoFrames();
  }
  if (r == WriteResult::More) {
    if (t->ui) t->ui->dispatch([this, w = std::weak_ptr<Task>(t)] {
      if (auto p2 = w.lock()) notify(p2->id);
    });
    return;
  }
  if (t->finishing.exchange(true)) return;
  const bool ok = r == WriteResult::Finished;
  const int id = t->id;
  // the connection is closed from the UI thread, never inside its own callback
  if (t->ui) t->ui->dispatch([this, w = std::weak_ptr<Task>(t), id, ok] {
    if (w.lock()) finishTask(id, ok);
  });
}

void DownloadEngine::finishTask(int id, bool ok) {
  std::shared_ptr<Task> t;
  {
    std::lock_guard lk(m_mutex);
    auto it = m_tasks.find(id);
    // The task may have been deleted between the last frame and this call.
    if (it == m_tasks.end()) return;
    t = it->second;
  }
  // After a normal end the writer has already closed its file; finishing it again finds nothing to
  // write and no file to close.
  closeStream(*t, false);
  if (!ok) {
    t->failed = true;
    AddLogText("download failed: " + t->req.path);
  }
  t->percent = ok ? 100 : t->percent.load();
  setState(*t, ok ? dsDone : dsStopped);
}

// Frees the slot and parts from the connection; it may be called again with neither left. With
// `keepFile` the file stays open and the held frames stay in the writer, as a reconnect needs.
void DownloadEngine::closeStream(Task &t, bool keepFile) {
  {
    std::lock_guard wl(t.writeLock);
    ++t.gen;  // callbacks of the old stream write nothing from now on
    if (t.slot >= 0) {
      std::lock_guard lk(m_mutex);
      if (static_cast<size_t>(t.slot) < fUsePort.size()) fUsePort[static_cast<size_t>(t.slot)] = false;
    }
    t.slot = -1;
    if (!keepFile && t.writer) t.writer->finish();
  }
  std::shared_ptr<TIOClient> c;
  {
    std::lock_guard il(t.ioLock);
    // Moved out so that a second call finds no connection; the delayed step below then keeps it
    // alive until it is stopped.
    c = std::move(t.conn);
  }
  if (!c) return;
  const uint8_t stop = DVM_PlayAddStop;
  c->postsend(&stop, 1);
  // the server's time to act on the stop byte, waited off the UI thread
  later(m_host.settings.stopWait, [c] { c->iostop(true); });
}

void DownloadEngine::deleteTask(int id) {
  std::shared_ptr<Task> t;
  {
    std::lock_guard lk(m_mutex);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end()) return;
    t = it->second;
    // Removed from the table first, so ticks, index points and a queued finish no longer find it,
    // while `t` keeps it alive for closing. The target file is closed, not removed.
    m_tasks.erase(it);
  }
  {
    std::lock_guard il(t->ioLock);
    const uint8_t stop = DVM_PlayStop;
    if (t->conn && t->conn->factive()) t->conn->postsend(&stop, 1);
  }
  closeStream(*t, false);
  notify(id);
}

void DownloadEngine::resumeTask(int id) {
  std::shared_ptr<Task> t;
  {
    std::lock_guard lk(m_mutex);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end()) return;
    t = it->second;
  }
  const int s = t->state.load();
  if (s == dsDone || s == dsDownloading) return;
  if (!CheckFree()) {
    setState(*t, dsWaiting);
    return;
  }
  std::shared_ptr<TIOClient> c;
  {
    std::lock_guard il(t->ioLock);
    c = t->conn;
  }
  if (c && c->factive()) {
    const uint8_t play = DVM_Play;
    c->postsend(&play, 1);
    setState(*t, dsDownloading);
  } else {
    t->failed = false;
    startTask(*t);
  }
}

void DownloadEngine::tick() {
  if (!CheckFree()) return;
  std::vector<std::shared_ptr<Task>> order;
  {
    // Works on a copy so that m_mutex is not held while tasks start and notify. The map is sorted
    // by id, so older tasks get free slots first.
    std::lock_guard lk(m_mutex);
    for (auto &[id, t] : m_tasks) order.push_back(t);
  }
  const int64_t now = nowMs();
  for (auto &t : order) {
    const int s = t->state.load();
    if (s == dsWaiting) {
      if (!CheckFree()) return;
      startTask(*t);
      continue;
    }
    // With the default of 21000 ms, a gap of 20999 is left alone and 21000 restarts the stream.
    if (s != dsDownloading || now - t->lastDataMs.load() < m_host.settings.stall.count()) continue;
    // stalled: restart from the last complete group of pictures, into the same file
    closeStream(*t, true);
    {
      std::lock_guard wl(t->writeLock);
      if (t->writer) {
        // Must be read before dropHeld(), which clears the held frames this time is taken from.
        t->startAt = t->writer->restartTime();
        t->writer->dropHeld();
      }
    }
    ++t->reconnects;
    const uint64_t b = t->bytes.load();
    // With maxReconnects at 3, the fourth stall in a row without new bytes in the file fails the
    // task; one that did add bytes sets the count back to 0.
    t->idleReconnects = b == t->bytesAtReconnect ? t->idleReconnects + 1 : 0;
    t->bytesAtReconnect = b;
    AddLogText("下载重连");
    if (m_host.settings.maxReconnects > 0 && t->idleReconnects > m_host.settings.maxReconnects) {
      finishTask(t->id, false);
      continue;
    }
    t->lastDataMs = now;
    startTask(*t);
  }
}

std::vector<DownloadView> DownloadEngine::views() const {
  std::vector<DownloadView> out;
  // view() locks m_mutex again for each task, which works because the mutex is recursive.
  std::lock_guard lk(m_mutex);
  for (auto &[id, t] : m_tasks) {
    DownloadView v;
    view(id, v);
    out.push_back(v);
  }
  return out;
}

bool DownloadEngine::view(int id, DownloadView &v) const {
  std::lock_guard lk(m_mutex);
  auto it = m_tasks.find(id);
  if (it == m_tasks.end()) return false;
  const Task &t = *it->second;
  v.id = id;
  v.state = t.state.load();
  v.percent = t.percent.load();
  v.devName = t.req.devName;
  v.location = t.location;
  v.path = t.req.path;
  v.begin = t.req.begin;
  v.end = t.req.end;
  v.cutType = t.req.cutType;
  v.bytes = t.bytes.load();
  v.frames = t.frames.load();
  v.reconnects = t.reconnects;
  v.failed = t.failed.load();
  return true;
}

bool DownloadEngine::requestOf(int id, DownloadRequest &out) const {
  std::lock_guard lk(m_mutex);
  auto it = m_tasks.find(id);
  if (it == m_tasks.end()) return false;
  out = it->second->req;
  return true;
}

// Paused, stopped and finished tasks do not count as work left.
bool DownloadEngine::idle() const {
  std::lock_guard lk(m_mutex);
  for (auto &[id, t] : m_tasks) {
    const int s = t->state.load();
    if (s == dsWaiting || s == dsDownloading) return false;
  }
  return true;
}

}  // namespace morvane
