// `download`: the tasks the download dialogs make for one camera over a range (the files cut to
// the range, in 30-minute pieces, named as the playback window names them) run by the download
// manager's own task logic: index points before a platform start, one pooled connection a
// task, key frame first, reconnects of stalled tasks.
//
//   download CAMERA-ID --from "…" --to "…" --out DIR [--ts] [--mp4]
//            [--timer-ms N] [--stall-ms N] [--fast-ms N]   (the manager's times, for tests)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/oletime.h"
#include "core/textutil.h"
#include "playback/logic/downloadengine.h"
#include "playback/logic/mp4remux.h"
#include "recsearch.h"

namespace morvane::cli {
namespace {

// The times stay text here and are parsed in runDownload; `settings` keeps its defaults unless a
// timing option replaces them.
struct DownloadOptions {
  std::string camera, from, to, out;
  bool ts = false, mp4 = false;
  DownloadSettings settings;
};

bool parseDownload(const std::vector<std::string> &a, DownloadOptions &o) {
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string &k = a[i];
    // True when a value follows. An option at the end of the line without its value matches no
    // branch and fails in the last one, as does a second camera ID.
    const bool v = i + 1 < a.size();
    if (k == "--from" && v) {
      o.from = a[++i];
    } else if (k == "--to" && v) {
      o.to = a[++i];
    } else if (k == "--out" && v) {
      o.out = a[++i];
    } else if (k == "--ts") {
      o.ts = true;
    } else if (k == "--mp4") {
      o.mp4 = true;
    } else if ((k == "--timer-ms" || k == "--stall-ms" || k == "--fast-ms") && v) {
      const int ms = selfstrtoint(a[++i]);
      if (ms <= 0) return false;
      (k == "--timer-ms" ? o.settings.timer : k == "--stall-ms" ? o.settings.stall : o.settings.fastDelay) =
          std::chrono::milliseconds(ms);
    } else if (o.camera.empty() && !k.empty() && k[0] != '-') {
      o.camera = k;
    } else {
      return false;
    }
  }
  return !o.camera.empty() && !o.out.empty();
}

// The percentage is the plain mean over tasks, whatever their size, and 50% fills 20 of the 40
// cells. Stopped tasks count as finished here.
void progressBar(const std::vector<DownloadView> &views) {
  int pct = 0, done = 0;
  for (const auto &v : views) {
    pct += v.percent;
    done += v.state == dsDone || v.state == dsStopped ? 1 : 0;
  }
  const int total = views.empty() ? 0 : pct / static_cast<int>(views.size());
  char bar[41];
  for (int i = 0; i < 40; ++i) bar[i] = i < total * 40 / 100 ? '#' : '.';
  bar[40] = 0;
  std::fprintf(stderr, "\r[%s] %3d%% %d/%zu files", bar, total, done, views.size());
  std::fflush(stderr);
}

int runDownload(Session &s) {
  DownloadOptions o;
  double bt = 0, et = 0;
  // The order matters: both times must have parsed before they are compared. An empty range is
  // refused too.
  if (!parseDownload(s.options().args, o) || !parseCliTime(o.from, bt) || !parseCliTime(o.to, et) || !(bt < et)) {
    std::fprintf(stderr, "usage: download CAMERA-ID --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\" "
                         "--out DIR [--ts] [--mp4]\n");
    return kExitUsage;
  }
  std::error_code ec;
  // The error code only keeps this from throwing; the directory test below decides, so an existing
  // folder is accepted.
  std::filesystem::create_directories(o.out, ec);
  if (!std::filesystem::is_directory(o.out)) {
    std::fprintf(stderr, "cannot make the folder %s\n", o.out.c_str());
    return kExitUsage;
  }
  std::string dir = o.out;
  // back() needs a non-empty string, which parseDownload has ensured for --out.
  if (dir.back() != '/') dir += '/';
  std::vector<FoundFile> files;
  const int rc = findRecordings(s, o.camera, bt, et, files);
  if (rc != kExitOk) return rc;

  tNatNvsDev *dev = nullptr;
  s.onUi([&] {
    if (tNatDevPort *ch = s.model().getnatportbystring(o.camera)) dev = ch->device();
  });
  if (!dev) return kExitUsage;
  const std::string devName = dev->name();
  const char *ext = o.ts ? ".TS" : ".H264";

  DownloadEngine::Host host;
  host.pool = &s.pool();
  host.ui = s.uiDispatcher();
  host.settings = o.settings;
  // Set after the settings are copied, or the copy would overwrite it.
  host.settings.maxReconnects = 3;
  std::vector<std::string> paths;
  const auto t0 = std::chrono::steady_clock::now();
  int failed = 0;
  uint64_t bytes = 0, frames = 0;
  int reconnects = 0;
  {
    // The engine lives only in this block, so it is gone before the pieces are joined into an MP4.
    // Calls to it go through the UI thread.
    DownloadEngine engine(host);
    s.onUi([&] {
      for (const FoundFile &f : files) {
        // the file cut to the range, then in half hours (the single download's rule)
        const double b = std::max(bt, f.row.begin), e = std::min(et, f.row.end);
        // Drops a file that only touches the range. For a range 10:10-11:00, a file of 10:00-10:30
        // is cut to 10:10-10:30, while one ending at 10:10 leaves nothing.
        if (!(b < e)) continue;
        for (const Segment &piece : halfHourPieces(b, e)) {
          DownloadRequest r;
          r.dev = dev;
          r.devName = devName;
          r.begin = piece.begin;
          r.end = piece.end;
          r.device = f.row.device;
          r.entry = f.row.entry;
          r.deviceEntry = f.row.deviceEntry;
          r.path = downloadName(dir, devName, piece.begin, piece.end, ext);
          // Chosen by the same flag as the extension in the path; the two must stay in step.
          r.cutType = o.ts ? 0 : 1;
          // Kept in the order the tasks are added, which is the order the MP4 step receives them.
          paths.push_back(r.path);
          engine.addTask(r);
        }
      }
    });
    const bool tty = isatty(2);
    auto lastTick = std::chrono::steady_clock::now();
    // Polls about every 100 ms but ticks the engine only once its timer has elapsed, so a timer
    // shorter than the poll gains nothing. Idle flag and views are taken in one UI call and so
    // describe the same moment.
    for (;;) {
      bool idle = false;
      std::vector<DownloadView> views;
      s.onUi([&] {
        if (std::chrono::steady_clock::now() - lastTick >= host.settings.timer) {
          engine.tick();
          lastTick = std::chrono::steady_clock::now();
        }
        idle = engine.idle();
        views = engine.views();
      });
      if (tty) progressBar(views);
      if (idle) {
        for (const auto &v : views) {
          // Stricter than the progress bar: a task that ended in any state but dsDone counts as
          // failed, including a stopped one.
          failed += v.failed || v.state != dsDone ? 1 : 0;
          bytes += v.bytes;
          frames += v.frames;
          reconnects += v.reconnects;
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (tty) std::fprintf(stderr, "\n");
    // One more pass through the UI thread while the engine still exists, before the end of the
    // block destroys it.
    s.onUi([] {});
  }
  int made = static_cast<int>(paths.size());
  // Joined only when every piece succeeded, since a missing one would leave a gap. The MP4 is
  // named after the whole requested range, not a piece.
  if (o.mp4 && failed == 0 && !paths.empty()) {
    const std::string mp4 = mp4NameOf(downloadName(dir, devName, bt, et, ext));
    std::string err;
    if (!remuxToMp4(paths, mp4, &err)) {
      std::fprintf(stderr, "MP4 not written: %s\n", err.c_str());
      // Makes the command exit with kExitDownloadFailed although the pieces themselves were
      // downloaded.
      ++failed;
    } else {
      std::printf("mp4 %s\n", mp4.c_str());
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const auto &p : paths) std::printf("file %s\n", p.c_str());
  std::printf("downloaded %d files, %llu bytes, %llu frames, %d reconnects, %d failed in %.1f s\n", made - failed,
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(frames), reconnects, failed,
              secs);
  std::fflush(stdout);
  return failed ? kExitDownloadFailed : kExitOk;
}

}  // namespace

MORVANE_CLI_COMMAND(kDownload, "download",
                    "download CAMERA-ID --from \"YYYY-MM-DD HH:MM:SS\" --to \"…\" --out DIR [--ts] [--mp4]",
                    &runDownload, true);

}  // namespace morvane::cli
