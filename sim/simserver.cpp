/*
 * Runs a simulated video server over TCP: it accepts connections, gives each one a Session, and
 * pushes notices and deliberately wrong data to the clients. start() opens the port before it
 * launches the threads that run io, and stop() closes the links before it joins them. While those
 * threads run, the acceptor and the timers are handled on acceptStrand, so public calls post their
 * changes there. Site state is guarded by siteMutex: a notice changes it and builds its payload
 * under the lock, then broadcasts after releasing it.
 */
#include "sim/simserver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cinttypes>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "core/gbk.h"
#include "core/logsink.h"
#include "core/oletime.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

// ---- frame log ------------------------------------------------------------------------------

FrameLog::~FrameLog() {
  if (m_file) std::fclose(m_file);
}

// Appends, so earlier lines in the file survive. A second call replaces the first file, and after
// a failure m_file is null, which makes write() do nothing.
bool FrameLog::open(const std::string &path) {
  std::lock_guard lk(m_mutex);
  if (m_file) std::fclose(m_file);
  m_file = std::fopen(path.c_str(), "a");
  return m_file != nullptr;
}

void FrameLog::write(const ReceivedFrame &f, const char *kind) {
  std::lock_guard lk(m_mutex);
  if (!m_file) return;
  // Stamped inside the lock, so that lines are written in the order in which they took their time.
  const std::string t = formatOle(nowOle(), "yyyy-mm-dd hh:nn:ss.zzz");
  // A media control reuses the record's fields: ftype holds the control code and fdata the scale,
  // hence the second format.
  if (f.command) {
    std::fprintf(
        m_file,
        "%s conn=%" PRIu64 " %s ftype=%u fsubtype=%u fdevtype=%u fdata=%u fport=%d len=%zu\n",
        t.c_str(), f.connection, kind, f.ftype, f.fsubtype, f.fdevtype, f.fdata, f.fport, f.length);
  } else {
    std::fprintf(m_file, "%s conn=%" PRIu64 " %s control=%u scale=%u pos=%.8f len=%zu\n", t.c_str(),
                 f.connection, kind, f.ftype, f.fdata, f.position, f.length);
  }
  // Flushed line by line, so the log can be followed while the server runs and little is lost if
  // the process dies.
  std::fflush(m_file);
}

// ---- server internals -----------------------------------------------------------------------

SimServer::Impl::Impl(Site s, SimConfig c)
    : cfg(std::move(c)),
      site(std::move(s)),
      acceptStrand(asio::make_strand(io)),
      reopenTimer(acceptStrand),
      noticeTimer(acceptStrand) {
  int enc = cfg.encodeThreads;
  // Zero or less means automatic: half the hardware threads but at least two, so 16 gives 8.
  // hardware_concurrency() may return 0, which also ends up as two.
  if (enc <= 0) enc = std::max(2, static_cast<int>(std::thread::hardware_concurrency() / 2));
  clips = std::make_unique<ClipCache>(enc, cfg.distinctClips, cfg.clipFrames);
  noticeInterval = cfg.noticeInterval;
  maps = std::make_unique<SimMaps>(site, cfg.mapsDir);
}

SimServer::Impl::~Impl() = default;

// Called from the worker threads as well as from the caller's, so a configured logger must cope
// with concurrent calls.
void SimServer::Impl::log(const std::string &text) {
  if (cfg.logger) {
    cfg.logger(text);
  } else {
    AddLogText(text);
  }
}

// Keeps the newest 4096 frames in memory for received(). The file is written after receivedMutex
// is released, so a slow disk does not hold up readers of the list.
void SimServer::Impl::record(const ReceivedFrame &f, const char *kind) {
  {
    std::lock_guard lk(receivedMutex);
    receivedLog.push_back(f);
    while (receivedLog.size() > 4096) receivedLog.pop_front();
  }
  frameLog.write(f, kind);
}

// Logins are looked up by address and not by connection, so one login counts for further links
// from the same address.
bool SimServer::Impl::peerLoggedIn(const std::string &addr) {
  std::lock_guard lk(sessionsMutex);
  return loggedInPeers.count(addr) != 0;
}

