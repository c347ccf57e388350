/*
 * Turns one camera's recording search into a sorted list of files with their segments. The command
 * and its answers run through callbacks while the calling thread blocks, and the two sides meet in
 * a Collect guarded by its mutex. A list answer either yields a file at once or, for an entry with
 * one frame, sends a second request whose answer yields the file. The wait ends when a list has
 * come and no such request is open, or when the time runs out.
 */
#include "recsearch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/oletime.h"
#include "model/dispatch.h"

namespace morvane::cli {

bool parseCliTime(const std::string &text, double &out) {
  int y, mo, d, h, mi, sec;
  char tail;
  // The trailing %c catches leftovers: "2024-01-02 03:04:05" converts six items, while the same
  // text followed by "x" converts seven and is refused.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 6) return false;
  if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      sec < 0 || sec > 59)
    return false;
  out = oleFromLocal(y, mo, d, h, mi, sec);
  return true;
}

namespace {

// What the answers brought, filled on the session's UI thread.
struct Collect {
  std::mutex m;
  std::condition_variable cv;
  bool listed = false;
  // Raised for each index point request sent and lowered by each point answer; the search is not
  // finished while it is above zero.
  int pendingPoints = 0;
  std::vector<FoundFile> files;
};

}  // namespace

int findRecordings(Session &s, const std::string &camera, double from, double to, std::vector<FoundFile> &out,
                   int timeoutMs) {
  tNatDevPort *ch = nullptr;
  s.onUi([&] { ch = s.model().getnatportbystring(camera); });
  if (!ch) {
    std::fprintf(stderr, "unknown camera: %s (camera ids are listed by the tree command)\n", camera.c_str());
    return kExitUsage;
  }
  tNatNvsDev *dev = ch->device();
  const std::string devName = dev->name();
  const TGUID devGuid = dev->fNatDevInfo.guid;
  Collect c;
  MsgHandle self = kNoHandle;
  // `self` is captured by reference because it gets its value only once the target below is
  // registered; the handler reads it later, when an answer arrives.
  auto sendPoints = [&](const tJQPlayFileinfo &e, int index) {
    tRemoteCtrl cmd = pointsCommand(devGuid, index, 0);
    cmd.fHwnd = static_cast<int32_t>(self);
    dev->sendcmdX(cmd, &e, sizeof e);
  };
  FunctionTarget target([&](uint32_t msg, uintptr_t w, intptr_t l) {
    std::lock_guard lk(c.m);
    if (msg == WM_PLayMain) {
      const SearchParam p = decodeSearchParam(l);
      const auto *e = reinterpret_cast<const tJQPlayFileinfo *>(w);
      for (int i = 0; i < p.count; ++i) {
        if (!(e[i].fJQFileFlag.fguid == devGuid)) {
          std::fprintf(stderr, "answer names an unknown device: dropped\n");
          break;
        }
        // A file listed with one frame is held back here; its row is added by the WM_Playpoint
        // branch, with segments starting no earlier than `from`.
        if (e[i].fJQFileFlag.fFrameNum == 1) {
          ++c.pendingPoints;
          sendPoints(e[i], i);
          continue;
        }
        FoundFile f{platformRow(e[i], devName), {}};
        f.segments.push_back({f.row.begin, f.row.end});
        c.files.push_back(std::move(f));
      }
      // Set for an empty list too, so a range without recordings ends the wait with success
      // instead of running into the timeout.
      c.listed = true;
    } else if (msg == WM_StateMain && w) {
      const auto *bytes = reinterpret_cast<const uint8_t *>(w);
      auto reply = readDeviceReply(bytes, replyBytesLength(bytes));
      if (!reply || !(reply->cmd.fguid == devGuid)) {
        std::fprintf(stderr, "device-side answer dropped: %s\n", reply ? "unknown device" : "short or lying count");
      } else {
        for (const tJQPlayFileinfox &x : reply->entries) {
          FoundFile f{deviceRow(x, devGuid, reply->cmd.fport, devName), {}};
          f.segments.push_back({f.row.begin, f.row.end});
          c.files.push_back(std::move(f));
        }
      }
      c.listed = true;
    } else if (msg == WM_Playpoint && w) {
      const auto &e = *reinterpret_cast<const tJQPlayFileinfo *>(w);
      FoundFile f{platformRow(e, devName), {}};
      f.segments = segmentsOf(e, std::max(from, e.fJQFileFlag.fbegintime), to);
      c.files.push_back(std::move(f));
      --c.pendingPoints;
    }
    c.cv.notify_all();
  });
  self = registerTarget(&target, s.uiDispatcher());
  s.onUi([&] {
    tRemoteCtrl cmd = searchCommand(devGuid, ch->port(), 0);
    cmd.fHwnd = static_cast<int32_t>(self);
    const tPLAYNETQRY q{from, to};
    dev->sendcmdX(cmd, &q, sizeof q);
  });
  bool done;
  {
    std::unique_lock lk(c.m);
    done = c.cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return c.listed && c.pendingPoints <= 0; });
  }
  unregisterTarget(self);
  std::lock_guard lk(c.m);
  // Files that arrived before a timeout are handed over as well, sorted by begin time, so the
  // caller can show a partial result beside kExitNoAnswer.
  out = std::move(c.files);
  std::sort(out.begin(), out.end(), [](const FoundFile &a, const FoundFile &b) { return a.row.begin < b.row.begin; });
  if (!done) {
    std::fprintf(stderr, "no answer from the server in time\n");
    return kExitNoAnswer;
  }
  return kExitOk;
}

}  // namespace morvane::cli
