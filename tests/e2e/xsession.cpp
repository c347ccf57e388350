/*
 * Starts processes with posix_spawn and reaps them by polling, and builds the screen tools on top
 * of that. VirtualDisplay keeps its X server as a long-lived Child and yields a display name, so
 * it has to start before a Robot can be made for that name. Robot holds no X connection: input and
 * captures are separate short program runs through runTool, and the pointer, button and focus
 * state between them lives in the X server. The pixel functions at the middle work on finished
 * captures and touch no process.
 */
#include "xsession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char **environ;

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;

// The pointers borrow from v, so v must outlive the result and stay unmodified until the spawn
// call has returned. The closing null ends the list, as argv and envp require.
std::vector<char *> cStrings(const std::vector<std::string> &v) {
  std::vector<char *> out;
  out.reserve(v.size() + 1);
  for (const std::string &s : v) out.push_back(const_cast<char *>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// For "DISPLAY=:5" this gives "DISPLAY"; an entry without '=' comes back whole, because substr
// accepts npos as its length.
std::string nameOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// Signal deaths are mapped as shells do it: SIGTERM (15) gives 143, so a killed child cannot pass
// for a clean exit with 0.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string findOnPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH element traditionally means the current directory; it is not searched here.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<std::string> childEnvironment(const std::vector<std::string> &overrides,
                                          const std::vector<std::string> &drop) {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::string name = nameOf(entry);
    bool skip = false;
    for (const std::string &d : drop) skip = skip || d == name;
    // The inherited entry is left out when an override has its name, so the child does not see the
    // variable twice.
    for (const std::string &o : overrides) skip = skip || nameOf(o) == name;
    if (!skip) env.push_back(entry);
  }
  // Overrides go in last and are not checked against drop: a name given in both ends up set to the
  // override's value.
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

Child::Child(Child &&other) noexcept : m_pid(other.m_pid), m_status(other.m_status) {
  // Ownership moves with the pid; otherwise the destructor of the moved-from object would end the
  // child.
  other.m_pid = -1;
}

Child &Child::operator=(Child &&other) noexcept {
  if (this != &other) {
    // The child held so far is ended and reaped before its pid is overwritten, which may block for
    // a little over 3 s.
    terminate();
    m_pid = other.m_pid;
    m_status = other.m_status;
    other.m_pid = -1;
  }
  return *this;
}

Child::~Child() { terminate(); }

bool Child::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &logFile) {
  // m_pid stays set after a child has ended, so the object can be started again only after
  // terminate().
  if (argv.empty() || m_pid > 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = logFile.empty() ? "/dev/null" : logFile;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Descriptor 2 duplicates the already opened 1, so this must follow the open; both streams then
  // share one file in the order written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto args = cStrings(argv);
  auto envp = cStrings(env);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program. It reports failure
  // through its return value, not errno.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  m_pid = pid;
  m_status.reset();
  return true;
}

bool Child::running() {
  // Once a status is stored the pid has been reaped and may belong to another process, so waitpid
  // is not called again.
  if (m_pid <= 0 || m_status) return false;
  int status = 0;
  const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    m_status = decodeStatus(status);
    return false;
  }
  // 0 means the child is still alive. On an error (-1) the child counts as not running and no
  // status is stored, so waitFor returns nullopt.
  return r == 0;
}

std::optional<int> Child::waitFor(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running()) {
    // The state is tested before the clock, so a child that has already ended yields its status
    // even with a limit of 0.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return m_status;
}

void Child::terminate() {
  if (m_pid <= 0) return;
  if (running()) {
    ::kill(m_pid, SIGTERM);
    // waitFor also reaps the child. Only when it runs out of time does SIGKILL follow, with a
    // blocking wait so that no zombie is left.
    if (!waitFor(3s)) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      if (::waitpid(m_pid, &status, 0) == m_pid) m_status = decodeStatus(status);
    }
  }
  // Forgetting the pid makes a second call harmless; m_status is kept, so waitFor can still report
  // how the child ended.
  m_pid = -1;
}

