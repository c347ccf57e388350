#pragma once
// Enumerations, limits, record sizes and window-message ids shared by every module.
// The numeric values are what travels on the wire, in the client database and in window
// messages, so each enumeration has the width its field has in the records.
// Texts are UTF-8 (convert with core/gbk.h where a record or file needs GBK).
// Everything here is constant; the lookup functions are pure and thread-safe.

#include <cstdint>

namespace morvane {

// ---- limits ----------------------------------------------------------------------------------

inline constexpr int NAME_MAXLEN = 50;      // name fields
inline constexpr int cnMaxDecodePort = 64;  // video windows of the live grid
inline constexpr int cnMaxPalyPort = 16;    // video windows of the playback grid
inline constexpr int cnRCDPoint = 60;       // index points per recording file
inline constexpr int cnRcdPointlen = cnRCDPoint * 4;
inline constexpr int cnMB = 1048576;
inline constexpr int cnMaxSendBufNum = 3 * cnMB;
inline constexpr int cnwTRRealBufNum = 2 * cnMB;
inline constexpr int cnSubMaxNetBufNum = 2 * cnMB;
static_assert(cnRcdPointlen == 240);

// ---- record sizes (core/records.h and core/remotectrl.h assert the records match) -----------

inline constexpr int szGuid = 16;
inline constexpr int szRemoteCtrl = 68;
inline constexpr int szNvsInfo = 148;
inline constexpr int szNatDevInfo = 148;
inline constexpr int szNatDevInfoOld = 128;
inline constexpr int szRDNatDevPort = 92;
inline constexpr int szRDNatDevPortOld = 72;
inline constexpr int szRDDevSensor = 108;
inline constexpr int szJQFileFlag = 312;
inline constexpr int szJQPlayFileinfo = 1280;
inline constexpr int szJQPlayFileinfox = 312;
inline constexpr int szFrameHeader = 24;
inline constexpr int szPresetInfo = 132;

// ---- node types ------------------------------------------------------------------------------

enum tnodeytpe : uint8_t {
  ndNatDevPort = 0,      // camera channel
  ndSensorIN = 1,        // alarm input
  ndSensorOut = 2,       // relay output
  ndDevsensor = 3,       // alarm host
  ndNatNvsDevCell = 4,   // organisation cell
  ndNatNvsDevCells = 5,  // cell group
  ndNatNvsDev = 6,       // encoder/NVS
  ndNatNvs = 7,          // platform server
  ndNatNvsnode = 8,      // server with child servers
  ndNatDecode = 9,       // TV-wall decoder
  ndDeviceMan = 10,      // root of the device model
};

// ---- device types (carried in i32 fields; only 0, 1 and 3 change behaviour) -----------------

enum TDecodeType : int32_t {
  dtHIK = 0,
  dtDH = 1,
  dtMMC = 2,
  dtOnvif = 3,
  dtVAV3000 = 4,
  dtVOX = 5,
  dtSIP = 6,
  dtMPC = 7,
  dtHikPlat = 8,
  dtOmatePlat = 9,
  dtOmatePlatSip = 10,
  dtSip28181 = 11,
  dtinfi = 12,
  dtVAV3002 = 13,
  dtMPC2 = 14,
  dtsantachi = 15,
  dtsantachiPlat = 16,
  dtHikPlat2 = 17,
  dtInfi2 = 18,
  dtHikPlat102 = 19,
  dtHikPlat_iVMS8700 = 20,
  dtSipGZ2014 = 21,
  dtHikPlat26 = 22,
  dtGB28181V2016 = 23,
  dtHIKCVR = 24,
  dtVOXDev = 25,
};

// ---- frame types: first byte of every media message ------------------------------------------

enum tframetype : uint8_t {
  ftSysHead = 1,  // stream header
  ftIFrame = 2,
  ftBFrame = 3,
  ftPFrame = 4,
  ftBPFrame = 5,
  ftBBPFrame = 6,
  ftAudio = 7,
};

// ---- recording kind bits ---------------------------------------------------------------------

inline constexpr uint8_t DevRDNone = 0;
inline constexpr uint8_t DevRDNormal = 1;  // continuous
inline constexpr uint8_t DevRDAlarm = 2;   // alarm-triggered
inline constexpr uint8_t DevRDSch = 4;     // scheduled
inline constexpr uint8_t DevRDTerminte = 255;

// ---- play type, connection kind, socket operation --------------------------------------------

enum TPlayType : uint8_t {
  ptReal = 0,  // live
  ptHis = 1,   // recorded
};

// Values 3..18 name connection kinds the client never creates.
enum tiotype : uint8_t {
  ioclientv = 0,       // media connection
  iotclient = 1,       // command link
  ioserverClient = 2,
};

enum TSocketEvent : uint8_t {
  seInitIOPort = 0,
  seUninitIOPort = 1,
  seInitThread = 2,
  seUninitThread = 3,
  seInitSocket = 4,
  seUninitSocket = 5,
  seConnect = 6,
  seDisconnect = 7,
  seListen = 8,
  seAccept = 9,
  seWrite = 10,
  seRead = 11,
};

// ---- event log -------------------------------------------------------------------------------

enum tsyslogDev : int16_t {
  lgdvServer = 0,
  lgdvCam = 1,
  lgdvsensor = 2,
};

enum tsyslogtype : int16_t {
  lgtyAlarm = 0,
  lgtyCapture = 1,
  lgtyCtrl = 2,
};

enum tsyslgcode : uint8_t {
  lgStart = 0,
  lgExit = 1,
  lgSensorAlarmStart = 2,
  lgSensorAlarmStop = 3,
  lgDataCap = 4,
  lgDataCapstop = 5,
  lgMotionAlarmStop = 6,
  lgLostAlarmStop = 7,
  lgBlindAlarmStop = 8,
  lgMotionAlarm = 9,
  lgLostAlarm = 10,
  lgBlindAlarm = 11,
  lgNodeOnlineOff = 12,
  lgNodeOnline = 13,
  lgNodeOfflineRetry = 14,
  lgREALSTART = 15,
  lgREALSTOP = 16,
  lgPLAYSTART = 17,
  lgPLAYSTOP = 18,
  lgEnd = 19,  // end marker
};

// Display texts of the event codes lgStart..lgPLAYSTOP, indexed by code.
inline constexpr const char *tsyslgcodeinfo[lgEnd] = {
    "程序启动",         "程序退出",         "外部报警触发",     "外部报警退出",
    "启动录像",         "停止录像",         "移动侦测报警停止", "视频丢失报警停止",
    "视频遮挡报警停止", "移动侦测报警",     "视频丢失报警",     "视频遮挡报警",
    "掉线",             "上线",             "断线重连",         "实时视频开始",
    "实时视频停止",     "视频回放开始",     "视频回放停止",
};

// Text of an event code; a code outside the table (19 or more, or negative) reads "提示".
const char *syslgcodeText(int code);
// Text of a log source; anything but 1 and 2 reads "服务器".
const char *syslogDevText(int dev);
// Text of a log class; anything but 0..2 reads "提示".
const char *syslogTypeText(int type);

// ---- alarm-host models, by tRDDevSensor::ftypeid ---------------------------------------------

inline constexpr int cnAlarmboxCount = 14;
inline constexpr const char *sAlarmbox[cnAlarmboxCount] = {
    "W110",   "Dctrls0808", "SE600",   "ICreater",    "ZM0808",  "Hawell", "ZM1608",
    "ZM1616", "Dctrls1608", "AST0808", "AST1608", "JTJ-ACT1606", "Sk-2000", "DS-7400",
};
// Model name of a type index; an unknown index gives "".
const char *alarmboxName(int ftypeid);

// ---- window-message ids ----------------------------------------------------------------------

inline constexpr uint32_t WM_TRAYNOTIFY = 2024;
inline constexpr uint32_t WM_APPMSG = 9216;     // log line: (length, 8-bit text)
inline constexpr uint32_t WM_CLIENTCMD = 9217;  // device-model event: (code, object)
inline constexpr uint32_t WM_Main = 9218;
inline constexpr uint32_t WM_PLayMain = 9219;  // search result: (tJQPlayFileinfo[], n + 10000*tag)
inline constexpr uint32_t WM_PLayMainCmd = 9220;
inline constexpr uint32_t WM_APPMSGTEXT = 9221;
inline constexpr uint32_t WM_PLayCtrlCmd = 9222;
inline constexpr uint32_t WM_PLayCtrlCut = 9223;
inline constexpr uint32_t WM_StateMain = 9224;  // command reply for a window
inline constexpr uint32_t WM_PLayMainX = WM_StateMain;
inline constexpr uint32_t WM_StopVW = 9225;
inline constexpr uint32_t WM_DEcodeOut = 9232;
inline constexpr uint32_t WM_StartVW = 9233;  // open live video of a channel: (channel, 0)
inline constexpr uint32_t WM_UpdateLinktext = 9234;
inline constexpr uint32_t WM_UpdateboutLinktext = 9235;
inline constexpr uint32_t WM_LoadTVSences = 9236;
inline constexpr uint32_t WM_UpdateTVSences = 9237;
inline constexpr uint32_t WM_DeleteTVSence = 9238;
inline constexpr uint32_t WM_Playpoint = 9239;  // (tJQPlayFileinfo copy, command copy)
inline constexpr uint32_t WM_LoadTVWallSences = 9240;
inline constexpr uint32_t WM_UpdateTVWallSences = 9241;
inline constexpr uint32_t WM_UpdateDevState = 9242;
inline constexpr uint32_t WM_EXIT = 9243;
inline constexpr uint32_t WM_PresetsBack = 9244;     // (count, tPreset[])
inline constexpr uint32_t WM_UpdatePlayTime = 9245;  // (tPlayFrameHeader copy, window index)
inline constexpr uint32_t WM_UpdatePlayTimeX = 9246; // end-of-file marker reached
inline constexpr uint32_t WM_DELETETASK = 9247;

}  // namespace morvane
