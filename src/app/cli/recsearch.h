#pragma once
// The recording search the playback window runs, for the subcommands: the 55 search of one
// camera over a range, the 85 index points of the files listed with one frame, and the file
// rows and axis segments the answers make.

#include <string>
#include <vector>

#include "playback/logic/playsearch.h"
#include "session.h"

namespace morvane::cli {

inline constexpr int kExitNoAnswer = 5;
inline constexpr int kExitDownloadFailed = 6;

struct FoundFile {
  RecordingRow row;
  std::vector<Segment> segments;
};

// "YYYY-MM-DD HH:MM:SS" as a local OLE date-time; false when it is not such a time.
bool parseCliTime(const std::string &text, double &out);

// Searches `camera` (a camera id) over [from, to]. Returns kExitOk, kExitUsage (unknown
// camera) or kExitNoAnswer (no reply within `timeoutMs`).
int findRecordings(Session &s, const std::string &camera, double from, double to,
                   std::vector<FoundFile> &out, int timeoutMs = 15000);

}  // namespace morvane::cli