std::optional<int> runTool(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env, std::chrono::milliseconds limit,
                           std::string *out) {
  std::string outFile;
  if (out) {
    char tmpl[] = "/tmp/morvane-e2e-out-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    outFile = tmpl;
  }
  std::optional<int> rc;
  {
    // The inner scope matters: after a time-out the destructor ends the tool here, before its
    // output file is read and removed.
    Child c;
    if (c.start(argv, env, outFile)) rc = c.waitFor(limit);
  }
  if (out) {
    *out = readAll(outFile);
    std::filesystem::remove(outFile);
  }
  return rc;
}

RegionStats regionStats(const Screen &s, Rect r) {
  RegionStats st;
  if (!s.valid() || r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > s.width ||
      r.y + r.h > s.height)
    return st;
  double sum = 0, sum2 = 0;
  for (int y = r.y; y < r.y + r.h; ++y) {
    const uint8_t *p = &s.rgb[(size_t(y) * size_t(s.width) + size_t(r.x)) * 3];
    for (int x = 0; x < r.w; ++x, p += 3) {
      const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      sum += l;
      sum2 += l * l;
    }
  }
  const double n = double(r.w) * double(r.h);
  st.meanLuma = sum / n;
  // Variance is the mean of squares minus the squared mean: half the pixels at 0 and half at 200
  // give 20000 - 10000, so 100. Rounding can push a flat area slightly below zero, hence the clamp
  // before the root.
  st.stddevLuma = std::sqrt(std::max(0.0, sum2 / n - st.meanLuma * st.meanLuma));
  return st;
}

double changedShare(const Screen &a, const Screen &b, Rect r, int threshold) {
  // An unusable pair or a rectangle outside the capture gives 0, the same as "nothing changed".
  if (!a.valid() || !b.valid() || a.width != b.width || a.height != b.height || r.w <= 0 ||
      r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > a.width || r.y + r.h > a.height)
    return 0;
  size_t changed = 0;
  for (int y = r.y; y < r.y + r.h; ++y) {
    const size_t row = (size_t(y) * size_t(a.width) + size_t(r.x)) * 3;
    for (int i = 0; i < r.w * 3; i += 3) {
      bool differs = false;
      for (int c = 0; c < 3; ++c)
        differs = differs || std::abs(int(a.rgb[row + size_t(i + c)]) -
                                      int(b.rgb[row + size_t(i + c)])) > threshold;
      // A pixel counts once however many channels differ: 58 changed pixels in a 240 x 12 area
      // give about 0.02.
      changed += differs;
    }
  }
  return double(changed) / (double(r.w) * double(r.h));
}

bool VirtualDisplay::start(const std::string &xvfb, int width, int height,
                           const std::string &logFile) {
  // Xvfb picks a free display number itself and writes it to the inherited descriptor once it
  // accepts clients: no guessing of numbers, no race with other servers.
  int fds[2];
  // The read end is closed on exec, while the write end must stay inheritable for the server. The
  // parent closes its own write end after the spawn, so that read() reports end of file if the
  // server dies early.
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const bool started = m_server.start(
      {xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
       "-noreset"},
      childEnvironment({}), logFile);
  ::close(fds[1]);
  std::string number;
  if (started) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
      // Waiting in slices of 100 ms lets the loop check its deadline even when the server writes
      // nothing.
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    m_server.terminate();
    return false;
  }
  m_name = ":" + number;
  return true;
}

// m_env is built from the member m_display, since the parameter has been moved from by then; this
// relies on m_display being declared before m_env.
Robot::Robot(std::string xdotool, std::string import, std::string display, std::string workDir)
    : m_xdotool(std::move(xdotool)),
      m_import(std::move(import)),
      m_display(std::move(display)),
      m_work(std::move(workDir)),
      m_env(childEnvironment({"DISPLAY=" + m_display}, {"XAUTHORITY"})) {}

