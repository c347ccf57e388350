// The parameters a simulated channel starts with: capabilities and values a device of its
// family would report.
#include <cstring>

#include "core/gbk.h"
#include "devconfig/logic/resolution.h"
#include "sim/params.h"

namespace morvane::sim {

namespace {

// Treats fJqRul as a row of 32-bit words and writes word i in the machine's own byte order.
void putMask(tonvifjqPro &s, int i, uint32_t m) { std::memcpy(s.fJqRul + 4 * i, &m, 4); }

// Sets what both streams share first, then lets the family's case override it and fill fJqRul.
// That field changes meaning with the family: byte lists for HIK, bit masks for DH and Other, the
// stream's URL as text for Onvif. A reader must know the family before using it or fWidth.
void streams(tonvifparam &r, Family f, const std::string &ip, int32_t ch) {
  tonvifjqPro &m = r.fmastjqPro, &s = r.fsubjqPro;
  for (tonvifjqPro *p : {&m, &s}) {
    p->fEncoding = 2;  // H.264
    p->fFrameRateRange = 25;
    p->fFrameRateLimit = 25;
    p->fGovLength = 50;
    p->fGovLengthRange = 400;
    p->fEncodingInterval = 1;
    p->fEncodingIntervalRange = 10;
  }
  m.fBitrateLimit = 4096;
  s.fBitrateLimit = 512;
  switch (f) {
    case Family::HIK: {
      const uint8_t mc[] = {4, 19, 27, 37, 3};
      const uint8_t sc[] = {3, 1, 3, 16};
      std::memcpy(m.fJqRul, mc, sizeof mc);
      std::memcpy(s.fJqRul, sc, sizeof sc);
      m.fWidth = 27;
      s.fWidth = 1;
      m.fHeight = 1;  // variable bit rate
      m.fQualityRange = s.fQualityRange = 6;
      m.fQuality = 2;  // read as an index on the main stream
      s.fQuality = 3;
      break;
    }
    case Family::DH:
    case Family::Other:
      // main D1, CIF, 720, 1080; sub lists per main entry
      putMask(m, 0, (1u << 0) | (1u << 3) | (1u << 17) | (1u << 18));
      putMask(m, 1, (1u << 3) | (1u << 4));
      putMask(m, 2, 1u << 4);
      putMask(m, 3, (1u << 0) | (1u << 3));
      putMask(m, 4, (1u << 0) | (1u << 3) | (1u << 4));
      // Both widths are bit numbers. 18 is the fourth bit set in mask 0, so mask 4 lists the sub
      // stream's choices, and it contains the 3 chosen here. Change one and the other must still
      // fit.
      m.fWidth = 18;
      s.fWidth = 3;
      m.fQualityRange = s.fQualityRange = 6;
      m.fQuality = 4;
      s.fQuality = 3;
      break;
    case Family::Onvif: {
      m.fRfesolutions = 0x0121;  // 352*288, 1280*720, 1920*1080
      s.fRfesolutions = 0x0003;  // 352*288, 640*480
      // Pixels here, not an index; each size is one of those its stream's mask offers.
      m.fWidth = 1920;
      m.fHeight = 1080;
      s.fWidth = 352;
      s.fHeight = 288;
      m.fQualityRange = s.fQualityRange = 0x800a;  // 0-10
      m.fQuality = 7;
      s.fQuality = 5;
      // Replaces the 25 set for both streams above; the limit stays 25, inside the wider range.
      m.fFrameRateRange = s.fFrameRateRange = 30;
      for (int k = 0; k < 2; ++k) {
        // Channel 0 gets 101 for main and 102 for sub, channel 1 gets 201 and 202.
        const std::string url = "rtsp://" + ip + ":554/Streaming/Channels/" +
                                std::to_string((ch + 1) * 100 + 1 + k);
        setFixedText(reinterpret_cast<char *>((k ? s : m).fJqRul), 100, url);
        setFixedText((k ? s : m).fprotoke, "profile_" + std::to_string(ch) + (k ? "_sub" : "_main"));
      }
      break;
    }
  }
}

// Numbers every slot from idBase but enables only the first of each day, up to minute 1440, which
// is midnight.
void fullDay(tTimePoint *week, uint32_t idBase) {
  for (int i = 0; i < cnWeekSlots; ++i) {
    week[i] = tTimePoint{};
    week[i].Id = idBase + static_cast<uint32_t>(i);
    if (i % cnDaySlots == 0) {
      week[i].fend = 1440;
      week[i].fenable = 1;
    }
  }
}

const char *makerOf(Family f) {
  switch (f) {
    case Family::HIK: return "HIKVISION";
    case Family::DH: return "DAHUA";
    case Family::Onvif: return "ONVIF";
    default: return "GENERIC";
  }
}

}  // namespace

ChannelParams initialParams(const Site &site, const SimEncoder &e, int32_t ch) {
  ChannelParams p;
  tonvifparam &r = p.rec;
  const Family f = familyOf(e.devtype);
  streams(r, f, e.ip, ch);
  tonvifDev &d = r.fonvifDev;
  setFixedText(d.fproname, makerOf(f));
  setFixedUtf8(d.fdevname, e.name);
  setFixedText(d.fdevver, "V5.5.0 build 171018");
  setFixedText(d.fdevsri, "SN" + e.key.substr(0, 20) + "-" + std::to_string(ch));
  d.byAlarmInNum = 4;
  d.byAlarmOutNum = 2;
  // Capped before the cast, since 300 channels would wrap to 44 in one byte.
  d.byVideoChanNum = static_cast<uint8_t>(std::min<size_t>(255, e.channels.size()));
  d.byDiskChanNum = 1;
  r.fonvifnet = {1, 1, 80, 554, {}, 0};
  // Swaps the part after the last dot for 1; an address without a dot is kept whole and gets the
  // suffix.
  setFixedText(r.fonvifnet.fgate, e.ip.substr(0, e.ip.rfind('.')) + ".1");
  // Each channel has 1000 ids and each schedule 100 of them: channel 2 starts its four weeks at
  // 2001, 2101, 2201 and 2301. They stay distinct while cnWeekSlots is at most 100.
  const uint32_t ids = static_cast<uint32_t>(ch) * 1000u;
  fullDay(r.fweekSchTime, ids + 1);
  fullDay(r.fAlarmRayx.MotionRay.fweekSchTime, ids + 101);
  fullDay(r.fAlarmRayx.LostRay.fweekSchTime, ids + 201);
  fullDay(r.fAlarmRayx.blindRay.fweekSchTime, ids + 301);
  r.fAlarmRayx.MotionRay.enable = 1;
  r.fAlarmRayx.MotionRay.Level = 3;
  r.fAlarmRayx.blindRay.Level = 2;
  for (int i = 2; i <= 8; ++i)
    for (int j = 3; j <= 12; ++j) r.fAlarmRayx.fbyDetected[i][j] = 1;
  r.fTimeOSD = {10, 10, 200, 30, 1, 0, {}};
  r.fChannelOSD = {10, 260, 200, 280, 1, 0, {}};
  // A channel number outside the encoder's list keeps the zeroed image values.
  if (ch >= 0 && static_cast<size_t>(ch) < e.channels.size())
    std::memcpy(&r.fJqimageParam, e.channels[static_cast<size_t>(ch)].image.data(), 12);
  p.links[0] = {trayinfo{e.guid, static_cast<uint32_t>(ch)}};
  // front() needs a non-empty list, so without a host that has outputs this link list stays empty.
  if (!site.root.hosts.empty() && !site.root.hosts.front().outputs.empty())
    p.links[3] = {trayinfo{site.root.hosts.front().guid, 0}};
  return p;
}

}  // namespace morvane::sim
