// morvane-platform-sim: the simulated platform server for the demo and for manual tests.
// Options are described by --help and in docs/sim.md.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "core/logsink.h"
#include "sim/maps.h"
#include "sim/simserver.h"

using namespace morvane;
using namespace morvane::sim;

namespace {

// The defaults quoted in this text are set elsewhere: the address and the 20 seconds, for
// instance, are initial values of variables in main, so a change there needs one here too.
constexpr const char *kUsage =
    "usage: morvane-platform-sim [options]\n"
    "  --listen HOST:PORT   address to serve (default 127.0.0.1:16688)\n"
    "  --site FILE          site description (INI, see docs/sim.md); default: built-in demo site\n"
    "  --generate DxC       generated site of D devices with C channels each (e.g. 625x16)\n"
    "  --devtype T          every generated device has device type T (default: 1, 0, 3, 1, 24 in turn)\n"
    "  --users FILE         users: one 'name password rights' a line (rights: 0/1 string or all)\n"
    "  --h264 FILE          stream this Annex-B H.264 file for every camera\n"
    "  --log FILE           one line per received frame\n"
    "  --control PORT       text control port on 127.0.0.1\n"
    "  --notices SECONDS    timed notices (alarms, states, load); 0 = none (default 20)\n"
    "  --history DAYS       days of event-log history before the start (default 7)\n"
    "  --threads N          network threads (default 4)\n"
    "  --distinct N         cameras above N share pictures (default 256)\n"
    "  --no-audio           no G.711 frames\n"
    "  --no-stdin           do not read control commands from standard input\n"
    "  --maps DIR           serve the maps of DIR (its .pf files); default: generated demo maps\n"
    "  --write-maps DIR     write the generated demo maps of the site into DIR and exit\n"
    "  --help\n";

// Both text entry points ignore their flag and end in print, and a pair of codes is turned into
// text first, so everything logged shares one format and one lock.
class StderrSink : public LogSink {
 public:
  void AddLogText(std::string_view text, bool) override { print(text); }
  void AddLogText1(std::string_view text, bool) override { print(text); }
  void AddLog(int code, int errcode) override {
    print("code " + std::to_string(code) + " error " + std::to_string(errcode));
  }

 private:
  void print(std::string_view t) {
    std::lock_guard lk(m_mutex);
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(t.size()), t.data());
  }
  std::mutex m_mutex;
};

// The flag is atomic because the stdin thread polls it without the mutex; the mutex and condition
// variable exist for main, which sleeps until it is set.
std::atomic<bool> g_quit{false};
std::mutex g_quitMutex;
std::condition_variable g_quitCv;

// Setting the flag under the mutex closes the gap between main testing its predicate and going to
// sleep; without it the notification could fall into that gap and be lost. Calling this more than
// once is harmless.
void requestQuit() {
  {
    std::lock_guard lk(g_quitMutex);
    g_quit = true;
  }
  g_quitCv.notify_all();
}

