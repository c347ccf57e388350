#pragma once
// The system messages of the client's own log and the texts that turn the platform's event
// codes into words for the log and state windows. All texts are UTF-8. Pure, thread-safe.

#include <cstdint>
#include <string>

#include "core/records.h"

namespace morvane {

// System messages, logged through AddLog(code, errcode).
enum tSysMsgtype : int {
  erClientSocketWorker = 0,
  erClientPostRecv = 1,
  erClientconnected = 2,
  erClientpostsend = 3,
  erMwritefilex = 4,
  erMwritefile = 5,
  erPostAccept = 6,
  erIOCPWorkerThreadRun = 7,
  erIOCPWorkerThreadRunER = 8,
  erIOCPWorkerThreadRunExit = 9,
  erDoAccpet = 10,
  erPostRecv = 11,
  erRemoveClientContext = 12,
  erpostsend = 13,
  erGetDevicePort = 14,
  erdelFileinfo = 15,
  erGetCapfilefull = 16,
  erGetCapfileOverWrite = 17,
  erproSueced = 18,
  erGetSensorPort = 19,
};
inline constexpr int cnSysMsgCount = 20;

// The text of a system message; a code outside the table gives an empty text.
std::string getMsg(int code);

// Event-log source: "服务器" (0 and anything but 1 and 2), "摄像机" (1), "外部输入" (2).
std::string getDevtype(int source);
// Event-log class: "报警" (0), "录像" (1), "操作" (2), "提示" otherwise.
std::string getLogtype(int logclass);
// The event code's text; "提示" for codes of 19 or more (and negative ones).
std::string getLoginfo(int code);
// Recording kind: 103 "断线重连", 0 "未录", else by bits 0/1/2 "正常录像"/"报警录像"/"计划录像";
// empty when none of these holds.
std::string gettextbyteRecordType(int kind);
// Platform event code -> tsyslgcode; unknown codes are returned unchanged.
int getDevLogTpye(int event);
// Platform event code -> tsyslogtype; unknown codes are returned unchanged.
int getDevLogTpyex(int event);
// The record's time and, for alarm and recording events, what happened.
std::string getalarmstr(const tJQDevRecord &record);

}  // namespace morvane
