// `tree`: the device tree (`watch` lives in watch.cpp).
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

}  // namespace

MORVANE_CLI_COMMAND(kTree, "tree", "tree", &runTree, true);

}  // namespace morvane::cli
