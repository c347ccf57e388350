/*
 * Turns the packed replies of a recording search into list rows and time segments, and builds the
 * commands that ask for them. Platform and device entries take separate paths, but both end in a
 * RecordingRow whose entry has the platform's record form, so later steps can treat them alike. A
 * device reply is checked against the bytes received before its entries are copied. Times are
 * fractional days, and the functions keep no state between calls.
 */
#include "playback/logic/playsearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/gbk.h"
#include "core/oletime.h"

namespace morvane {

// 120035 gives count 35 and row 12; a count of 10000 or more would spill into the row.
SearchParam decodeSearchParam(intptr_t lParam) {
  SearchParam p;
  p.count = static_cast<int>(lParam % 10000);
  p.row = static_cast<int>(lParam / 10000);
  return p;
}

std::string rowTime(double t) { return formatOle(t, "yyyy-mm-dd hh:nn:ss"); }

RecordingRow platformRow(const tJQPlayFileinfo &e, const std::string &camera) {
  RecordingRow r;
  r.camera = camera;
  r.entry = e;
  r.entry.fother = 255;
  const tJQFileFlag &f = e.fJQFileFlag;
  r.begin = f.fbegintime;
  r.end = f.fendtime;
  char name[40];
  // A drive letter outside A to Z falls back to D; drive E with index 0xABCD gives
  // E:\NVSCapture\0000ABCD.
  const char disk = (e.fdisk >= 'A' && e.fdisk <= 'Z') ? e.fdisk : 'D';
  std::snprintf(name, sizeof name, "%c:\\NVSCapture\\%08X", disk, e.ffileindx);
  r.fileName = name;
  r.sizeMb = f.fFramePos / 1048576;
  r.frames = f.fFrameNum;
  r.guid = f.fguid;
  r.channel = f.fport;
  return r;
}

tJQPlayFileinfo playFormOfDevice(const tJQPlayFileinfox &e) {
  tJQPlayFileinfo p;
  std::memset(&p, 0, sizeof p);
  p.fother = 255;
  p.fJQFileFlag.fport = e.fport;
  p.fJQFileFlag.fguid = e.fguid;
  p.fJQFileFlag.fbegintime = e.struStartTime;
  p.fJQFileFlag.fendtime = e.struStopTime;
  p.ffileindx = e.dwFileIndex;
  // the index-point place carries the device's own file name
  std::memcpy(reinterpret_cast<uint8_t *>(&p) + 32, e.sFileName, 230);
  return p;
}

RecordingRow deviceRow(const tJQPlayFileinfox &e, const TGUID &guid, int channel, const std::string &camera) {
  RecordingRow r;
  r.device = true;
  r.camera = camera;
  r.deviceEntry = e;
  r.deviceEntry.fguid = guid;
  r.deviceEntry.fport = static_cast<uint16_t>(channel);
  r.begin = e.struStartTime;
  r.end = e.struStopTime;
  r.fileName = fixedToUtf8(e.sFileName);
  r.sizeMb = e.dwFileSize / 1048576;
  r.guid = guid;
  r.channel = channel;
  // Converted last, so that the play form carries the GUID and channel set above and not the ones
  // in the reply entry.
  r.entry = playFormOfDevice(r.deviceEntry);
  return r;
}

std::vector<Segment> segmentsOf(const tJQPlayFileinfo &e, double clipBegin, double clipEnd) {
  std::vector<Segment> out;
  auto add = [&](double b, double en) {
    b = std::max(b, clipBegin);
    en = std::min(en, clipEnd);
    // With a clip of 10.0 to 11.0, a stretch of 9.5 to 10.25 becomes 10.0 to 10.25; one that lies
    // outside ends up with b >= en and is dropped.
    if (b > 0 && en > 0 && b < en) out.push_back({b, en});
  };
  if (e.fRcdPointtime[0] != 0) {
    for (int i = 0; i + 1 < cnRcdPointTimes; i += 2) {
      const double b = e.fRcdPointtime[i], en = e.fRcdPointtime[i + 1];
      if (b == 0 && en == 0) break;
      // An infinite time would be cut to the clip's edge and pass for a recording.
      if (!std::isfinite(b) || !std::isfinite(en)) continue;
      add(b, en);
    }
  } else {
    add(e.fJQFileFlag.fbegintime, e.fJQFileFlag.fendtime);
  }
  return out;
}

std::optional<DeviceReply> readDeviceReply(const uint8_t *data, size_t n) {
  DeviceReply r;
  if (!readRecord(data, n, 0, r.cmd)) return std::nullopt;
  int32_t count = 0;
  if (n < sizeof(tRemoteCtrl) + 4) return std::nullopt;
  std::memcpy(&count, data + sizeof(tRemoteCtrl), 4);
  // The length test above keeps this unsigned subtraction from wrapping. Checking count against
  // room before the resize stops a wrong count from asking for a huge allocation or reading past
  // the data.
  const size_t room = (n - sizeof(tRemoteCtrl) - 4) / sizeof(tJQPlayFileinfox);
  if (count < 0 || static_cast<size_t>(count) > room) return std::nullopt;
  r.entries.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    readRecord(data, n, sizeof(tRemoteCtrl) + 4 + static_cast<size_t>(i) * sizeof(tJQPlayFileinfox),
               r.entries[static_cast<size_t>(i)]);
  return r;
}

tRemoteCtrl searchCommand(const TGUID &dev, int channel, int row) {
  tRemoteCtrl c{};
  c.ftype = DVM_PlayQry;
  c.fdevtype = 1;
  c.fneedback = 1;
  c.fdata = static_cast<uint8_t>(row);
  c.fguid = dev;
  c.fport = channel;
  return c;
}

tRemoteCtrl pointsCommand(const TGUID &dev, int index, int row) {
  tRemoteCtrl c = searchCommand(dev, index, row);
  c.ftype = DVM_Playpoint;
  return c;
}

std::vector<Segment> halfHourPieces(double b, double e) {
  std::vector<Segment> out;
  // a range of more than ten years is no download anyone asked for
  if (!(b < e) || !std::isfinite(b) || !std::isfinite(e) || e - b > 3660) return out;
  // millisecond steps, so 08:00 + 30 min lands exactly on 08:30
  int64_t bm = oleToMs(b);
  const int64_t em = oleToMs(e), step = 30 * 60 * 1000;
  // Strictly less, so an exact multiple leaves no empty tail: 08:00 to 09:00 gives 08:00-08:30
  // here and 08:30-09:00 below.
  while (bm + step < em) {
    out.push_back({oleFromMs(bm), oleFromMs(bm + step)});
    bm += step;
  }
  out.push_back({oleFromMs(bm), e});
  return out;
}

std::string safeComponent(std::string_view name) {
  std::string s;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control bytes.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '/' || c == '\\' || u == 0x7f) {
      s += '_';
    } else {
      s += c;
    }
  }
  if (s.empty() || s == "." || s == "..") s = "_";
  return s;
}

std::string downloadName(const std::string &recordPath, const std::string &device, double b, double e,
                         const std::string &ext) {
  return recordPath + safeComponent(device) + "_" + formatOle(b, "yyyymmddhhnnss") + "-" +
         formatOle(e, "yyyymmddhhnnss") + ext;
}

std::string mp4NameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot in a folder name or at the start of the file name is no extension: /rec.d/cam becomes
  // /rec.d/cam.mp4 and /rec/.ts becomes /rec/.ts.mp4.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return path + ".mp4";
  return path.substr(0, dot) + ".mp4";
}

}  // namespace morvane