void SimServer::Impl::markLoggedIn(const std::string &addr) {
  std::lock_guard lk(sessionsMutex);
  loggedInPeers.insert(addr);
}

// Each step runs only if the ones before it succeeded. The acceptor member is set at the very end,
// so a failure leaves it as it was. refuseFor() uses this as well, to listen again on the same
// port.
bool SimServer::Impl::openAcceptor(uint16_t port) {
  asio::error_code ec;
  auto addr = asio::ip::make_address(cfg.host, ec);
  if (ec) {
    log("sim: bad listen address " + cfg.host);
    return false;
  }
  auto a = std::make_unique<tcp::acceptor>(acceptStrand);
  tcp::endpoint ep(addr, port);
  a->open(ep.protocol(), ec);
  // a program the host process starts must not inherit the port and keep it open after a stop
  if (!ec) ::fcntl(a->native_handle(), F_SETFD, FD_CLOEXEC);
  // Lets the bind succeed while closed connections on this port still linger in TIME_WAIT, as
  // happens when listening resumes after a refusal.
  if (!ec) a->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a->bind(ep, ec);
  if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log("sim: cannot listen on " + cfg.host + ":" + std::to_string(port) + ": " + ec.message());
    return false;
  }
  // Port 0 lets the system choose, so the real number is read back; clients and a later reopening
  // both need it.
  boundPort = a->local_endpoint(ec).port();
  acceptor = std::move(a);
  return true;
}

void SimServer::Impl::startAccept() {
  if (!acceptor || !acceptor->is_open()) return;
  // The strand given here becomes the executor of the new socket, so handlers of one connection do
  // not overlap while different connections run in parallel.
  acceptor->async_accept(asio::make_strand(io), [this](asio::error_code ec, tcp::socket sock) {
    // Closing the acceptor ends the chain here. After other errors the code falls through and
    // accepts again.
    if (ec == asio::error::operation_aborted || !running.load()) return;
    if (!ec) {
      bump(counters.connections);
      std::shared_ptr<Session> s;
      {
        std::lock_guard lk(sessionsMutex);
        const uint64_t id = nextSessionId++;
        s = std::make_shared<Session>(*this, std::move(sock), id);
        // The map holds weak pointers and so does not keep a session alive. It is filled before
        // start(), which runs outside the lock so that it may take sessionsMutex itself.
        sessions[id] = s;
      }
      s->start();
    }
    startAccept();
  });
}

// Collects strong pointers under the lock and calls f without it. The sessions cannot vanish
// during the loop, and f may reach removeSession(), which needs the same mutex.
void SimServer::Impl::forEachSession(
    const std::function<void(const std::shared_ptr<Session> &)> &f) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lk(sessionsMutex);
    for (auto &[id, w] : sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (const auto &s : live) f(s);
}

// An id already gone is ignored. stop() relies on these removals to see when the sessions have
// closed.
void SimServer::Impl::removeSession(uint64_t id) {
  std::lock_guard lk(sessionsMutex);
  sessions.erase(id);
}

void SimServer::Impl::broadcastNotice(const Bytes &payload) {
  // While silent, a notice is dropped and not kept for later; it does not reach the event log
  // either.
  if (silent.load()) return;
  if (payload.size() >= sizeof(tRemoteCtrl)) {
    tRemoteCtrl r;
    // A payload begins with its tRemoteCtrl record; it is copied out because the byte buffer need
    // not be aligned for that type.
    std::memcpy(&r, payload.data(), sizeof r);
    eventLog.addNotice(r, nowOle());
  }
  // Framed once, and the same buffer is then handed to each session.
  auto framed = frameOf(payload);
  forEachSession([&](const std::shared_ptr<Session> &s) {
    if (s->kind() == Session::Kind::Command && s->loggedIn()) {
      s->sendRaw(framed);
      bump(counters.noticesSent);
    }
  });
}

// ---- SimServer ------------------------------------------------------------------------------

