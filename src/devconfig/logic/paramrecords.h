#pragma once
// The channel parameter record of remote device configuration and its parts, as they travel
// in the parameter read answer (96) and the writes (97). Little-endian, packed; texts are
// zero-padded GBK, not necessarily terminated. Read and write by memcpy only.

#include <cstddef>
#include <cstdint>

#include "core/records.h"

namespace morvane {

#pragma pack(push, 1)

// One video stream.
struct tonvifjqPro {
  char fprotoke[32];
  char fEntoke[32];
  char fSurtoke[32];
  char fEnname[50];
  // ONVIF: stream address. HIK: byte 0 = n, bytes 1..n resolution codes. DH: u32 main-stream
  // mask, then eight u32 sub-stream masks (one per main-list entry).
  uint8_t fJqRul[100];
  uint16_t fEncoding;
  uint16_t fWidth;   // ONVIF: pixels; HIK/DH: resolution code
  uint16_t fHeight;  // ONVIF: pixels; HIK/DH: bit-rate type (0 constant, 1 variable)
  uint16_t fQuality;
  uint16_t fFrameRateLimit;
  uint16_t fEncodingInterval;
  uint16_t fBitrateLimit;  // kbps
  uint16_t fGovLength;
  uint16_t fGovLengthRange;
  uint16_t fRfesolutions;   // ONVIF: bit i = size i of cnResolutions
  uint16_t fQualityRange;   // low byte = highest value; bit 15 = values from 0
  uint16_t fFrameRateRange; // highest frame rate
  uint16_t fEncodingIntervalRange;
};
static_assert(sizeof(tonvifjqPro) == 272);
static_assert(offsetof(tonvifjqPro, fprotoke) == 0);
static_assert(offsetof(tonvifjqPro, fEntoke) == 32);
static_assert(offsetof(tonvifjqPro, fSurtoke) == 64);
static_assert(offsetof(tonvifjqPro, fEnname) == 96);
static_assert(offsetof(tonvifjqPro, fJqRul) == 146);
static_assert(offsetof(tonvifjqPro, fEncoding) == 246);
static_assert(offsetof(tonvifjqPro, fWidth) == 248);
static_assert(offsetof(tonvifjqPro, fHeight) == 250);
static_assert(offsetof(tonvifjqPro, fQuality) == 252);
static_assert(offsetof(tonvifjqPro, fFrameRateLimit) == 254);
static_assert(offsetof(tonvifjqPro, fEncodingInterval) == 256);
static_assert(offsetof(tonvifjqPro, fBitrateLimit) == 258);
static_assert(offsetof(tonvifjqPro, fGovLength) == 260);
static_assert(offsetof(tonvifjqPro, fGovLengthRange) == 262);
static_assert(offsetof(tonvifjqPro, fRfesolutions) == 264);
static_assert(offsetof(tonvifjqPro, fQualityRange) == 266);
static_assert(offsetof(tonvifjqPro, fFrameRateRange) == 268);
static_assert(offsetof(tonvifjqPro, fEncodingIntervalRange) == 270);

// Device information.
struct tonvifDev {
  char fproname[32];  // maker
  char fdevname[32];
  char fdevver[32];  // version
  char fdevsri[32];  // serial number
  uint8_t byAlarmInNum;
  uint8_t byAlarmOutNum;
  uint8_t byComIONum;
  uint8_t byVideoChanNum;
  uint8_t byDecodeChanNum;
  uint8_t byDiskChanNum;
  uint8_t byJqPal;  // 0 PAL, otherwise NTSC
};
static_assert(sizeof(tonvifDev) == 135);
static_assert(offsetof(tonvifDev, fdevname) == 32);
static_assert(offsetof(tonvifDev, fdevver) == 64);
static_assert(offsetof(tonvifDev, fdevsri) == 96);
static_assert(offsetof(tonvifDev, byAlarmInNum) == 128);
static_assert(offsetof(tonvifDev, byVideoChanNum) == 131);
static_assert(offsetof(tonvifDev, byDiskChanNum) == 133);
static_assert(offsetof(tonvifDev, byJqPal) == 134);

// Network.
struct tonvifnet {
  uint8_t fHttped;
  uint8_t fRtsped;
  uint16_t fHttp;
  uint16_t fRtsp;
  char fgate[15];
  uint8_t pad0;
};
static_assert(sizeof(tonvifnet) == 22);
static_assert(offsetof(tonvifnet, fHttp) == 2);
static_assert(offsetof(tonvifnet, fRtsp) == 4);
static_assert(offsetof(tonvifnet, fgate) == 6);

// Service addresses (not carried: the parameter record holds a placeholder for it).
struct tonvifService {
  char fevents[30];
  char fMedia[30];
  char fPtz[30];
  char fImaging[30];
};
static_assert(sizeof(tonvifService) == 120);

// One on-screen text.
struct TJQOsdWIDGET {
  int32_t left, top, right, bottom;  // rcRect
  uint8_t bShow;
  uint8_t bBackground;
  uint8_t pad0[2];
};
static_assert(sizeof(TJQOsdWIDGET) == 20);
static_assert(offsetof(TJQOsdWIDGET, top) == 4);
static_assert(offsetof(TJQOsdWIDGET, bShow) == 16);
static_assert(offsetof(TJQOsdWIDGET, bBackground) == 17);

// The parameter record of one channel.
struct tonvifparam {
  tonvifjqPro fmastjqPro;
  tonvifjqPro fsubjqPro;
  tonvifDev fonvifDev;
  uint8_t pad0;
  tonvifnet fonvifnet;
  uint8_t pad1[2];
  tTimePoint fweekSchTime[cnWeekSlots];
  tAlarmRayx fAlarmRayx;
  TJQOsdWIDGET fTimeOSD;
  TJQOsdWIDGET fChannelOSD;
  tJqimageParam fJqimageParam;
  uint32_t fponvifService;  // placeholder, never interpreted
};
static_assert(sizeof(tonvifparam) == 4484);
static_assert(offsetof(tonvifparam, fmastjqPro) == 0);
static_assert(offsetof(tonvifparam, fsubjqPro) == 272);
static_assert(offsetof(tonvifparam, fonvifDev) == 544);
static_assert(offsetof(tonvifparam, fonvifnet) == 680);
static_assert(offsetof(tonvifparam, fweekSchTime) == 704);
static_assert(offsetof(tonvifparam, fAlarmRayx) == 1376);
static_assert(offsetof(tonvifparam, fTimeOSD) == 4428);
static_assert(offsetof(tonvifparam, fChannelOSD) == 4448);
static_assert(offsetof(tonvifparam, fJqimageParam) == 4468);
static_assert(offsetof(tonvifparam, fponvifService) == 4480);

#pragma pack(pop)

inline constexpr size_t sztonvifparam = sizeof(tonvifparam);
inline constexpr size_t szonvifjqPro = sizeof(tonvifjqPro);
inline constexpr size_t szWeekSch = sizeof(tTimePoint) * cnWeekSlots;  // 672
inline constexpr size_t szAlarmRayDevx = sizeof(tAlarmRayDevx);         // 676
inline constexpr size_t szAlarmRayx = sizeof(tAlarmRayx);               // 3052
inline constexpr size_t szRDModule = sizeof(tTimePoint) * cnDaySlots;   // 96
inline constexpr int cnLinkLists = 6;  // capture M, L, B, then output M, L, B
inline constexpr int MotionMaxRow = 18;
inline constexpr int MotionMaxCol = 22;

}  // namespace morvane
