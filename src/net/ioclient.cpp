/*
 * Runs one TCP link to the platform: connects, cuts the received bytes into frames, sends framed
 * payloads and tears the link down for reuse. connectLocked publishes a socket under a new m_gen,
 * runs the connected callback and posts the first read; from then on onRead, DoRecv and postRecv
 * form a loop. postsend writes directly when it can and otherwise feeds a queue that onWrite
 * drains. Errors from either side meet in dealerror, which stops the link but keeps it for a
 * reconnect. Completions carry the m_gen they were started with and are dropped once it has moved
 * on. m_ioMutex covers the socket and send queue, m_recvMutex the receive buffer; where both are
 * held, m_recvMutex is taken first.
 */
#include "net/ioclient.h"

#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "core/logsink.h"
#include "net/ioclientmem.h"

namespace morvane {

namespace {
constexpr int erDoAccpet = 10;
// Capacity of the one buffer a link starts with. Later buffers start empty, grow to the frame they
// carry and keep that capacity when recycled.
constexpr size_t kInitialSendBuf = 1048576;
// frame buffers kept for reuse per connection; more than this are freed after their send
constexpr size_t kMaxFreeBufs = 8;
}  // namespace

int64_t tIOClientBase::nowMs() {
  using namespace std::chrono;
  // offset so that a real time is never 0, which means "cleared"
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

tIOClientBase::tIOClientBase(tIOCPworker &worker, int port, std::string ip, tiotype kind,
                             const NetTimings &timings)
    : m_worker(worker),
      m_kind(kind),
      m_timings(timings),
      m_ip(std::move(ip)),
      m_port(port),
      m_cb(std::make_shared<const Callbacks>()),
      FRecvBuf(cnNetRecvBufSize) {
  m_retryWait = std::min(m_timings.retryFirst, m_timings.retryAfter).count();
  m_freeBufs.emplace_back().reserve(kInitialSendBuf);
}

// Each posted read or write holds a shared_ptr to the link, so no operation is outstanding by the
// time this runs.
tIOClientBase::~tIOClientBase() {
  std::lock_guard lock(m_ioMutex);
  closeSocket();
}

// ---- callbacks -------------------------------------------------------------------------------

std::shared_ptr<const tIOClientBase::Callbacks> tIOClientBase::callbacks() const {
  // Hands out a snapshot that stays valid while another thread edits or clears the set. Callers
  // invoke it without m_cbMutex, so a callback may itself change callbacks; a snapshot taken
  // before a clear can still be called after it.
  std::lock_guard lock(m_cbMutex);
  return m_cb;
}

// Copy on write: the published set is never changed in place, because snapshots of it may be in
// use on other threads.
template <class F>
void tIOClientBase::editCallbacks(F &&edit) {
  std::lock_guard lock(m_cbMutex);
  auto next = std::make_shared<Callbacks>(*m_cb);
  edit(*next);
  m_cb = std::move(next);
}

void tIOClientBase::setDataCallback(DataCallback cb) {
  editCallbacks([&](Callbacks &c) { c.data = std::move(cb); });
}
void tIOClientBase::setConnectedCallback(LinkCallback cb) {
  editCallbacks([&](Callbacks &c) { c.connected = std::move(cb); });
}
void tIOClientBase::setDisConnectedCallback(LinkCallback cb) {
  editCallbacks([&](Callbacks &c) { c.disconnected = std::move(cb); });
}
void tIOClientBase::setLostCallback(LinkCallback cb) {
  editCallbacks([&](Callbacks &c) { c.lost = std::move(cb); });
}
// Doubles the wait before the next attempt up to a cap, which is lower after a refused connection
// if refusedRetryCap is below retryAfter. With a cap of 5000, a wait of 2000 becomes 4000 and then
// 5000; a wait of 0 counts as 1 and becomes 2, so it cannot stick at zero.
void tIOClientBase::backOff() {
  int64_t cap = m_timings.retryAfter.count();
  if (m_lastRefused) cap = std::min(cap, m_timings.refusedRetryCap.count());
  const int64_t cur = m_retryWait.load();
  m_retryWait = std::min(cap, std::max<int64_t>(1, cur) * 2);
}
bool tIOClientBase::ConnectServerIfInactive() {
  std::lock_guard connectLock(m_connectMutex);
  if (m_active) return true;  // another thread has just reconnected it
  return connectLocked();
}
void tIOClientBase::setStoppedCallback(LinkCallback cb) {
  editCallbacks([&](Callbacks &c) { c.stopped = std::move(cb); });
}
void tIOClientBase::clearCallbacks() {
  std::lock_guard lock(m_cbMutex);
  // An empty set, not a null pointer: users of callbacks() dereference the result without checking
  // it.
  m_cb = std::make_shared<const Callbacks>();
}

// ---- address and start -----------------------------------------------------------------------

void tIOClientBase::setRemote(const std::string &ip, int port) {
  // Only stores the address. connectLocked uses FServerAddr, which IOstart fills, so a change
  // takes effect at the next IOstart that finds no socket.
  std::lock_guard lock(m_addrMutex);
  m_ip = ip;
  m_port = port;
}

std::string tIOClientBase::fremoteip() const {
  std::lock_guard lock(m_addrMutex);
  return m_ip;
}

// Prepares the link without connecting; it does nothing while a socket exists. A host name is
// resolved synchronously, so the calling thread can block here.
void tIOClientBase::IOstart(void *user) {
  {
    std::lock_guard lock(m_ioMutex);
    if (fSocket) return;
  }
  {
    std::lock_guard lock(m_recvMutex);
    FRecvBuf.reset();
  }
  m_sendnum = 0;
  // The value handed to the callbacks as their user argument; without one they receive the link
  // itself.
  m_self = user ? user : static_cast<void *>(this);
  {
    std::lock_guard lock(m_addrMutex);
    std::error_code ec;
    asio::ip::address_v4 addr = asio::ip::make_address_v4(m_ip, ec);
    if (ec) {
      // a host name: take its first IPv4 address
      asio::ip::tcp::resolver resolver(m_worker.ioContext());
      auto results = resolver.resolve(asio::ip::tcp::v4(), m_ip, std::to_string(m_port.load()), ec);
      if (!ec && !results.empty()) addr = results.begin()->endpoint().address().to_v4();
    }
    FServerAddr = asio::ip::tcp::endpoint(addr, static_cast<uint16_t>(m_port.load()));
  }
  m_connecttime = 0;
  m_inited = true;
}

// ---- connect ---------------------------------------------------------------------------------

bool tIOClientBase::waitWritable(int fd, std::chrono::milliseconds wait, int *soError) {
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (r < 0 && errno == EINTR);
  // On a timeout soError is left untouched, which lets connectLocked tell a refusal from silence.
  if (r <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  if (soError) *soError = err;
  return err == 0;
}

bool tIOClientBase::checkconnected(int ms) {
  int fd;
  {
    std::lock_guard lock(m_ioMutex);
    if (!fSocket || !fSocket->is_open()) return false;
    fd = fSocket->native_handle();
  }
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms < 0 ? -1 : ms) >= 0;
}

bool tIOClientBase::ConnectServer() {
  std::lock_guard connectLock(m_connectMutex);
  return connectLocked();
}

// The caller holds m_connectMutex, so two threads never build a socket for the same link at once.
// That mutex stays held during the connected callback as well.
bool tIOClientBase::connectLocked() {
  try {
    bool hadSocket;
    {
      std::lock_guard lock(m_ioMutex);
      hadSocket = fSocket != nullptr;
      closeSocket();
    }
    if (hadSocket) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    asio::ip::tcp::endpoint addr;
    {
      std::lock_guard lock(m_addrMutex);
      addr = FServerAddr;
    }
    auto sock = std::make_unique<asio::ip::tcp::socket>(m_worker.ioContext());
    std::error_code ec;
    sock->open(asio::ip::tcp::v4(), ec);
    // Stamped before the outcome is known, so failed attempts count as well.
    m_datatime = m_connecttime = nowMs();
    if (ec) return false;
    sock->set_option(asio::ip::tcp::no_delay(true), ec);
    // Non-blocking for the connect only, so that the wait is bounded by connectWait and not by the
    // system's own timeout.
    sock->non_blocking(true, ec);
    sock->connect(addr, ec);
    int soError = 0;
    if (ec == asio::error::would_block || ec == asio::error::in_progress) {
      // established only when the socket turns writable without a pending error
      if (!waitWritable(sock->native_handle(), m_timings.connectWait, &soError))
        ec = asio::error::timed_out;
      else
        ec.clear();
    }
    // A refusal can show up at once in ec or later in soError. In the later case ec was set to
    // timed_out above while soError holds ECONNREFUSED, so both have to be looked at; backOff
    // picks its cap from the result.
    m_lastRefused = ec == asio::error::connection_refused || soError == ECONNREFUSED;
    if (ec) {
      sock->close(ec);
      return false;
    }
    sock->non_blocking(false, ec);
    if (ec) {
      AddLog(erDoAccpet, ec.value());
      sock->close(ec);
      return false;
    }
    // released by its owner while we were connecting: the new owner must not see this link
    if (!m_inited) {
      sock->close(ec);
      return false;
    }
    auto local = sock->local_endpoint(ec);
    m_localPort = ec ? 0 : local.port();
    uint64_t gen;
    {
      std::lock_guard lock(m_recvMutex);
      // Half a frame left from the previous connection would otherwise be joined to the first
      // bytes of this one.
      FRecvBuf.reset();
    }
    {
      std::lock_guard lock(m_ioMutex);
      fSocket = std::move(sock);
      // closeSocket has already raised the number once. If the old link ran as 5, the close made
      // it 6 and this one runs as 7, so a late completion carrying 5 matches nothing.
      gen = ++m_gen;
      m_active = true;
    }
    m_retryWait = std::min(m_timings.retryFirst, m_timings.retryAfter).count();
    // Called before the first read is posted, so a login sent from here precedes the delivery of
    // any data. Neither m_ioMutex nor m_recvMutex is held, which lets the callback send.
    if (auto cb = callbacks(); cb->connected) {
      try {
        cb->connected(m_self.load());
      } catch (...) {
        AddLogText("connected callback error", false);
      }
    }
    std::lock_guard lock(m_recvMutex);
    return postRecv(gen);
  } catch (...) {
    AddLogText("ConnectServer error", false);
    return false;
  }
}

// ---- receive ---------------------------------------------------------------------------------

bool tIOClientBase::postRecv(uint64_t gen) {
  // The caller holds m_recvMutex, because the read's target and size come from the state of
  // FRecvBuf. Only one read may be outstanding, so this is called once per connect and then once
  // after each commit.
  std::lock_guard lock(m_ioMutex);
  if (!m_active || gen != m_gen || !fSocket || !fSocket->is_open()) return false;
  auto self = shared_from_this();
  fSocket->async_read_some(asio::buffer(FRecvBuf.recvPtr(), FRecvBuf.nextRecvSize()),
                           [self, gen](const std::error_code &ec, size_t n) {
                             try {
                               self->onRead(gen, ec, n);
                             } catch (...) {
                               AddLogText("recv error", false);
                             }
                           });
  return true;
}

void tIOClientBase::onRead(uint64_t gen, const std::error_code &ec, size_t n) {
  if (gen != m_gen) return;
  // Comes from cancelling the socket on this side, so it is not reported as a broken link.
  if (ec == asio::error::operation_aborted) return;
  if (ec || n == 0) {
    // the peer closed or reset the link: stop it, keep it for a reconnect
    dealerror(gen);
    return;
  }
  m_datatime = nowMs();
  DoRecv(gen, n);
}

// Holds m_recvMutex from the commit to the next postRecv, so a reconnect cannot reset the buffer
// while a payload inside it is being delivered.
void tIOClientBase::DoRecv(uint64_t gen, size_t n) {
  std::lock_guard lock(m_recvMutex);
  if (gen != m_gen) return;
  auto cb = callbacks();
  void *user = m_self.load();
  FRecvBuf.commit(n, [&](const uint8_t *payload, size_t len) {
    if (cb->data) {
      try {
        // The callback gets the start of the frame, the offset of the payload and the payload
        // length. For a 472-byte payload that is the head's address, 12 and 472. The pointer is
        // valid only during the call.
        cb->data(payload - szNatHead, static_cast<int>(szNatHead), user, static_cast<uint32_t>(len));
      } catch (...) {
        AddLogText("recv callback error", false);
      }
    }
    // the owner may have stopped or restarted the link from its callback
    return m_active.load() && gen == m_gen.load();
  });
  // A failed post is an error only if the link is still the active one; after a stop or restart
  // from a callback it is expected and ignored.
  if (!postRecv(gen) && m_active && gen == m_gen) dealerror(gen);
}

// ---- send ------------------------------------------------------------------------------------

std::vector<uint8_t> tIOClientBase::takeBuffer() {
  // Called under m_ioMutex, as is recycleBuffer. An empty list yields an empty vector, which
  // postsend then sizes.
  if (m_freeBufs.empty()) return {};
  std::vector<uint8_t> b = std::move(m_freeBufs.back());
  m_freeBufs.pop_back();
  return b;
}

void tIOClientBase::recycleBuffer(std::vector<uint8_t> &&buf) {
  if (m_freeBufs.size() < kMaxFreeBufs) m_freeBufs.push_back(std::move(buf));
}

// Frames and sends one payload; true means sent or queued, not received by the peer. A frametype
// of 255 selects a plain frame, other values a media frame with its 9-byte prefix: 100 bytes
// become 124 or 133.
bool tIOClientBase::postsend(const void *buffer, size_t length, double time, int /*reserved*/,
                             uint8_t frametype) {
  try {
    if (!m_active) return false;
    const bool media = frametype != 255;
    const size_t total = length + szDbNatHead + (media ? szMediaPrefix : 0);
    std::vector<uint8_t> frame;
    {
      std::lock_guard lock(m_ioMutex);
      frame = takeBuffer();
    }
    frame.resize(total);
    if (media)
      builddataEX(buffer, length, frametype, time, frame.data());
    else
      builddataP(buffer, length, frame.data());
    std::lock_guard lock(m_ioMutex);
    // The frame was built without the lock, so the link may have been closed in the meantime.
    if (!m_active || !fSocket) {
      recycleBuffer(std::move(frame));
      return false;
    }
    size_t sent = 0;
    // With a write in flight a direct send would overtake the queued frames or land in the middle
    // of one.
    if (!m_writing) {
      // Nothing queued or in flight: the frame goes out on this thread. A completion handler
      // would cost a worker's wake-up per command, on the path of every request.
      sent = sendNow(frame.data(), frame.size());
      if (sent == frame.size()) {
        recycleBuffer(std::move(frame));
        return true;
      }
    }
    m_sendq.push_back(std::move(frame));
    ++m_sendnum;
    if (!m_writing) {
      // the rest (or, after an error, the whole frame) goes the asynchronous way, whose
      // completion handles a full socket buffer and reports a broken link
      m_writing = true;
      // If 300 bytes of a 1000-byte frame went out directly, the asynchronous write resumes at
      // byte 300.
      m_sendOffset = sent;
      startWrite(m_gen);
    }
    return true;
  } catch (...) {
    AddLogText("postsend error", true);
    return false;
  }
}

size_t tIOClientBase::sendNow(const uint8_t *data, size_t len) {
  const int fd = fSocket->native_handle();
  size_t done = 0;
  while (done < len) {
    // The flags keep the call from blocking under m_ioMutex and from raising SIGPIPE on a broken
    // link.
    const ssize_t n = ::send(fd, data + done, len - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // would block, or an error the asynchronous write will meet and report
  }
  return done;
}

// Needs m_ioMutex and a non-empty queue. The front frame stays in the queue until it is wholly
// written, since the pending write points into it.
void tIOClientBase::startWrite(uint64_t gen) {
  const std::vector<uint8_t> &front = m_sendq.front();
  auto self = shared_from_this();
  fSocket->async_write_some(asio::buffer(front.data() + m_sendOffset, front.size() - m_sendOffset),
                            [self, gen](const std::error_code &ec, size_t n) {
                              try {
                                self->onWrite(gen, ec, n);
                              } catch (...) {
                                AddLogText("postsend error", true);
                              }
                            });
}

void tIOClientBase::onWrite(uint64_t gen, const std::error_code &ec, size_t n) {
  {
    std::lock_guard lock(m_ioMutex);
    // Checked under the lock: closeSocket empties the queue and raises m_gen together, so a
    // matching number means the front frame is still there.
    if (gen != m_gen) return;
    if (!ec) {
      m_sendOffset += n;
      // A write may take only part of the frame; the rest goes out from the new offset before the
      // next frame starts.
      if (m_sendOffset >= m_sendq.front().size()) {
        // Dosend: one whole frame is out
        recycleBuffer(std::move(m_sendq.front()));
        m_sendq.pop_front();
        m_sendOffset = 0;
        {
          std::lock_guard counters(m_flock);
          --m_sendnum;
        }
      }
      if (!m_sendq.empty() && fSocket)
        startWrite(gen);
      else
        m_writing = false;
      return;
    }
    m_writing = false;
    if (ec == asio::error::operation_aborted) return;
  }
  // Outside the lock, because stopping takes m_ioMutex again and runs callbacks.
  dealerror(gen);
}

// ---- stop ------------------------------------------------------------------------------------

void tIOClientBase::dealerror(uint64_t gen) {
  // A late error from an earlier connection must not stop the current one. iostop(false) runs the
  // lost callback, so lost comes before stopped.
  if (gen != m_gen || !m_active) return;
  iostop(false);
  if (auto cb = callbacks(); cb->stopped) {
    try {
      cb->stopped(m_self.load());
    } catch (...) {
      AddLogText("stopped callback error", false);
    }
  }
}

// Needs m_ioMutex. Unsent frames are dropped, not carried over to the next connection.
void tIOClientBase::closeSocket() {
  ++m_gen;
  if (fSocket) {
    std::error_code ec;
    fSocket->shutdown(asio::socket_base::shutdown_both, ec);
    fSocket->cancel(ec);
    fSocket->close(ec);
    fSocket.reset();
  }
  for (auto &f : m_sendq) recycleBuffer(std::move(f));
  m_sendq.clear();
  m_sendOffset = 0;
  m_writing = false;
  m_sendnum = 0;
}

void tIOClientBase::disconnect(bool unuse) {
  if (unuse) {
    // Runs first, while m_self and the callback set still exist and the socket is not yet closed;
    // iostop has already cleared m_active, so postsend refuses new frames.
    if (auto cb = callbacks(); cb->disconnected) {
      try {
        cb->disconnected(m_self.load());
      } catch (...) {
        AddLogText("disconnected callback error", false);
      }
    }
    m_self = nullptr;
    clearCallbacks();
  }
  std::lock_guard lock(m_ioMutex);
  closeSocket();
}

// With unuse the link is given back and forgets its owner; without it the link is only broken and
// keeps its callbacks and address for a reconnect. The exchange lets one of several simultaneous
// stops do the teardown.
void tIOClientBase::iostop(bool unuse) {
  if (m_active.exchange(false)) {
    m_usetime = nowMs();
    if (unuse) {
      // Also tells a connect under way on another thread to discard its socket.
      m_inited = false;
      m_connecttime = 0;
      fPlayBegintime = 0;
      fPlayEndTime = 0;
    }
    disconnect(unuse);
    if (!unuse) {
      if (auto cb = callbacks(); cb->lost) {
        try {
          cb->lost(m_self.load());
        } catch (...) {
          AddLogText("lost callback error", false);
        }
      }
    }
    std::this_thread::sleep_for(m_timings.stopPause);
  } else if (unuse && m_inited.exchange(false)) {
    // released while broken: nothing to call, but the old owner's callbacks must go
    m_connecttime = 0;
    m_self = nullptr;
    clearCallbacks();
  }
  // The next owner starts with the short first wait, not with one grown by this owner's failures.
  if (unuse) m_retryWait = std::min(m_timings.retryFirst, m_timings.retryAfter).count();
  // Comes last, when the old callbacks are gone, because the link may be handed to a new owner
  // from here on.
  if (unuse && m_worker.appRunning() && m_inuse) releaseReservation();
}

// ---- TIOClient -------------------------------------------------------------------------------

TIOClient::TIOClient(tIOCPworker &worker, TIOClientMem *owner, int port, std::string ip, tiotype kind,
                     const NetTimings &timings)
    : tIOClientBase(worker, port, std::move(ip), kind, timings), m_owner(owner) {}

void TIOClient::releaseReservation() {
  if (m_owner)
    m_owner->release(*this);
  else
    tIOClientBase::releaseReservation();
}

}  // namespace morvane
