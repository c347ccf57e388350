// `tree` and `watch`: the device tree, and the state notices and alarms as they arrive.
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/remotectrl.h"
#include "core/textutil.h"
#include "session.h"

namespace morvane::cli {
namespace {

int runTree(Session &s) {
  s.printTree();
  return kExitOk;
}

int runWatch(Session &s) {
  int seconds = 0;
  const auto &a = s.options().args;
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == "--seconds") seconds = selfstrtoint(a[i + 1]);
  if (seconds <= 0) {
    std::fprintf(stderr, "watch needs --seconds N\n");
    return kExitUsage;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return kExitOk;
}

}  // namespace

MORVANE_CLI_COMMAND(kTree, "tree", "tree", &runTree, true);
MORVANE_CLI_COMMAND(kWatch, "watch", "watch --seconds N", &runWatch, true);

}  // namespace morvane::cli
