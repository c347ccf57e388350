/*
 * Turns state reports into row, alarm, sound and linked-camera changes, and menu actions into
 * remote-control commands. apply picks a handler by fdevtype; the handler finds the node through
 * m_man and its rows in m_tables, edits those rows in place and returns a ReportEffect for the
 * caller to act on. Camera, input and output reports find no row until build has filled the
 * tables. New alarms go through addAlarm, which stamps, trims and announces them. On the command
 * side, planMenuCommands resolves a row into commands, and ConfirmTracker holds those registered
 * with expect until confirm or expired removes them.
 */
#include "devstate/logic/monitor.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "core/gbk.h"

namespace morvane {

// Whole seconds only: the division drops the milliseconds, so 1999 gives the text for second 1.
// The result is in the machine's time zone and takes 19 characters plus the terminator, within the
// 32 of buf.
std::string localTimeText(int64_t epochMs) {
  const std::time_t t = static_cast<std::time_t>(epochMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// ---- menus ----------------------------------------------------------------------------------

const std::vector<MenuItemInfo> &menuItems() {
  using M = MenuItem;
  // Built on the first call and kept from then on, so references into it stay valid. A new item
  // also needs a case in menuItemEnabled, whose default disables it.
  static const std::vector<MenuItemInfo> kItems = {
      {M::nCamSet, "nCamSet", "远程设置", 1, 3, 0, false},
      {M::nCamBtchSet, "nCamBtchSet", "智能批量设置", 1, 3, 0, false},
      {M::ncamCapAll, "ncamCapAll", "全部启动录像", 1, 6, DVM_RemoteCap, true},
      {M::ncamCapStopAll, "ncamCapStopAll", "全部停止录像", 1, 6, DVM_RemoteCapstop, true},
      {M::ncamCap, "ncamCap", "启动录像", 1, 6, DVM_RemoteCap, false},
      {M::ncamCapStop, "ncamCapStop", "停止录像", 1, 6, DVM_RemoteCapstop, false},
      {M::ncamMotionAll, "ncamMotionAll", "全部启动视频侦测", 1, 7, DVM_RemoteMotion, true},
      {M::ncamMotionStopAll, "ncamMotionStopAll", "全部停止视频侦测", 1, 7,
       DVM_RemoteMotionstop, true},
      {M::ncamMotion, "ncamMotion", "启动视频侦测", 1, 7, DVM_RemoteMotion, false},
      {M::ncamMotionStop, "ncamMotionStop", "停止视频侦测", 1, 7, DVM_RemoteMotionstop, false},
      {M::N1, "N1", "启动视频丢失报警", 1, 7, DVM_RemoteLostAlarm, false},
      {M::N2, "N2", "停止视频丢失报警", 1, 7, DVM_RemoteLostAlarmStop, false},
      {M::N4, "N4", "启动视频遮挡报警", 1, 7, DVM_RemoteBlindAlarm, false},
      {M::N5, "N5", "停止视频遮挡报警", 1, 7, DVM_RemoteBlindAlarmStop, false},
      {M::nSensorDevSet, "nSensorDevSet", "报警设备远程设置", 2, 3, 0, false},
      {M::nsensorAll, "nsensorAll", "全部布防", 2, 4, DVM_RemotesensorAlarmEnable, true},
      {M::nsensorDisAll, "nsensorDisAll", "全部撤防", 2, 4, DVM_RemotesensorAlarmDisEnable,
       true},
      {M::nsensorSet, "nsensorSet", "输入远程设置", 2, 3, 0, false},
      {M::nsensorBch, "nsensorBch", "批量设置", 2, 3, 0, false},
      {M::nsensor, "nsensor", "布防", 2, 4, DVM_RemotesensorAlarmEnable, false},
      {M::nsensorDis, "nsensorDis", "撤防", 2, 4, DVM_RemotesensorAlarmDisEnable, false},
      {M::nOUtBegin, "nOUtBegin", "开始输出", 2, 4, DVM_RemotesensorOutEnable, false},
      {M::nOUtEnd, "nOUtEnd", "停止输出", 2, 4, DVM_RemotesensorOutDisEnable, false},
  };
  return kItems;
}

const MenuItemInfo &menuItem(MenuItem m) {
  for (const auto &i : menuItems())
    if (i.item == m) return i;
  // An item absent from the table falls back to nCamSet, whose sub-code 0 makes planMenuCommands
  // return nothing.
  return menuItems().front();
}

bool menuItemEnabled(MenuItem m, const StateRow *row) {
  using M = MenuItem;
  // These four skip the row check and are enabled even with nothing selected; planMenuCommands
  // still returns no command without a row.
  if (m == M::N1 || m == M::N2 || m == M::N4 || m == M::N5) return true;
  if (!row || !row->node) return false;
  const int kind = row->node->fnodetype;
  switch (m) {
    case M::ncamCapAll:
    case M::ncamCapStopAll:
    case M::ncamMotionAll:
    case M::ncamMotionStopAll:
      return kind == ndNatNvs;
    case M::nCamSet:
    case M::nCamBtchSet:
    case M::ncamCap:
    case M::ncamCapStop:
    case M::ncamMotion:
    case M::ncamMotionStop:
      // Relies on the numeric order of the node kinds: whatever sorts below ndNatNvs counts as a
      // camera row here, so renumbering them changes these menus.
      return kind < ndNatNvs;
    case M::nSensorDevSet:
    case M::nsensorAll:
    case M::nsensorDisAll:
      return kind == ndDevsensor;
    case M::nsensorSet:
    case M::nsensorBch:
    case M::nsensor:
    case M::nsensorDis:
      return kind == ndSensorIN;
    case M::nOUtBegin:
    case M::nOUtEnd:
      return kind == ndSensorOut;
    default:
      return false;
  }
}

namespace {

// The camera command of a leaf row: a channel, or a single-channel device (channel 0).
std::optional<PlannedCommand> cameraCommand(const StateRow &row, uint8_t sub) {
  // A row with children stands for no single port, so it yields nothing; collectCameraLeaves
  // descends to the leaves instead.
  if (row.hasChildren() || !row.node) return std::nullopt;
  PlannedCommand p;
  p.object = row.text;
  p.cmd.ftype = DVM_RemoteCtrl;
  p.cmd.fsubtype = sub;
  p.cmd.fdevtype = 0;
  if (row.node->fnodetype == ndNatDevPort) {
    auto *ch = static_cast<tNatDevPort *>(row.node);
    if (!ch->device()) return std::nullopt;
    p.via = ch->device();
    p.cmd.fguid = ch->device()->fNatDevInfo.guid;
    p.cmd.fport = ch->port();
  } else if (row.node->fnodetype == ndNatNvsDev) {
    auto *dev = static_cast<tNatNvsDev *>(row.node);
    p.via = dev;
    p.cmd.fguid = dev->fNatDevInfo.guid;
    p.cmd.fport = 0;
  } else {
    return std::nullopt;
  }
  return p;
}

std::optional<PlannedCommand> pointCommand(const StateRow &row, uint8_t sub) {
  if (!row.node) return std::nullopt;
  const bool input = row.node->fnodetype == ndSensorIN;
  if (!input && row.node->fnodetype != ndSensorOut) return std::nullopt;
  // The cast checks nothing at run time, so the kind test on the next line has to pass before
  // fRDDevSensor is read.
  auto *host = static_cast<tdevsensor *>(row.node->fowner);
  if (!host || host->fnodetype != ndDevsensor) return std::nullopt;
  PlannedCommand p;
  p.via = host;
  p.object = row.text;
  p.cmd.ftype = DVM_RemoteCtrl;
  p.cmd.fsubtype = sub;
  // The same 3 and 4 by which apply tells input reports from output reports.
  p.cmd.fdevtype = input ? 3 : 4;
  p.cmd.fguid = host->fRDDevSensor.guid;
  p.cmd.fport = input ? static_cast<tSensorIN *>(row.node)->fRDSensorIN.fport
                      : static_cast<tSensorOut *>(row.node)->fRDSensorOut.fport;
  return p;
}

void collectCameraLeaves(const StateRow &row, uint8_t sub, std::vector<PlannedCommand> &out,
                         std::set<std::pair<const tJqNodebase *, int32_t>> &seen) {
  for (const auto &c : row.children) {
    if (c->hasChildren()) {
      collectCameraLeaves(*c, sub, out, seen);
      continue;
    }
    auto p = cameraCommand(*c, sub);
    // One camera can turn up under several rows. Node and port together identify it, so port 2 of
    // a device met twice is inserted once and gets one command. The pair is read before p is
    // moved.
    if (p && seen.insert({p->via, p->cmd.fport}).second) out.push_back(std::move(*p));
  }
}

}  // namespace

std::vector<PlannedCommand> planMenuCommands(MenuItem m, const StateRow *row) {
  const MenuItemInfo &info = menuItem(m);
  std::vector<PlannedCommand> out;
  if (!row || !row->node || info.subcode == 0) return out;
  const int kind = row->node->fnodetype;
  if (info.group == 1) {
    if (info.all) {
      if (kind != ndNatNvs) return out;
      std::set<std::pair<const tJqNodebase *, int32_t>> seen;
      collectCameraLeaves(*row, info.subcode, out, seen);
    } else if (auto p = cameraCommand(*row, info.subcode)) {
      out.push_back(std::move(*p));
    }
    return out;
  }
  if (info.all) {
    if (kind != ndDevsensor) return out;
    for (const auto &c : row->children)
      if (auto p = pointCommand(*c, info.subcode)) out.push_back(std::move(*p));
    return out;
  }
  // Only nsensor, nsensorDis, nOUtBegin and nOUtEnd get this far, so whatever is not an input
  // action is an output action.
  const bool wantInput = m == MenuItem::nsensor || m == MenuItem::nsensorDis;
  if (kind != (wantInput ? ndSensorIN : ndSensorOut)) return out;
  if (auto p = pointCommand(*row, info.subcode)) out.push_back(std::move(*p));
  return out;
}

// ---- confirmations --------------------------------------------------------------------------

void ConfirmTracker::expect(const tRemoteCtrl &sent, std::string object,
                            Clock::time_point deadline) {
  // via is left null, so a command later returned by confirm or expired carries no node, only its
  // guid, port and object text.
  PlannedCommand p;
  p.cmd = sent;
  p.object = std::move(object);
  m_pending.push_back({std::move(p), deadline});
}

std::vector<PlannedCommand> ConfirmTracker::confirm(const tRemoteCtrl &report) {
  std::vector<PlannedCommand> out;
  if (report.ftype != DVM_RemoteInfo) return out;
  // One report clears each pending command with the same guid, port and sub-code, so a command
  // sent twice needs just one confirmation. A match is moved to out before its slot is erased.
  std::erase_if(m_pending, [&](Pending &p) {
    const tRemoteCtrl &c = p.cmd.cmd;
    if (c.fguid == report.fguid && c.fport == report.fport && c.fsubtype == report.fsubtype) {
      out.push_back(std::move(p.cmd));
      return true;
    }
    return false;
  });
  return out;
}

std::vector<PlannedCommand> ConfirmTracker::expired(Clock::time_point now) {
  std::vector<PlannedCommand> out;
  std::erase_if(m_pending, [&](Pending &p) {
    // A deadline equal to now has passed: with now at 10 s, deadlines of 9 s and 10 s expire and
    // 11 s stays pending.
    if (p.deadline > now) return false;
    out.push_back(std::move(p.cmd));
    return true;
  });
  return out;
}

// ---- reports --------------------------------------------------------------------------------

int64_t DevStateMonitor::nowMs() const {
  if (m_now) return m_now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A new alarm takes the next id and the arrival time, and the oldest entries beyond
// kMaxAlarmEntries are dropped before onAlarmAdded sees the stored entry. The reference points
// into m_alarms, where later trimming can remove the entry, so the report handlers copy it into
// ReportEffect::alarm.
AlarmEntry &DevStateMonitor::addAlarm(std::string object, std::string text) {
  AlarmEntry e;
  e.id = m_nextId++;
  e.arrivedMs = nowMs();
  e.time = localTimeText(e.arrivedMs);
  e.object = std::move(object);
  e.text = std::move(text);
  m_alarms.push_back(std::move(e));
  while (m_alarms.size() > kMaxAlarmEntries) m_alarms.pop_front();
  if (onAlarmAdded) onAlarmAdded(m_alarms.back());
  return m_alarms.back();
}

ReportEffect DevStateMonitor::apply(const tRemoteCtrl &r) {
  if (r.ftype != DVM_RemoteInfo) return {};
  switch (r.fdevtype) {
    case 0:
      return cameraReport(r);
    case 1:
      return platformReport(r);
    case 3:
      return inputReport(r);
    case 4:
      return outputReport(r);
    default:
      return {};
  }
}

namespace {

std::string platformName(const tJqNodebase *n) {
  if (n && (n->fnodetype == ndNatNvs || n->fnodetype == ndNatNvsnode))
    return static_cast<const tNatNvsNodebase *>(n)->name();
  return std::string();
}

}  // namespace

ReportEffect DevStateMonitor::cameraReport(const tRemoteCtrl &r) {
  ReportEffect fx;
  tJqNodebase *n = m_man.getNvsNode(r);
  if (!n || n->fnodetype != ndNatNvsDev) return fx;
  auto *dev = static_cast<tNatNvsDev *>(n);
  // The port is used as an index, so both ends are checked before readportbyidx. With 4 channels,
  // 0 to 3 pass.
  if (r.fport < 0 || r.fport >= dev->getportcount()) return fx;
  tNatDevPort *ch = dev->readportbyidx(r.fport);
  std::vector<StateRow *> rows;
  const tJqNodebase *target = dev->getportcount() > 1 ? static_cast<tJqNodebase *>(ch) : dev;
  for (StateRow *row : m_tables.cameras.rowsOf(target)) rows.push_back(row);
  if (target == dev)  // a single-channel device's channel may also show in a cell
    for (StateRow *row : m_tables.cameras.rowsOf(ch))
      if (!row->hasChildren()) rows.push_back(row);
  if (rows.empty()) return fx;

  // -1 means the report leaves the columns or the image alone, and an empty alarm adds no entry:
  // going online or offline sets the image, the other sub-codes set one column.
  int col = -1;
  std::string value, alarm;
  int image = -1;
  switch (r.fsubtype) {
    case DVM_RemoteCap:
    case DVM_RemoteCapstop:
      col = 0, value = recordStateText(r.fdata);
      break;
    case DVM_RemoteMotion:
    case DVM_RemoteMotionstop:
      col = 1, value = detectStateText(r.fsubtype == DVM_RemoteMotion ? 1 : 0);
      break;
    case DVM_RemoteBlind:
    case DVM_RemoteBlindstop:
      col = 2, value = detectStateText(r.fsubtype == DVM_RemoteBlind ? 1 : 0);
      break;
    case DVM_RemoteLost:
    case DVM_RemoteLoststop:
      col = 3, value = detectStateText(r.fsubtype == DVM_RemoteLost ? 1 : 0);
      break;
    case DVM_RemoteMotionAlarm:
      col = 1, value = "报警", alarm = "移动侦测报警";
      break;
    case DVM_RemoteBlindAlarm:
      col = 2, value = "报警", alarm = "视频遮挡报警";
      break;
    case DVM_RemoteLostAlarm:
      col = 3, value = "报警", alarm = "视频丢失报警";
      break;
    // The end of an alarm is an entry of its own, and the cell goes back to "开启" (on), not to an
    // off state.
    case DVM_RemoteMotionAlarmStop:
      col = 1, value = "开启", alarm = "移动侦测报警停止";
      break;
    case DVM_RemoteBlindAlarmStop:
      col = 2, value = "开启", alarm = "视频遮挡报警停止";
      break;
    case DVM_RemoteLostAlarmStop:
      col = 3, value = "开启", alarm = "视频丢失报警停止";
      break;
    case DVM_RemoteNodeOnlineOff:
      image = 4, alarm = "掉线";
      break;
    case DVM_RemoteNodeOnline:
      image = 2, alarm = "上线";
      break;
    default:
      // Leaves before applied is set, so an unknown sub-code touches no row.
      return fx;
  }
  fx.applied = true;
  for (StateRow *row : rows) {
    if (col >= 0) row->cols[static_cast<size_t>(col)] = value;
    if (image >= 0) row->image = image;
    fx.changed.emplace_back(&m_tables.cameras, row);
  }
  if (!alarm.empty())
    fx.alarm = addAlarm("NVS:" + platformName(dev->fowner) + "摄像机:" + dev->name(), alarm);
  return fx;
}

ReportEffect DevStateMonitor::platformReport(const tRemoteCtrl &r) {
  ReportEffect fx;
  tJqNodebase *n = m_man.getNvsNode(r);
  if (!n || (n->fnodetype != ndNatNvs && n->fnodetype != ndNatNvsnode)) return fx;
  auto *nvs = static_cast<tNatNvsNodebase *>(n);
  if (r.fsubtype == DVM_RemoteNodeStatus) {
    const auto &rows = m_tables.computers.rowsOf(n);
    if (rows.empty()) return fx;
    fx.applied = true;
    for (StateRow *row : rows) {
      // A status report reuses general fields for its figures: fcmdid and fport are shown as
      // percentages, fiobase and fHwnd as rates.
      row->cols = {std::to_string(r.fcmdid) + "%", std::to_string(r.fport) + "%",
                   rateText(r.fiobase), rateText(r.fHwnd)};
      fx.changed.emplace_back(&m_tables.computers, row);
    }
    return fx;
  }
  if (r.fsubtype == DVM_NvsFileReportDiskCreatefile) {
    // Concerns no row: applied is true while changed stays empty, so an empty changed does not
    // mean the report was dropped.
    fx.applied = true;
    fx.alarm = addAlarm("NVS:" + fixedToUtf8(nvs->fNatLogin.DevName),
                        "磁盘分配文件失败，可能是磁盘系统出问题。");
  }
  return fx;
}

ReportEffect DevStateMonitor::inputReport(const tRemoteCtrl &r) {
  ReportEffect fx;
  tJqNodebase *n = m_man.getNvsNode(r);
  if (!n || n->fnodetype != ndDevsensor) return fx;
  auto *host = static_cast<tdevsensor *>(n);
  StateRow *hostRow = m_tables.inputs.firstRowOf(host);
  // fport is the position among the host row's children. The negative test must come before the
  // cast to size_t below, which would turn -1 into a huge index.
  if (!hostRow || r.fport < 0 || r.fport >= static_cast<int>(hostRow->children.size()))
    return fx;
  StateRow *row = hostRow->children[static_cast<size_t>(r.fport)].get();
  const std::string object = "NVS:" + platformName(host->fowner) + "报警输入:" + row->text;
  const std::pair<const tdevsensor *, int> key{host, r.fport};
  switch (r.fsubtype) {
    case DVM_RemotesensorAlarmStop: {
      row->cols[0] = r.fdata == 1 ? "布防开启" : "布防关闭";
      // Only an input that was alarming can stop the sound, and only as the last one: with inputs
      // 0 and 2 alarming, a stop for 0 leaves 2 listed and the sound on; a stop for 2 then empties
      // the list and gives Stop.
      const bool was = std::erase(m_alarming, key) > 0;
      // the sound goes on while any other input still alarms
      if (m_soundEnabled && was && m_alarming.empty()) fx.sound = SoundAction::Stop;
      fx.alarm = addAlarm(object, "输入报警停止");
      break;
    }
    case DVM_RemotesensorAlarmStart: {
      row->cols[0] = "报警触发";
      if (std::find(m_alarming.begin(), m_alarming.end(), key) == m_alarming.end())
        m_alarming.push_back(key);
      fx.alarm = addAlarm(object, "输入报警触发");
      const std::vector<trayinfo> links = host->getraycapinfo(r.fport);
      // An input without linked cameras asks for no sound. With links, the sound depends on the
      // setting, but the camera is offered either way, and only the first link is used.
      if (!links.empty()) {
        if (m_soundEnabled) fx.sound = SoundAction::Play;
        tJqNodebase *owner = host->fowner;
        if (owner && owner->fnodetype == ndNatNvs) {
          if (tNatNvsDev *dev = static_cast<tNatNvs *>(owner)->getdev(links.front().fguid)) {
            const int32_t port = static_cast<int32_t>(links.front().fport);
            tNatDevPort *ch = dev->findportbyfport(port);
            if (!ch) ch = dev->readportbyidx(port);
            if (ch) {
              fx.showChannel = ch;
              fx.showCameraId = ch->cameraId();
            }
          }
        }
      }
      break;
    }
    case DVM_RemotesensorAlarmEnable:
      row->cols[0] = "布防开启";
      break;
    case DVM_RemotesensorAlarmDisEnable:
      row->cols[0] = "布防关闭";
      break;
    default:
      return fx;
  }
  fx.applied = true;
  fx.changed.emplace_back(&m_tables.inputs, row);
  return fx;
}

ReportEffect DevStateMonitor::outputReport(const tRemoteCtrl &r) {
  ReportEffect fx;
  tJqNodebase *n = m_man.getNvsNode(r);
  if (!n || n->fnodetype != ndDevsensor) return fx;
  StateRow *hostRow = m_tables.outputs.firstRowOf(n);
  if (!hostRow || r.fport < 0 || r.fport >= static_cast<int>(hostRow->children.size()))
    return fx;
  // Checked before the cell is written, so other sub-codes leave applied false. Output changes add
  // no alarm.
  if (r.fsubtype != DVM_RemotesensorOutEnable && r.fsubtype != DVM_RemotesensorOutDisEnable)
    return fx;
  StateRow *row = hostRow->children[static_cast<size_t>(r.fport)].get();
  row->cols[0] = outputStateText(r.fsubtype);
  fx.applied = true;
  fx.changed.emplace_back(&m_tables.outputs, row);
  return fx;
}

// ---- acknowledgement ------------------------------------------------------------------------

std::vector<uint64_t> DevStateMonitor::acknowledge(const std::vector<uint64_t> &ids,
                                                   const std::string &user,
                                                   const std::string &note) {
  std::vector<uint64_t> out;
  const std::string when = localTimeText(nowMs());
  for (AlarmEntry &e : m_alarms) {
    // Entries already acknowledged keep their first user, time and note, and their ids are left
    // out of the result; ids not in m_alarms are ignored.
    if (e.acked || std::find(ids.begin(), ids.end(), e.id) == ids.end()) continue;
    e.acked = true;
    e.ackUser = user;
    e.ackTime = when;
    e.ackNote = note;
    out.push_back(e.id);
  }
  return out;
}

size_t DevStateMonitor::unacknowledged() const {
  return static_cast<size_t>(
      std::count_if(m_alarms.begin(), m_alarms.end(), [](const AlarmEntry &e) { return !e.acked; }));
}

void DevStateMonitor::restore(std::vector<AlarmEntry> entries) {
  for (AlarmEntry &e : entries) {
    // Keeps new ids above the restored ones: from 1, entries 7 and 9 move m_nextId to 8 and then
    // 10. onAlarmAdded is not called, so these are not announced as new.
    m_nextId = std::max(m_nextId, e.id + 1);
    m_alarms.push_back(std::move(e));
  }
  while (m_alarms.size() > kMaxAlarmEntries) m_alarms.pop_front();
}

// ---- dump -----------------------------------------------------------------------------------

std::string DevStateMonitor::alarmLine(const AlarmEntry &e) {
  return e.type + "\t" + e.time + "\t" + e.object + "\t" + e.text;
}

// Tables come first in a fixed order, then the alarms as they stand in m_alarms. Indentation shows
// the nesting: a row at depth 2 has four blanks before its text.
std::vector<std::string> DevStateMonitor::dumpLines() const {
  std::vector<std::string> out;
  auto table = [&](const char *name, const StateTable &t) {
    for (const StateRow *r : t.rows()) {
      std::string line = std::string(name) + "\t" + std::string(2 * r->depth(), ' ') + r->text;
      for (const auto &c : r->cols) line += "\t" + c;
      out.push_back(std::move(line));
    }
  };
  table("server", m_tables.computers);
  table("camera", m_tables.cameras);
  table("input", m_tables.inputs);
  table("output", m_tables.outputs);
  for (const AlarmEntry &e : m_alarms) out.push_back("alarm\t" + alarmLine(e));
  return out;
}

}  // namespace morvane
