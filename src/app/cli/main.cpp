// morvane-cli: the headless client of the platform.
//   morvane-cli --server HOST:PORT --user NAME COMMAND [ARGS]
// The password comes from MORVANE_PASSWORD, else it is asked on the terminal without echo;
// it is never taken from the command line and never logged.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "core/textutil.h"
#include "model/dispatch.h"
#include "session.h"

using namespace morvane;
using namespace morvane::cli;

namespace {

// Turns the command line into one command run in a logged-in session. main parses the options,
// looks the command up in the registered table, gets the password and logs in, and only then
// installs the message handler, loads the device tree if the command needs it, and calls the
// command's run function. Each step that fails ends the program with its own exit code, so a
// command starts only after all the earlier ones succeeded. The usage text is built from the same
// table that main searches.
void usage() {
  std::fprintf(stderr, "usage: morvane-cli --server HOST:PORT --user NAME COMMAND [ARGS]\n");
  std::fprintf(stderr, "commands:\n");
  for (const Command &c : commands()) std::fprintf(stderr, "  %s\n", c.usage);
  std::fprintf(stderr, "the password is read from MORVANE_PASSWORD or asked for\n");
}

std::string askPassword() {
  std::fprintf(stderr, "password: ");
  std::fflush(stderr);
  termios old{};
  // False when stdin is not a terminal, such as a pipe; the line is then read without touching any
  // terminal settings.
  const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string pw;
  std::getline(std::cin, pw);
  if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &old);
  // With echo off, the user's Enter does not move the cursor, so the line is ended here.
  std::fprintf(stderr, "\n");
  return pw;
}

// --server, --user and --wait are taken wherever they stand with a value after them, even behind
// the command. Other words after the command go to its args unchanged, so a command cannot have
// options with these three names.
bool parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--server" && i + 1 < argc) {
      std::string hp = argv[++i];
      // Splits at the last colon: "nvs:9000" gives host "nvs" and port 9000. Without a colon, the
      // port keeps its default from Options.
      const size_t colon = hp.rfind(':');
      if (colon == std::string::npos) {
        o.host = hp;
      } else {
        o.host = hp.substr(0, colon);
        o.port = selfstrtoint(hp.substr(colon + 1));
        if (o.port <= 0 || o.port > 65535) return false;
      }
    } else if (a == "--user" && i + 1 < argc) {
      o.user = argv[++i];
    } else if (a == "--wait" && i + 1 < argc) {
      o.waitSeconds = selfstrtoint(argv[++i]);
    } else if (o.command.empty() && !a.empty() && a[0] != '-') {
      o.command = a;
    } else if (!o.command.empty()) {
      o.args.push_back(a);
    } else {
      return false;
    }
  }
  return !o.host.empty() && !o.user.empty() && !o.command.empty() && o.waitSeconds > 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    usage();
    return kExitUsage;
  }
  const Command *cmd = nullptr;
  for (const Command &c : commands())
    if (opt.command == c.name) cmd = &c;
  if (!cmd) {
    std::fprintf(stderr, "unknown command: %s\n", opt.command.c_str());
    usage();
    return kExitUsage;
  }
  const char *env = std::getenv("MORVANE_PASSWORD");
  // A variable that is set but empty still counts: an empty password is used and no prompt
  // appears.
  const std::string password = env ? env : askPassword();

  Session session(opt);
  if (int rc = session.login(password); rc != kExitOk) return rc;

  std::mutex out;
  session.onMessage = [&](uint32_t msg, uintptr_t w, intptr_t l) {
    // Runs ahead of the watch filter below, so that other commands can receive notices through
    // onNotice.
    if (session.onNotice && msg == WM_StateMain && w == DVM_RemoteInfo && l)
      session.onNotice(*reinterpret_cast<const tRemoteCtrl *>(l));
    if (opt.command != "watch") return;
    std::lock_guard lock(out);
    if (msg == WM_StateMain && w == DVM_RemoteInfo && l) {
      std::printf("%s\n",
                  describeNotice(session.model(), *reinterpret_cast<const tRemoteCtrl *>(l)).c_str());
    } else if (msg == WM_UpdateDevState && l) {
      // `l` points to either a camera or a device, and the node type picks the cast. A camera is
      // printed as "device / camera".
      auto *n = reinterpret_cast<tJqNodebase *>(l);
      std::string name = n->fnodetype == ndNatDevPort
                             ? static_cast<tNatDevPort *>(n)->device()->name() + " / " +
                                   static_cast<tNatDevPort *>(n)->name()
                             : static_cast<tNatNvsDev *>(n)->name();
      std::printf("%s %s\n", name.c_str(), w ? "离线" : "在线");
    }
    std::fflush(stdout);
  };
  if (opt.command == "watch" || opt.command == "ctrl") session.enableStateWindow();
  if (cmd->needsTree) {
    // If loading fails, the partial tree is printed for diagnosis and the command is not run.
    const int rc = session.loadTree();
    if (rc != kExitOk) {
      std::fprintf(stderr, "the device tree did not complete within %d s; partial tree:\n",
                   opt.waitSeconds);
      session.printTree();
      return rc;
    }
  }
  return cmd->run(session);
}
