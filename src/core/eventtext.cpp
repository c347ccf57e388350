/*
 * Turns numeric event and message codes into display text, and platform event codes into the log's
 * own code and class. One lookup over a constant table serves both translations, and the results
 * are meant to be fed to the text functions, which delegate to the code tables or pick by bits.
 * The record formatter joins a time, an event phrase and, for recording events, the recording
 * kind. Nothing here keeps state between calls.
 */
#include "core/eventtext.h"

#include "core/codes.h"
#include "core/oletime.h"

namespace morvane {

namespace {

// The row position is the message code, so rows must not be reordered. A missing row would still
// compile and leave a null pointer for getMsg to build a string from.
constexpr const char *kSysMsg[cnSysMsgCount] = {
    "WorkerThread Client Socket errror.",
    "PostRecv RecvMsg error",
    "client connected",
    "WSAWaitForMultipleEvents failed",
    "erMwritefilex",
    "erMwritefile",
    "erPostAccept",
    "erWorkerThreadRun",
    "erWorkerThreadRunER",
    "erWorkerThreadRunExit",
    "erDoAccpet",
    "erPostRecv",
    "erRemoveClientContext",
    "erpostsend",
    "erGetDevicePort",
    "erdelFileinfo",
    "erGetCapfilefull",
    "erGetCapfileOverWrite",
    "程序启动完成.",
    "erGetSensorPort",
};

struct EventMap {
  int event;
  int code;     // tsyslgcode
  int logtype;  // tsyslogtype
};
// Platform numbering differs from tsyslgcode: event 10 maps to lgBlindAlarm, which is 11, while
// event 11 maps to lgLostAlarm, which is 10.
constexpr EventMap kEvents[] = {
    {9, lgMotionAlarm, lgtyAlarm},       {10, lgBlindAlarm, lgtyAlarm},
    {11, lgLostAlarm, lgtyAlarm},        {12, lgMotionAlarmStop, lgtyAlarm},
    {13, lgBlindAlarmStop, lgtyAlarm},   {14, lgLostAlarmStop, lgtyAlarm},
    {22, lgNodeOnlineOff, lgtyAlarm},    {23, lgNodeOnline, lgtyAlarm},
    {32, lgNodeOfflineRetry, lgtyAlarm}, {100, lgDataCap, lgtyCapture},
    {101, lgDataCapstop, lgtyCapture},   {104, lgREALSTART, lgtyCtrl},
    {105, lgREALSTOP, lgtyCtrl},         {113, lgPLAYSTART, lgtyCtrl},
    {114, lgPLAYSTOP, lgtyCtrl},
};

const EventMap *findEvent(int event) {
  for (const EventMap &m : kEvents)
    if (m.event == event) return &m;
  return nullptr;
}

}  // namespace

std::string getMsg(int code) {
  if (code < 0 || code >= cnSysMsgCount) return {};
  return kSysMsg[code];
}

std::string getDevtype(int source) {
  return syslogDevText(source);
}

std::string getLogtype(int logclass) {
  return syslogTypeText(logclass);
}

std::string getLoginfo(int code) {
  return syslgcodeText(code);
}

std::string gettextbyteRecordType(int kind) {
  // Must come before the bit tests: 103 is 0x67 and has bits 0, 1 and 2 set, so it would otherwise
  // read as a normal recording.
  if (kind == 103) return "断线重连";
  if (kind == DevRDNone) return "未录";
  // The lowest set bit wins, so kind 6 (alarm and scheduled) gives the alarm text.
  if (kind & DevRDNormal) return "正常录像";
  if (kind & DevRDAlarm) return "报警录像";
  if (kind & DevRDSch) return "计划录像";
  return {};
}

int getDevLogTpye(int event) {
  const EventMap *m = findEvent(event);
  return m ? m->code : event;
}

int getDevLogTpyex(int event) {
  const EventMap *m = findEvent(event);
  return m ? m->logtype : event;
}

std::string getalarmstr(const tJQDevRecord &record) {
  struct AlarmText {
    int ctrl;
    const char *text;
    bool recording;  // followed by the recording kind
  };
  static constexpr AlarmText kTexts[] = {
      {9, "移动检测报警", false},      {10, "遮挡报警", false},
      {11, "视频丢失报警", false},     {12, "移动检测报警停止", false},
      {13, "遮挡报警停止", false},     {14, "视频丢失报警停止", false},
      {15, "报警输入停止", false},     {16, "报警输入触发", false},
      {100, " 录像 ", true},           {101, " 停止录像 ", true},
      {102, " 开始写文件录像 ", true}, {103, "停止写文件停止录像 ", true},
  };
  std::string s = formatOleDateTime(record.ftime);
  for (const AlarmText &t : kTexts) {
    if (t.ctrl != record.fctrltype) continue;
    s += ' ';
    s += t.text;
    // Just the low byte of fdata is taken as the kind; higher bits are masked off.
    if (t.recording) s += gettextbyteRecordType(static_cast<uint8_t>(record.fdata & 0xff));
    break;
  }
  // An event type without a row leaves the time alone.
  return s;
}

}  // namespace morvane