bool Robot::tool(std::vector<std::string> args, std::string *out) {
  args.insert(args.begin(), m_xdotool);
  const auto rc = runTool(args, m_env, 15s, out);
  return rc && *rc == 0;
}

unsigned long Robot::waitForWindow(const std::string &title, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    std::string out;
    if (tool({"search", "--onlyvisible", "--name", title}, &out)) {
      // The search prints one decimal id per line; strtoul stops at the first newline and so takes
      // the first match.
      const unsigned long id = std::strtoul(out.c_str(), nullptr, 10);
      if (id) return id;
    }
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return 0;
}

bool Robot::focus(unsigned long window) {
  return tool({"windowfocus", "--sync", std::to_string(window)});
}

bool Robot::type(const std::string &text) { return tool({"type", "--delay", "40", text}); }

bool Robot::key(const std::string &keys) {
  std::vector<std::string> args{"key", "--delay", "60"};
  std::istringstream in(keys);
  // Splitting at white space makes "Tab Tab" two key presses, while "ctrl+a" stays one
  // combination.
  for (std::string k; in >> k;) args.push_back(k);
  return tool(std::move(args));
}

bool Robot::click(int x, int y, int button) {
  return tool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) &&
         tool({"click", std::to_string(button)});
}

bool Robot::drag(int x1, int y1, int x2, int y2, int steps) {
  // no --sync here: it fails when the pointer is there already (after a click on the item)
  if (!tool({"mousemove", std::to_string(x1), std::to_string(y1)})) return false;
  std::this_thread::sleep_for(100ms);
  if (!tool({"mousedown", "1"})) return false;
  bool ok = true;
  steps = std::max(steps, 1);
  for (int i = 1; i <= steps && ok; ++i) {
    // each step waits long enough for a drag's target to answer the drag's position message
    std::this_thread::sleep_for(150ms);
    // Multiplying before dividing makes the last step land exactly on the target: from 100 to 200
    // in 12 steps the x values run 108, 116, ... 200.
    ok = tool({"mousemove", std::to_string(x1 + (x2 - x1) * i / steps), std::to_string(y1 + (y2 - y1) * i / steps)});
  }
  std::this_thread::sleep_for(300ms);
  // The release comes before the test of ok, so the button does not stay pressed after a failed
  // move.
  return tool({"mouseup", "1"}) && ok;
}

Screen Robot::capture(const std::string &keepAs) {
  Screen s;
  const std::string raw = m_work + "/capture-" + std::to_string(++m_shots) + ".rgb";
  const auto rc = runTool({m_import, "-display", m_display, "-window", "root", "-depth", "8",
                           "rgb:" + raw},
                          m_env, 30s);
  // import writes bare pixels; the size comes from the root window itself.
  std::string info;
  const auto dw = runTool({m_xdotool, "getdisplaygeometry"}, m_env, 15s, &info);
  if (rc && *rc == 0 && dw && *dw == 0) {
    std::istringstream in(info);
    in >> s.width >> s.height;
    const std::string bytes = readAll(raw);
    s.rgb.assign(bytes.begin(), bytes.end());
    // The byte count must match the geometry, for example 1920 x 1080 x 3 = 6220800; a truncated
    // capture becomes an empty Screen.
    if (!s.valid()) s = Screen{};
  }
  // The copy is optional: without convert, or when it fails, the pixels are still returned. It
  // reads the raw file, so that is removed only afterwards.
  if (!keepAs.empty() && s.valid()) {
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    const std::string convert = findOnPath("convert");
    if (!convert.empty())
      runTool({convert, "-size", size, "-depth", "8", "rgb:" + raw, m_work + "/" + keepAs}, m_env,
              30s);
  }
  std::filesystem::remove(raw);
  return s;
}

}  // namespace morvane::e2e
