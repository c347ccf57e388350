// deps: tvwall widgets sim model net core
// The TV wall's round trips against the simulated platform (an 8 x 8 wall of 64 outputs, in
// this process): a plain blocking socket times bare camera requests (44/5) to their answer
// frames; the client core with the wall window offscreen times camera links from the send to
// the change applied in the mirror and to the screen repainted; then a 64-screen TV scene
// from its recall (176/180) to all 64 cameras shown.
//
// usage: bench_tvwall [LINKS=200]   (TVWALL_THREADS: the client's worker threads, default 4;
// TVWALL_PERIOD_US: the request period of both loops, default 2000)
// Last line: "tvwall: applied p50 <ms> ms, drawn p95 <ms> ms, bare p50 <ms> ms, ratio <r>,
// scene64 <ms> ms" (targets: ratio <= 1.5, drawn p95 < 20 ms, scene64 < 300 ms).
//
// The bare and the client requests do the same work under the same conditions, so that the
// ratio is the client's own cost:
//  - Same pace. Each timed request, bare or client, starts one period after the one before.
//    The client cannot go faster than a repaint (about 1 ms), and a thread that slept that
//    long (the simulator's, the worker that reads the answer) wakes tens of microseconds slower
//    than one that slept 50 us: back-to-back bare requests, with every thread still awake,
//    measured a round trip no paced use sees (0.09 ms; 0.15-0.18 ms paced at 1-2 ms). Half of
//    the bare requests run before the client, half after it, so both share the machine's load.
//    (Alternating them one by one would not do: the simulator sends each change to every
//    logged-in link, so each round trip would carry a second copy for the other.)
//  - Same starting state. A link's frames reach the model one at a time, and the delivery of
//    a wall answer ends only after the window's synchronous messages: a link sent while the
//    previous answer's delivery is still running waits for it (measured: that delivery ended
//    0.17 ms after the next send, past the arrival of the next answer). Each timed link starts
//    once every frame handed over has been delivered, as each bare request starts with the
//    previous answer read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/gbk.h"
#include "model/loadcheck.h"
#include "model/platformlogin.h"
#include "model/poollink.h"
#include "net/frame.h"
#include "net/ioclientmem.h"
#include "net/iocpworker.h"
#include "sim/simserver.h"
#include "tvwall/logic/wallcommands.h"
#include "tvwall/logic/wallmirror.h"
#include "tvwall/tfrmtvwall.h"
#include "widgets/qtmessagetarget.h"

using namespace morvane;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a site description as text, serves it from a simulated server in this process and runs
// three timed stages against it. The bare stage supplies the median that the final ratio divides
// by. The client stage sets up the worker, pool, model and window, and the scene stage reuses that
// window and its camera list, so their order is fixed. Answer times are stamped in client-core
// callbacks, through an atomic and a mutex-guarded list, while the main thread pumps the Qt event
// loop and reads the stamps.
std::string siteText() {
  std::ostringstream s;
  s << "[server top]\ntype = 8\n[server a]\nparent = top\n";
  // Four encoders of 16 channels make 64 cameras, one for each of the 8 x 8 outputs. The index
  // arithmetic in all three stages relies on these numbers.
  for (int e = 0; e < 4; ++e) s << "[encoder e" << e << "]\nserver = a\nchannels = 16\n";
  s << "[wall w]\nserver = top\nrows = 8\ncols = 8\noutputs = ";
  // Writes the output numbers 100 to 163, with a comma before each but the first.
  for (int o = 0; o < 64; ++o) s << (o ? "," : "") << 100 + o;
  s << "\n";
  return s.str();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The start of the next timed request: one period after the last, never in the past.
class Pace {
 public:
  explicit Pace(std::chrono::microseconds period) : m_period(period) {}
  // Calls `idle` (which must return soon) until the next start is due, then marks it.
  template <class F>
  void next(F &&idle) {
    if (m_last != Clock::time_point{})
      while (Clock::now() < m_last + m_period) idle();
    m_last = Clock::now();
  }

 private:
  std::chrono::microseconds m_period;
  Clock::time_point m_last{};
};
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// ---- the bare socket -----------------------------------------------------------------------

class Bare {
 public:
  explicit Bare(uint16_t port) : m_ex(cnNetRecvBufSize) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection leaves m_fd at -1, which ok() reports; callers must check it before
    // sending.
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) m_fd = -1;
  }
  ~Bare() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool send(const std::vector<uint8_t> &p) {
    const auto f = buildFrame(p.data(), p.size());
    return ::send(m_fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
  }
  // The next payload whose code is `type`; empty on time-out.
  std::vector<uint8_t> next(uint8_t type) {
    for (;;) {
      // One read can complete several frames, so they are queued and the socket is read only when
      // the queue is empty. Frames with another code are discarded on the way to the wanted one.
      while (m_frames.empty()) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return {};
        const ssize_t n = ::recv(m_fd, m_ex.recvPtr(), m_ex.nextRecvSize(), 0);
        if (n <= 0) return {};
        m_ex.commit(static_cast<size_t>(n),
                    [&](const uint8_t *d, size_t len) { m_frames.emplace_back(d, d + len); });
      }
      auto f = std::move(m_frames.front());
      m_frames.erase(m_frames.begin());
      if (!f.empty() && f[0] == type) return f;
    }
  }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
  // Keeps a partly received frame between calls of next().
  FrameExtractor m_ex;
  // Complete payloads not yet examined, oldest first.
  std::vector<std::vector<uint8_t>> m_frames;
};

