/*
 * Builds queries for a platform's remote log and turns the answers into display rows. A ticked
 * tree node becomes a LogObject, from which buildLogQuery makes the query and buildLogCommand the
 * command that goes with it. parseLogAnswer accepts a reply only when its header matches the query
 * that was sent, and answerRows then looks up names in the tree of the answering server.
 * Foot-switch text files take a separate path through footSwitchRows but end in the same LogRow
 * type.
 */
#include "syslog/logic/logquery.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/eventtext.h"
#include "core/gbk.h"
#include "core/logsink.h"
#include "core/oletime.h"

namespace morvane {

// Finds the server an object belongs to: a directly set server first, then the owner of the
// camera's device, then the owner of the input's sensor device. The type tag is checked before
// each downcast, and null is returned when no owner is a server.
tNatNvsNodebase *LogObject::platform() const {
  if (nvs) return nvs;
  if (node) return node;
  if (port && port->device() && port->device()->fowner) {
    tJqNodebase *o = port->device()->fowner;
    if (o->fnodetype == ndNatNvs || o->fnodetype == ndNatNvsnode)
      return static_cast<tNatNvsNodebase *>(o);
  }
  if (input && input->fowner && input->fowner->fowner) {
    tJqNodebase *o = input->fowner->fowner;
    if (o->fnodetype == ndNatNvs || o->fnodetype == ndNatNvsnode)
      return static_cast<tNatNvsNodebase *>(o);
  }
  return nullptr;
}

LogObject objectForServer(tNatNvsNodebase *server) {
  LogObject o;
  if (!server) return o;
  // At most one of the two pointers gets set; a node of another type leaves the object empty.
  if (server->fnodetype == ndNatNvs) o.nvs = static_cast<tNatNvs *>(server);
  if (server->fnodetype == ndNatNvsnode) o.node = static_cast<tNatNvsNode *>(server);
  return o;
}

LogObject objectForCamera(tNatDevPort *channel) {
  LogObject o;
  o.port = channel;
  return o;
}

LogObject objectForInput(tSensorIN *input) {
  LogObject o;
  // The owner's type is checked here because buildLogQuery later casts it to tdevsensor without
  // asking again.
  if (input && input->fowner && input->fowner->fnodetype == ndDevsensor) o.input = input;
  return o;
}

// Returns the first ticked node that suits ftype and skips the others, so the order of the list
// decides. An ftype outside 0 to 2 gives an empty object.
LogObject pickSelection(const std::vector<tJqNodebase *> &ticked, int ftype) {
  for (tJqNodebase *n : ticked) {
    if (!n) continue;
    switch (ftype) {
      case 0:
        if (n->fnodetype == ndNatNvs || n->fnodetype == ndNatNvsnode)
          return objectForServer(static_cast<tNatNvsNodebase *>(n));
        break;
      case 1:
        if (n->fnodetype == ndNatDevPort) return objectForCamera(static_cast<tNatDevPort *>(n));
        // A ticked device stands for its channel at index 0. If it has none, the search goes on
        // with the next ticked node.
        if (n->fnodetype == ndNatNvsDev)
          if (tNatDevPort *ch = static_cast<tNatNvsDev *>(n)->readportbyidx(0))
            return objectForCamera(ch);
        break;
      case 2:
        if (n->fnodetype == ndSensorIN) return objectForInput(static_cast<tSensorIN *>(n));
        break;
      default:
        return LogObject{};
    }
  }
  return LogObject{};
}

std::string objectText(const LogObject &o) {
  if (o.port) {
    std::string n = o.port->name();
    // A channel without a name of its own is shown under its device's name.
    if (n.empty() && o.port->device()) n = o.port->device()->name();
    return n;
  }
  if (o.input) return fixedToUtf8(o.input->fRDSensorIN.fname);
  if (o.nvs) return o.nvs->name();
  if (o.node) return o.node->name();
  return std::string();
}

std::optional<tsearchlog> buildLogQuery(const LogObject &o, int devtype, int logtype, double bt,
                                        double et, int32_t maxCount) {
  if (o.empty() || devtype < 0 || devtype > 2 || logtype < 0 || logtype > 2) return std::nullopt;
  // Capture logs can be asked for cameras only.
  if (logtype == lgtyCapture && devtype != lgdvCam) return std::nullopt;
  tsearchlog q{};
  q.fbt = bt;
  q.fet = et;
  q.fdevtype = static_cast<uint16_t>(devtype);
  q.flogtype = static_cast<uint16_t>(logtype);
  q.flogcount = maxCount;
  switch (devtype) {
    case lgdvServer: {
      tNatNvsNodebase *p = o.platform();
      // platform() also finds a server through a camera or an input, so those objects must be
      // refused explicitly. Otherwise a server query for a selected camera would silently cover
      // its whole server.
      if (!p || o.port || o.input) return std::nullopt;
      q.fguid = p->fNvsInfo.fguid;
      q.fport = 0;
      break;
    }
    case lgdvCam:
      if (!o.port || !o.port->device()) return std::nullopt;
      // A camera is identified by its device's guid plus the channel number, since the channel has
      // no guid in the query.
      q.fguid = o.port->device()->fNatDevInfo.guid;
      q.fport = o.port->port();
      break;
    default: {
      if (!o.input) return std::nullopt;
      auto *host = static_cast<tdevsensor *>(o.input->fowner);
      q.fguid = host->fRDDevSensor.guid;
      q.fport = o.input->fRDSensorIN.fport;
      break;
    }
  }
  return q;
}

std::optional<LogCommand> buildLogCommand(const LogObject &o, int32_t hwnd) {
  tNatNvsNodebase *p = o.platform();
  if (!p) return std::nullopt;
  LogCommand c;
  // If both nvs and node are set, platform() returns nvs: the command then carries the guid of nvs
  // but travels via node.
  c.via = o.node ? static_cast<tNatNvsNodebase *>(o.node) : p;
  c.cmd.ftype = DVM_RemoteLog;
  c.cmd.fneedback = 1;
  c.cmd.fguid = p->fNvsInfo.fguid;
  c.cmd.fHwnd = hwnd;
  return c;
}

bool sameQuery(const tsearchlog &a, const tsearchlog &b) {
  // flogcount is left out on purpose: in the query it is the maximum wanted, in the answer the
  // number of records. The times are compared exactly, so the answer must echo them unchanged.
  return a.fbt == b.fbt && a.fet == b.fet && a.fdevtype == b.fdevtype &&
         a.flogtype == b.flogtype && a.fguid == b.fguid && a.fport == b.fport;
}

std::optional<LogAnswer> parseLogAnswer(const uint8_t *data, size_t len, const tsearchlog &sent) {
  if (!data || len < sizeof(tsearchlog)) return std::nullopt;
  LogAnswer a;
  // Copied rather than cast, because the received bytes need not be aligned for the struct.
  std::memcpy(&a.head, data, sizeof a.head);
  if (!sameQuery(a.head, sent)) return std::nullopt;
  // Only whole records count. With room for two and a half records and an announced count of 5,
  // have is 2, the answer is marked truncated and two records are kept.
  const size_t have = (len - sizeof(tsearchlog)) / sizeof(tJQDevRecord);
  size_t n = a.head.flogcount > 0 ? static_cast<size_t>(a.head.flogcount) : 0;
  if (n > have) {
    a.truncated = true;
    AddLogText("log answer announces " + std::to_string(n) + " records, holds " +
               std::to_string(have));
    n = have;
  }
  a.records.resize(n);
  // The records follow the header directly. Bytes beyond the n-th record are ignored.
  if (n) std::memcpy(a.records.data(), data + sizeof(tsearchlog), n * sizeof(tJQDevRecord));
  return a;
}

std::string logDescription(int code) {
  // These two codes have texts of their own and bypass the general mapping of getDevLogTpye.
  if (code == DVM_RemotesensorAlarmStop) return getLoginfo(lgSensorAlarmStop);
  if (code == DVM_RemotesensorAlarmStart) return getLoginfo(lgSensorAlarmStart);
  return getLoginfo(getDevLogTpye(code));
}

namespace {

std::string deviceInfo(const tNatNvsNodebase *n, const TGUID &g) {
  if (!n) return std::string();
  if (n->fnodetype == ndNatNvs) return static_cast<const tNatNvs *>(n)->getAlarmdevInfo(g);
  return static_cast<const tNatNvsNode *>(n)->getAlarmdevInfo(g);
}

// Resolves an input's text on one server, or for a node by trying its servers in turn until one
// gives a non-empty text.
std::string sensorInfo(const tNatNvsNodebase *n, const TGUID &g, int port) {
  if (!n) return std::string();
  // the record carries the input's number; the node texts look inputs up by index
  auto find = [&](const tNatNvs &nvs) -> std::string {
    for (auto &s : nvs.fdevsensors) {
      if (!(s->fRDDevSensor.guid == g)) continue;
      // Turns the input number into its list index: with inputs numbered 3 and 4, a record for
      // number 4 asks for index 1.
      for (size_t i = 0; i < s->fInlist.size(); ++i)
        if (s->fInlist[i]->fRDSensorIN.fport == port)
          return nvs.getSensorInfo(g, static_cast<int>(i));
    }
    return nvs.getSensorInfo(g, port);
  };
  if (n->fnodetype == ndNatNvs) return find(*static_cast<const tNatNvs *>(n));
  for (auto &c : static_cast<const tNatNvsNode *>(n)->fNatNvsLs) {
    std::string s = sensorInfo(c.get(), g, port);
    if (!s.empty()) return s;
  }
  return std::string();
}

}  // namespace

std::vector<LogRow> answerRows(const LogAnswer &answer, const tNatNvsNodebase *answering) {
  std::vector<LogRow> rows;
  rows.reserve(answer.records.size());
  for (const tJQDevRecord &r : answer.records) {
    LogRow row;
    row.record = r;
    row.devtype = getDevtype(r.fdevtype);
    // The log type comes from the answer's header and so is the same for each row, while the
    // device type is taken from the record.
    row.logtype = getLogtype(answer.head.flogtype);
    row.time = formatOleDateTime(r.ftime);
    // a server's answer holds input records too: they name their input, not a device
    const bool input = answer.head.fdevtype == lgdvsensor || r.fdevtype == lgdvsensor;
    row.object = input ? sensorInfo(answering, r.fguid, r.fport) : deviceInfo(answering, r.fguid);
    row.text = logDescription(r.fctrltype);
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- foot-switch files ----------------------------------------------------------------------

std::string footSwitchFileName(int year, int month, int day) {
  char buf[40];
  // Month and day are padded to two digits, so 7 is written as 07 and the names sort in date
  // order.
  std::snprintf(buf, sizeof buf, "AlarmInfo_%04d%02d%02d.txt", year, month, day);
  return buf;
}

// Splits at commas, blanks and tabs outside quotes. A run of blanks acts as one separator, but
// each comma ends a field even when it is empty: "a,,b" gives a, an empty field and b.
std::vector<std::string> splitFootSwitchLine(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // Marks the field as present even if nothing stands between the quotes, so a quoted empty
      // text keeps its position.
      any = true;
    } else if (!quoted && (c == ',' || c == ' ' || c == '\t')) {
      if (any || c == ',') out.push_back(cur);
      cur.clear();
      any = false;
    } else if (c != '\r' && c != '\n') {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

std::vector<LogRow> footSwitchRows(std::string_view gbkText) {
  std::vector<LogRow> rows;
  size_t pos = 0;
  while (pos < gbkText.size()) {
    size_t end = gbkText.find('\n', pos);
    if (end == std::string_view::npos) end = gbkText.size();
    // Cutting at '\n' before the conversion cannot split a character, because the second byte of a
    // GBK pair is never a line feed.
    std::string line = gbkToUtf8(gbkText.substr(pos, end - pos));
    pos = end + 1;
    std::vector<std::string> f = splitFootSwitchLine(line);
    // Fields up to index 5 are read below, so blank and short lines are dropped.
    if (f.size() < 6) continue;
    LogRow r;
    r.footSwitch = true;
    r.devtype = "报警输入";
    r.logtype = "报警";
    // For a line with the fields D T a b c d, the time is "D T", the object is d and the text
    // starts with "c-d-". The fields a and b are not shown.
    r.time = f[0] + " " + f[1];
    r.object = f[5];
    r.text = f[4] + "-" + f[5] + "-" + "【脚踏报警】";
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<LogRow> readFootSwitchFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives the same empty list as one without usable lines.
  if (!in) return {};
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return footSwitchRows(text);
}

}  // namespace morvane
