/*
 * Computes recordings from the camera number and the clock instead of storing them. Times are days
 * held as doubles, cut into numbered slots of fileMinutes; one helper turns a time into a slot
 * number, another decides whether the slot holds a file, a third builds it. Listing and lookup
 * share these helpers, so a listed file can be found again if the caller passes the same camera
 * and fileMinutes. The last two functions turn a file into the platform's or the device's record.
 */
#include "sim/recordings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/gbk.h"
#include "core/oletime.h"

namespace morvane::sim {

namespace {

constexpr double kMinute = 1.0 / 1440.0;

// `hour` is a slot number, an hour only when fileMinutes is 60. Camera 1 has no file in slot 2, as
// 2 + 1 leaves 3.
bool hourHasFile(int camera, int64_t hour) {
  // a gap of one hour in seven, placed per camera
  return ((hour + camera) % 7) != 3;
}

// With `now` before the slot, end falls before begin; both callers drop such a file.
RecordingFile fileOf(int camera, int64_t hour, double now, int fileMinutes) {
  const double slot = fileMinutes * kMinute;
  RecordingFile f;
  f.begin = static_cast<double>(hour) * slot;
  f.end = std::min(f.begin + slot, now);
  f.fileIndex = static_cast<uint32_t>(static_cast<uint64_t>(camera) * 1000003ULL +
                                      static_cast<uint64_t>(hour));
  f.needsPoints = (hour % 3) == 1;
  if (f.needsPoints) {
    f.stretches.push_back({f.begin, std::min(f.end, f.begin + slot / 3)});
    // The second stretch exists only once the file has passed its half: 40 minutes into an hour
    // the stretches are 0-20 and 30-40.
    if (f.begin + slot / 2 < f.end)
      f.stretches.push_back({f.begin + slot / 2, std::min(f.end, f.begin + slot * 5 / 6)});
  }
  return f;
}

int64_t hourOf(double t, int fileMinutes) {
  // The small addition keeps a slot's exact start, divided to 6.9999999995, in slot 7 instead of
  // 6.
  return static_cast<int64_t>(std::floor(t / (fileMinutes * kMinute) + 1e-9));
}

int64_t frames(const RecordingFile &f) {
  return std::llround((f.end - f.begin) * 86400.0 * cnRecordFps);
}

}  // namespace

std::vector<RecordingFile> recordingsFor(int cameraNumber, double bt, double et, double now,
                                         size_t maxFiles, int fileMinutes) {
  fileMinutes = std::clamp(fileMinutes, 1, 1440);
  std::vector<RecordingFile> out;
  // Written as !(bt < et) so that NaN is turned away too. An infinite et gives an empty list; it
  // is not cut to now.
  if (!(bt < et) || !std::isfinite(bt) || !std::isfinite(et)) return out;
  if (et > now) et = now;
  // Tested again because cutting et to now empties a range that lies in the future.
  if (!(bt < et)) return out;
  // a range of years would list thousands of files: the newest maxFiles are kept
  int64_t first = hourOf(bt, fileMinutes), last = hourOf(et, fileMinutes);
  // Twice maxFiles slots leave enough files after the gaps of one in seven.
  if (last - first + 1 > static_cast<int64_t>(maxFiles) * 2)
    first = last - static_cast<int64_t>(maxFiles) * 2;
  for (int64_t h = first; h <= last; ++h) {
    if (!hourHasFile(cameraNumber, h)) continue;
    RecordingFile f = fileOf(cameraNumber, h, now, fileMinutes);
    // An et exactly on a slot's start makes that slot the last one, yet its file only touches the
    // range.
    if (f.end <= f.begin || f.end <= bt || f.begin >= et) continue;
    out.push_back(std::move(f));
  }
  if (out.size() > maxFiles) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(maxFiles));
  return out;
}

std::optional<RecordingFile> findRecording(int cameraNumber, double begin, double now,
                                          int fileMinutes) {
  fileMinutes = std::clamp(fileMinutes, 1, 1440);
  // One second of tolerance: a begin time rounded down to just before its slot still finds the
  // file. The end time is not compared.
  const int64_t h = hourOf(begin + kMinute / 60, fileMinutes);
  if (!hourHasFile(cameraNumber, h)) return std::nullopt;
  RecordingFile f = fileOf(cameraNumber, h, now, fileMinutes);
  if (f.end <= f.begin) return std::nullopt;
  return f;
}

tJQPlayFileinfo platformEntry(const SimEncoder &e, int32_t channel, const RecordingFile &f,
                              bool withPoints) {
  tJQPlayFileinfo p{};
  auto &ff = p.fJQFileFlag;
  const int64_t n = frames(f);
  // 1 is the sign that points must be asked for, so a real count is raised to at least 2.
  ff.fFrameNum = (f.needsPoints && !withPoints) ? 1 : static_cast<int32_t>(std::max<int64_t>(n, 2));
  const int64_t size = std::llround((f.end - f.begin) * 86400.0 * cnRecordBytesPerSecond);
  ff.fFramePos = size;
  ff.fendtime = f.end;
  ff.fbegintime = f.begin;
  ff.fport = static_cast<uint16_t>(channel);
  ff.fguid = e.guid;
  ff.fsize = size;
  setFixedText(ff.fJQflag, "JQREC");
  p.fdisk = 'D';
  p.fother = 0;
  p.ffileindx = f.fileIndex;
  if (withPoints) {
    size_t k = 0;
    for (const auto &[b, en] : f.stretches) {
      // Begin and end go in as a pair or not at all.
      if (k + 1 >= static_cast<size_t>(cnRcdPointTimes)) break;
      p.fRcdPointtime[k++] = b;
      p.fRcdPointtime[k++] = en;
      // the frame number at which each stretch starts
      const size_t idx = k / 2 - 1;
      // Counted from the file's start: a stretch from minute 30 begins at frame 45000.
      if (idx < static_cast<size_t>(cnRCDPoint))
        ff.fRcdPoint[idx] = static_cast<int32_t>(std::llround((b - f.begin) * 86400.0 * cnRecordFps));
    }
  }
  return p;
}

tJQPlayFileinfox deviceEntry(const SimEncoder &e, int32_t channel, const RecordingFile &f) {
  tJQPlayFileinfox x{};
  x.fguid = e.guid;
  const OleParts t = oleToParts(f.begin);
  char name[96];
  // The name counts channels from 1, while fport keeps the number counted from 0.
  std::snprintf(name, sizeof name, "/mnt/sd/ch%02d_%04d%02d%02d%02d%02d%02d.dav", channel + 1,
                t.year, t.month, t.day, t.hour, t.minute, t.second);
  setFixedText(x.sFileName, name);
  x.struStartTime = f.begin;
  x.struStopTime = f.end;
  x.dwFileSize = static_cast<uint32_t>(std::llround((f.end - f.begin) * 86400.0 * cnRecordBytesPerSecond));
  x.dwFileIndex = f.fileIndex;
  x.fport = static_cast<uint16_t>(channel);
  return x;
}

}  // namespace morvane::sim