SimServer::SimServer(Site site, SimConfig cfg)
    : m_impl(std::make_unique<Impl>(std::move(site), std::move(cfg))) {
  // noticeTick() sends its events through the public methods and needs this way back.
  m_impl->owner = this;
  m_impl->eventLog.seedHistory(m_impl->site, m_impl->cfg.historyDays, nowOle());
  if (!m_impl->cfg.h264File.empty()) {
    std::ifstream in(m_impl->cfg.h264File, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be read gives no bytes and takes the same path as one without a key
    // frame: a log line, then generated pictures.
    auto clip = bytes.empty() ? nullptr : clipFromAnnexB(bytes);
    if (clip) {
      m_impl->clips->setFixedClip(clip);
    } else {
      m_impl->log("sim: " + m_impl->cfg.h264File +
                  " holds no H.264 key frame; using the generated pictures");
    }
  }
  if (!m_impl->cfg.frameLogFile.empty() && !m_impl->frameLog.open(m_impl->cfg.frameLogFile))
    m_impl->log("sim: cannot open the frame log " + m_impl->cfg.frameLogFile);
}

// After an explicit stop() this does nothing more, since stop() returns at once when the server is
// not running.
SimServer::~SimServer() {
  stop();
}

// Returns the port actually bound, or 0 if the server already runs or cannot listen.
uint16_t SimServer::start(uint16_t port) {
  Impl &d = *m_impl;
  if (d.running.load()) return 0;
  if (!d.openAcceptor(port)) return 0;
  // Set before anything is posted: the accept handler and armNoticeTimer() both give up when they
  // find it false.
  d.running = true;
  // Keeps io.run() from returning while no work is pending, which would end the worker threads.
  d.work.emplace(d.io.get_executor());
  const int n = std::clamp(d.cfg.ioThreads, 1, 64);
  for (int i = 0; i < n; ++i) {
    d.threads.emplace_back([&d, i] {
      const std::string name = "sim-io-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      // An exception thrown by a handler leaves io.run(). The loop enters it again, so one bad
      // handler does not cost a worker; a normal return ends the thread.
      for (;;) {
        try {
          d.io.run();
          return;
        } catch (const std::exception &e) {
          d.log(std::string("sim: worker caught: ") + e.what());
        }
      }
    });
  }
  // The result is dropped because the call only asks for the clips early. Camera numbers start at
  // 1, and false leaves out the sub streams.
  for (int i = 1; i <= d.cfg.warmCameras; ++i) d.clips->tryGet(i, false);
  asio::post(d.acceptStrand, [&d] {
    d.startAccept();
    d.armNoticeTimer();
  });
  return d.boundPort.load();
}

void SimServer::stop() {
  Impl &d = *m_impl;
  // The exchange lets just one caller through, even if two threads stop the server at once.
  if (!d.running.exchange(false)) return;
  asio::post(d.acceptStrand, [&d] {
    asio::error_code ec;
    if (d.acceptor) d.acceptor->close(ec);
    if (d.controlAcceptor) d.controlAcceptor->close(ec);
    d.reopenTimer.cancel();
    d.noticeTimer.cancel();
  });
  dropAllLinks();
  // let the closes run, then stop whatever is left
  for (int i = 0; i < 100; ++i) {
    {
      // Polled up to 100 times at 10 ms, so stopping waits about one second at most for the
      // sessions to remove themselves.
      std::lock_guard lk(d.sessionsMutex);
      if (d.sessions.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  d.work.reset();
  d.io.stop();
  // After io.stop() the workers return without running the handlers still queued. Once they are
  // joined no other thread uses the acceptors, so the closes below need no strand.
  for (auto &t : d.threads) t.join();
  d.threads.clear();
  // The posted close may not have run before the workers stopped; a listening socket left open
  // would keep accepting into its backlog, and clients would wait on a server that is gone.
  asio::error_code ec;
  if (d.acceptor) d.acceptor->close(ec);
  if (d.controlAcceptor) d.controlAcceptor->close(ec);
}

uint16_t SimServer::port() const {
  return m_impl->boundPort.load();
}

// Covers the same cameras as the early requests in start(), but through get() instead of tryGet().
void SimServer::waitForWarmClips() {
  Impl &d = *m_impl;
  if (!d.clips) return;
  for (int i = 1; i <= d.cfg.warmCameras; ++i) d.clips->get(i, false);
}

void SimServer::dropAllLinks() {
  m_impl->forEachSession([](const std::shared_ptr<Session> &s) { s->close(); });
}

// Connections stay open: tick() holds back its frames and broadcastNotice() drops its notices
// until this is switched off.
void SimServer::setSilent(bool silent) {
  m_impl->silent = silent;
}

// Stops listening for the given time and drops the existing links too, so clients have to
// reconnect and are turned away until the port is open again.
void SimServer::refuseFor(std::chrono::milliseconds duration) {
  Impl &d = *m_impl;
  asio::post(d.acceptStrand, [&d, duration] {
    asio::error_code ec;
    if (d.acceptor) d.acceptor->close(ec);
    d.acceptor.reset();
    // A second call during the wait replaces the first: the old wait ends with an error and does
    // nothing, and the new duration counts from now.
    d.reopenTimer.expires_after(duration);
    d.reopenTimer.async_wait([&d](asio::error_code e) {
      if (e || !d.running.load()) return;
      if (d.openAcceptor(d.boundPort.load())) {
        d.startAccept();
        d.log("sim: listening again");
      }
    });
  });
  dropAllLinks();
}

namespace {

// The fixed seed gives the same byte sequence in each run, while successive calls go on along it.
// The generator is shared, hence the mutex.
SharedBytes garbageOf(size_t bytes) {
  static std::mutex m;
  static std::mt19937 rng(12345);
  auto out = std::make_shared<Bytes>(bytes);
  std::lock_guard lk(m);
  std::uniform_int_distribution<int> dist(0, 0xFE);  // never 0xFF: no false head
  for (auto &b : *out) b = static_cast<uint8_t>(dist(rng));
  return out;
}

bool isMedia(Session::Kind k) {
  return k == Session::Kind::Live || k == Session::Kind::Play;
}

}  // namespace

// Here media adds the stream connections to the command ones, whereas in sendOversizedFrame() it
// chooses between the two. Login is not required in either.
void SimServer::sendGarbage(size_t bytes, bool media) {
  if (bytes == 0) return;
  auto g = garbageOf(bytes);
  m_impl->forEachSession([&](const std::shared_ptr<Session> &s) {
    if (s->kind() == Session::Kind::Command || (media && isMedia(s->kind()))) s->sendRaw(g);
  });
}

void SimServer::sendOversizedFrame(size_t payloadBytes, bool media) {
  auto frame = std::make_shared<Bytes>(payloadBytes + szDbNatHead, 0);
  builddataP(nullptr, 0, frame->data());  // head and tail of an empty frame, fixed below
  const uint32_t n = static_cast<uint32_t>(payloadBytes);
  const uint32_t head[3] = {cnNetHeadfB, n, cnNetHeadfE};
  // The tail repeats the length inverted, so that head and tail agree: 16 bytes give 0x00000010 in
  // front and 0xFFFFFFEF behind.
  const uint32_t tail[3] = {cnNetDestfB, ~n, cnNetDestfE};
  // The empty frame has its tail right behind the head, inside what is now payload, so everything
  // is cleared before the real ends are written.
  std::memset(frame->data(), 0, frame->size());
  std::memcpy(frame->data(), head, sizeof head);
  std::memcpy(frame->data() + szNatHead + payloadBytes, tail, sizeof tail);
  m_impl->forEachSession([&](const std::shared_ptr<Session> &s) {
    if (media ? isMedia(s->kind()) : s->kind() == Session::Kind::Command) s->sendRaw(frame);
  });
}

// Builds answers in correct frames whose announced counts exceed the records that follow. The data
// is built once under siteMutex, then sent to each logged-in command session with that client's
// own guid.
void SimServer::sendLyingPayload(LieKind kind) {
  Impl &d = *m_impl;
  Bytes data;
  tRemoteCtrl rec{};
  {
    std::lock_guard lk(d.siteMutex);
    const SimServerNode &root = d.site.root;
    const auto encoders = d.site.allEncoders();
    const SimEncoder *first = encoders.empty() ? nullptr : encoders.front();
    rec.fguid = root.guid;
    rec.fDevguid = root.guid;
    rec.fdevtype = root.nodetype;
    switch (kind) {
      case LieKind::Tree:
        rec.ftype = DVM_DVLoadNvs;
        if (root.nodetype == ndNatNvsnode) {
          appendU16(data, 5);  // five children announced, one present
          putRecord(data, makeNvsInfo(d.site, root, d.boundPort.load()));
        } else {
          appendU16(data, 0x8000 | 5);  // five devices announced
          // On a site without encoders the count goes out alone, with no device behind it.
          if (first) {
            tNatDevInfo di = makeDevInfo(*first, 1);
            di.cammers = 16;  // sixteen channels announced, one present
            putRecord(data, di);
            putRecord(data, makeChannel(first->channels.front(), 0));
          }
        }
        break;
      case LieKind::Cells: {
        rec.ftype = DVM_DVLoadNvsCell;
        SimCell c;
        c.name = "谎报";
        c.id = 999;
        if (first) c.cams.push_back({first->guid, 0});
        Bytes block;
        appendCellBlock(block, c);
        const uint16_t nc = 500;
        const uint32_t ns = 3;
        // Patches the finished block in place: the two bytes at offset 32 become 500 and the four
        // at offset 38 become 3, though at most one camera was added. The offsets must match what
        // appendCellBlock() writes.
        std::memcpy(block.data() + 32, &nc, 2);
        std::memcpy(block.data() + 38, &ns, 4);
        appendBytes(data, block.data(), block.size());
        break;
      }
      case LieKind::State:
      case LieKind::Notice:
        // Leaves the whole function, so without an encoder nothing is sent for these kinds.
        if (!first) return;
        rec.ftype = kind == LieKind::State ? DVM_RemoteRequestState : DVM_RemoteStateChanged;
        if (kind == LieKind::Notice) {
          rec.fguid = first->guid;
          rec.fHwnd = cnNewFormatHwnd;
          // If no server owns the device, fDevguid keeps the root's guid set above.
          if (const SimServerNode *o = d.site.ownerOf(first->guid)) rec.fDevguid = o->guid;
        }
        {
          tNatDevInfo di = makeDevInfo(*first, kind == LieKind::State ? 0 : 1);
          // Claims 64 channels, while a single channel record follows.
          di.cammers = 64;
          putRecord(data, di);
          putRecord(data, makeChannel(first->channels.front(), 0));
        }
        break;
      case LieKind::Presets:
        if (!first) return;
        rec.ftype = DVM_Ptz;
        rec.fsubtype = DVM_PtzPresets;
        rec.fguid = first->guid;
        appendU32(data, 50);  // fifty announced, one present
        {
          tPreset p{};
          p.index = 1;
          setFixedUtf8(p.Name, "谎报");
          putRecord(data, p);
        }
        break;
    }
  }
  d.forEachSession([&](const std::shared_ptr<Session> &s) {
    if (s->kind() != Session::Kind::Command || !s->loggedIn()) return;
    // Copied per session because the guid differs from client to client while the data stays the
    // same.
    tRemoteCtrl r = rec;
    r.fcmdguid = s->clientGuid();  // addressed as an answer so the client parses it
    s->sendPayload(commandPayload(r, data));
  });
}

// ---- notices --------------------------------------------------------------------------------

bool SimServer::cameraNotice(const std::string &encoderKey, int channel, uint8_t subcode,
                             uint8_t value) {
  Impl &d = *m_impl;
  Bytes payload;
  {
    std::lock_guard lk(d.siteMutex);
    // The loop does not stop at a match, so if two encoders shared a key the last one would be
    // used.
    SimEncoder *e = nullptr;
    for (SimEncoder *x : d.site.allEncoders())
      if (x->key == encoderKey) e = x;
    if (!e || channel < 0 || static_cast<size_t>(channel) >= e->channels.size()) return false;
    SimChannel &c = e->channels[static_cast<size_t>(channel)];
    // Several subcodes share one flag, and it is the value that sets or clears it: noticeTick()
    // starts motion with 1 and stops it with 0. Other subcodes leave the channel alone but are
    // still broadcast.
    switch (subcode) {
      case 1:
      case 2:
        c.capture = value;
        break;
      case 3:
      case 4:
      case 9:
      case 12:
        c.motion = value;
        break;
      case 5:
      case 6:
      case 10:
      case 13:
        c.blind = value;
        break;
      default:
        break;
    }
    const SimServerNode *o = d.site.ownerOf(e->guid);
    tRemoteCtrl r = noticeRecord(DVM_RemoteInfo, subcode, o ? o->guid : TGUID{}, e->guid, channel);
    r.fdata = value;
    payload = commandPayload(r);
  }
  d.broadcastNotice(payload);
  return true;
}

namespace {
// The alarm host with `key` anywhere in the site, and the server that holds it.
SimAlarmHost *findHost(SimServerNode &n, const std::string &key, SimServerNode *&owner) {
  for (auto &x : n.hosts)
    if (x.key == key) {
      // Set only on a match, so the caller's null stays otherwise. The returned pointer leads into
      // the site and may be used only while siteMutex is held.
      owner = &n;
      return &x;
    }
  // A server's own hosts come first, then each child's whole subtree, and the first match wins.
  for (auto &c : n.children)
    if (SimAlarmHost *h = findHost(c, key, owner)) return h;
  return nullptr;
}
}  // namespace

// Changes the host's stored state as well as building the notice, so the caller must hold
// siteMutex. A point that does not exist gives nullopt and changes nothing.
std::optional<Bytes> hostPointNotice(SimAlarmHost &h, const TGUID &serverGuid, HostPoint point,
                                     int32_t port, uint8_t subcode, uint8_t value) {
  const bool input = point == HostPoint::Input;
  const size_t i = static_cast<size_t>(port);
  if (port < 0 || i >= (input ? h.inputs.size() : h.outputs.size())) return std::nullopt;
  uint8_t &state = input ? h.inputs[i].state : h.outputs[i].state;
  // The subcode itself is stored as the state, not the value.
  state = subcode;
  tRemoteCtrl r = noticeRecord(DVM_RemoteInfo, subcode, serverGuid, h.guid, port);
  // This is how the receiver tells the points apart: 3 for an input, 4 for an output. The value
  // travels only with inputs.
  r.fdevtype = input ? 3 : 4;
  if (input) r.fdata = value;
  return commandPayload(r);
}

bool SimServer::Impl::hostNotice(const std::string &hostKey, HostPoint point, int port,
                                 uint8_t subcode, uint8_t value) {
  std::optional<Bytes> payload;
  {
    std::lock_guard lk(siteMutex);
    SimServerNode *owner = nullptr;
    if (SimAlarmHost *h = findHost(site.root, hostKey, owner))
      payload = hostPointNotice(*h, owner->guid, point, port, subcode, value);
  }
  // Covers both an unknown host and a point out of range; nothing is broadcast then.
  if (!payload) return false;
  broadcastNotice(*payload);
  return true;
}

bool SimServer::inputNotice(const std::string &hostKey, int input, uint8_t subcode, uint8_t value) {
  return m_impl->hostNotice(hostKey, HostPoint::Input, input, subcode, value);
}

// The 0 is a filler, since hostPointNotice() ignores the value for outputs.
bool SimServer::outputNotice(const std::string &hostKey, int output, uint8_t subcode) {
  return m_impl->hostNotice(hostKey, HostPoint::Output, output, subcode, 0);
}

// Sends two notices, first the new device state with its data and then the online or offline
// event. Both go out even if the device was already in that state.
bool SimServer::setDeviceOnline(const std::string &encoderKey, bool online) {
  Impl &d = *m_impl;
  Bytes stateNotice, cameraNotice;
  {
    std::lock_guard lk(d.siteMutex);
    SimEncoder *e = nullptr;
    for (SimEncoder *x : d.site.allEncoders())
      if (x->key == encoderKey) e = x;
    if (!e) return false;
    const SimServerNode *o = d.site.ownerOf(e->guid);
    // channel flags stay: the notice of an offline device marks them all lost on the client
    e->state = online ? 1 : 0;
    tRemoteCtrl r = noticeRecord(DVM_RemoteStateChanged, 0, o ? o->guid : TGUID{}, e->guid, 0);
    // The owning server decides the layout of the data, and a device without an owner gets the new
    // one. The mark in fHwnd must agree with what stateNoticeData() is told.
    const bool newFormat = o ? o->newFormat : true;
    if (newFormat) r.fHwnd = cnNewFormatHwnd;
    stateNotice = commandPayload(r, stateNoticeData(*e, newFormat));
    tRemoteCtrl c =
        noticeRecord(DVM_RemoteInfo, online ? DVM_RemoteNodeOnline : DVM_RemoteNodeOnlineOff,
                     o ? o->guid : TGUID{}, e->guid, 0);
    cameraNotice = commandPayload(c);
  }
  d.broadcastNotice(stateNotice);
  d.broadcastNotice(cameraNotice);
  return true;
}

void SimServer::platformLoad(uint16_t cpuPercent, int32_t memPercent, uint32_t rxKBs,
                             int32_t txKBs) {
  Impl &d = *m_impl;
  tRemoteCtrl r{};
  {
    std::lock_guard lk(d.siteMutex);
    r = noticeRecord(DVM_RemoteInfo, DVM_RemoteNodeStatus, d.site.root.guid, d.site.root.guid, 0);
  }
  // The notice has no data part: the four figures ride in record fields that have other uses
  // elsewhere, such as fport for the memory percentage.
  r.fdevtype = 1;
  r.fcmdid = cpuPercent;
  r.fport = memPercent;
  r.fiobase = rxKBs;
  r.fHwnd = txKBs;
  d.broadcastNotice(commandPayload(r));
}

void SimServer::setNoticeInterval(std::chrono::milliseconds interval) {
  Impl &d = *m_impl;
  asio::post(d.acceptStrand, [&d, interval] {
    d.noticeInterval = interval;
    // Needed for an interval of zero or less: armNoticeTimer() then returns early, and the wait
    // already pending would still fire.
    d.noticeTimer.cancel();
    d.armNoticeTimer();
  });
}

void SimServer::Impl::armNoticeTimer() {
  if (noticeInterval.count() <= 0 || !running.load()) return;
  noticeTimer.expires_after(noticeInterval);
  noticeTimer.async_wait([this](asio::error_code ec) {
    if (ec || !running.load()) return;
    // The tick runs before the timer is armed again, so ticks do not overlap and the interval
    // counts from the end of the work.
    noticeTick();
    armNoticeTimer();
  });
}

namespace {

uint64_t processCpuTicks() {
  std::ifstream in("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last one.
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  // fields after the name: state(3) ... utime(14) stime(15)
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return utime + stime;
}

int memoryPercent() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  in >> size >> resident;
  const long pages = sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return 0;
  // Both numbers are in pages, so the page size cancels out. The division truncates: 250000 of
  // 4000000 pages is 6.25 and gives 6.
  return static_cast<int>(resident * 100 / static_cast<uint64_t>(pages));
}

}  // namespace

// Runs from the timer on acceptStrand, so noticeStep and the previous readings need no lock.
void SimServer::Impl::noticeTick() {
  // the load figures every time, then one event of the cycle
  const auto now = std::chrono::steady_clock::now();
  const uint64_t ticks = processCpuTicks();
  const uint64_t sent = counters.bytesSent.load(), recv = counters.bytesReceived.load();
  uint16_t cpu = 0;
  uint32_t rx = 0;
  int32_t tx = 0;
  // The first tick has no earlier reading to compare with, so it reports zero for load and
  // traffic.
  if (lastLoadAt.time_since_epoch().count() != 0) {
    const double secs = std::max(0.001, std::chrono::duration<double>(now - lastLoadAt).count());
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    // Share of the whole machine: 100 ticks at 100 Hz within 2 s on 4 cores are 12.5 percent, sent
    // as 12.
    cpu = static_cast<uint16_t>(std::min(100.0, (ticks - lastCpuTicks) / hz / secs / cores * 100));
    rx = static_cast<uint32_t>((recv - lastBytesReceived) / 1024.0 / secs);
    tx = static_cast<int32_t>((sent - lastBytesSent) / 1024.0 / secs);
  }
  lastLoadAt = now;
  lastCpuTicks = ticks;
  lastBytesSent = sent;
  lastBytesReceived = recv;
  owner->platformLoad(cpu, memoryPercent(), rx, tx);
  std::string encKey, hostKey;
  int channel = 0, input = 0;
  {
    std::lock_guard lk(siteMutex);
    auto encs = site.allEncoders();
    if (!encs.empty()) {
      // Dividing by 8 keeps the same device for a whole cycle, so a start and its stop hit the
      // same camera. Steps 16 to 23 give 2, the third encoder if there are that many.
      const SimEncoder *e = encs[(noticeStep / 8) % encs.size()];
      // Only keys and numbers are taken out, because the notice methods below lock siteMutex
      // themselves and look the device up again.
      encKey = e->key;
      channel = static_cast<int>((noticeStep / 8) % e->channels.size());
    }
    // Picks the first host in the tree that has inputs; the cycle moves through its inputs but not
    // on to other hosts.
    forEachServer(site.root, [&](const SimServerNode &n) {
      for (const auto &h : n.hosts)
        if (hostKey.empty() && !h.inputs.empty()) {
          hostKey = h.key;
          input = static_cast<int>((noticeStep / 8) % h.inputs.size());
        }
    });
  }
  const uint64_t step = noticeStep++ % 8;
  switch (step) {
    case 0:
      if (!encKey.empty()) owner->cameraNotice(encKey, channel, DVM_RemoteMotionAlarm, 1);
      break;
    case 1:
      if (!encKey.empty()) owner->cameraNotice(encKey, channel, DVM_RemoteMotionAlarmStop, 0);
      break;
    case 2:
      if (!hostKey.empty()) owner->inputNotice(hostKey, input, DVM_RemotesensorAlarmStart, 1);
      break;
    case 3:
      if (!hostKey.empty()) owner->inputNotice(hostKey, input, DVM_RemotesensorAlarmStop, 1);
      break;
    case 4:
      // The next step brings the device back, so it stays offline for about one interval.
      if (!encKey.empty()) owner->setDeviceOnline(encKey, false);
      break;
    case 5:
      if (!encKey.empty()) owner->setDeviceOnline(encKey, true);
      break;
    case 6:
      if (!encKey.empty()) owner->cameraNotice(encKey, channel, DVM_RemoteCapstop, DevRDNone);
      break;
    default:
      if (!encKey.empty()) owner->cameraNotice(encKey, channel, DVM_RemoteCap, DevRDNormal);
      break;
  }
}

// ---- observation ----------------------------------------------------------------------------

SimCounters SimServer::counters() const {
  SimCounters c;
  const AtomicCounters &a = m_impl->counters;
// Copies the counters one at a time, so with traffic running the figures need not belong to the
// same instant.
#define X(n) c.n = a.n.load(std::memory_order_relaxed);
  MORVANE_SIM_COUNTERS(X)
#undef X
  return c;
}

// Returns a copy of the frames record() still holds, oldest first.
std::vector<ReceivedFrame> SimServer::received() const {
  std::lock_guard lk(m_impl->receivedMutex);
  return {m_impl->receivedLog.begin(), m_impl->receivedLog.end()};
}

std::vector<SimPreset> SimServer::presetsOf(const std::string &encoderKey, int channel) const {
  std::lock_guard lk(m_impl->siteMutex);
  for (SimEncoder *e : m_impl->site.allEncoders())
    if (e->key == encoderKey && channel >= 0 && static_cast<size_t>(channel) < e->channels.size())
      return e->channels[static_cast<size_t>(channel)].presets;
  // An unknown encoder or channel looks the same to the caller as a camera without presets.
  return {};
}

// The copy is taken under the lock, so it shows no half-made change, and later notices do not
// alter it.
Site SimServer::siteSnapshot() const {
  std::lock_guard lk(m_impl->siteMutex);
  return m_impl->site;
}

}  // namespace morvane::sim
