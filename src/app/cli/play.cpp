// `play`: recordings of up to 16 cameras on one time line, as the playback page plays them:
// each camera's search, the segment at the start time, a recorded stream per window (the
// server paces it), the toolbar's commands with the page's control bytes and speed rules.
//
//   play CAMERA-ID[,…] --from "YYYY-MM-DD HH:MM:SS" --seconds N [--speed K] [--decode]
//        [--at "S:ACTION,…"]     ACTION: pause play fast slow step stop seek=HH:MM:SS
//
// Last line: "played W windows, F frames, D decoded, E errors, position YYYY-MM-DD HH:MM:SS".

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/oletime.h"
#include "core/textutil.h"
#include "media/channelstream.h"
#include "media/decodeffmpeg.h"
#include "media/decodemem.h"
#include "media/playctrl.h"
#include "media/videosurface.h"
#include "recsearch.h"

namespace morvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Sits where the device's decoder back-end is: counts the video frames of each port and passes
// everything on to the real back-end (none without --decode).
class PlayTap : public tDecodeSdk {
 public:
  // Repeats the inner back-end's fDecodeType, so that code reading it from the tap sees the real
  // one.
  explicit PlayTap(tDecodeSdk *inner) : m_inner(inner) {
    if (inner) fDecodeType = inner->fDecodeType;
  }
  tDecodeSdk *inner() const { return m_inner; }
  uint64_t frames(int port) const { return validPort(port) ? m_frames[port].load() : 0; }

  int GetFreePort(VideoSurface *hd) override {
    if (m_inner) return m_inner->GetFreePort(hd);
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < cnPortCount; ++i)
      if (!m_taken[i]) {
        m_taken[i] = true;
        return i;
      }
    return -1;
  }
  bool PlayOpen(int p, VideoSurface *hd, TPlayType t, DecBackSink *dw) override {
    return m_inner ? m_inner->PlayOpen(p, hd, t, dw) : validPort(p);
  }
  // The port's frame count is kept on closing, because runPlay reads the totals after the streams
  // have stopped.
  bool PlayClose(int p) override {
    if (m_inner) return m_inner->PlayClose(p);
    std::lock_guard lock(m_mutex);
    if (validPort(p)) m_taken[p] = false;
    return true;
  }
  bool PlayClearbuf(int p) override { return m_inner ? m_inner->PlayClearbuf(p) : true; }
  bool addframe(int p, const uint8_t *buf, int n, int type) override {
    // The test leans on the order of the type values: from ftIFrame up to, but not including,
    // ftAudio. Relaxed order is enough for a plain counter, and a frame counts even if the
    // back-end refuses it.
    if (validPort(p) && type >= ftIFrame && type < ftAudio) m_frames[p].fetch_add(1, std::memory_order_relaxed);
    return m_inner ? m_inner->addframe(p, buf, n, type) : true;
  }
  int PlayCtrl(int p, int c) override { return m_inner ? m_inner->PlayCtrl(p, c) : 0; }
  int PlaySetcolor(int p, uint8_t b, uint8_t s, uint8_t c) override { return m_inner ? m_inner->PlaySetcolor(p, b, s, c) : 0; }
  int PlaySound(int p, bool b) override { return m_inner ? m_inner->PlaySound(p, b) : 0; }
  int Resized(int p, int w, int h) override { return m_inner ? m_inner->Resized(p, w, h) : 0; }

 private:
  tDecodeSdk *m_inner;
  std::mutex m_mutex;
  bool m_taken[cnPortCount] = {};
  std::atomic<uint64_t> m_frames[cnPortCount] = {};
};

// One camera's playback. info holds pointers to play and entry, so a Window must not move once
// started; wins therefore keeps each one on the heap. tap is borrowed from the map of taps.
struct Window {
  tNatNvsDev *dev = nullptr;
  std::vector<FoundFile> files;
  tJqPewInfo info;
  tJqPewPlay play;
  std::unique_ptr<tJQPlayFileinfo> entry;
  std::unique_ptr<OffscreenSurface> surface;
  PlayTap *tap = nullptr;
  int port = -1;
  bool started = false;
};

struct Action {
  double at = 0;
  std::string what;
};

