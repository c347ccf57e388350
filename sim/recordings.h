#pragma once
// Synthetic recordings: every camera has one file per slot of `fileMinutes` (an hour unless the
// encoder says otherwise), except a few slots (chosen from the camera number) that hold
// nothing; the file of the current slot ends now. Every third slot's file is listed with
// fFrameNum 1, so the client must ask for its index points, which describe two recorded
// stretches (the first third and from the half to five sixths: minutes 0-20 and 30-50 of an
// hour). Pure and thread-safe.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/records.h"
#include "sim/site.h"

namespace morvane::sim {

inline constexpr double cnOleHour = 1.0 / 24.0;
inline constexpr int cnRecordFps = 25;
inline constexpr int64_t cnRecordBytesPerSecond = 1500000 / 8;

struct RecordingFile {
  double begin = 0;
  double end = 0;
  uint32_t fileIndex = 0;
  bool needsPoints = false;  // listed with fFrameNum 1
  std::vector<std::pair<double, double>> stretches;  // the index points (begin, end)
};

// Files of the camera overlapping [bt, et], oldest first, at most `maxFiles`; `now` bounds the
// newest file.
std::vector<RecordingFile> recordingsFor(int cameraNumber, double bt, double et, double now,
                                         size_t maxFiles = 200, int fileMinutes = 60);

// The platform entry of a file. With `withPoints` the index points are filled and fFrameNum is
// the real count (the DVM_Playpoint answer); without, files that need points read 1.
tJQPlayFileinfo platformEntry(const SimEncoder &e, int32_t channel, const RecordingFile &f,
                              bool withPoints);
// The device entry of a file.
tJQPlayFileinfox deviceEntry(const SimEncoder &e, int32_t channel, const RecordingFile &f);

// The file a client entry names (by begin and end time), recomputed from the model; nullopt
// when the camera has no such file.
std::optional<RecordingFile> findRecording(int cameraNumber, double begin, double now,
                                          int fileMinutes = 60);

}  // namespace morvane::sim
