// `wall`: the TV wall as the client mirrors it, and its commands. After the tree the command
// waits for the wall (the answer to the wall request the model sends once the tree is
// complete); each change is sent as the wall window sends it and waits for the platform's
// confirming answer, then prints the wall again.
//
//   wall [--json] [--confirm SECONDS]
//   wall link SCREEN CAMERA-ID | clear SCREEN|--all | layout ROWS COLS | join FIRST RxC
//   wall split FIRST | source SCREEN INDEX
//   wall scenes | save NAME | delete ID | wallsave SLOT NAME | recall ID | wallrecall SLOT
//
// Exit codes: 1 bad arguments (nothing sent), 5 no confirming answer, 6 no wall.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/textutil.h"
#include "session.h"
#include "tvwall/logic/wallcommands.h"
#include "tvwall/logic/wallmirror.h"

namespace morvane::cli {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kExitUnconfirmed = 5;
constexpr int kExitNoWall = 6;

// One wall notice with its own copy of the payload. `mine` is set when the notice carries this
// client's GUID, which tells the answer to an own command from a change made elsewhere.
struct Event {
  tRemoteCtrl cmd{};
  std::vector<uint8_t> data;
  bool mine = false;
};

// What the observer saw, in order; waited on by the command.
class Watch {
 public:
  void push(Event e) {
    {
      // The lock is released before notify_all, so a woken waiter does not block on it at once.
      std::lock_guard l(m_m);
      m_events.push_back(std::move(e));
      m_last = Clock::now();
    }
    m_cv.notify_all();
  }
  // The first event from `from` on that `pred` accepts, waiting until `until`.
  template <class Pred>
  std::optional<Event> waitFor(size_t from, Clock::time_point until, Pred pred) {
    // `pred` runs with the mutex held, so it must not call back into this object. The result is a
    // copy, because the deque may grow once the lock is gone.
    std::unique_lock l(m_m);
    for (;;) {
      for (size_t i = from; i < m_events.size(); ++i)
        if (pred(m_events[i])) return m_events[i];
      if (m_cv.wait_until(l, until) == std::cv_status::timeout) {
        // An event can arrive just as the wait runs out, so the list is scanned once more before
        // giving up.
        for (size_t i = from; i < m_events.size(); ++i)
          if (pred(m_events[i])) return m_events[i];
        return std::nullopt;
      }
    }
  }
  size_t size() {
    std::lock_guard l(m_m);
    return m_events.size();
  }
  // Waits until no event came for `quiet` (at most until `until`).
  void waitQuiet(std::chrono::milliseconds quiet, Clock::time_point until) {
    std::unique_lock l(m_m);
    // The end is worked out anew on each pass because push moves m_last. With a quiet time of 1000
    // ms and events at 0 and 600 ms, the wait ends at 1600 ms, or at `until` if that is earlier.
    while (Clock::now() < until) {
      const auto end = std::min(m_last + quiet, until);
      if (Clock::now() >= end) return;
      m_cv.wait_until(l, end);
    }
  }

 private:
  std::mutex m_m;
  std::condition_variable m_cv;
  // Events are only appended, never removed, so a size taken earlier stays valid as the start
  // index for waitFor.
  std::deque<Event> m_events;
  Clock::time_point m_last = Clock::now();
};

std::string jsonText(const std::string &s) { return jsonQuoted(s); }

// Joins the session and the observed events for one run of the command. It holds references only,
// so both must outlive it.
struct Wall {
  Session &s;
  Watch &watch;
  int confirmSeconds = 10;

  tNatDecode *decoder() { return wallDecoder(s.model()); }

  std::string label(int k) {
    tApp &app = s.app();
    return sourceLabel(k, [&](int v) { return app.FindDVoutIndex(v); },
                       [&](int i) { return app.GetTvSource(i); });
  }