bool parseActions(const std::string &text, std::vector<Action> &out) {
  std::stringstream ss(text);
  for (std::string item; std::getline(ss, item, ',');) {
    // Only the first colon splits, so 5:seek=10:20:30 gives at = 5 and what = seek=10:20:30.
    // Action names are not checked until they fall due.
    const size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    Action a;
    a.at = std::atof(item.substr(0, colon).c_str());
    a.what = item.substr(colon + 1);
    out.push_back(a);
  }
  return true;
}

int runPlay(Session &s) {
  const auto &a = s.options().args;
  std::string ids, from, at;
  int seconds = 0;
  double speed = 1;
  bool decode = false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool v = i + 1 < a.size();
    if (a[i] == "--from" && v) {
      from = a[++i];
    } else if (a[i] == "--seconds" && v) {
      seconds = selfstrtoint(a[++i]);
    } else if (a[i] == "--speed" && v) {
      speed = std::atof(a[++i].c_str());
    } else if (a[i] == "--decode") {
      decode = true;
    } else if (a[i] == "--at" && v) {
      at = a[++i];
    } else if (ids.empty() && !a[i].empty() && a[i][0] != '-') {
      ids = a[i];
    } else {
      ids.clear();
      break;
    }
  }
  double t0 = 0;
  std::vector<Action> actions;
  const bool speedOk = speed == 0.25 || speed == 0.5 || speed == 1 || speed == 2 || speed == 4;
  if (ids.empty() || seconds <= 0 || !parseCliTime(from, t0) || !speedOk || !parseActions(at, actions)) {
    std::fprintf(stderr, "usage: play CAMERA-ID[,...] --from \"YYYY-MM-DD HH:MM:SS\" --seconds N [--speed K] "
                         "[--decode] [--at \"S:ACTION,...\"]\n");
    return kExitUsage;
  }
  std::vector<std::string> cams;
  std::stringstream ss(ids);
  for (std::string id; std::getline(ss, id, ',');)
    if (!id.empty()) cams.push_back(id);
  if (cams.size() > 16) cams.resize(16);  // the 16 playback windows

  auto decoders = std::make_unique<tDecodeMem>(s.app().frundir);
  ChannelStreamHost host;
  host.pool = &s.pool();
  host.decoders = decoders.get();
  ChannelStream::install(&host);
  std::map<tNatNvsDev *, std::unique_ptr<PlayTap>> taps;
  std::vector<std::unique_ptr<Window>> wins;
  int rc = kExitOk;
  // the range of the search: the day of the start
  const double dayEnd = std::floor(t0) + 1 - 1.0 / 86400;
  for (const std::string &id : cams) {
    auto w = std::make_unique<Window>();
    const int r = findRecordings(s, id, t0, dayEnd, w->files);
    if (r != kExitOk) rc = r;
    s.onUi([&] {
      if (tNatDevPort *ch = s.model().getnatportbystring(id)) w->dev = ch->device();
    });
    wins.push_back(std::move(w));
  }
  // start each window at the segment covering the start (or the first after it)
  s.onUi([&] {
    for (size_t i = 0; i < wins.size(); ++i) {
      Window &w = *wins[i];
      if (!w.dev) continue;
      const FoundFile *file = nullptr;
      for (const FoundFile &f : w.files)
        for (const Segment &seg : f.segments)
          if (!file && seg.end > t0) file = &f;
      if (!file) continue;
      auto &tap = taps[w.dev];
      if (!tap) {
        tap = std::make_unique<PlayTap>(decode ? decoders->getDecode(w.dev->fNatDevInfo.devtype) : nullptr);
        w.dev->fDecodeSdk = tap.get();
      }
      w.tap = tap.get();
      w.surface = std::make_unique<OffscreenSurface>(PictureSize{480, 270});
      w.entry = std::make_unique<tJQPlayFileinfo>(file->row.entry);
      w.info.NatNvsDev = w.dev;
      w.info.devPort = w.entry->fJQFileFlag.fport;
      w.info.pjq = w.entry.get();
      w.info.showport = static_cast<int>(i);
      w.info.inuse = true;
      w.info.JqPewPlay = &w.play;
      w.play.fspeed = 1;
      w.play.fplaystate = DVM_Play;
      w.play.fpriwtime = w.play.fpostime = std::max(t0, file->row.begin);
      w.play.flastpostime = w.play.fpriwtime;
      w.play.fpriwtimex = 40;
      w.play.fneediframe = true;
      w.play.fPlayEndTime = file->row.device ? 0 : file->row.end;
      w.started = ChannelStream::startPlay(*w.dev, w.surface.get(), w.info);
      w.port = w.info.port.load();
    }
  });
  auto ctrl = [&](uint8_t code, double pos) {
    s.onUi([&] {
      for (auto &wp : wins) {
        Window &w = *wp;
        if (!w.started) continue;
        const PlayCtrlStep st = playCtrlStep(code, w.play.fspeed > 0 ? w.play.fspeed : 1, pos);
        if (st.setState) w.play.fplaystate = st.state;
        w.play.fspeed = st.speed;
        if (st.decoderCtrl && w.port >= 0) ChannelStream::PlayCtrl(*w.dev, w.port, code);
        if (w.port >= 0)
          for (uint8_t c : st.decoderSpeed) ChannelStream::PlayCtrl(*w.dev, w.port, c);
        if (st.send)
          if (auto c = w.info.ioclient()) c->postsend(st.message.data(), st.message.size());
        if (st.clearDecoder && w.port >= 0) {
          ChannelStream::PlayClearbuf(*w.dev, w.port);
          w.play.flastpostime = pos;
          w.play.fframenum = 0;
          w.play.fplaystate = DVM_Play;
        }
      }
    });
  };
  // the speed by pressing faster or slower
  for (double k = 1; k < speed; k *= 2) ctrl(DVM_PlayFast, 0);
  for (double k = 1; k > speed; k /= 2) ctrl(DVM_PlaySlow, 0);
  const auto start = Clock::now();
  size_t next = 0;
  std::sort(actions.begin(), actions.end(), [](const Action &x, const Action &y) { return x.at < y.at; });
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    const double el = std::chrono::duration<double>(Clock::now() - start).count();
    while (next < actions.size() && actions[next].at <= el) {
      const std::string &w = actions[next].what;
      if (w == "pause") ctrl(DVM_PlayPause, 0);
      else if (w == "play") ctrl(DVM_Play, 0);
      else if (w == "fast") ctrl(DVM_PlayFast, 0);
      else if (w == "slow") ctrl(DVM_PlaySlow, 0);
      else if (w == "stop") ctrl(DVM_PlayStop, 0);
      else if (w == "step") ctrl(DVM_PlayOnebyOne, 0);
      else if (w.rfind("seek=", 0) == 0) {
        int h = 0, m = 0, sec = 0;
        if (std::sscanf(w.c_str() + 5, "%d:%d:%d", &h, &m, &sec) == 3) {
          const OleParts p = oleToParts(t0);
          ctrl(DVM_PlayChangePos, oleFromLocal(p.year, p.month, p.day, h, m, sec));
        }
      } else {
        std::fprintf(stderr, "unknown action %s\n", w.c_str());
      }
      ++next;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double position = 0;
  std::vector<tJqPewInfo *> streams;
  for (auto &w : wins)
    if (w->started) {
      if (position == 0) position = w->play.flastpostime;
      streams.push_back(&w->info);
    }
  ChannelStream::stopAll(streams);
  uint64_t frames = 0, decoded = 0, errors = 0;
  int played = 0;
  for (auto &w : wins) {
    if (!w->started) continue;
    ++played;
    frames += w->tap->frames(w->port);
    decoded += w->surface->framesDelivered();
    if (auto *f = dynamic_cast<tDecodeFFMpeg *>(w->tap->inner())) errors += f->portStats(w->port).errors;
  }
  s.onUi([&] {
    for (auto &w : wins)
      if (w->dev && taps.count(w->dev) && w->dev->fDecodeSdk == taps[w->dev].get()) w->dev->fDecodeSdk = nullptr;
  });
  ChannelStream::install(nullptr);
  taps.clear();
  decoders.reset();
  std::printf("played %d windows, %llu frames, %llu decoded, %llu errors, position %s\n", played,
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(decoded),
              static_cast<unsigned long long>(errors), formatOle(position, "yyyy-mm-dd hh:nn:ss").c_str());
  std::fflush(stdout);
  if (played == 0) return rc == kExitOk ? kExitIncomplete : rc;
  return kExitOk;
}

}  // namespace

MORVANE_CLI_COMMAND(kPlay, "play",
                    "play CAMERA-ID[,...] --from \"YYYY-MM-DD HH:MM:SS\" --seconds N [--speed K] [--decode] "
                    "[--at \"S:ACTION,...\"]",
                    &runPlay, true);

}  // namespace morvane::cli
