// `maps`: the platform's electronic maps through the map window's own fetch (the file link, the
// name rule, the map folder), without the window.
//
//   maps --list                 the names, one a line, then "maps: N maps"
//   maps --out DIR [--check]    the fetch into DIR (laid out as the client's "ClientToPu"):
//                               "map NAME: jpg B, pf B, dat B" per map, then
//                               "maps: N maps, F files, B bytes"; --check then loads every map
//                               as the window does: "map NAME: picture WxH, symbols S, cameras C,
//                               inputs I, outputs O, unbound U"
//
// A refused name is reported on stderr (maps: refused name "...") and skipped. A lost link is
// retried once, as the window's Retry does; a second loss, "no such data" or a bad answer end
// with exit code 5.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "map/mapfetch.h"
#include "map/mapload.h"
#include "session.h"

namespace morvane::cli {
namespace {

struct MapsOptions {
  bool list = false, check = false;
  std::string out;
};

bool parseMaps(const std::vector<std::string> &a, MapsOptions &o) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--list") {
      o.list = true;
    } else if (a[i] == "--check") {
      o.check = true;
    } else if (a[i] == "--out" && i + 1 < a.size()) {
      o.out = a[++i];
    } else {
      return false;
    }
  }
  return o.list != !o.out.empty() && !(o.list && o.check);
}

// Waits on the caller's thread for the fetch run on the session's own dispatcher.
struct Outcome {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false, ok = false;
  std::string why;
  std::vector<MapName> names;
  std::vector<MapFileSizes> sizes;
  std::vector<std::string> lines;
};

void runOn(Dispatcher &d, const std::function<void()> &fn) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  d.dispatch([&] {
    fn();
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

std::string checkLine(const MapFolder &folder, const MapName &n, const tDeviceMan &man) {
  const LoadedMap m = loadMap(folder, n, &man);
  std::string picture = "none";
  if (m.pictureSize)
    picture = std::to_string(m.pictureSize->width) + "x" + std::to_string(m.pictureSize->height);
  else if (m.hasPicture)
    picture = "unreadable";
  std::string line = "map " + n.utf8 + ": picture " + picture + ", symbols " +
                     std::to_string(m.symbols.size()) + ", cameras " +
                     std::to_string(m.count(SymbolKind::Camera)) + ", inputs " +
                     std::to_string(m.count(SymbolKind::Input)) + ", outputs " +
                     std::to_string(m.count(SymbolKind::Output)) + ", unbound " +
                     std::to_string(m.unbound());
  if (m.missingDat) line += " (" + std::string(kMapIncompleteText) + ")";
  return line;
}

int runMaps(Session &s) {
  MapsOptions o;
  if (!parseMaps(s.options().args, o)) {
    std::fprintf(stderr, "usage: maps --list | maps --out DIR [--check]\n");
    return kExitUsage;
  }
  MapFetchConfig cfg;
  if (!fillPlatform(cfg, s.model())) {
    std::fprintf(stderr, "maps: no platform node\n");
    return kExitMapFetch;
  }
  auto ui = std::make_shared<ThreadDispatcher>("maps");
  cfg.dispatcher = ui;
  cfg.linkFactory = poolMapLinkFactory(s.pool());
  cfg.folder = o.list ? std::string() : o.out;

  Outcome out;
  std::unique_ptr<MapFetch> fetch;
  int losses = 0;
  MapFetchEvents ev;
  ev.refused = [](const std::string &raw, const std::string &) {
    std::fprintf(stderr, "maps: refused name \"%s\"\n", printableName(raw).c_str());
  };
  ev.info = [](const std::string &text) { std::fprintf(stderr, "maps: %s\n", text.c_str()); };
  ev.askRetry = [&] {
    if (++losses == 1) {
      std::fprintf(stderr, "maps: the link dropped, retrying\n");
      fetch->retry();
    } else {
      fetch->cancel();
    }
  };
  ev.mapDone = [&](const MapName &n, const MapFileSizes &sz) {
    std::printf("map %s: jpg %llu, pf %llu, dat %llu\n", n.utf8.c_str(),
                static_cast<unsigned long long>(sz.jpg), static_cast<unsigned long long>(sz.pf),
                static_cast<unsigned long long>(sz.dat));
    std::fflush(stdout);
    out.sizes.push_back(sz);
  };
  ev.ended = [&](bool ok, const std::vector<MapName> &names, const std::string &why) {
    std::lock_guard lock(out.mutex);
    out.ended = true;
    out.ok = ok;
    out.why = why;
    out.names = names;
    out.cv.notify_all();
  };
  if (o.list) {
    // the list alone: the fetch's first step, then stop
    ev.mapDone = nullptr;
    ev.listed = [&](const std::vector<MapName> &names) {
      std::lock_guard lock(out.mutex);
      out.ended = true;
      out.ok = true;
      out.names = names;
      out.cv.notify_all();
    };
  }
  runOn(*ui, [&] {
    fetch = std::make_unique<MapFetch>(cfg, ev);
    if (o.list) fetch->setListOnly(true);
    fetch->refresh();
  });
  {
    std::unique_lock lock(out.mutex);
    out.cv.wait(lock, [&] { return out.ended; });
  }
  runOn(*ui, [&] { fetch.reset(); });
  ui->stop();
  if (!out.ok) {
    std::fprintf(stderr, "maps: fetch failed: %s\n", out.why.c_str());
    return kExitMapFetch;
  }
  if (o.list) {
    for (const MapName &n : out.names) std::printf("%s\n", n.utf8.c_str());
    std::printf("maps: %zu maps\n", out.names.size());
    return kExitOk;
  }
  unsigned long long bytes = 0;
  for (const MapFileSizes &sz : out.sizes) bytes += sz.jpg + sz.pf + sz.dat;
  std::printf("maps: %zu maps, %zu files, %llu bytes\n", out.names.size(), out.sizes.size() * 3, bytes);
  if (o.check) {
    const MapFolder folder(cfg.folder);
    s.onUi([&] {
      for (const MapName &n : out.names) std::printf("%s\n", checkLine(folder, n, s.model()).c_str());
    });
  }
  return kExitOk;
}

}  // namespace

MORVANE_CLI_COMMAND(kMaps, "maps", "maps --list | maps --out DIR [--check]", &runMaps, true);

}  // namespace morvane::cli
