#pragma once
// The recording search of the playback window without widgets: the search command, the
// reading of the three replies (platform list, device list, index points) into file rows and
// time segments, the 1280-byte form of a device entry, and the names and pieces of downloads.
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/remotectrl.h"

namespace morvane {

// lParam of WM_PLayMain: count + 10 000 × row.
struct SearchParam {
  int count = 0;
  int row = 0;
};
SearchParam decodeSearchParam(intptr_t lParam);

// One row of the file list; `entry` is the 1280-byte form to play or download (a device
// entry converted with playFormOfDevice), `device` tells the two kinds apart.
struct RecordingRow {
  std::string camera;    // column "摄像机"
  double begin = 0, end = 0;
  std::string fileName;  // "D:\NVSCapture\0000ABCD" or the device's file name
  int64_t sizeMb = 0;
  int32_t frames = 0;
  bool device = false;
  TGUID guid{};
  int channel = 0;
  tJQPlayFileinfo entry{};
  tJQPlayFileinfox deviceEntry{};  // device rows only
};

struct Segment {
  double begin = 0, end = 0;
};

// "yyyy-mm-dd hh:MM:ss"
std::string rowTime(double t);
// Platform entry row (fother := 255). `camera` is the device name.
RecordingRow platformRow(const tJQPlayFileinfo &e, const std::string &camera);
// Device entry row: GUID and channel of the reply written into the entry.
RecordingRow deviceRow(const tJQPlayFileinfox &e, const TGUID &guid, int channel, const std::string &camera);
// Zeroed 1280 bytes: fother 255, channel, GUID, begin, end, file index and the first 230
// bytes of the file name at offset 32.
tJQPlayFileinfo playFormOfDevice(const tJQPlayFileinfox &e);

// The segments of an index-point reply, cut to [clipBegin, clipEnd]; without points the
// whole file cut to the clip. Pairs end at two consecutive zero times.
std::vector<Segment> segmentsOf(const tJQPlayFileinfo &e, double clipBegin, double clipEnd);

// A device-side reply: the 68-byte record, an i32 count, that many 312-byte entries. Nullopt
// when the count lies about the bytes received.
struct DeviceReply {
  tRemoteCtrl cmd{};
  std::vector<tJQPlayFileinfox> entries;
};
std::optional<DeviceReply> readDeviceReply(const uint8_t *data, size_t n);

// The 55 and 85 commands of the window (fHwnd filled by the caller).
tRemoteCtrl searchCommand(const TGUID &dev, int channel, int row);
tRemoteCtrl pointsCommand(const TGUID &dev, int index, int row);

// [b, e] in pieces of 30 minutes, the last one shorter.
std::vector<Segment> halfHourPieces(double b, double e);

// A text from the server as one safe file-name component: no '/', no NUL or control bytes,
// not "." or "..", never empty ("_").
std::string safeComponent(std::string_view name);
// recordPath + device + "_" + begin "-" end (yyyymmddhhMMss) + ext; recordPath ends in '/'.
std::string downloadName(const std::string &recordPath, const std::string &device, double b, double e,
                         const std::string &ext);
// The MP4 name of a download: the file name's extension replaced (not the path's first ".").
std::string mp4NameOf(const std::string &path);

}  // namespace morvane
