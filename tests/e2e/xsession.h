#pragma once
// A virtual X screen for driving the desktop program from a test: child processes started from
// argument vectors (never a shell), a private Xvfb on a display number it picks itself,
// synthetic input through xdotool and whole-screen captures through ImageMagick's import.
// Single-threaded use from the test's thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::e2e {

// The full path of `program` on PATH, or empty.
std::string findOnPath(const std::string &program);

// The environment of this process with `overrides` ("NAME=value") replacing or adding entries
// and the names in `drop` removed.
std::vector<std::string> childEnvironment(const std::vector<std::string> &overrides,
                                          const std::vector<std::string> &drop = {});

// A child process. Its stdout and stderr go to `logFile` (or /dev/null). The destructor ends
// it when still running (SIGTERM, then SIGKILL after 3 s) and reaps it.
class Child {
 public:
  Child() = default;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  Child(Child &&other) noexcept;
  Child &operator=(Child &&other) noexcept;
  ~Child();

  // False when the program could not be started.
  bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::string &logFile = {});
  bool running();
  // The exit status once the child ended within `limit`: the exit code, or 128 + signal.
  std::optional<int> waitFor(std::chrono::milliseconds limit);
  void terminate();
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

// Runs a program to its end (at most `limit`) and returns its exit status (nullopt on a
// time-out or when it could not start); its stdout goes to `out` when given.
std::optional<int> runTool(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env, std::chrono::milliseconds limit,
                           std::string *out = nullptr);

// RGB pixels of one capture, row by row.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool valid() const { return width > 0 && rgb.size() == size_t(width) * size_t(height) * 3; }
};

struct Rect {
  int x, y, w, h;
};

struct RegionStats {
  double meanLuma = 0;   // 0..255
  double stddevLuma = 0; // spread of the luma values: a picture has detail, a fill has none
};
RegionStats regionStats(const Screen &s, Rect r);
// Share (0..1) of the pixels of `r` whose colour differs by more than `threshold` in any
// channel between the two captures.
double changedShare(const Screen &a, const Screen &b, Rect r, int threshold = 16);

// A private X server (Xvfb) of one screen `width`x`height`x24 on a free display number.
class VirtualDisplay {
 public:
  // Starts Xvfb and waits (at most 15 s) until it accepts clients. False on failure.
  bool start(const std::string &xvfb, int width, int height, const std::string &logFile);
  const std::string &name() const { return m_name; }  // ":N"
  std::string env() const { return "DISPLAY=" + m_name; }

 private:
  Child m_server;
  std::string m_name;
};

// xdotool and import against one display.
class Robot {
 public:
  Robot(std::string xdotool, std::string import, std::string display, std::string workDir);

  // The first visible window whose title matches `title`, polling up to `limit`; 0 if none.
  unsigned long waitForWindow(const std::string &title, std::chrono::milliseconds limit);
  bool focus(unsigned long window);
  bool type(const std::string &text);
  bool key(const std::string &keys);  // one or more, e.g. "Return", "ctrl+a", "Tab Tab"
  bool click(int x, int y, int button = 1);
  // A real drag with the left button: pressed at (x1, y1), moved in `steps` moves, each a
  // little later than the one before, and released at (x2, y2).
  bool drag(int x1, int y1, int x2, int y2, int steps = 12);
  // Captures the root window; `keepAs` also writes a PNG copy of it (kept for a failure report).
  Screen capture(const std::string &keepAs = {});

 private:
  bool tool(std::vector<std::string> args, std::string *out = nullptr);
  std::string m_xdotool, m_import, m_display, m_work;
  std::vector<std::string> m_env;
  int m_shots = 0;
};

}  // namespace morvane::e2e
