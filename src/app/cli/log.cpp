// `log`: the platform's event log, as the log window queries it (99).
//   log [--object ID] [--from "YYYY-MM-DD hh:mm:ss"] [--to ...] [--type alarm|record|operation|0|1|2]
//       [--json] [--xlsx FILE] [--txt FILE] [--timeout S]
// ID: a server GUID (default: the logged-in platform), a camera ID, or an input ID (alarm-host
// GUID + the input's number "%.6d"). Default range: today 00:00:00 to now; default type: alarm.
// One line per row (the list's five texts tab-joined; --json: one object a line), then
// "log: N records". A query the window would not send (recordings of a server or an input)
// prints "log: 0 records". No answer within the wait (default 60 s): exit 5.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/guid.h"
#include "core/oletime.h"
#include "core/textutil.h"
#include "model/dispatch.h"
#include "session.h"
#include "stateobjects.h"
#include "syslog/logic/logexport.h"
#include "syslog/logic/logquery.h"

namespace morvane::cli {
namespace {

// Runs one event-log query from the command line and prints or exports what comes back. runLog
// parses the arguments and works out the time range, then registers a message target before it
// builds and sends the query in the UI step, so an early answer already has a receiver. The target
// checks each answer against the stored query and hands the rows over under a mutex and condition
// variable, on which runLog waits up to the timeout. The rows then go to stdout as tabbed text or
// JSON, and last to the export files.
struct LogOptions {
  std::string object, from, to, xlsx, txt;
  int type = 0;
  bool json = false;
  int timeout = 60;
};

// Succeeds only when exactly six numbers are read. The extra %c catches trailing text: "08:00:00x"
// makes seven conversions and is refused. On failure `ole` keeps its former value.
bool parseTime(const std::string &text, double &ole) {
  int y, mo, d, h, mi, sec;
  char tail;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 6)
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 ||
      sec > 59 || y < 1900 || y > 9999)
    return false;
  ole = oleFromLocal(y, mo, d, h, mi, sec);
  return true;
}

