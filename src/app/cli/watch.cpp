// `watch --seconds N`: the state notices as they arrive (one line each), fed to the state
// monitor's rules as the state window applies them: every alarm entry it adds is printed as
// "alarm:" + tab + its four columns, every linked camera it would show as "show: CAMERA-ID".
// Last line: "watch: N reports, M alarms".
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/textutil.h"
#include "devstate/logic/mainrows.h"
#include "devstate/logic/monitor.h"
#include "session.h"

namespace morvane::cli {
namespace {

int runWatch(Session &s) {
  int seconds = 0;
  const auto &a = s.options().args;
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == "--seconds") seconds = selfstrtoint(a[i + 1]);
  if (seconds <= 0) {
    std::fprintf(stderr, "watch needs --seconds N\n");
    return kExitUsage;
  }
  std::unique_ptr<DevStateMonitor> mon;
  uint64_t reports = 0, alarms = 0;
  s.onUi([&] {
    mon = std::make_unique<DevStateMonitor>(s.model());
    mon->build(mainTreeRows(s.tree()));
    s.onNotice = [&](const tRemoteCtrl &r) {
      ++reports;
      ReportEffect fx = mon->apply(r);
      if (fx.alarm) {
        ++alarms;
        std::printf("alarm:\t%s\n", DevStateMonitor::alarmLine(*fx.alarm).c_str());
      }
      if (fx.showChannel) std::printf("show: %s\n", fx.showCameraId.c_str());
      std::fflush(stdout);
    };
  });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  s.onUi([&] {
    s.onNotice = nullptr;
    std::printf("watch: %llu reports, %llu alarms\n", static_cast<unsigned long long>(reports),
                static_cast<unsigned long long>(alarms));
    std::fflush(stdout);
  });
  return kExitOk;
}

}  // namespace

MORVANE_CLI_COMMAND(kWatch, "watch", "watch --seconds N", &runWatch, true);

}  // namespace morvane::cli
