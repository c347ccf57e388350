#pragma once
// Fixed-layout records that travel inside platform commands or are written to local files.
// Little-endian, packed with explicit padding members (always zero on the wire and on disk).
// Texts are zero-padded GBK arrays that need not be terminated when full: read them with
// fixedText()/fixedToUtf8() from core/gbk.h, never as C strings. Times typed double are OLE
// date-times (core/oletime.h). Records are read and written by memcpy from byte buffers;
// never cast an unaligned buffer to one of these types.
// Value-initialise (`tNvsInfo x{};`) to get the all-zero record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/codes.h"
#include "core/guid.h"

namespace morvane {

#pragma pack(push, 1)

// ---- device and login records --------------------------------------------------------------

// Connection parameters of one platform node or decoder (in memory and in the client
// database; never sent whole). Laid out with natural alignment.
struct tNatLogin {
  char DevName[NAME_MAXLEN];
  char suser[20];
  char spass[20];
  char sip[15];
  uint8_t pad0[3];
  uint32_t port;
  int32_t devtype;  // platform node: 0 devices, 1 child servers; decoder: decoder type
  uint16_t cams;
  uint8_t pad1[2];
  TGUID guid;
  uint32_t Rdls;
  int32_t fid;  // row id in the client database
  uint16_t fidx;
  uint8_t pad2[2];
  int32_t recordpos;
  int32_t issub;
  int32_t ftvwallID;
  int32_t fwndID;
  int32_t fsubwnd;
};
static_assert(sizeof(tNatLogin) == 168);
static_assert(offsetof(tNatLogin, DevName) == 0);
static_assert(offsetof(tNatLogin, suser) == 50);
static_assert(offsetof(tNatLogin, spass) == 70);
static_assert(offsetof(tNatLogin, sip) == 90);
static_assert(offsetof(tNatLogin, port) == 108);
static_assert(offsetof(tNatLogin, devtype) == 112);
static_assert(offsetof(tNatLogin, cams) == 116);
static_assert(offsetof(tNatLogin, guid) == 120);
static_assert(offsetof(tNatLogin, Rdls) == 136);
static_assert(offsetof(tNatLogin, fid) == 140);
static_assert(offsetof(tNatLogin, fidx) == 144);
static_assert(offsetof(tNatLogin, recordpos) == 148);
static_assert(offsetof(tNatLogin, issub) == 152);
static_assert(offsetof(tNatLogin, ftvwallID) == 156);
static_assert(offsetof(tNatLogin, fwndID) == 160);
static_assert(offsetof(tNatLogin, fsubwnd) == 164);

// The platform server (or node) the client logged in to: login reply payload and a database row.
struct tNvsInfo {
  TGUID fguid;
  uint8_t fnodetype;  // tnodeytpe: ndNatNvs or ndNatNvsnode
  uint8_t pad0[3];
  int32_t fServerport;
  char frecordpath[20];
  uint16_t falarmrecord;
  uint16_t falarmout;
  uint16_t falarmlive;
  uint16_t ncam;
  uint16_t ninput;
  uint8_t pad1[2];
  int32_t noutput;
  uint8_t fjusttimeonlogin;
  uint8_t fjusttimeonhour;
  uint8_t fwebenable;
  uint8_t fhascell;  // cell mode 0, 1, 2 or 8
  uint8_t fhasNatDecode;
  uint8_t pad2;
  uint16_t fnMaxCapcam;
  uint16_t fnMaxRealcam;
  uint8_t pad3[2];
  int32_t fwebport;
  char fonvifEventIP[15];
  char fname[NAME_MAXLEN];
  uint8_t pad4;
  uint16_t frtspenable;
  uint16_t frtspport;
  uint8_t pad5[2];
};
static_assert(sizeof(tNvsInfo) == 148);
static_assert(offsetof(tNvsInfo, fguid) == 0);
static_assert(offsetof(tNvsInfo, fnodetype) == 16);
static_assert(offsetof(tNvsInfo, fServerport) == 20);
static_assert(offsetof(tNvsInfo, frecordpath) == 24);
static_assert(offsetof(tNvsInfo, falarmrecord) == 44);
static_assert(offsetof(tNvsInfo, falarmout) == 46);
static_assert(offsetof(tNvsInfo, falarmlive) == 48);
static_assert(offsetof(tNvsInfo, ncam) == 50);
static_assert(offsetof(tNvsInfo, ninput) == 52);
static_assert(offsetof(tNvsInfo, noutput) == 56);
static_assert(offsetof(tNvsInfo, fjusttimeonlogin) == 60);
static_assert(offsetof(tNvsInfo, fjusttimeonhour) == 61);
static_assert(offsetof(tNvsInfo, fwebenable) == 62);
static_assert(offsetof(tNvsInfo, fhascell) == 63);
static_assert(offsetof(tNvsInfo, fhasNatDecode) == 64);
static_assert(offsetof(tNvsInfo, fnMaxCapcam) == 66);
static_assert(offsetof(tNvsInfo, fnMaxRealcam) == 68);
static_assert(offsetof(tNvsInfo, fwebport) == 72);
static_assert(offsetof(tNvsInfo, fonvifEventIP) == 76);
static_assert(offsetof(tNvsInfo, fname) == 91);
static_assert(offsetof(tNvsInfo, frtspenable) == 142);
static_assert(offsetof(tNvsInfo, frtspport) == 144);

// One encoder/NVS of the device-tree payload.
struct tNatDevInfo {
  char DevName[NAME_MAXLEN];
  char suser[20];
  char spass[20];
  char sip[15];
  uint8_t pad0[3];
  int32_t port;
  int32_t devtype;  // TDecodeType
  TGUID guid;
  uint32_t Rdls;
  uint16_t nsensor;
  uint16_t noutput;
  uint16_t fidx;
  uint16_t fstate;
  uint32_t cammers;  // camera channels that follow
};
static_assert(sizeof(tNatDevInfo) == 148);
static_assert(offsetof(tNatDevInfo, DevName) == 0);
static_assert(offsetof(tNatDevInfo, suser) == 50);
static_assert(offsetof(tNatDevInfo, spass) == 70);
static_assert(offsetof(tNatDevInfo, sip) == 90);
static_assert(offsetof(tNatDevInfo, port) == 108);
static_assert(offsetof(tNatDevInfo, devtype) == 112);
static_assert(offsetof(tNatDevInfo, guid) == 116);
static_assert(offsetof(tNatDevInfo, Rdls) == 132);
static_assert(offsetof(tNatDevInfo, nsensor) == 136);
static_assert(offsetof(tNatDevInfo, noutput) == 138);
static_assert(offsetof(tNatDevInfo, fidx) == 140);
static_assert(offsetof(tNatDevInfo, fstate) == 142);
static_assert(offsetof(tNatDevInfo, cammers) == 144);

// Older servers send this shorter form (32-byte name).
struct tNatDevInfoOld {
  char DevName[32];
  char suser[20];
  char spass[20];
  char sip[15];
  uint8_t pad0;
  int32_t port;
  int32_t devtype;
  TGUID guid;
  uint32_t Rdls;
  uint16_t nsensor;
  uint16_t noutput;
  uint16_t fidx;
  uint16_t fstate;
  uint32_t cammers;
};
static_assert(sizeof(tNatDevInfoOld) == 128);
static_assert(offsetof(tNatDevInfoOld, DevName) == 0);
static_assert(offsetof(tNatDevInfoOld, suser) == 32);
static_assert(offsetof(tNatDevInfoOld, spass) == 52);
static_assert(offsetof(tNatDevInfoOld, sip) == 72);
static_assert(offsetof(tNatDevInfoOld, port) == 88);
static_assert(offsetof(tNatDevInfoOld, devtype) == 92);
static_assert(offsetof(tNatDevInfoOld, guid) == 96);
static_assert(offsetof(tNatDevInfoOld, Rdls) == 112);
static_assert(offsetof(tNatDevInfoOld, nsensor) == 116);
static_assert(offsetof(tNatDevInfoOld, noutput) == 118);
static_assert(offsetof(tNatDevInfoOld, fidx) == 120);
static_assert(offsetof(tNatDevInfoOld, fstate) == 122);
static_assert(offsetof(tNatDevInfoOld, cammers) == 124);

// Client-database row form: the owning server's GUID, then the device.
struct tNatDevInfos {
  TGUID fparentguid;
  tNatDevInfo fNatDevInfo;
};
static_assert(sizeof(tNatDevInfos) == 164);
static_assert(offsetof(tNatDevInfos, fparentguid) == 0);
static_assert(offsetof(tNatDevInfos, fNatDevInfo) == 16);

// Permitted range and current value of the four picture controls.
struct tJqimageParam {
  uint8_t fBrightnessMin;
  uint8_t fSaturationMin;
  uint8_t fContrastMin;
  uint8_t fhueMin;
  uint8_t fBrightnessMax;
  uint8_t fSaturationMax;
  uint8_t fContrastMax;
  uint8_t fhueMax;
  uint8_t fBrightness;
  uint8_t fSaturation;
  uint8_t fContrast;
  uint8_t fhue;
};
static_assert(sizeof(tJqimageParam) == 12);
static_assert(offsetof(tJqimageParam, fBrightnessMin) == 0);
static_assert(offsetof(tJqimageParam, fSaturationMin) == 1);
static_assert(offsetof(tJqimageParam, fContrastMin) == 2);
static_assert(offsetof(tJqimageParam, fhueMin) == 3);
static_assert(offsetof(tJqimageParam, fBrightnessMax) == 4);
static_assert(offsetof(tJqimageParam, fSaturationMax) == 5);
static_assert(offsetof(tJqimageParam, fContrastMax) == 6);
static_assert(offsetof(tJqimageParam, fhueMax) == 7);
static_assert(offsetof(tJqimageParam, fBrightness) == 8);
static_assert(offsetof(tJqimageParam, fSaturation) == 9);
static_assert(offsetof(tJqimageParam, fContrast) == 10);
static_assert(offsetof(tJqimageParam, fhue) == 11);

// One camera channel.
struct tRDNatDevPort {
  char fDevName[NAME_MAXLEN];
  uint8_t fcapture;  // DevRD bits
  uint8_t fmotion;
  uint8_t fBlind;
  uint8_t flost;  // non-zero: video lost or channel offline
  uint8_t pad0[2];
  int32_t fport;  // channel number on the device
  tJqimageParam fJqimageParam;
  char fSipID[20];
};
static_assert(sizeof(tRDNatDevPort) == 92);
static_assert(offsetof(tRDNatDevPort, fDevName) == 0);
static_assert(offsetof(tRDNatDevPort, fcapture) == 50);
static_assert(offsetof(tRDNatDevPort, fmotion) == 51);
static_assert(offsetof(tRDNatDevPort, fBlind) == 52);
static_assert(offsetof(tRDNatDevPort, flost) == 53);
static_assert(offsetof(tRDNatDevPort, fport) == 56);
static_assert(offsetof(tRDNatDevPort, fJqimageParam) == 60);
static_assert(offsetof(tRDNatDevPort, fSipID) == 72);

struct tRDNatDevPortOld {
  char fDevName[32];
  uint8_t fcapture;
  uint8_t fmotion;
  uint8_t fBlind;
  uint8_t flost;
  int32_t fport;
  tJqimageParam fJqimageParam;
  char fSipID[20];
};
static_assert(sizeof(tRDNatDevPortOld) == 72);
static_assert(offsetof(tRDNatDevPortOld, fDevName) == 0);
static_assert(offsetof(tRDNatDevPortOld, fcapture) == 32);
static_assert(offsetof(tRDNatDevPortOld, fmotion) == 33);
static_assert(offsetof(tRDNatDevPortOld, fBlind) == 34);
static_assert(offsetof(tRDNatDevPortOld, flost) == 35);
static_assert(offsetof(tRDNatDevPortOld, fport) == 36);
static_assert(offsetof(tRDNatDevPortOld, fJqimageParam) == 40);
static_assert(offsetof(tRDNatDevPortOld, fSipID) == 52);

// Client-database row form: the owning device's GUID, then the channel.
struct tRDNatDevPorts {
  TGUID fparentguid;
  tRDNatDevPort fRDNatDevPort;
};
static_assert(sizeof(tRDNatDevPorts) == 108);
static_assert(offsetof(tRDNatDevPorts, fparentguid) == 0);
static_assert(offsetof(tRDNatDevPorts, fRDNatDevPort) == 16);

struct tdevportInfo {
  char fname[NAME_MAXLEN];
  uint8_t pad0[2];
  int32_t fport;
};
static_assert(sizeof(tdevportInfo) == 56);
static_assert(offsetof(tdevportInfo, fname) == 0);
static_assert(offsetof(tdevportInfo, fport) == 52);

// A PTZ preset.
struct tPreset {
  int32_t index;
  char Name[128];
};
static_assert(sizeof(tPreset) == 132);
static_assert(offsetof(tPreset, index) == 0);
static_assert(offsetof(tPreset, Name) == 4);

// ---- alarm-host records ----------------------------------------------------------------------

// One alarm host of the device-tree payload.
struct tRDDevSensor {
  TGUID guid;
  char fname[NAME_MAXLEN];
  uint8_t pad0[2];
  int32_t ftypeid;  // index into sAlarmbox
  char fip[15];
  uint8_t pad1;
  int32_t fport;
  int32_t frate;
  uint32_t finput;   // alarm inputs (zones)
  uint32_t foutput;  // relay outputs
  uint8_t fisudp;
  uint8_t fcomthread;
  uint8_t pad2[2];
};
static_assert(sizeof(tRDDevSensor) == 108);
static_assert(offsetof(tRDDevSensor, guid) == 0);
static_assert(offsetof(tRDDevSensor, fname) == 16);
static_assert(offsetof(tRDDevSensor, ftypeid) == 68);
static_assert(offsetof(tRDDevSensor, fip) == 72);
static_assert(offsetof(tRDDevSensor, fport) == 88);
static_assert(offsetof(tRDDevSensor, frate) == 92);
static_assert(offsetof(tRDDevSensor, finput) == 96);
static_assert(offsetof(tRDDevSensor, foutput) == 100);
static_assert(offsetof(tRDDevSensor, fisudp) == 104);
static_assert(offsetof(tRDDevSensor, fcomthread) == 105);

// One schedule slot; a week is 7 days x 6 slots, day-major.
struct tTimePoint {
  uint32_t Id;
  uint32_t fbegin;
  uint32_t fend;
  uint16_t fchannel;
  uint16_t fenable;
};
static_assert(sizeof(tTimePoint) == 16);
static_assert(offsetof(tTimePoint, Id) == 0);
static_assert(offsetof(tTimePoint, fbegin) == 4);
static_assert(offsetof(tTimePoint, fend) == 8);
static_assert(offsetof(tTimePoint, fchannel) == 12);
static_assert(offsetof(tTimePoint, fenable) == 14);

inline constexpr int cnWeekDays = 7;
inline constexpr int cnDaySlots = 6;
inline constexpr int cnWeekSlots = cnWeekDays * cnDaySlots;  // 42

// One alarm input (remote-parameter record).
struct tRDSensorIN {
  uint8_t enable;
  uint8_t rayenable;
  uint8_t Level;
  uint8_t pad0;
  tTimePoint fweekSchTime[cnWeekSlots];
  char fname[32];
  int32_t fport;  // input number
};
static_assert(sizeof(tRDSensorIN) == 712);
static_assert(offsetof(tRDSensorIN, enable) == 0);
static_assert(offsetof(tRDSensorIN, rayenable) == 1);
static_assert(offsetof(tRDSensorIN, Level) == 2);
static_assert(offsetof(tRDSensorIN, fweekSchTime) == 4);
static_assert(sizeof(tRDSensorIN::fweekSchTime) == 672);
static_assert(offsetof(tRDSensorIN, fname) == 676);
static_assert(offsetof(tRDSensorIN, fport) == 708);

// One relay output.
struct tRDSensorOut {
  char fname[32];
  int32_t fport;
};
static_assert(sizeof(tRDSensorOut) == 36);
static_assert(offsetof(tRDSensorOut, fname) == 0);
static_assert(offsetof(tRDSensorOut, fport) == 32);

// One alarm linkage target: a device and its channel or output.
struct trayinfo {
  TGUID fguid;
  uint32_t fport;
};
static_assert(sizeof(trayinfo) == 20);
static_assert(offsetof(trayinfo, fguid) == 0);
static_assert(offsetof(trayinfo, fport) == 16);

struct tAlarmRayDevx {
  uint8_t enable;
  uint8_t Level;
  uint8_t pad0[2];
  tTimePoint fweekSchTime[cnWeekSlots];
};
static_assert(sizeof(tAlarmRayDevx) == 676);
static_assert(offsetof(tAlarmRayDevx, enable) == 0);
static_assert(offsetof(tAlarmRayDevx, Level) == 1);
static_assert(offsetof(tAlarmRayDevx, fweekSchTime) == 4);

struct tAlarmRayx {
  tAlarmRayDevx MotionRay;
  tAlarmRayDevx LostRay;
  tAlarmRayDevx blindRay;
  uint8_t fbyDetected[32][32];  // motion-detection grid, row-major
};
static_assert(sizeof(tAlarmRayx) == 3052);
static_assert(offsetof(tAlarmRayx, MotionRay) == 0);
static_assert(offsetof(tAlarmRayx, LostRay) == 676);
static_assert(offsetof(tAlarmRayx, blindRay) == 1352);
static_assert(offsetof(tAlarmRayx, fbyDetected) == 2028);

// ---- media and recording records -------------------------------------------------------------

// One entry of the frame index that closes a locally cut recording file.
struct tFrameHeader {
  uint32_t fdatalen;
  uint16_t fdatatype;  // ft*
  uint8_t pad0[2];
  double fdatatime;
  int64_t fframepos;  // byte position of the frame in the file
};
static_assert(sizeof(tFrameHeader) == 24);
static_assert(offsetof(tFrameHeader, fdatalen) == 0);
static_assert(offsetof(tFrameHeader, fdatatype) == 4);
static_assert(offsetof(tFrameHeader, fdatatime) == 8);
static_assert(offsetof(tFrameHeader, fframepos) == 16);

// Frame description handed back by a decoder back-end.
struct TFRAME_INFO {
  uint32_t nWidth;
  uint32_t nHeight;
  int32_t nStamp;
  int32_t nType;
  int32_t nFrameRate;
  uint32_t dwFrameNum;
};
static_assert(sizeof(TFRAME_INFO) == 24);
static_assert(offsetof(TFRAME_INFO, nWidth) == 0);
static_assert(offsetof(TFRAME_INFO, nHeight) == 4);
static_assert(offsetof(TFRAME_INFO, nStamp) == 8);
static_assert(offsetof(TFRAME_INFO, nType) == 12);
static_assert(offsetof(TFRAME_INFO, nFrameRate) == 16);
static_assert(offsetof(TFRAME_INFO, dwFrameNum) == 20);

// Description of one recording file.
struct tJQFileFlag {
  int32_t fFrameNum;
  uint8_t pad0[4];
  int64_t fFramePos;
  double fendtime;
  double fbegintime;
  int32_t fRcdPoint[cnRCDPoint];
  uint16_t fport;
  uint8_t pad1[2];
  TGUID fguid;
  uint8_t pad2[4];
  int64_t fsize;  // bytes
  char fJQflag[6];
  uint8_t pad3[2];
};
static_assert(sizeof(tJQFileFlag) == 312);
static_assert(offsetof(tJQFileFlag, fFrameNum) == 0);
static_assert(offsetof(tJQFileFlag, fFramePos) == 8);
static_assert(offsetof(tJQFileFlag, fendtime) == 16);
static_assert(offsetof(tJQFileFlag, fbegintime) == 24);
static_assert(offsetof(tJQFileFlag, fRcdPoint) == 32);
static_assert(sizeof(tJQFileFlag::fRcdPoint) == 240);
static_assert(offsetof(tJQFileFlag, fport) == 272);
static_assert(offsetof(tJQFileFlag, fguid) == 276);
static_assert(offsetof(tJQFileFlag, fsize) == 296);
static_assert(offsetof(tJQFileFlag, fJQflag) == 304);

inline constexpr int cnRcdPointTimes = 120;

// One entry of a platform-side recording search reply.
struct tJQPlayFileinfo {
  tJQFileFlag fJQFileFlag;
  char fdisk;  // disk letter on the server
  uint8_t fother;
  uint8_t pad0[2];
  uint32_t ffileindx;  // file index on that disk
  double fRcdPointtime[cnRcdPointTimes];
};
static_assert(sizeof(tJQPlayFileinfo) == 1280);
static_assert(offsetof(tJQPlayFileinfo, fJQFileFlag) == 0);
static_assert(offsetof(tJQPlayFileinfo, fdisk) == 312);
static_assert(offsetof(tJQPlayFileinfo, fother) == 313);
static_assert(offsetof(tJQPlayFileinfo, ffileindx) == 316);
static_assert(offsetof(tJQPlayFileinfo, fRcdPointtime) == 320);

// One entry of a device-side recording search reply.
struct tJQPlayFileinfox {
  uint8_t res[4];
  TGUID fguid;
  char sFileName[256];
  uint8_t pad0[4];
  double struStartTime;
  double struStopTime;
  uint32_t dwFileSize;
  uint32_t dwFileIndex;
  uint16_t fport;
  uint8_t pad1[6];
};
static_assert(sizeof(tJQPlayFileinfox) == 312);
static_assert(offsetof(tJQPlayFileinfox, res) == 0);
static_assert(offsetof(tJQPlayFileinfox, fguid) == 4);
static_assert(offsetof(tJQPlayFileinfox, sFileName) == 20);
static_assert(offsetof(tJQPlayFileinfox, struStartTime) == 280);
static_assert(offsetof(tJQPlayFileinfox, struStopTime) == 288);
static_assert(offsetof(tJQPlayFileinfox, dwFileSize) == 296);
static_assert(offsetof(tJQPlayFileinfox, dwFileIndex) == 300);
static_assert(offsetof(tJQPlayFileinfox, fport) == 304);

// A time-range query.
struct tPLAYNETQRY {
  double bt;
  double et;
};
static_assert(sizeof(tPLAYNETQRY) == 16);
static_assert(offsetof(tPLAYNETQRY, bt) == 0);
static_assert(offsetof(tPLAYNETQRY, et) == 8);

// ---- event-log records -----------------------------------------------------------------------

// One device event of the server's log reply.
struct tJQDevRecord {
  int32_t fID;
  TGUID fguid;
  uint8_t pad0[4];
  double ftime;
  int16_t fdevtype;   // tsyslogDev
  int16_t fport;      // channel or input number
  int16_t fctrltype;  // event code (command sub-codes)
  int16_t flogtype;   // tsyslogtype
  int16_t fdata;      // recording events: DevRD bits in the low byte
  uint8_t pad1[6];
};
static_assert(sizeof(tJQDevRecord) == 48);
static_assert(offsetof(tJQDevRecord, fID) == 0);
static_assert(offsetof(tJQDevRecord, fguid) == 4);
static_assert(offsetof(tJQDevRecord, ftime) == 24);
static_assert(offsetof(tJQDevRecord, fdevtype) == 32);
static_assert(offsetof(tJQDevRecord, fport) == 34);
static_assert(offsetof(tJQDevRecord, fctrltype) == 36);
static_assert(offsetof(tJQDevRecord, flogtype) == 38);
static_assert(offsetof(tJQDevRecord, fdata) == 40);

// An event-log query; also the head of its reply.
struct tsearchlog {
  double fbt;
  double fet;
  uint16_t fdevtype;
  uint16_t flogtype;
  TGUID fguid;
  int32_t fport;
  int32_t flogcount;  // query: maximum rows; reply: records that follow
  uint8_t pad0[4];
};
static_assert(sizeof(tsearchlog) == 48);
static_assert(offsetof(tsearchlog, fbt) == 0);
static_assert(offsetof(tsearchlog, fet) == 8);
static_assert(offsetof(tsearchlog, fdevtype) == 16);
static_assert(offsetof(tsearchlog, flogtype) == 18);
static_assert(offsetof(tsearchlog, fguid) == 20);
static_assert(offsetof(tsearchlog, fport) == 36);
static_assert(offsetof(tsearchlog, flogcount) == 40);

// ---- local users -----------------------------------------------------------------------------

struct tJQUser {
  int32_t fid;
  int32_t fstate;
  char fname[20];
  char fpass[20];
  char fNote[256];
  int32_t fGroupID;
};
static_assert(sizeof(tJQUser) == 308);
static_assert(offsetof(tJQUser, fid) == 0);
static_assert(offsetof(tJQUser, fstate) == 4);
static_assert(offsetof(tJQUser, fname) == 8);
static_assert(offsetof(tJQUser, fpass) == 28);
static_assert(offsetof(tJQUser, fNote) == 48);
static_assert(offsetof(tJQUser, fGroupID) == 304);

struct tJQUserGroup {
  int32_t fid;
  int32_t fstate;
  char fname[NAME_MAXLEN];
  char fNote[256];
  char fright[256];  // rights string
  uint8_t pad0[2];
};
static_assert(sizeof(tJQUserGroup) == 572);
static_assert(offsetof(tJQUserGroup, fid) == 0);
static_assert(offsetof(tJQUserGroup, fstate) == 4);
static_assert(offsetof(tJQUserGroup, fname) == 8);
static_assert(offsetof(tJQUserGroup, fNote) == 58);
static_assert(offsetof(tJQUserGroup, fright) == 314);

#pragma pack(pop)

// The size constants of codes.h are the documented wire sizes; the records must match them.
static_assert(sizeof(tNatDevInfo) == szNatDevInfo);
static_assert(sizeof(tNatDevInfoOld) == szNatDevInfoOld);
static_assert(sizeof(tRDNatDevPort) == szRDNatDevPort);
static_assert(sizeof(tRDNatDevPortOld) == szRDNatDevPortOld);
static_assert(sizeof(tRDDevSensor) == szRDDevSensor);
static_assert(sizeof(tNvsInfo) == szNvsInfo);
static_assert(sizeof(tJQPlayFileinfo) == szJQPlayFileinfo);
static_assert(sizeof(tJQPlayFileinfox) == szJQPlayFileinfox);
static_assert(sizeof(tJQFileFlag) == szJQFileFlag);
static_assert(sizeof(tFrameHeader) == szFrameHeader);
static_assert(sizeof(tPreset) == szPresetInfo);
static_assert(sizeof(TGUID) == szGuid);
static_assert(sizeof(tJQFileFlag::fRcdPoint) == cnRcdPointlen);

// ---- in-memory records -----------------------------------------------------------------------

// One frame queued for paced playback. `fdata` points into a buffer owned by whoever queued
// the frame; `fbfree` tells the consumer whether it must release that buffer.
struct tPlayFrameHeader {
  uint32_t fdatalen = 0;
  uint16_t fdatatype = 0;  // ft*
  uint16_t frealtype = 0;
  double fdatatime = 0;  // OLE date-time
  const uint8_t *fdata = nullptr;
  bool fbfree = false;
};

// The single settings row of the client database.
struct tclientinfo {
  TGUID fguid{};        // the client's own id, stamped into every command
  std::string fcapdir;  // snapshot directory, UTF-8
  uint16_t fNatBufSize = 0;
  uint16_t fRealNum = 0;
  uint16_t fPlayNum = 0;
  uint16_t fTrunInterval = 0;
  uint16_t fTrunnum = 0;
  uint16_t fserverport = 0;
  uint16_t frtspenable = 0;
  uint16_t frtspport = 0;
  uint16_t falarmsound = 0;  // non-zero: play the alarm sound
};

// ---- copying records out of and into byte buffers -------------------------------------------

// Copies a record that starts `offset` bytes into a received buffer of `size` bytes. Returns
// false, leaving `out` untouched, when the buffer does not hold the whole record.
template <class T>
bool readRecord(const void *data, size_t size, size_t offset, T &out) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (data == nullptr || offset > size || size - offset < sizeof(T)) return false;
  std::memcpy(&out, static_cast<const uint8_t *>(data) + offset, sizeof(T));
  return true;
}

// Appends the record's bytes (padding included) to `buf`.
template <class T>
void appendRecord(std::vector<uint8_t> &buf, const T &rec) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto *p = reinterpret_cast<const uint8_t *>(&rec);
  buf.insert(buf.end(), p, p + sizeof(T));
}

// ---- widening of the older forms -------------------------------------------------------------

// Field-by-field copy; the 32-byte name lands in the first 32 bytes of the 50-byte name and
// the rest of the result is zero. Pure; any thread.
tNatDevInfo widenNatDevInfo(const tNatDevInfoOld &old);
tRDNatDevPort widenRDNatDevPort(const tRDNatDevPortOld &old);

}  // namespace morvane