// Returns false on the first unknown option, missing value or bad value; options handled before
// that stay stored in `o`. A repeated option overwrites the earlier one.
bool parseArgs(const std::vector<std::string> &a, LogOptions &o) {
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string &k = a[i];
    const bool hasValue = i + 1 < a.size();
    if (k == "--json") {
      // --json is tested above because it stands alone. Every option below takes a value, so this
      // check keeps each a[++i] inside the vector.
      o.json = true;
    } else if (!hasValue) {
      return false;
    } else if (k == "--object") {
      o.object = a[++i];
    } else if (k == "--from") {
      o.from = a[++i];
    } else if (k == "--to") {
      o.to = a[++i];
    } else if (k == "--xlsx") {
      o.xlsx = a[++i];
    } else if (k == "--txt") {
      o.txt = a[++i];
    } else if (k == "--timeout") {
      o.timeout = selfstrtoint(a[++i]);
      if (o.timeout <= 0) return false;
    } else if (k == "--type") {
      // Words and digits are equal here: "record" and "1" both store 1, the number later passed to
      // buildLogQuery.
      const std::string t = a[++i];
      if (t == "alarm" || t == "0") o.type = 0;
      else if (t == "record" || t == "1") o.type = 1;
      else if (t == "operation" || t == "2") o.type = 2;
      else return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string jsonText(const std::string &s) { return jsonQuoted(s); }

// Joins the row's display texts with the raw record numbers, so a script can read the codes
// without parsing the text. Texts go through jsonQuoted; id, port, code and data are written as
// bare numbers.
std::string jsonRow(const LogRow &r) {
  const tJQDevRecord &d = r.record;
  return "{\"devtype\":" + jsonText(r.devtype) + ",\"logtype\":" + jsonText(r.logtype) +
         ",\"time\":" + jsonText(r.time) + ",\"object\":" + jsonText(r.object) +
         ",\"text\":" + jsonText(r.text) + ",\"id\":" + std::to_string(d.fID) +
         ",\"guid\":" + jsonText(GUIDToString(d.fguid)) + ",\"port\":" + std::to_string(d.fport) +
         ",\"code\":" + std::to_string(d.fctrltype) + ",\"data\":" + std::to_string(d.fdata) + "}";
}

// Writes the files that were asked for, with the same captions and columns in both. The workbook
// comes first, and if it fails the text file is not attempted.
int writeExports(const LogOptions &o, const std::vector<LogRow> &rows) {
  TextRows text;
  for (const LogRow &r : rows) text.push_back(r.columns());
  std::string err;
  if (!o.xlsx.empty() && !writeLogXlsx(o.xlsx, logCaptions(), text, &err)) {
    std::fprintf(stderr, "log: %s\n", err.c_str());
    return kExitUsage;
  }
  if (!o.txt.empty() && !writeLogText(o.txt, logCaptions(), text, &err)) {
    std::fprintf(stderr, "log: %s\n", err.c_str());
    return kExitUsage;
  }
  return kExitOk;
}

int runLog(Session &s) {
  LogOptions o;
  if (!parseArgs(s.options().args, o)) {
    std::fprintf(stderr,
                 "usage: log [--object ID] [--from \"YYYY-MM-DD hh:mm:ss\"] [--to ...] "
                 "[--type alarm|record|operation|0|1|2] [--json] [--xlsx FILE] [--txt FILE] "
                 "[--timeout S]\n");
    return kExitUsage;
  }
  const double now = nowOle();
  const OleParts p = oleToParts(now);
  double bt = oleFromLocal(p.year, p.month, p.day, 0, 0, 0), et = now;
  // Each bound is replaced only when its option was given. With --to alone, the range still starts
  // at today's midnight.
  if ((!o.from.empty() && !parseTime(o.from, bt)) || (!o.to.empty() && !parseTime(o.to, et))) {
    std::fprintf(stderr, "log: times are \"YYYY-MM-DD hh:mm:ss\"\n");
    return kExitUsage;
  }

  std::mutex m;
  std::condition_variable cv;
  std::optional<std::vector<LogRow>> rows;
  std::optional<tsearchlog> query;
  std::optional<LogCommand> cmd;
  int rc = kExitOk;
  int devtype = 0;
  // `w` carries the answer bytes and `l` the node they belong to. An answer that does not match
  // `query` is dropped without waking the waiter, so the wait goes on for the right one.
  const MsgHandle target = s.addTarget([&](uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg != WM_StateMain || !w || !query) return;
    const auto *bytes = reinterpret_cast<const uint8_t *>(w);
    auto answer = parseLogAnswer(bytes, replyBytesLength(bytes), *query);
    if (!answer) {
      std::fprintf(stderr, "log: an answer that does not echo the query was dropped\n");
      return;
    }
    auto list = answerRows(*answer, reinterpret_cast<const tNatNvsNodebase *>(l));
    std::lock_guard lk(m);
    rows = std::move(list);
    cv.notify_all();
  });
  // The lambda reports through rc, query and devtype, which are read straight after this call, so
  // it has to have finished by then.
  s.onUi([&] {
    LogObject obj;
    if (o.object.empty()) {
      obj = objectForServer(s.model().getNatNvsbyId(0));
    } else {
      // The order of the tests decides the kind: camera (1), then input (2), then server (0). If
      // none matches, obj stays empty and is reported below.
      const NamedObject n = findObject(s.model(), o.object);
      if (n.channel) {
        obj = objectForCamera(n.channel);
        devtype = 1;
      } else if (tSensorIN *in = inputOf(n)) {
        obj = objectForInput(in);
        devtype = 2;
      } else if (n.platform) {
        obj = objectForServer(n.platform);
      }
    }
    if (obj.empty()) {
      std::fprintf(stderr, "log: no object %s\n", o.object.c_str());
      rc = kExitUsage;
      return;
    }
    query = buildLogQuery(obj, devtype, o.type, bt, et);
    // An empty query is no error: rc stays kExitOk, and the code after the UI step treats it as
    // zero records.
    if (!query) return;
    cmd = buildLogCommand(obj, target);
    if (!cmd || !cmd->via->sendcmdX(cmd->cmd, &*query, sizeof *query)) {
      std::fprintf(stderr, "log: the query could not be sent\n");
      rc = kExitUnreachable;
    }
  });
  // Must come before the query test: an unknown object also leaves query empty, and would
  // otherwise be printed as zero records.
  if (rc != kExitOk) return rc;
  if (!query) {
    std::printf("log: 0 records\n");
    // The requested export files are still written, with captions and no rows.
    return writeExports(o, {});
  }
  std::vector<LogRow> got;
  {
    std::unique_lock lk(m);
    // The predicate is checked before sleeping, so an answer that arrived before this point is not
    // missed.
    if (!cv.wait_for(lk, std::chrono::seconds(o.timeout), [&] { return rows.has_value(); })) {
      std::fprintf(stderr, "log: no answer within %d s\n", o.timeout);
      return kExitNoAnswer;
    }
    got = std::move(*rows);
  }
  for (const LogRow &r : got) {
    if (o.json) {
      std::printf("%s\n", jsonRow(r).c_str());
    } else {
      std::string line;
      const auto cols = r.columns();
      for (size_t i = 0; i < cols.size(); ++i) line += (i ? "\t" : "") + cols[i];
      std::printf("%s\n", line.c_str());
    }
  }
  std::printf("log: %zu records\n", got.size());
  std::fflush(stdout);
  return writeExports(o, got);
}

}  // namespace

MORVANE_CLI_COMMAND(kLog, "log",
                    "log [--object ID] [--from \"YYYY-MM-DD hh:mm:ss\"] [--to ...] [--type "
                    "alarm|record|operation] [--json] [--xlsx FILE] [--txt FILE] [--timeout S]",
                    &runLog, true);

}  // namespace morvane::cli
