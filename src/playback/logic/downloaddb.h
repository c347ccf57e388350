#pragma once
// "DownloadDb.dat", the download list kept across runs (beside the client database, which it
// leaves alone): one row a task with its recording entry, range, target and state. A task
// that had not finished comes back waiting and writes its file anew. Any single thread.

#include <string>
#include <vector>

#include "core/guid.h"
#include "playback/logic/downloadengine.h"

namespace morvane {

struct SavedDownload {
  TGUID devGuid{};
  DownloadRequest req;  // req.dev is not saved: the caller finds the device again
  int state = dsWaiting;
};

// Replaces the saved list with `tasks`; false (logged) when the file cannot be written.
bool saveDownloads(const std::string &file, const std::vector<SavedDownload> &tasks);
// The saved list; empty when there is none or it cannot be read (logged).
std::vector<SavedDownload> loadDownloads(const std::string &file);

}  // namespace morvane
