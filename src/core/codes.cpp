/*
 * Turns numeric log and alarm-box codes into display texts, with a fallback for values outside the
 * known ones.
 */
#include "core/codes.h"

namespace morvane {

const char *syslgcodeText(int code) {
  if (code < 0 || code >= lgEnd) return "提示";
  return tsyslgcodeinfo[code];
}

const char *syslogDevText(int dev) {
  switch (dev) {
    case lgdvCam:
      return "摄像机";
    case lgdvsensor:
      return "外部输入";
    default:
      return "服务器";
  }
}

const char *syslogTypeText(int type) {
  switch (type) {
    case lgtyAlarm:
      return "报警";
    case lgtyCapture:
      return "录像";
    case lgtyCtrl:
      return "操作";
    default:
      return "提示";
  }
}

const char *alarmboxName(int ftypeid) {
  // Checked before indexing; an unknown type gives an empty text here, not a general word.
  if (ftypeid < 0 || ftypeid >= cnAlarmboxCount) return "";
  return sAlarmbox[ftypeid];
}

}  // namespace morvane
