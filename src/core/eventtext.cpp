#include "core/eventtext.h"

#include "core/codes.h"
#include "core/oletime.h"

namespace morvane {

namespace {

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

std::string getDevtype(int source) { return syslogDevText(source); }

std::string getLogtype(int logclass) { return syslogTypeText(logclass); }

std::string getLoginfo(int code) { return syslgcodeText(code); }

std::string gettextbyteRecordType(int kind) {
  if (kind == 103) return "断线重连";
  if (kind == DevRDNone) return "未录";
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
  std::string s = formatOleDateTime(record.ftime);
  const char *what = nullptr;
  bool recording = false;
  switch (record.fctrltype) {
    case 9: what = "移动检测报警"; break;
    case 10: what = "遮挡报警"; break;
    case 11: what = "视频丢失报警"; break;
    case 12: what = "移动检测报警停止"; break;
    case 13: what = "遮挡报警停止"; break;
    case 14: what = "视频丢失报警停止"; break;
    case 15: what = "报警输入停止"; break;
    case 16: what = "报警输入触发"; break;
    case 100: what = " 录像 "; recording = true; break;
    case 101: what = " 停止录像 "; recording = true; break;
    case 102: what = " 开始写文件录像 "; recording = true; break;
    case 103: what = "停止写文件停止录像 "; recording = true; break;
    default: return s;
  }
  s += ' ';
  s += what;
  if (recording) s += gettextbyteRecordType(static_cast<uint8_t>(record.fdata & 0xff));
  return s;
}

}  // namespace morvane
