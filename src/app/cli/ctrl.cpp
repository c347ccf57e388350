// `ctrl ID ACTION [--timeout S]`: the state window's remote controls (82) from the command line.
//   camera ID: record-on|record-off|motion-on|motion-off|lost-alarm-on|lost-alarm-off|
//              blind-alarm-on|blind-alarm-off (the camera menu's items)
//   input ID:  arm|disarm;  output ID: output-on|output-off
//   a platform GUID with a camera action, or an alarm-host GUID with arm/disarm, runs the
//   "全部…" form over every camera or input below it.
// Each command waits for its confirming notice (83 with its GUID, port and sub-code) and prints
// "confirmed OBJECT: STATE" with the state window's text; the last line is
// "ctrl: K of N confirmed". Exit 0 only when every command was confirmed in time (default 5 s).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "core/rights.h"
#include "core/textutil.h"
#include "devstate/logic/mainrows.h"
#include "devstate/logic/monitor.h"
#include "session.h"
#include "stateobjects.h"

namespace morvane::cli {
namespace {

struct Action {
  const char *name;
  MenuItem single, all;
  bool camera, input;
};
constexpr Action kActions[] = {
    {"record-on", MenuItem::ncamCap, MenuItem::ncamCapAll, true, false},
    {"record-off", MenuItem::ncamCapStop, MenuItem::ncamCapStopAll, true, false},
    {"motion-on", MenuItem::ncamMotion, MenuItem::ncamMotionAll, true, false},
    {"motion-off", MenuItem::ncamMotionStop, MenuItem::ncamMotionStopAll, true, false},
    {"lost-alarm-on", MenuItem::N1, MenuItem::N1, true, false},
    {"lost-alarm-off", MenuItem::N2, MenuItem::N2, true, false},
    {"blind-alarm-on", MenuItem::N4, MenuItem::N4, true, false},
    {"blind-alarm-off", MenuItem::N5, MenuItem::N5, true, false},
    {"arm", MenuItem::nsensor, MenuItem::nsensorAll, false, true},
    {"disarm", MenuItem::nsensorDis, MenuItem::nsensorDisAll, false, true},
    {"output-on", MenuItem::nOUtBegin, MenuItem::nOUtBegin, false, false},
    {"output-off", MenuItem::nOUtEnd, MenuItem::nOUtEnd, false, false},
};

// The state column a confirming notice changes.
int columnOf(const tRemoteCtrl &r) {
  if (r.fdevtype != 0) return 0;
  switch (r.fsubtype) {
    case 1: case 2: return 0;
    case 3: case 4: case 9: case 12: return 1;
    case 5: case 6: case 10: case 13: return 2;
    default: return 3;
  }
}

// The commands of `a` on object `o`; `error` set when it does not fit.
std::vector<PlannedCommand> plan(DevStateMonitor &mon, const NamedObject &o, const Action &a,
                                 std::string &error) {
  const StateTables &t = mon.tables();
  if (a.camera) {
    if (o.channel) {
      tNatNvsDev *dev = o.channel->device();
      const StateRow *row = dev && dev->getportcount() == 1 ? t.cameras.firstRowOf(dev)
                                                            : t.cameras.firstRowOf(o.channel);
      if (!row) row = t.cameras.firstRowOf(o.channel);
      return planMenuCommands(a.single, row);
    }
    if (o.platform && o.platform->fnodetype == ndNatNvs) {
      const StateRow *row = t.cameras.firstRowOf(o.platform);
      // the loss and blind items have no "全部…" form: every camera below, as for the others
      MenuItem all = a.all == a.single ? MenuItem::ncamCapAll : a.all;
      std::vector<PlannedCommand> cmds = planMenuCommands(all, row);
      for (auto &c : cmds) c.cmd.fsubtype = menuItem(a.single).subcode;
      return cmds;
    }
    error = "a camera action needs a camera ID or a platform GUID";
    return {};
  }
  if (a.input) {
    if (o.host && o.number < 0) return planMenuCommands(a.all, t.inputs.firstRowOf(o.host));
    if (tSensorIN *in = inputOf(o)) return planMenuCommands(a.single, t.inputs.firstRowOf(in));
    error = "arm/disarm needs an input ID or an alarm-host GUID";
    return {};
  }
  if (tSensorOut *out = outputOf(o)) return planMenuCommands(a.single, t.outputs.firstRowOf(out));
  error = "an output action needs an output ID";
  return {};
}

int runCtrl(Session &s) {
  const auto &args = s.options().args;
  std::vector<std::string> pos;
  int timeout = 5;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--timeout" && i + 1 < args.size())
      timeout = selfstrtoint(args[++i]);
    else
      pos.push_back(args[i]);
  }
  const Action *action = nullptr;
  if (pos.size() == 2)
    for (const Action &a : kActions)
      if (pos[1] == a.name) action = &a;
  if (!action || timeout <= 0) {
    std::fprintf(stderr, "usage: ctrl ID ACTION [--timeout S]\n");
    return kExitUsage;
  }
  std::unique_ptr<DevStateMonitor> mon;
  ConfirmTracker tracker;
  std::mutex m;
  std::condition_variable cv;
  size_t total = 0, confirmed = 0;
  int rc = kExitOk;
  s.onUi([&] {
    mon = std::make_unique<DevStateMonitor>(s.model());
    mon->build(mainTreeRows(s.tree()));
    const NamedObject o = findObject(s.model(), pos[0]);
    if (o.empty()) {
      std::fprintf(stderr, "ctrl: no object %s\n", pos[0].c_str());
      rc = kExitUsage;
      return;
    }
    std::string error;
    std::vector<PlannedCommand> cmds = plan(*mon, o, *action, error);
    if (cmds.empty()) {
      std::fprintf(stderr, "ctrl: %s\n", error.empty() ? "nothing to send" : error.c_str());
      rc = kExitUsage;
      return;
    }
    const MenuItemInfo &info = menuItem(action->single);
    if (!s.app().userTable().hasright(info.group, info.right)) {
      std::fprintf(stderr, "%s\n", kNoRightText);
      rc = kExitRefused;
      return;
    }
    s.onNotice = [&](const tRemoteCtrl &r) {
      ReportEffect fx = mon->apply(r);
      for (const PlannedCommand &c : tracker.confirm(r)) {
        std::string state;
        if (!fx.changed.empty()) {
          const StateRow *row = fx.changed.front().second;
          const size_t col = static_cast<size_t>(columnOf(r));
          if (col < row->cols.size()) state = row->cols[col];
        }
        std::printf("confirmed %s: %s\n", c.object.c_str(), state.c_str());
        std::lock_guard lk(m);
        ++confirmed;
      }
      std::fflush(stdout);
      cv.notify_all();
    };
    const auto deadline = ConfirmTracker::Clock::now() + std::chrono::seconds(timeout);
    for (PlannedCommand &c : cmds) {
      tracker.expect(c.cmd, c.object, deadline);
      if (!c.via->sendcmdX(c.cmd)) std::fprintf(stderr, "ctrl: %s not sent\n", c.object.c_str());
    }
    total = cmds.size();
  });
  if (rc != kExitOk) return rc;
  {
    std::unique_lock lk(m);
    cv.wait_for(lk, std::chrono::seconds(timeout), [&] { return confirmed >= total; });
  }
  s.onUi([&] {
    s.onNotice = nullptr;
    std::printf("ctrl: %zu of %zu confirmed\n", confirmed, total);
    std::fflush(stdout);
  });
  return confirmed == total ? kExitOk : kExitNoAnswer;
}

}  // namespace

MORVANE_CLI_COMMAND(kCtrl, "ctrl", "ctrl ID ACTION [--timeout S]", &runCtrl, true);

}  // namespace morvane::cli