// The result is never shorter than the struct; a larger total adds zero bytes, which is how the
// login gets its 108-byte payload.
std::vector<uint8_t> record(const tRemoteCtrl &c, size_t total = 0) {
  std::vector<uint8_t> b(std::max(sizeof c, total), 0);
  std::memcpy(b.data(), &c, sizeof c);
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  const int links = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  std::string err;
  auto site = sim::parseSite(siteText(), &err);
  if (!site) {
    std::fprintf(stderr, "tvwall: site: %s\n", err.c_str());
    return 1;
  }
  std::vector<TGUID> encoders;
  for (auto *e : site->allEncoders()) encoders.push_back(e->guid);
  sim::SimConfig cfg;
  cfg.logger = [](const std::string &) {};
  sim::SimServer srv(std::move(*site), cfg);
  const uint16_t port = srv.start(0);
  if (!port) return 1;

  const auto period = std::chrono::microseconds(
      std::getenv("TVWALL_PERIOD_US") ? std::max(0, std::atoi(std::getenv("TVWALL_PERIOD_US"))) : 2000);

  // 1. bare requests on a blocking socket: half now, half once the client has gone (so that
  // both halves bracket the client's run on the shared machine)
  std::vector<double> bare;
  auto bareRequests = [&](int from, int to) {
    Bare b(port);
    tRemoteCtrl login{};
    login.ftype = DVM_login;
    auto lp = record(login, 108);
    std::memcpy(lp.data() + 68, "888888", 6);
    std::memcpy(lp.data() + 88, "888888", 6);
    if (!b.ok() || !b.send(lp) || b.next(DVM_login).empty()) {
      std::fprintf(stderr, "tvwall: bare login failed\n");
      return false;
    }
    Pace pace(period);
    for (int i = from; i < to; ++i) {
      tRemoteCtrl c{};
      c.ftype = DVM_NatCode;
      c.fsubtype = DVM_NatCodeScreenLinkSur;
      c.fdevtype = static_cast<uint8_t>(i % 64);
      c.fguid = encoders[static_cast<size_t>(i / 16 % 4)];
      c.fport = i % 16;
      pace.next([] {});  // the thread stays busy, as the client's pumping UI thread does
      const auto t0 = Clock::now();
      if (!b.send(record(c)) || b.next(DVM_NatCode).empty()) return false;
      bare.push_back(ms(Clock::now() - t0));
    }
    return true;
  };
  if (!bareRequests(0, links / 2)) return 1;

  // 2. the client core with the wall window
  ManualResetEvent stop;
  const int threads = std::getenv("TVWALL_THREADS") ? std::atoi(std::getenv("TVWALL_THREADS")) : 4;
  tIOCPworker worker(stop, std::max(1, threads));
  worker.start();
  TIOClientMem pool(worker, {});
  pool.Start();
  ModelHost host;
  host.bus = &MessageBus::instance();
  host.localGuid = newGUID();
  host.linkFactory = poolLinkFactory(pool);
  static std::atomic<int64_t> frameAt{0};
  // frames handed to the model, and those whose delivery (with its window messages) has ended
  static std::atomic<int64_t> framesIn{0}, framesOut{0};
  {
    auto inner = host.linkFactory;
    host.linkFactory = [inner](const std::string &ip, uint32_t p, CmdLinkCallbacks cb) {
      auto data = cb.data;
      cb.data = [data](const uint8_t *d, size_t n) {
        if (n && d[0] == DVM_NatCode) frameAt = Clock::now().time_since_epoch().count();
        ++framesIn;
        data(d, n);
        ++framesOut;
      };
      return inner(ip, p, std::move(cb));
    };
  }
  host.treeItemWaitMs = 10000;
  // when each wall answer was applied, in the order they came
  std::mutex appliedMutex;
  std::vector<int64_t> appliedAt;
  auto hooks = std::make_shared<WallHooks>();
  hooks->windowExists = [] { return true; };
  hooks->channelText = [](tNatDevPort &ch) -> std::optional<std::string> { return ch.name(); };
  hooks->changed = [&](const tRemoteCtrl &cmd, const uint8_t *, size_t) {
    if (cmd.ftype == DVM_NatCode) {
      std::lock_guard lk(appliedMutex);
      appliedAt.push_back(Clock::now().time_since_epoch().count());
    }
  };
  installWallMirror(host, hooks);
  auto man = std::make_unique<tDeviceMan>(host);
  TreeModel tree;
  TreeLoadCheck check(*man, tree);
  QObject context;
  auto disp = std::make_shared<QtDispatcher>(&context);
  TvWallDeps deps;
  deps.man = man.get();
  deps.channelText = hooks->channelText;
  TfrmTVWall window(deps);
  window.resize(1600, 900);
  window.show();
  int64_t drawnAt = 0;
  int drawnScreen = -1;
  check.fallback = [&](uint32_t msg, uintptr_t w, intptr_t l) {
    window.handleMessage(msg, w, l);
    if (msg == WM_UpdateLinktext && l) {
      const int s = reinterpret_cast<const TLinkportText *>(l)->winId;
      if (WallScreen *sc = window.grid()->screenAt(s)) sc->repaint();
      drawnAt = Clock::now().time_since_epoch().count();
      drawnScreen = s;
    }
  };
  const MsgHandle mainH = MessageBus::instance().registerTarget(&check, disp);
  host.mainForm = mainH;
  PreLoginReply r = preLoginExchange("127.0.0.1", port, "888888", "888888");
  host.loginInfo = r.info;
  tNatLogin l{};
  l.devtype = 1;
  setFixedText(l.suser, "888888");
  setFixedText(l.spass, "888888");
  setFixedText(l.sip, "127.0.0.1");
  l.port = port;
  man->addNvsNode(l);
  auto pumpUntil = [&](const std::function<bool()> &pred, int limitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
      if (Clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  };
  if (!pumpUntil([&] { return wallDecoder(*man) != nullptr; }, 20000)) {
    std::fprintf(stderr, "tvwall: no wall answer\n");
    return 1;
  }
  window.setModel(man.get());
  pumpUntil([&] { return window.NatDecode != nullptr; }, 2000);
  // the cameras of the model, as the window sends them
  std::vector<tNatDevPort *> cams;
  auto *top = static_cast<tNatNvsNode *>(man->getNatNvsbyId(0));
  auto *server = static_cast<tNatNvs *>(top->getNatNvsLs(0));
  for (int d = 0; d < server->GetDevCount(); ++d)
    for (int c = 0; c < server->GetNatDevInfobyID(d)->getportcount(); ++c)
      cams.push_back(server->GetNatDevInfobyID(d)->readportbyidx(c));

  std::vector<double> applied, drawn, frames;
  Pace pace(period);
  int busyAtStart = 0;  // links whose previous delivery was still running when due
  auto idle = [&] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); };
  auto quiet = [&] {
    if (framesOut.load() == framesIn.load()) return false;
    pumpUntil([&] { return framesOut.load() == framesIn.load(); }, 5000);
    return true;
  };
  for (int i = 0; i < links; ++i) {
    const int o = i % 64;
    tNatDevPort *ch = cams[static_cast<size_t>((i + 1) % cams.size())];
    pace.next(idle);
    if (quiet()) ++busyAtStart;
    size_t before;
    {
      std::lock_guard lk(appliedMutex);
      before = appliedAt.size();
    }
    drawnAt = 0;
    drawnScreen = -1;
    const auto t0 = Clock::now();
    sendWall(*man, *wallcmd::linkSur(o, ch->device()->fNatDevInfo.guid, ch->port()));
    int64_t at = 0;
    auto done = [&] {
      std::lock_guard lk(appliedMutex);
      if (appliedAt.size() > before) at = appliedAt[before];
      return at != 0 && drawnAt != 0 && drawnScreen == o;
    };
    if (!pumpUntil(done, 5000)) {
      std::fprintf(stderr, "tvwall: link %d not drawn\n", i);
      return 1;
    }
    const int64_t base = t0.time_since_epoch().count();
    applied.push_back(ms(Clock::duration(at - base)));
    frames.push_back(ms(Clock::duration(frameAt.load() - base)));
    drawn.push_back(ms(Clock::duration(drawnAt - base)));
  }

  // the apply alone, on this thread, of the last answer's bytes (what the mirror costs)
  std::vector<double> applyOnly;
  {
    const WallSnapshot snap = snapshotOf(*window.NatDecode);
    std::vector<uint8_t> p(szRemoteCtrl + szTVWall + 2 + snap.outputs.size() * szoutputlinkPortx, 0);
    p[0] = DVM_NatCode;
    p[1] = DVM_NatCodeScreenLinkSur;
    p[3] = 255;  // names no output: the replay leaves the cameras as they are
    std::memcpy(p.data() + szRemoteCtrl, &snap.wall, szTVWall);
    const uint16_t n = static_cast<uint16_t>(snap.outputs.size());
    std::memcpy(p.data() + szRemoteCtrl + szTVWall, &n, 2);
    for (size_t i = 0; i < snap.outputs.size(); ++i) {
      toutputlinkPortx x{};
      x.fnouuput = snap.outputs[i].fnouuput;
      x.fnport = snap.outputs[i].fdevport ? snap.outputs[i].fdevport->port() : -1;
      if (snap.outputs[i].fdevport) x.fguid = snap.outputs[i].fdevport->device()->fNatDevInfo.guid;
      std::memcpy(p.data() + szRemoteCtrl + szTVWall + 2 + i * szoutputlinkPortx, &x, sizeof x);
    }
    WallHooks none;
    std::vector<LinkTextMsg> texts;
    for (int i = 0; i < links; ++i) {
      const auto t0 = Clock::now();
      applyNatCode(*top, p.data(), p.size(), none, true, texts);
      applyOnly.push_back(ms(Clock::now() - t0));
    }
  }

  // 3. a 64-screen scene: every output a camera, saved, cleared, recalled
  for (int o = 0; o < 64; ++o) {
    tNatDevPort *ch = cams[static_cast<size_t>(o)];
    sendWall(*man, *wallcmd::linkSur(o, ch->device()->fNatDevInfo.guid, ch->port()));
  }
  auto allShown = [&](bool shown) {
    for (int s = 0; s < 64; ++s)
      if (window.grid()->screenAt(s)->cameraText().isEmpty() == shown) return false;
    return true;
  };
  pumpUntil([&] { return allShown(true); }, 10000);
  sendWall(*man, wallcmd::scenesSave("bench64", sceneSaveDetails(snapshotOf(*window.NatDecode))));
  pumpUntil([&] { return window.tvScenes().rows().size() == 1; }, 5000);
  sendWall(*man, wallcmd::linkSurClearAll());
  if (!pumpUntil([&] { return allShown(false); }, 10000)) return 1;
  const int32_t id = window.tvScenes().rows().empty() ? 1 : window.tvScenes().rows()[0].id;
  const auto s0 = Clock::now();
  sendWall(*man, wallcmd::scenesDo(id));
  if (!pumpUntil([&] { return allShown(true); }, 10000)) {
    int shown = 0;
    for (int sc = 0; sc < 64; ++sc) shown += !window.grid()->screenAt(sc)->cameraText().isEmpty();
    std::fprintf(stderr, "tvwall: the scene was not shown (%d of 64 screens, %zu scenes)\n", shown,
                 window.tvScenes().rows().size());
    return 1;
  }
  const double scene64 = ms(Clock::now() - s0);

  host.active = false;
  stop.set();
  man->releaseLinks();
  pool.Stop();
  worker.stop();
  MessageBus::instance().unregisterTarget(mainH);
  disp->detach();
  if (!bareRequests(links / 2, links)) return 1;
  srv.stop();
  const double a50 = pct(applied, 0.5), b50 = pct(bare, 0.5);
  // where the time goes: the answer frame handed over by the link, before the model sees it
  std::printf("request period %lld us; client links that waited for a delivery still running: "
              "%d of %d\n",
              static_cast<long long>(period.count()), busyAtStart, links);
  std::printf("answer frame at the link p50 %.3f ms\n", pct(frames, 0.5));
  std::printf("bare p50 %.3f ms p95 %.3f ms; applied p50 %.3f ms p95 %.3f ms; drawn p50 %.3f ms; "
              "apply alone p50 %.4f ms\n",
              b50, pct(bare, 0.95), a50, pct(applied, 0.95), pct(drawn, 0.5), pct(applyOnly, 0.5));
  std::printf("tvwall: applied p50 %.3f ms, drawn p95 %.3f ms, bare p50 %.3f ms, ratio %.2f, "
              "scene64 %.1f ms\n",
              a50, pct(drawn, 0.95), b50, b50 > 0 ? a50 / b50 : 0.0, scene64);
  return 0;
}