  void print(bool json) {
    tNatDecode *d = decoder();
    // Everything below is printed from this one snapshot, so screens, outputs and links belong to
    // the same state. Text and JSON are built side by side, and the JSON goes out as one line
    // after the text.
    const WallSnapshot snap = snapshotOf(*d);
    const int rows = std::max(0, snap.wall.frow), cols = std::max(0, snap.wall.frol);
    const int n = rows * cols;
    const size_t decoders = s.model().fNatDecodels.size();
    std::ostringstream text, js;
    int linked = 0, links = 0;
    js << "{\"decoders\":" << decoders << ",\"rows\":" << rows << ",\"cols\":" << cols
       << ",\"screens\":[";
    for (int sc = 0; sc < n; ++sc) {
      // `k` is the output value stored for the screen, `o` the index of that output in the
      // snapshot. The check keeps a wall with more than cnWallScreens screens from reading past
      // the table; a negative `o` prints as no output.
      const int k = sc < cnWallScreens ? snap.wall.fScreenlinkOut[sc] : -1;
      const int o = outputOfScreen(snap, sc);
      tNatDevPort *ch = o >= 0 ? snap.outputs[static_cast<size_t>(o)].fdevport : nullptr;
      text << "screen " << sc << ": ";
      if (sc) js << ',';
      js << "{\"screen\":" << sc << ",\"output\":";
      if (o < 0) {
        text << "no output\n";
        js << "null,\"camera\":null,\"name\":null,\"source\":null}";
        continue;
      }
      const std::string src = label(k);
      text << "output " << k << ", ";
      js << k << ",\"camera\":";
      if (ch) {
        ++linked;
        text << "camera " << ch->cameraId() << ' ' << ch->name();
        js << jsonText(ch->cameraId()) << ",\"name\":" << jsonText(ch->name());
      } else {
        text << "no camera";
        js << "null,\"name\":null";
      }
      text << ", source " << src << '\n';
      js << ",\"source\":" << jsonText(src) << '}';
    }
    js << "],\"links\":[";
    for (int r = 0; r < cnWallLinkRows; ++r) {
      std::vector<int> members;
      // The first negative entry ends a row. Rows with fewer than two members join nothing and are
      // skipped, and the row index is printed as the link's number.
      for (int e = 0; e < cnWallLinkEntries && snap.wall.flinks[r][e] >= 0; ++e)
        members.push_back(snap.wall.flinks[r][e]);
      if (members.size() < 2) continue;
      text << "link " << r << ": screens ";
      if (links++) js << ',';
      js << "{\"first\":" << r << ",\"screens\":[";
      for (size_t i = 0; i < members.size(); ++i) {
        text << (i ? "," : "") << members[i];
        js << (i ? "," : "") << members[i];
      }
      text << '\n';
      js << "]}";
    }
    js << "]}";
    if (n == 0) text << "the wall has no screens (0 rows or columns)\n";
    std::printf("%s", text.str().c_str());
    if (json) std::printf("%s\n", js.str().c_str());
    // The links total here is `linked`, the number of screens with a camera. `links` counts the
    // joined blocks and only places the commas in the JSON.
    std::printf("wall: %zu decoders, %d screens, %d links\n", decoders, n, linked);
    std::fflush(stdout);
  }

  // Counts from the moment of the call, so two waits that each ask for a deadline can together
  // take twice confirmSeconds.
  Clock::time_point deadline() const { return Clock::now() + std::chrono::seconds(confirmSeconds); }

