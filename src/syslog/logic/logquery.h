#pragma once
// The event-log viewer's rules without widgets: the query (tsearchlog) from the chosen object,
// type and time range; the remote-log command (99) and through which node it goes; the answer
// check and its rows; the descriptions; and the foot-switch alarm files of an outside service.
// The window and the headless client's `log` share them.
//
// Threads: any (pure functions over the model's read-only tree after loading).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/remotectrl.h"
#include "model/nodes.h"

namespace morvane {

// The captions of the list, in order.
inline const std::vector<std::string> &logCaptions() {
  static const std::vector<std::string> k = {"设备类型", "日志类型", "时间", "对象", "描述"};
  return k;
}
inline constexpr int kLogColumnWidths[] = {90, 90, 160, 280, 500};
inline constexpr int kMaxLogRecords = 20000;  // the platform's cap of one answer

// The chosen object: a platform or node group, a camera channel or an alarm input.
struct LogObject {
  tNatNvs *nvs = nullptr;           // fNatNvs
  tNatNvsNode *node = nullptr;      // fNatNvsNode
  tNatDevPort *port = nullptr;      // fNatDevPort
  tSensorIN *input = nullptr;       // fSensorIN
  // The platform that answers (the channel's device's owner, the input's host's owner).
  tNatNvsNodebase *platform() const;
  bool empty() const { return !nvs && !node && !port && !input; }
};

// The object of the selection for device type `devtype` (0 server, 1 camera, 2 input) and
// the text shown for it ("" when nothing fits).
LogObject objectForServer(tNatNvsNodebase *server);
LogObject objectForCamera(tNatDevPort *channel);
LogObject objectForInput(tSensorIN *input);
std::string objectText(const LogObject &o);
// The selection dialog's result for `ftype` (0 platform, 1 camera, 2 alarm input): the first
// ticked object, in tree order, of a fitting kind (a device gives its channel 0). Decided by the
// object's kind, not by the row's picture.
LogObject pickSelection(const std::vector<tJqNodebase *> &tickedInOrder, int ftype);

// The query; nullopt when no query is sent: no object, or recordings of a server or input
// (they keep no recording log). `bt`, `et`: OLE date-times (date + time of day).
std::optional<tsearchlog> buildLogQuery(const LogObject &o, int devtype, int logtype, double bt,
                                        double et, int32_t maxCount = 0);

// The command: ftype 99, fneedback 1, fguid the platform's GUID, fHwnd the window; `via` the
// node group when one is chosen, else the platform.
struct LogCommand {
  tNatNvsNodebase *via = nullptr;
  tRemoteCtrl cmd{};
};
std::optional<LogCommand> buildLogCommand(const LogObject &o, int32_t hwnd);

// The answer block: the echoed query and its records. A count beyond the bytes keeps the
// records that are there (`truncated` set, for the log); nullopt when the block is shorter than
// the query or does not echo `sent` (a stale answer).
struct LogAnswer {
  tsearchlog head{};
  std::vector<tJQDevRecord> records;
  bool truncated = false;
};
std::optional<LogAnswer> parseLogAnswer(const uint8_t *data, size_t len, const tsearchlog &sent);
bool sameQuery(const tsearchlog &a, const tsearchlog &b);

// One row of the list (UTF-8 texts).
struct LogRow {
  std::string devtype, logtype, time, object, text;
  tJQDevRecord record{};  // zero for foot-switch rows
  bool footSwitch = false;
  std::vector<std::string> columns() const { return {devtype, logtype, time, object, text}; }
};

// "描述": the event text of a platform code (15 "外部报警退出", 16 "外部报警触发").
std::string logDescription(int code);
// The rows of an answer: object texts from the answering node (`answering`: the platform or
// node group the answer came through): the device's description, or for an input record
// (also in a server's answer) the input's.
std::vector<LogRow> answerRows(const LogAnswer &answer, const tNatNvsNodebase *answering);

// ---- foot-switch alarm files ---------------------------------------------------------------

// "AlarmInfo_yyyymmdd.txt" of the begin date.
std::string footSwitchFileName(int year, int month, int day);
// Splits a line at commas and blanks; quoted fields keep their blanks.
std::vector<std::string> splitFootSwitchLine(std::string_view line);
// The rows of a file's text (GBK bytes); lines with fewer than six fields are skipped.
std::vector<LogRow> footSwitchRows(std::string_view gbkText);
// Reads the file; empty when it is missing.
std::vector<LogRow> readFootSwitchFile(const std::string &path);

}  // namespace morvane
