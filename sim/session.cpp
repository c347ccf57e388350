// A session's connection: the socket, the frames read off it, the write queue and the close.
// What the session does with its commands and streams is in the other session_*.cpp files.

#include <algorithm>

#include "sim/serverimpl.h"

namespace morvane::sim {

namespace {

// A client sends at most a few KiB per frame; larger heads are discarded by the extractor.
constexpr size_t kRecvBuf = 64 * 1024;

}  // namespace

// onFrame reads the kind before it dispatches, so a frame that arrives while the kind is still
// Unknown is recorded as "new", even if handling it then sets the kind.
const char *kindName(Session::Kind k) {
  switch (k) {
    case Session::Kind::PreLogin:
      return "prelogin";
    case Session::Kind::Command:
      return "cmd";
    case Session::Kind::Live:
      return "live";
    case Session::Kind::Play:
      return "play";
    default:
      return "new";
  }
}

// The buffer is sized for head and payload together because builddataP gets no capacity to check
// against. The shared pointer lets the write queue and a running write hold the same bytes without
// a copy.
SharedBytes frameOf(const Bytes &payload) {
  auto out = std::make_shared<Bytes>(payload.size() + szDbNatHead);
  builddataP(payload.data(), payload.size(), out->data());
  return out;
}

// m_strand is built from m_sock and m_timer from m_strand, so the class must declare them in that
// order. The executor has to come from m_sock, since sock has been moved from.
Session::Session(SimServer::Impl &srv, tcp::socket sock, uint64_t id)
    : m_srv(srv),
      m_sock(std::move(sock)),
      m_strand(asio::make_strand(m_sock.get_executor())),
      m_timer(m_strand),
      m_id(id),
      m_ex(kRecvBuf) {
  asio::error_code ec;
  // The error-code overload keeps a client that has already gone from throwing out of the
  // constructor; m_peer then stays empty.
  auto ep = m_sock.remote_endpoint(ec);
  if (!ec) m_peer = ep.address().to_string();
  m_sock.set_option(tcp::no_delay(true), ec);
}

// Covers a session that is destroyed without closeNow having run.
Session::~Session() {
  markStreamInactive();
}

// Separate from the constructor because shared_from_this needs a shared_ptr that already owns the
// session.
void Session::start() {
  asio::post(m_strand, [self = shared_from_this()] { self->doRead(); });
}

// Returns a copy under the lock, since handleLogin writes the GUID on the strand while other
// threads may ask for it.
TGUID Session::clientGuid() const {
  std::lock_guard lk(m_guidMutex);
  return m_clientGuid;
}

void Session::close() {
  asio::post(m_strand, [self = shared_from_this()] { self->closeNow(); });
}

// Must run on the strand; other threads go through close. m_closed makes a second call a no-op,
// which matters because closing the socket also ends the pending read and write with errors, and
// their handlers call this again.
void Session::closeNow() {
  if (m_closed) return;
  m_closed = true;
  asio::error_code ec;
  m_timer.cancel();
  m_sock.shutdown(tcp::socket::shutdown_both, ec);
  m_sock.close(ec);
  // Drops the frames still waiting. A batch already handed to the socket is kept alive by its own
  // handler.
  m_out.clear();
  m_outBytes = 0;
  markStreamInactive();
  m_srv.removeSession(m_id);
}

void Session::sendPayload(Bytes payload) {
  auto framed = frameOf(payload);
  asio::post(m_strand, [self = shared_from_this(), framed] { self->queue(framed); });
}

void Session::sendRaw(SharedBytes bytes) {
  asio::post(m_strand, [self = shared_from_this(), bytes] { self->queue(bytes); });
}

// ---- reading ------------------------------------------------------------------------------

void Session::doRead() {
  if (m_closed) return;
  // Reads straight into the extractor's buffer. The next read is started only after commit has
  // passed on the frames of this one, so the buffer is not refilled under a frame in use.
  m_sock.async_read_some(
      asio::buffer(m_ex.recvPtr(), m_ex.nextRecvSize()),
      asio::bind_executor(m_strand, [self = shared_from_this()](asio::error_code ec, size_t n) {
        if (ec || n == 0) {
          self->closeNow();
          return;
        }
        bump(self->m_srv.counters.bytesReceived, n);
        self->m_ex.commit(n, [&](const uint8_t *p, size_t len) {
          if (self->m_closed) return false;
          // One frame that throws is logged and the connection goes on; uncaught, the exception
          // would leave through the thread that runs the handlers.
          try {
            self->onFrame(p, len);
          } catch (const std::exception &e) {
            self->m_srv.log(std::string("sim: frame handling failed: ") + e.what());
          }
          return !self->m_closed;
        });
        self->doRead();
      }));
}

void Session::onFrame(const uint8_t *p, size_t n) {
  bump(m_srv.counters.framesReceived);
  const Kind k = kind();
  if (k == Kind::Live || k == Kind::Play) {
    onControl(p, n);
    return;
  }
  tRemoteCtrl rec{};
  if (!readRecord(p, n, 0, rec)) {
    // Too short for a tRemoteCtrl: only the first byte is kept as the type, or 0 for an empty
    // frame.
    ReceivedFrame f;
    f.connection = m_id;
    f.command = false;
    f.ftype = n ? p[0] : 0;
    f.length = n;
    m_srv.record(f, "short");
    bump(m_srv.counters.malformed);
    return;
  }
  ReceivedFrame f;
  f.connection = m_id;
  f.ftype = rec.ftype;
  f.fsubtype = rec.fsubtype;
  f.fdevtype = rec.fdevtype;
  f.fdata = rec.fdata;
  f.fport = rec.fport;
  f.length = n;
  m_srv.record(f, kindName(k));
  onCommand(rec, p, n);
}

// ---- writing --------------------------------------------------------------------------------

void Session::queue(SharedBytes b) {
  if (m_closed || !b || b->empty()) return;
  // Checked here as well as in onCommand, so that notices and stream data are dropped too, not
  // just replies.
  if (m_srv.silent.load()) return;
  m_outBytes += b->size();
  m_out.push_back(std::move(b));
  // With a write in flight the frame just waits; that write's handler calls doWrite again and
  // picks it up.
  if (!m_writing) doWrite();
}

void Session::doWrite() {
  if (m_closed || m_out.empty()) {
    m_writing = false;
    // The deferred close happens only once the queue is drained, so a refusal queued before it is
    // still written.
    if (m_closeAfterWrite && !m_closed) closeNow();
    return;
  }
  m_writing = true;
  std::vector<asio::const_buffer> bufs;
  auto batch = std::make_shared<std::vector<SharedBytes>>();
  size_t total = 0;
  // The size is tested before a frame is added, so a batch may pass 512 KiB by its last frame:
  // with frames of 100 KiB the sixth is taken at 500 and the batch ends at 600.
  while (!m_out.empty() && bufs.size() < 32 && total < 512 * 1024) {
    batch->push_back(m_out.front());
    bufs.emplace_back(asio::buffer(*m_out.front()));
    total += m_out.front()->size();
    m_out.pop_front();
  }
  asio::async_write(m_sock, bufs,
                    asio::bind_executor(m_strand, [self = shared_from_this(), batch, total](
                                                      asio::error_code ec, size_t) {
                      // closeNow may have zeroed the count while this write was running; without
                      // the min the unsigned subtraction would wrap.
                      self->m_outBytes -= std::min(self->m_outBytes, total);
                      if (ec) {
                        self->closeNow();
                        return;
                      }
                      bump(self->m_srv.counters.bytesSent, total);
                      self->doWrite();
                    }));
}

}  // namespace morvane::sim