  // Sends and waits for the answer of sub-code `sub` that is this client's copy.
  bool sendAndConfirm(const WallCommand &c, uint8_t answerType, uint8_t sub) {
    // Taken before sending: an answer that arrives before the wait starts is still found, while an
    // older one of the same type is passed over.
    const size_t from = watch.size();
    if (!sendWall(s.model(), c)) {
      std::fprintf(stderr, "not sent: the link to the platform is down\n");
      return false;
    }
    // The `mine` test keeps another client's identical change from confirming this command.
    auto e = watch.waitFor(from, deadline(), [&](const Event &ev) {
      return ev.mine && ev.cmd.ftype == answerType && ev.cmd.fsubtype == sub;
    });
    if (!e) std::fprintf(stderr, "no confirming answer within %d s\n", confirmSeconds);
    return e.has_value();
  }
};

// Accepts a decimal number in lo..hi and leaves `out` untouched otherwise. The whole text must be
// used up, so "12x" fails. strtoll clamps on overflow, and the range test then turns the clamped
// value away. The bounds must fit an int, since the value is narrowed afterwards.
bool toInt(const std::string &t, long long lo, long long hi, int &out) {
  if (t.empty()) return false;
  char *end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (!end || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

int bad(const char *why) {
  std::fprintf(stderr, "wall: %s\n", why);
  return kExitUsage;
}

int runWall(Session &s) {
  std::vector<std::string> args;
  bool json = false;
  // shared with the observer, which workers may still call after this command returns
  auto watch = std::make_shared<Watch>();
  Wall w{s, *watch, 10};
  const auto &in = s.options().args;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == "--json") {
      json = true;
    } else if (in[i] == "--confirm" && i + 1 < in.size()) {
      if (!toInt(in[++i], 1, 3600, w.confirmSeconds)) return bad("--confirm takes seconds");
    } else {
      args.push_back(in[i]);
    }
  }
  auto hooks = std::make_shared<WallHooks>();
  ModelHost *host = &s.host();
  // The payload is copied into the event, because the command reads it later on its own thread.
  hooks->changed = [watch, host](const tRemoteCtrl &cmd, const uint8_t *data, size_t len) {
    Event e;
    e.cmd = cmd;
    e.data.assign(data, data + len);
    e.mine = cmd.fcmdguid == host->localGuid;
    watch->push(std::move(e));
  };
  // The mirror must be installed before loadTree, since the model sends the wall request as soon
  // as the tree is complete. The answer may even arrive before loadTree returns, so the wait after
  // it scans from event 0.
  installWallMirror(s.host(), hooks);
  if (int rc = s.loadTree(); rc != kExitOk) {
    std::fprintf(stderr, "the device tree did not complete within %d s\n", s.options().waitSeconds);
    return rc;
  }
  // The model asks for the wall when the tree is complete; wait for the answer.
  if (!w.watch.waitFor(0, Clock::now() + std::chrono::seconds(10),
                       [](const Event &e) { return e.cmd.ftype == DVM_NatCode; })) {
    std::fprintf(stderr, "no TV wall answer within 10 s\n");
    return kExitNoWall;
  }
  const std::string sub = args.empty() ? std::string() : args[0];
  const size_t na = args.size();
  // The arguments are checked against this snapshot, which is why they are parsed only after the
  // wall has arrived.
  const WallSnapshot snap = snapshotOf(*w.decoder());
  const int screens = std::max(0, snap.wall.frow) * std::max(0, snap.wall.frol);
  auto screenArg = [&](const std::string &t, int &sc) {
    // On a wall without screens the upper bound becomes -1, so every number is rejected.
    return toInt(t, 0, std::min(screens, cnWallScreens) - 1, sc);
  };
  // Common end of the commands that change the wall. An empty command means the builder rejected
  // its values, and nothing is sent. The wall is printed only after the confirmation.
  auto changed = [&](std::optional<WallCommand> c, uint8_t code) {
    if (!c) return bad("the value does not fit the command");
    if (!w.sendAndConfirm(*c, DVM_NatCode, code)) return kExitUnconfirmed;
    w.print(json);
    return kExitOk;
  };

  if (sub.empty()) {
    w.print(json);
    return kExitOk;
  }
  if (sub == "link" && na == 3) {
    int sc;
    if (!screenArg(args[1], sc)) return bad("no such screen");
    const int o = outputOfScreen(snap, sc);
    if (o < 0) return bad("the screen is not bound to an output");
    tNatDevPort *ch = nullptr;
    // The camera lookup reads the model, so it runs on the UI thread; onUi blocks until `ch` is
    // set.
    s.onUi([&] { ch = s.model().getnatportbystring(args[2]); });
    if (!ch) return bad("unknown camera (camera ids are listed by the tree command)");
    // Both commands are built before either is sent, so a value that does not fit changes nothing.
    // The clear must be confirmed before the link goes out; if the link then fails, the clear
    // remains in effect.
    auto clear = wallcmd::linkSurClear(o);
    auto link = wallcmd::linkSur(o, ch->device()->fNatDevInfo.guid, ch->port());
    if (!clear || !link) return bad("the output does not fit the command");
    if (!w.sendAndConfirm(*clear, DVM_NatCode, DVM_NatCodeScreenLinkSurClear)) return kExitUnconfirmed;
    return changed(link, DVM_NatCodeScreenLinkSur);
  }
  if (sub == "clear" && na == 2) {
    if (args[1] == "--all") return changed(wallcmd::linkSurClearAll(), DVM_NatCodeScreenLinkSurClearAll);
    int sc;
    if (!screenArg(args[1], sc)) return bad("no such screen");
    const int o = outputOfScreen(snap, sc);
    if (o < 0) return bad("the screen is not bound to an output");
    return changed(wallcmd::linkSurClear(o), DVM_NatCodeScreenLinkSurClear);
  }
  if (sub == "layout" && na == 3) {
    int r, c;
    // Each side may be 16, but the product is limited too: 16 x 8 gives 128 and passes, 16 x 9
    // gives 144 and fails.
    if (!toInt(args[1], 1, 16, r) || !toInt(args[2], 1, 16, c) || r * c > cnWallScreens)
      return bad("layout takes 1..16 rows and columns, at most 128 screens");
    return changed(wallcmd::screen(r, c), DVM_NatCodeScreen);
  }
  if (sub == "join" && na == 3) {
    int first, r, c;
    const size_t x = args[2].find_first_of("xX");
    if (!screenArg(args[1], first) || x == std::string::npos ||
        !toInt(args[2].substr(0, x), 1, 16, r) || !toInt(args[2].substr(x + 1), 1, 16, c))
      return bad("join takes FIRST RxC");
    // screenArg accepted `first`, so the wall has at least one screen and `cols` cannot be 0 in
    // the divisions below.
    const int cols = snap.wall.frol;
    if (first / cols + r > snap.wall.frow || first % cols + c > cols)
      return bad("the block leaves the wall");
    std::vector<int> block;
    // Screens are numbered row by row. On a wall 4 columns wide, FIRST 5 with 2x2 starts at row 1,
    // column 1 and gives 5, 6, 9, 10.
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < c; ++j) block.push_back(first + i * cols + j);
    return changed(wallcmd::links(block, r, c), DVM_NatCodeScreenLinks);
  }
  if (sub == "split" && na == 2) {
    int first;
    if (!screenArg(args[1], first)) return bad("no such screen");
    return changed(wallcmd::linksClear(first), DVM_NatCodeScreenLinksClear);
  }
  if (sub == "source" && na == 3) {
    int sc, i;
    if (!screenArg(args[1], sc) || !toInt(args[2], 0, cnTvTableSize - 1, i))
      return bad("source takes SCREEN INDEX (0..127)");
    // INDEX is a position in the application's source table; the command carries the value
    // GetTvSource returns for it.
    return changed(wallcmd::linkOutPut(sc, s.app().GetTvSource(i)), DVM_NatCodeScreenLinkOutPut);
  }
  if (sub == "scenes" && na == 1) {
    // Both waits below start at this index, so the two lists may arrive in either order.
    const size_t from = w.watch.size();
    if (!sendWall(s.model(), wallcmd::scenesLoad()) || !sendWall(s.model(), wallcmd::wallScenesLoad()))
      return kExitUnconfirmed;
    auto isList = [](uint8_t code) {
      return [code](const Event &e) { return e.cmd.ftype == DVM_TVSences && e.cmd.fsubtype == code; };
    };
    auto tv = w.watch.waitFor(from, w.deadline(), isList(DVM_TVSencesLoad));
    auto wl = w.watch.waitFor(from, w.deadline(), isList(DVM_TVWALLSencesLoad));
    if (!tv || !wl) {
      std::fprintf(stderr, "no scene lists within %d s\n", w.confirmSeconds);
      return kExitUnconfirmed;
    }
    // The payload begins with a two-byte count, low byte first, followed by fixed-size records.
    // The count is cut to the whole records present: a count of 5 with room for 3 yields 3, which
    // keeps the copies below inside the data.
    auto count = [](const Event &e, size_t rec) {
      if (e.data.size() < 2) return size_t{0};
      const size_t n = e.data[0] | (e.data[1] << 8);
      return std::min(n, (e.data.size() - 2) / rec);
    };
    const size_t nt = count(*tv, wallrec::szRDScense), nw = count(*wl, wallrec::szTVWALLScense);
    for (size_t i = 0; i < nt; ++i) {
      wallrec::tRDScense r;
      // Records sit at arbitrary byte offsets, so each is copied out instead of being read in
      // place.
      std::memcpy(&r, tv->data.data() + 2 + i * sizeof r, sizeof r);
      std::printf("tv scene %d %s\n", r.fid, gbkToUtf8(fixedText(r.fname)).c_str());
    }
    for (size_t i = 0; i < nw; ++i) {
      wallrec::tTVWALLScense r;
      std::memcpy(&r, wl->data.data() + 2 + i * sizeof r, sizeof r);
      // A wall scene is listed by its position in the answer, while a TV scene shows the ID from
      // its record.
      std::printf("wall scene %zu %s\n", i, gbkToUtf8(fixedText(r.fname)).c_str());
    }
    std::printf("scenes: %zu tv scenes, %zu wall scenes\n", nt, nw);
    return kExitOk;
  }
  if (sub == "save" && na == 2) {
    auto name = sceneNameGbk(args[1]);
    if (!name) return bad("a scene name is 1 to 50 GBK bytes");
    const auto details = sceneSaveDetails(snap);
    if (!w.sendAndConfirm(wallcmd::scenesSave(*name, details), DVM_TVSences, DVM_TVSencesUpdate))
      return kExitUnconfirmed;
    wallrec::tRDScense r{};
    // With a deadline of now this only looks through events already recorded. The confirmed answer
    // is among them, and its record supplies the scene ID to print.
    auto e = w.watch.waitFor(0, Clock::now(), [&](const Event &ev) {
      return ev.mine && ev.cmd.fsubtype == DVM_TVSencesUpdate && ev.data.size() >= sizeof r;
    });
    if (e) std::memcpy(&r, e->data.data(), sizeof r);
    std::printf("saved tv scene %d %s\n", r.fid, args[1].c_str());
    return kExitOk;
  }
  if (sub == "delete" && na == 2) {
    int id;
    if (!toInt(args[1], 0, cnWallSceneIds - 1, id)) return bad("scene ids are 0..255");
    if (!w.sendAndConfirm(wallcmd::scenesDel(id), DVM_TVSences, DVM_TVSencesDel)) return kExitUnconfirmed;
    std::printf("deleted tv scene %d\n", id);
    return kExitOk;
  }
  if (sub == "wallsave" && na == 3) {
    int slot;
    auto name = sceneNameGbk(args[2]);
    if (!toInt(args[1], 0, 63, slot) || !name) return bad("wallsave takes SLOT (0..63) NAME (1..50 GBK bytes)");
    if (!w.sendAndConfirm(wallcmd::wallScenesSave(slot, *name), DVM_TVSences, DVM_TVWALLSencesUpdate))
      return kExitUnconfirmed;
    std::printf("saved wall scene %d %s\n", slot, args[2].c_str());
    return kExitOk;
  }
  if ((sub == "recall" || sub == "wallrecall") && na == 2) {
    int id;
    if (!toInt(args[1], 0, sub == "recall" ? cnWallSceneIds - 1 : 63, id)) return bad("no such scene");
    // Any wall notice after this point counts, whether or not it is marked as this client's own,
    // unlike in sendAndConfirm.
    const size_t from = w.watch.size();
    const WallCommand c = sub == "recall" ? wallcmd::scenesDo(id) : wallcmd::wallScenesDo(id);
    if (!sendWall(s.model(), c)) return kExitUnconfirmed;
    // the platform answers with one notice per output it changed; the wall is printed once
    // they have stopped for a second
    if (!w.watch.waitFor(from, w.deadline(), [](const Event &e) { return e.cmd.ftype == DVM_NatCode; })) {
      std::fprintf(stderr, "no notice within %d s (the scene may change nothing)\n", w.confirmSeconds);
      return kExitUnconfirmed;
    }
    w.watch.waitQuiet(std::chrono::milliseconds(1000), w.deadline());
    w.print(json);
    return kExitOk;
  }
  // A known sub-command with the wrong number of arguments also ends here, with nothing sent for
  // it.
  return bad("unknown sub-command or arguments (see the usage)");
}

}  // namespace

// The last value is false because runWall calls loadTree itself, after it has installed the
// mirror. Loading the tree beforehand would let the wall answer pass unseen.
MORVANE_CLI_COMMAND(kWall, "wall",
                    "wall [--json] [--confirm S] [link SCREEN CAMERA-ID | clear SCREEN|--all | "
                    "layout R C | join FIRST RxC | split FIRST | source SCREEN INDEX | scenes | "
                    "save NAME | delete ID | wallsave SLOT NAME | recall ID | wallrecall SLOT]",
                    &runWall, false);

}  // namespace morvane::cli
