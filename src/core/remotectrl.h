#pragma once
// The 68-byte command record that starts every command payload, and the command codes
// (`ftype`) with their sub-codes (`fsubtype`). Shared by the client and the simulated platform
// so both read one definition. Read and write the record by memcpy; never cast a buffer.

#include <cstddef>
#include <cstdint>

#include "core/codes.h"
#include "core/guid.h"

namespace morvane {

#pragma pack(push, 1)
struct tRemoteCtrl {
  uint8_t ftype;      // command code
  uint8_t fsubtype;   // sub-code within the command
  uint8_t fdevtype;   // requests: tnodeytpe of the addressed object; notices: 3 input, 4 output
  uint8_t fdata;      // small argument (stream kind, request tag, 0x31 login failure)
  uint8_t fneedback;  // 1 when a reply is expected
  uint8_t frel;       // TV-wall link argument, otherwise 0
  uint16_t fcmdid;    // per server node, wraps
  TGUID fcmdguid;     // the issuing client's own GUID
  TGUID fDevguid;     // the platform server that routes the command
  TGUID fguid;        // the addressed object
  int32_t fport;      // channel, input or output number (or a data length in window replies)
  uint32_t fiobase;   // 0 in client requests
  int32_t fHwnd;      // requesting window handle, echoed in the reply
};
#pragma pack(pop)
static_assert(sizeof(tRemoteCtrl) == 68);
static_assert(sizeof(tRemoteCtrl) == szRemoteCtrl);
static_assert(offsetof(tRemoteCtrl, ftype) == 0);
static_assert(offsetof(tRemoteCtrl, fsubtype) == 1);
static_assert(offsetof(tRemoteCtrl, fdevtype) == 2);
static_assert(offsetof(tRemoteCtrl, fdata) == 3);
static_assert(offsetof(tRemoteCtrl, fneedback) == 4);
static_assert(offsetof(tRemoteCtrl, frel) == 5);
static_assert(offsetof(tRemoteCtrl, fcmdid) == 6);
static_assert(offsetof(tRemoteCtrl, fcmdguid) == 8);
static_assert(offsetof(tRemoteCtrl, fDevguid) == 24);
static_assert(offsetof(tRemoteCtrl, fguid) == 40);
static_assert(offsetof(tRemoteCtrl, fport) == 56);
static_assert(offsetof(tRemoteCtrl, fiobase) == 60);
static_assert(offsetof(tRemoteCtrl, fHwnd) == 64);

// ---- command codes (ftype) -------------------------------------------------------------------

inline constexpr uint8_t DVM_RemoteParamDevASALL = 40;
inline constexpr uint8_t DVM_RemoteParamSensorASALL = 41;
inline constexpr uint8_t DVM_NatJQIDTOSIPID = 43;
inline constexpr uint8_t DVM_NatCode = 44;
inline constexpr uint8_t DVM_WallDisplay = 45;
inline constexpr uint8_t DVM_loginTest = 46;
inline constexpr uint8_t DVM_Phonelogin = 47;
inline constexpr uint8_t DVM_Weblogin = 48;
inline constexpr uint8_t DVM_login = 49;
inline constexpr uint8_t DVM_loginout = 50;
inline constexpr uint8_t DVM_VedioOut = 51;
inline constexpr uint8_t DVM_PlayHis = 52;
inline constexpr uint8_t DVM_PlayAddFaild = 53;
inline constexpr uint8_t DVM_PlayAddSuc = 54;
inline constexpr uint8_t DVM_PlayQry = 55;
inline constexpr uint8_t DVM_PlayChangePos = 56;
inline constexpr uint8_t DVM_DVPlayChangeED = 57;
inline constexpr uint8_t DVM_DVPSensorBack = 58;
inline constexpr uint8_t DVM_RemoteParamDevSensor = 59;
inline constexpr uint8_t DVM_DVLoadNvs = 60;
inline constexpr uint8_t DVM_DVLoadNvsNode = 61;
inline constexpr uint8_t DVM_DVLoadNvsCell = 62;
inline constexpr uint8_t DVM_PlayAddStop = 63;
inline constexpr uint8_t DVM_PlaySpeed = 65;
inline constexpr uint8_t DVM_Play = 66;
inline constexpr uint8_t DVM_PlayFast = 67;
inline constexpr uint8_t DVM_PlaySlow = 68;
inline constexpr uint8_t DVM_PlayCut = 69;
inline constexpr uint8_t DVM_PlayCutEnd = 70;
inline constexpr uint8_t DVM_PlayStop = 71;
inline constexpr uint8_t DVM_PlayOnebyOne = 72;  // playback state only, never sent
inline constexpr uint8_t DVM_PlayPause = 73;
inline constexpr uint8_t DVM_PlayCutMode = 80;
inline constexpr uint8_t DVM_PlayNone = 81;  // idle playback state, never sent
inline constexpr uint8_t DVM_RemoteCtrl = 82;
inline constexpr uint8_t DVM_RemoteInfo = 83;
inline constexpr uint8_t DVM_Playpoint = 85;
inline constexpr uint8_t DVM_RemoteRequestState = 88;
inline constexpr uint8_t DVM_RemoteStateChanged = 89;
inline constexpr uint8_t DVM_RemoteParamDev = 96;
inline constexpr uint8_t DVM_RemoteParamDevSet = 97;
inline constexpr uint8_t DVM_RemoteLog = 99;
inline constexpr uint8_t DVM_DataCap = 100;
inline constexpr uint8_t DVM_DataCapstop = 101;
inline constexpr uint8_t DVM_RealDataCap = 102;
inline constexpr uint8_t DVM_RealDataCapstop = 103;
inline constexpr uint8_t DVM_LG_REALSTART = 104;
inline constexpr uint8_t DVM_LG_REALSTOP = 105;
inline constexpr uint8_t DVM_Getfile = 112;
inline constexpr uint8_t DVM_LG_PLAYSTART = 113;
inline constexpr uint8_t DVM_LG_PLAYSTOP = 114;
inline constexpr uint8_t DVM_SysAlarm = 128;
inline constexpr uint8_t DVM_Sysinfo = 129;
inline constexpr uint8_t DVM_Ptz = 144;
inline constexpr uint8_t DVM_PtzStop = 145;
inline constexpr uint8_t DVM_GetImageParam = 146;
inline constexpr uint8_t DVM_SetImageParam = 147;
inline constexpr uint8_t DVM_THREECMD = 160;
inline constexpr uint8_t DVM_TVSences = 176;
inline constexpr uint8_t DVM_Failed = 255;  // failure reply (the protocol leaves it unnamed)
inline constexpr uint8_t DVM_FailedLogin = 0x31;  // fdata of a failed login to that server

// ---- sub-codes of DVM_Getfile -----------------------------------------------------------------

inline constexpr uint8_t DVM_Getfilemap = 0;
inline constexpr uint8_t DVM_Getfilemapobj = 1;

// ---- sub-code of DVM_Ptz that marks the presets reply ----------------------------------------

inline constexpr uint8_t DVM_PtzPresets = 21;

// ---- sub-codes of DVM_RemoteCtrl (82) and state notices (83) --------------------------------

inline constexpr uint8_t DVM_RemoteCap = 1;
inline constexpr uint8_t DVM_RemoteCapstop = 2;
inline constexpr uint8_t DVM_RemoteMotion = 3;
inline constexpr uint8_t DVM_RemoteMotionstop = 4;
inline constexpr uint8_t DVM_RemoteBlind = 5;
inline constexpr uint8_t DVM_RemoteBlindstop = 6;
inline constexpr uint8_t DVM_RemoteLost = 7;
inline constexpr uint8_t DVM_RemoteLoststop = 8;
inline constexpr uint8_t DVM_RemoteMotionAlarm = 9;
inline constexpr uint8_t DVM_RemoteBlindAlarm = 10;
inline constexpr uint8_t DVM_RemoteLostAlarm = 11;
inline constexpr uint8_t DVM_RemoteMotionAlarmStop = 12;
inline constexpr uint8_t DVM_RemoteBlindAlarmStop = 13;
inline constexpr uint8_t DVM_RemoteLostAlarmStop = 14;
inline constexpr uint8_t DVM_RemotesensorAlarmStop = 15;
inline constexpr uint8_t DVM_RemotesensorAlarmStart = 16;
inline constexpr uint8_t DVM_RemotesensorAlarmEnable = 17;
inline constexpr uint8_t DVM_RemotesensorAlarmDisEnable = 18;
inline constexpr uint8_t DVM_RemotesensorOutEnable = 19;
inline constexpr uint8_t DVM_RemotesensorOutDisEnable = 20;
inline constexpr uint8_t DVM_RemoteNodeStatus = 21;
inline constexpr uint8_t DVM_RemoteNodeOnlineOff = 22;
inline constexpr uint8_t DVM_RemoteNodeOnline = 23;
inline constexpr uint8_t DVM_RemoteNodeOfflineRetry = 32;
inline constexpr uint8_t DVM_NvsFileReportDiskCreatefile = 48;

// ---- sub-codes of DVM_RemoteParamDevSensor (59) ----------------------------------------------

inline constexpr uint8_t DVM_RemoteParamDevSensorSet = 1;
inline constexpr uint8_t DVM_RemoteParamDevSensorOutSet = 2;
inline constexpr uint8_t DVM_RemoteParamDevSensorINGet = 3;
inline constexpr uint8_t DVM_RemoteParamDevSensorINRayCapSet = 5;
inline constexpr uint8_t DVM_RemoteParamDevSensorINRayOutSet = 6;
inline constexpr uint8_t DVM_RemoteParamDevSensorINNameSet = 7;
inline constexpr uint8_t DVM_RemoteParamDevSensorINSchSet = 8;

// ---- sub-codes of DVM_RemoteParamDev (96) and DVM_RemoteParamDevSet (97) ---------------------

inline constexpr uint8_t DVM_RemoteParamDevATTR = 1;
inline constexpr uint8_t DVM_RemoteParamDevNET = 4;
inline constexpr uint8_t DVM_RemoteParamDevCOMM = 8;
inline constexpr uint8_t DVM_RemoteParamDevALARM = 16;
inline constexpr uint8_t DVM_RemoteParamDevALARML = 17;
inline constexpr uint8_t DVM_RemoteParamDevALARMb = 18;
inline constexpr uint8_t DVM_RemoteParamDevALARMRAY = 19;
inline constexpr uint8_t DVM_RemoteParamDevALARMRAYL = 20;
inline constexpr uint8_t DVM_RemoteParamDevALARMRAYB = 21;
inline constexpr uint8_t DVM_RemoteParamDevALARMOUT = 22;
inline constexpr uint8_t DVM_RemoteParamDevALARMOUTL = 23;
inline constexpr uint8_t DVM_RemoteParamDevALARMOUTB = 24;
inline constexpr uint8_t DVM_RemoteParamDevCHANNEL = 32;
inline constexpr uint8_t DVM_RemoteParamDevCHANNELsub = 33;
inline constexpr uint8_t DVM_RemoteParamDevRECORD = 64;
inline constexpr uint8_t DVM_RemoteParamDevAll = 255;

// ---- setting indexes of DVM_RemoteParamDevASALL (40) -----------------------------------------

inline constexpr uint8_t DVM_RemoteParamDevCapASALL = 0;
inline constexpr uint8_t DVM_RemoteParamDevMASALL = 1;
inline constexpr uint8_t DVM_RemoteParamDevLASALL = 2;
inline constexpr uint8_t DVM_RemoteParamDevBASALL = 3;
inline constexpr uint8_t DVM_RemoteParamDevMRaycapASALL = 4;
inline constexpr uint8_t DVM_RemoteParamDevMRayOutASALL = 5;
inline constexpr uint8_t DVM_RemoteParamDevLRaycapASALL = 6;
inline constexpr uint8_t DVM_RemoteParamDevLRayOutASALL = 7;
inline constexpr uint8_t DVM_RemoteParamDevBRaycapASALL = 8;
inline constexpr uint8_t DVM_RemoteParamDevBRayOutASALL = 9;
inline constexpr uint8_t DVM_RemoteParamDevJQASALL = 10;

// ---- setting indexes of DVM_RemoteParamSensorASALL (41) --------------------------------------

inline constexpr uint8_t DVM_RemoteParamSensorCapASALL = 0;
inline constexpr uint8_t DVM_RemoteParamSensorRaycap = 1;
inline constexpr uint8_t DVM_RemoteParamSensorRayOut = 2;

// ---- sub-codes of DVM_NatCode (44) -----------------------------------------------------------

inline constexpr uint8_t DVM_NatCodeInfo = 1;
inline constexpr uint8_t DVM_NatCodeScreen = 2;
inline constexpr uint8_t DVM_NatCodeScreenLinksClear = 3;
inline constexpr uint8_t DVM_NatCodeScreenLinks = 4;
inline constexpr uint8_t DVM_NatCodeScreenLinkSur = 5;
inline constexpr uint8_t DVM_NatCodeScreenLinkSurClear = 6;
inline constexpr uint8_t DVM_NatCodeScreenLinkOutPut = 7;
inline constexpr uint8_t DVM_NatCodeScreenLinkOutPutClear = 8;
inline constexpr uint8_t DVM_NatCodeScreenLinkSurClearAll = 9;
inline constexpr uint8_t DVM_NatCodeScreenLinkOutPutClearAll = 10;

// ---- sub-codes of DVM_TVSences (176) ---------------------------------------------------------

inline constexpr uint8_t DVM_TVSencesLoad = 177;
inline constexpr uint8_t DVM_TVSencesSave = 178;
inline constexpr uint8_t DVM_TVSencesUpdate = 179;
inline constexpr uint8_t DVM_TVSencesDo = 180;
inline constexpr uint8_t DVM_TVSencesDel = 181;
inline constexpr uint8_t DVM_TVWALLSencesLoad = 182;
inline constexpr uint8_t DVM_TVWALLSencesSave = 183;
inline constexpr uint8_t DVM_TVWALLSencesUpdate = 184;
inline constexpr uint8_t DVM_TVWALLSencesDel = 185;
inline constexpr uint8_t DVM_TVWALLSencesDo = 186;
inline constexpr uint8_t DVM_TVSencesTurn = 187;
inline constexpr uint8_t DVM_TVSencesStateChange = 188;

// ---- WM_CLIENTCMD event codes (wParam) posted by the device model ----------------------------

inline constexpr int cmdNvsLoaded = 1;        // a server's device tree is loaded (server node)
inline constexpr int cmdNodeLogined = 2;      // a server node has logged in (node)
inline constexpr int cmdWindowStopped = 3;    // a live or playback window stopped (window index)
inline constexpr int cmdImageParam = 4;       // picture controls of a device arrived (device)
inline constexpr int cmdChildrenLoaded = 5;   // child-server tree loaded (node), or wait timed out (0)
inline constexpr int cmdParamConfigError = 9; // show the node's IP + "参数配置出错."
inline constexpr int cmdCellsLoaded = 10;     // a server's organisation cells are loaded
inline constexpr int cmdNodeCellsLoaded = 11; // cells of a node with child servers are loaded

}  // namespace morvane
