// The text control interface of the simulated platform: one command a line, from the control
// port or the program's standard input.

#include <cerrno>
#include <cstdlib>
#include <future>
#include <sstream>

#include "sim/serverimpl.h"

namespace morvane::sim {

namespace {

// Sent word for word in answer to "help". Nothing in control() reads it to choose a branch or
// check an argument, so a changed command or limit has to be edited here as well as in its branch.
constexpr const char *kHelp =
    "commands:\n"
    "  stats                          counters of what was received and sent\n"
    "  list                           encoder and alarm-host keys\n"
    "  drop                           close every connection\n"
    "  silence on|off                 stop/resume answering (sockets stay open)\n"
    "  refuse SECONDS                 drop all and refuse connections for a while\n"
    "  garbage BYTES [media]          garbage between frames on command (and media) links\n"
    "  lie tree|cells|state|presets|notice   a payload whose counts lie\n"
    "  oversize BYTES [media]         a frame longer than the client's buffer\n"
    "  alarm ENC CH [stop]            motion alarm start/stop (83, 9/12)\n"
    "  camera ENC CH SUBCODE [VALUE]  any camera notice (83)\n"
    "  record ENC CH on|off           recording state (83, 1/2)\n"
    "  input HOST IN alarm|stop|arm|disarm   alarm-input notice (83, 16/15/17/18)\n"
    "  output HOST OUT on|off         relay-output notice (83, 19/20)\n"
    "  offline ENC | online ENC       device off/on line (89 and 83, 22/23)\n"
    "  load CPU MEM RXKB TXKB         platform load figures (83, 21)\n"
    "  notices SECONDS                timed notices every SECONDS (0 stops)\n"
    "  download-speed N|max|client    scale of download streams (max: unpaced)\n"
    "  stall downloads SECONDS [after FRAMES]   each camera's download goes quiet once\n"
    "  drop downloads                 close every download connection\n"
    "  wall [link OUT ENC CH | clear OUT|all | layout R C]   TV wall state, another client's change\n"
    "  wall [link OUT ENC CH | clear OUT|all | layout R C]  TV wall, another client's change\n"
    "  params ENC CH | params stats   a channel's stored parameters, the parameter counters\n"
    "  noanswer CODE on|off           apply but do not answer commands of CODE (96, 59, 40, 41)\n"
    "  mute CODE on|off               read commands of that code, answer and apply none\n"
    "  diskfail                       disk failure report of the top server (83, 48)\n"
    "  burst N [PER_SECOND]           N state notices (83) of a fixed mix, 89 after every 9\n"
    "  mapname TEXT                   the next map list carries this raw name\n"
    "  mapcut                         the next map transfer closes its link after one piece\n"
    "  lie maps                       the next map list claims more names than it sends\n"
    "  quit                           stop the program\n";

// Decimal parse that accepts lo to hi, both included. The empty check is needed because strtoll
// turns "" into 0 with *end at the terminator, which would pass as a valid zero. errno is cleared
// first because strtoll sets it on overflow but does not reset it, and *end refuses trailing text
// such as "12x". out is written only on success, so a caller's default survives a refusal.
bool toInt(const std::string &s, long long lo, long long hi, long long &out) {
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno || !end || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

// Splits the line at white space and tests the first word against one command after another; the
// first branch that matches returns the answer, so order matters where two commands share a first
// word. A blank line is answered with a bare newline, which still gives a client that waits for a
// line something to read.
std::string SimServer::control(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  if (w.empty()) return "\n";
  const std::string &cmd = w[0];
  // A word that was not typed reads as an empty string. toInt refuses that and no keyword equals
  // it, so the branches can test arg(3) without looking at the word count first.
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  long long a = 0, b = 0, c = 0, d = 0;
  auto ok = [](bool done) { return std::string(done ? "ok\n" : "error: no such device or index\n"); };
  const std::string usage = "error: usage, see help\n";

  if (cmd == "help") return kHelp;
  if (cmd == "wall") return wallControl(*m_impl, w);
  if (cmd == "params" || cmd == "noanswer") return paramControl(*m_impl, w);
  // Gets the whole word list of any command not taken above. An empty optional means the words
  // were not meant for it, and the chain goes on.
  if (auto answer = mapControl(*m_impl, w)) return *answer;
  if (cmd == "stats") {
    const SimCounters k = counters();
    std::ostringstream o;
// #n turns the counter's name into text, giving one name=value line per entry of
// MORVANE_SIM_COUNTERS; a counter added to that list appears here without a change.
#define X(n) o << #n << '=' << k.n << '\n';
    MORVANE_SIM_COUNTERS(X)
#undef X
    return o.str();
  }
  if (cmd == "list") {
    std::ostringstream o;
    std::lock_guard lk(m_impl->siteMutex);
    // A std::function, captured by reference, because the lambda has to call itself by name for
    // the child servers. Each level is indented by two spaces: a server at depth 1 starts after 2,
    // its encoders and hosts after 4. The site lock stays held until the text is complete, since
    // the walk reads the live tree.
    std::function<void(const SimServerNode &, int)> walk = [&](const SimServerNode &n, int depth) {
      o << std::string(static_cast<size_t>(depth) * 2, ' ') << "server " << n.key << " type "
        << int(n.nodetype) << " cells " << int(n.cellMode) << '\n';
      for (const auto &e : n.encoders)
        o << std::string(static_cast<size_t>(depth) * 2 + 2, ' ') << "encoder " << e.key << " ("
          << e.channels.size() << " ch, cameras " << e.channels.front().cameraNumber << ".."
          << e.channels.back().cameraNumber << ")\n";
      for (const auto &h : n.hosts)
        o << std::string(static_cast<size_t>(depth) * 2 + 2, ' ') << "alarmhost " << h.key << " ("
          << h.inputs.size() << " in, " << h.outputs.size() << " out)\n";
      for (const auto &ch : n.children) walk(ch, depth + 1);
    };
    walk(m_impl->site.root, 0);
    return o.str();
  }
  // Has to stay ahead of the plain "drop" below, which does not look at its second word: "drop
  // downloads" would otherwise close every link.
  if (cmd == "download-speed" || cmd == "stall" || (cmd == "drop" && arg(1) == "downloads"))
    return downloadControl(w);
  if (cmd == "drop") {
    dropAllLinks();
    return "ok\n";
  }
  if (cmd == "silence") {
    if (arg(1) != "on" && arg(1) != "off") return usage;
    setSilent(arg(1) == "on");
    return "ok\n";
  }
  if (cmd == "refuse") {
    if (!toInt(arg(1), 0, 3600, a)) return usage;
    refuseFor(std::chrono::seconds(a));
    return "ok\n";
  }
  if (cmd == "garbage" || cmd == "oversize") {
    const long long def = cmd == "garbage" ? 64 : 1048576;
    // The default applies only when nothing follows the command. In "garbage media" the second
    // word is parsed as the byte count and gives the usage error, so the media flag needs an
    // explicit size before it.
    if (w.size() < 2) a = def;
    else if (!toInt(arg(1), 1, 64LL * 1024 * 1024, a)) return usage;
    const bool media = arg(2) == "media";
    if (cmd == "garbage") sendGarbage(static_cast<size_t>(a), media);
    else sendOversizedFrame(static_cast<size_t>(a), media);
    return "ok\n";
  }
  if (cmd == "lie") {
    static const std::pair<const char *, LieKind> kinds[] = {
        {"tree", LieKind::Tree}, {"cells", LieKind::Cells}, {"state", LieKind::State},
        {"presets", LieKind::Presets}, {"notice", LieKind::Notice}};
    // A bare "lie" means the tree payload; a word that is not in the table falls out of the loop
    // to the usage error.
    const std::string k = w.size() < 2 ? "tree" : arg(1);
    for (const auto &[name, kind] : kinds)
      if (k == name) {
        sendLyingPayload(kind);
        return "ok\n";
      }
    return usage;
  }
  if (cmd == "alarm") {
    if (!toInt(arg(2), 0, 63, a)) return usage;
    // Only the exact word "stop" ends the alarm; anything else in that place, or nothing, starts
    // it. The notice value follows the choice: 1 for a start, 0 for a stop.
    const bool stop = arg(3) == "stop";
    return ok(cameraNotice(arg(1), static_cast<int>(a),
                           stop ? DVM_RemoteMotionAlarmStop : DVM_RemoteMotionAlarm, stop ? 0 : 1));
  }
  if (cmd == "camera") {
    if (!toInt(arg(2), 0, 63, a) || !toInt(arg(3), 0, 255, b)) return usage;
    // When VALUE is left out, c keeps its initial 0 and that is what the notice carries.
    if (w.size() > 4 && !toInt(arg(4), 0, 255, c)) return usage;
    return ok(cameraNotice(arg(1), static_cast<int>(a), static_cast<uint8_t>(b),
                           static_cast<uint8_t>(c)));
  }
  if (cmd == "record") {
    if (!toInt(arg(2), 0, 63, a) || (arg(3) != "on" && arg(3) != "off")) return usage;
    const bool on = arg(3) == "on";
    return ok(cameraNotice(arg(1), static_cast<int>(a), on ? DVM_RemoteCap : DVM_RemoteCapstop,
                           on ? DevRDNormal : DevRDNone));
  }
  if (cmd == "input") {
    if (!toInt(arg(2), 0, 255, a)) return usage;
    const std::string what = arg(3);
    // Has no initial value on purpose of the chain below: each branch either assigns it or
    // returns, so a new keyword must do one of the two.
    uint8_t sub;
    if (what == "alarm") sub = DVM_RemotesensorAlarmStart;
    else if (what == "stop") sub = DVM_RemotesensorAlarmStop;
    else if (what == "arm") sub = DVM_RemotesensorAlarmEnable;
    else if (what == "disarm") sub = DVM_RemotesensorAlarmDisEnable;
    else return usage;
    // The value is 0 for "disarm" alone; "stop" carries 1 just as "alarm" and "arm" do.
    return ok(inputNotice(arg(1), static_cast<int>(a), sub, what == "disarm" ? 0 : 1));
  }
  if (cmd == "output") {
    if (!toInt(arg(2), 0, 255, a) || (arg(3) != "on" && arg(3) != "off")) return usage;
    return ok(outputNotice(arg(1), static_cast<int>(a),
                           arg(3) == "on" ? DVM_RemotesensorOutEnable
                                          : DVM_RemotesensorOutDisEnable));
  }
  if (cmd == "offline" || cmd == "online") {
    if (w.size() < 2) return usage;
    return ok(setDeviceOnline(arg(1), cmd == "online"));
  }
  if (cmd == "load") {
    // Each range is that of the type the value is cast to below, so no cast can cut a number. RXKB
    // is unsigned and goes up to 4294967295, while TXKB is signed and ends at 2147483647.
    if (!toInt(arg(1), 0, 65535, a) || !toInt(arg(2), -2147483648LL, 2147483647LL, b) ||
        !toInt(arg(3), 0, 4294967295LL, c) || !toInt(arg(4), -2147483648LL, 2147483647LL, d))
      return usage;
    platformLoad(static_cast<uint16_t>(a), static_cast<int32_t>(b), static_cast<uint32_t>(c),
                 static_cast<int32_t>(d));
    return "ok\n";
  }
  if (cmd == "notices") {
    if (!toInt(arg(1), 0, 86400, a)) return usage;
    setNoticeInterval(std::chrono::seconds(a));
    return "ok\n";
  }
  if (cmd == "mute") {
    if (!toInt(arg(1), 0, 255, a) || (arg(2) != "on" && arg(2) != "off")) return usage;
    mute(static_cast<uint8_t>(a), arg(2) == "on");
    return "ok\n";
  }
  if (cmd == "diskfail") {
    diskFail();
    return "ok\n";
  }
  if (cmd == "burst") {
    if (!toInt(arg(1), 1, 100000000, a) || (w.size() > 2 && !toInt(arg(2), 1, 10000000, b)))
      return usage;
    // A typed rate is at least 1, so the 0 passed here can only mean that PER_SECOND was left out.
    const int64_t first = burst(static_cast<uint64_t>(a), w.size() > 2 ? static_cast<uint64_t>(b) : 0);
    return "burst: " + std::to_string(a) + " sent, first " + std::to_string(first) + "\n";
  }
  if (cmd == "quit") {
    if (!m_impl->cfg.onQuit) return "error: quit is not available here\n";
    m_impl->cfg.onQuit();
    return "bye\n";
  }
  return "error: unknown command, try help\n";
}

// ---- control port ---------------------------------------------------------------------------

namespace {

// One client of the control port. Nobody stores the object: each pending read or write holds a
// shared_ptr to it, and when a handler returns without starting the next operation the last
// reference goes and the socket closes. It must therefore be created with make_shared before
// start() is called.
class ControlConn : public std::enable_shared_from_this<ControlConn> {
 public:
  ControlConn(SimServer &srv, tcp::socket s) : m_srv(srv), m_sock(std::move(s)) {}
  void start() { read(); }

 private:
  void read() {
    asio::async_read_until(m_sock, m_buf, '\n',
                           [self = shared_from_this()](asio::error_code ec, size_t n) {
                             if (ec) return;
                             // n counts the bytes up to and including the newline, but the buffer
                             // may already hold part of the next command. Consuming exactly n
                             // leaves that rest for the next read, so several lines sent at once
                             // are answered one by one.
                             std::string line(asio::buffers_begin(self->m_buf.data()),
                                              asio::buffers_begin(self->m_buf.data()) +
                                                  static_cast<std::ptrdiff_t>(n));
                             self->m_buf.consume(n);
                             std::string answer;
                             // Turns an exception from a command into an error line; left alone it
                             // would escape the handler into the thread that runs the io context.
                             try {
                               answer = self->m_srv.control(line);
                             } catch (const std::exception &e) {
                               answer = std::string("error: ") + e.what() + "\n";
                             }
                             self->write(std::make_shared<std::string>(std::move(answer)));
                           });
  }
  // The handler holds text as well as the connection, because asio::buffer only points at the
  // string and it must live until the write ends. The next read starts from here, which keeps one
  // command in progress per connection and the answers in order.
  void write(std::shared_ptr<std::string> text) {
    asio::async_write(m_sock, asio::buffer(*text),
                      [self = shared_from_this(), text](asio::error_code ec, size_t) {
                        if (!ec) self->read();
                      });
  }

  SimServer &m_srv;
  tcp::socket m_sock;
  asio::streambuf m_buf{4096};  // a longer line ends the connection
};

}  // namespace

// Keeps one accept pending and renews it after every connection. An ordinary accept error only
// skips that client; an aborted accept, a cleared running flag or a closed acceptor ends the
// chain. Each socket gets a strand of its own, so the handlers of one connection do not overlap
// while different connections can run in parallel.
void SimServer::Impl::armControlAccept() {
  if (!controlAcceptor || !controlAcceptor->is_open()) return;
  controlAcceptor->async_accept(asio::make_strand(io), [this](asio::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted || !running.load()) return;
    if (!ec) std::make_shared<ControlConn>(*owner, std::move(s))->start();
    armControlAccept();
  });
}

// Opens the port on the loopback address, so only programs on the same machine can connect, and
// returns the port number or 0 on failure. It blocks on the accept strand and must not be called
// from a handler running there, as it would wait for a task that cannot start.
uint16_t SimServer::startControlPort(uint16_t port) {
  Impl &d = *m_impl;
  if (!d.running.load()) return 0;
  asio::error_code ec;
  auto a = std::make_unique<tcp::acceptor>(d.acceptStrand);
  tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
  a->open(ep.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec still holds the first error when it is
  // logged. The reuse option has to be set before bind to have an effect on it.
  if (!ec) a->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a->bind(ep, ec);
  if (!ec) a->listen(8, ec);
  if (ec) {
    d.log("sim: cannot open the control port " + std::to_string(port) + ": " + ec.message());
    return 0;
  }
  // With port 0 the system picks a free one, so the number is read back from the socket.
  const uint16_t bound = a->local_endpoint(ec).port();
  std::promise<void> done;
  auto fut = done.get_future();
  // The acceptor is handed over on its own strand, where armControlAccept also runs. The task
  // refers to done in this stack frame, which is why the function waits for it before returning;
  // by then the first accept is pending.
  asio::post(d.acceptStrand, [&d, &done, acc = a.release()]() mutable {
    d.controlAcceptor.reset(acc);
    d.armControlAccept();
    done.set_value();
  });
  fut.wait();
  return bound;
}

}  // namespace morvane::sim