bool readFile(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The whole string must be a number within lo..hi: "12x" fails because strtol stops at the x, and
// 70000 fails as a port because of hi. On failure out is left alone, so a default stored there
// survives.
bool parseInt(const char *s, long lo, long hi, long &out) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for a bad number.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno || !end || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Returns the exit status so that main can report and leave in one statement.
int fail(const std::string &msg) {
  std::fprintf(stderr, "morvane-platform-sim: %s\n", msg.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string listen = "127.0.0.1:16688", siteFile, usersFile, generate, writeMapsDir;
  SimConfig cfg;
  long controlPort = 0, notices = 20, devtype = -1;
  bool useStdin = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Taking a value advances i, so the loop does not read that value as the next option. At the
    // end of argv it gives nullptr and leaves i alone.
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    long n = 0;
    // Options without a value have to be tested before the branch that calls value(), because that
    // call swallows the next argument. A new plain switch belongs up here with them.
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--no-audio") {
      cfg.audio = false;
    } else if (a == "--no-stdin") {
      useStdin = false;
    } else if (!(v = value())) {
      // An unknown option in last place also lands here, since its name has not been compared yet;
      // hence the double wording.
      return fail("option " + a + " needs a value (or is unknown)\n" + kUsage);
    } else if (a == "--listen") {
      listen = v;
    } else if (a == "--site") {
      siteFile = v;
    } else if (a == "--users") {
      usersFile = v;
    } else if (a == "--generate") {
      generate = v;
    } else if (a == "--maps") {
      cfg.mapsDir = v;
    } else if (a == "--write-maps") {
      writeMapsDir = v;
    } else if (a == "--h264") {
      cfg.h264File = v;
    } else if (a == "--log") {
      cfg.frameLogFile = v;
    } else if (a == "--control") {
      // Zero is outside the range because controlPort uses 0 for "no control port".
      if (!parseInt(v, 1, 65535, controlPort)) return fail("--control needs a port");
    } else if (a == "--notices") {
      if (!parseInt(v, 0, 86400, notices)) return fail("--notices needs seconds");
    } else if (a == "--history") {
      if (!parseInt(v, 0, 3650, n)) return fail("--history needs days");
      cfg.historyDays = static_cast<int>(n);
    } else if (a == "--threads") {
      if (!parseInt(v, 1, 64, n)) return fail("--threads needs 1..64");
      cfg.ioThreads = static_cast<int>(n);
    } else if (a == "--devtype") {
      if (!parseInt(v, 0, 255, devtype)) return fail("--devtype needs 0..255");
    } else if (a == "--distinct") {
      if (!parseInt(v, 1, 100000, n)) return fail("--distinct needs 1..100000");
      cfg.distinctClips = static_cast<int>(n);
    } else {
      return fail("unknown option " + a + "\n" + kUsage);
    }
  }

  const size_t colon = listen.rfind(':');
  long port = 0;
  if (colon == std::string::npos || !parseInt(listen.c_str() + colon + 1, 0, 65535, port))
    return fail("--listen needs HOST:PORT");
  cfg.host = listen.substr(0, colon);

  Site site;
  if (!siteFile.empty() && !generate.empty()) return fail("--site and --generate exclude each other");
  // devtype stays at -1 unless the option was given, which is how type 0 remains a valid choice.
  if (devtype >= 0 && generate.empty()) return fail("--devtype goes with --generate");
  if (!siteFile.empty()) {
    std::string text, err;
    if (!readFile(siteFile, text)) return fail("cannot read " + siteFile);
    auto parsed = parseSite(text, &err);
    if (!parsed) return fail(siteFile + ": " + err);
    site = std::move(*parsed);
  } else if (!generate.empty()) {
    // For 625x16 the x is at index 3: the part before it gives 625 devices and the part after it
    // 16 channels each.
    const size_t x = generate.find('x');
    long d = 0, c = 0;
    if (x == std::string::npos || !parseInt(generate.substr(0, x).c_str(), 1, 100000, d) ||
        !parseInt(generate.substr(x + 1).c_str(), 1, 64, c))
      return fail("--generate needs DxC, e.g. 625x16");
    site = generatedSite(static_cast<int>(d), static_cast<int>(c));
    if (devtype >= 0)
      for (SimEncoder *e : site.allEncoders()) e->devtype = static_cast<int32_t>(devtype);
  } else {
    site = defaultSite();
  }
  // A users file replaces the user list of whichever site was chosen above, so this has to come
  // after all three branches.
  if (!usersFile.empty()) {
    std::string text, err;
    if (!readFile(usersFile, text)) return fail("cannot read " + usersFile);
    auto users = parseUsers(text, &err);
    if (!users) return fail(usersFile + ": " + err);
    site.users = std::move(*users);
  }

  // This runs once the site is final, because the maps are bound to its cameras and alarm hosts,
  // and it leaves before any server is built.
  if (!writeMapsDir.empty()) {
    std::string err;
    if (!writeMaps(writeMapsDir, demoMaps(site), &err)) return fail(err);
    return 0;
  }

  StderrSink sink;
  av_log_set_level(AV_LOG_ERROR);  // keep the encoder's banners off the console
  // The installed sink is a local of main, so each return from here on first installs nullptr.
  installLogSink(&sink);
  cfg.noticeInterval = std::chrono::seconds(notices);
  // Gives the server the same way out that the signal thread uses.
  cfg.onQuit = requestQuit;
  // small sites get every main stream ready before the first request
  cfg.warmCameras = static_cast<int>(std::min<size_t>(site.cameraCount(), 64));

  // SIGINT/SIGTERM end the run; they are taken by a thread of their own
  sigset_t sigs;
  // The signals must be blocked before the server starts its threads, because a thread inherits
  // the mask of its creator. A thread that had them unblocked could take SIGINT with its default
  // action and end the process without the orderly stop below.
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  // Writing to a connection the peer has closed now fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // The counts and the user list are taken now because the site is moved into the server a few
  // lines down.
  const size_t cams = site.cameraCount(), encs = site.encoderCount();
  std::string userList;
  for (const auto &u : site.users) userList += "  user \"" + u.name + "\" password \"" + u.password + "\"\n";
  SimServer server(std::move(site), cfg);
  const uint16_t bound = server.start(static_cast<uint16_t>(port));
  if (!bound) {
    installLogSink(nullptr);
    return fail("cannot listen on " + listen);
  }
  std::printf("morvane-platform-sim listening on %s:%u (%zu encoders, %zu cameras)\n",
              cfg.host.c_str(), bound, encs, cams);
  std::printf("%s", userList.c_str());
  // A control port that does not open is not fatal: its line is left out and the run goes on.
  if (controlPort) {
    const uint16_t cp = server.startControlPort(static_cast<uint16_t>(controlPort));
    if (cp) std::printf("control port 127.0.0.1:%u (type help)\n", cp);
  }
  // Output to a pipe or file is buffered in blocks, so without the flush a script waiting for the
  // listening line could wait for good.
  std::fflush(stdout);

  // Takes one signal and ends. It may hold sigs by reference because main joins it before
  // returning.
  std::thread sigThread([&sigs] {
    pthread_setname_np(pthread_self(), "sim-signals");
    int s = 0;
    sigwait(&sigs, &s);
    requestQuit();
  });

  std::thread stdinThread;
  if (useStdin) {
    stdinThread = std::thread([&server] {
      pthread_setname_np(pthread_self(), "sim-stdin");
      std::string line;
      char buf[1024];
      while (!g_quit.load()) {
        // The 200 ms limit lets the loop look at g_quit again; a plain blocking read would hold up
        // the join at the end of main until someone typed something.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int r = poll(&p, 1, 200);
        if (r <= 0) continue;
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) return;  // end of input: keep serving
        line.append(buf, static_cast<size_t>(n));
        // One read may bring part of a line or several lines. After "he" and then "lp\nstats\n"
        // the loop runs help and stats and leaves line empty.
        for (size_t nl; (nl = line.find('\n')) != std::string::npos;) {
          const std::string cmd = line.substr(0, nl);
          line.erase(0, nl + 1);
          const std::string answer = server.control(cmd);
          std::fputs(answer.c_str(), stdout);
          std::fflush(stdout);
        }
        // Text without a newline is dropped beyond 4096 bytes, so such input cannot make the
        // buffer grow without end.
        if (line.size() > 4096) line.clear();
      }
    });
  }

  {
    // The predicate is tested before sleeping, so a quit requested during start-up is not missed.
    std::unique_lock lk(g_quitMutex);
    g_quitCv.wait(lk, [] { return g_quit.load(); });
  }
  std::printf("stopping\n");
  server.stop();
  // wake the signal thread if the quit came from elsewhere
  pthread_kill(sigThread.native_handle(), SIGTERM);
  sigThread.join();
  if (stdinThread.joinable()) stdinThread.join();
  installLogSink(nullptr);
  return 0;
}
