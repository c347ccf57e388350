// `live`: live video of one camera (or of every camera of the site) through the same path the
// video grid uses: a channel stream on a pooled media connection, frames handed by the worker
// that received them to the device's decoder back-end from the decoder registry, pictures
// converted into an off-screen surface of a grid tile's size. Optionally the payloads are kept
// in a file: raw (.h264) or repacked into MPEG-TS with AAC sound (.ts).
//
//   live CAMERA-ID --seconds N [--sub] [--out FILE.h264|FILE.ts] [--decode] [--surface WxH]
//   live --all --seconds N [--decode] [--sub] [--surface WxH]
//
// At the end every stream prints "frames N decoded N errors N size WxH" (frames: video frames
// received; decoded: pictures the decoder produced; errors: packets it rejected or pictures it
// marked damaged; size: the stream's picture size).
#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/codes.h"
#include "core/textutil.h"
#include "media/channelstream.h"
#include "media/decodedh.h"
#include "media/decodeffmpeg.h"
#include "media/decodemem.h"
#include "media/tsenpack.h"
#include "media/videosurface.h"
#include "session.h"

namespace morvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

struct LiveOptions {
  std::string camera;
  bool all = false;
  int seconds = 0;
  bool sub = false;
  bool decode = false;
  std::string out;
  PictureSize surface{480, 270};
};

bool parseSize(const std::string &text, PictureSize &size) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  const int w = selfstrtoint(text.substr(0, x));
  const int h = selfstrtoint(text.substr(x + 1));
  if (w <= 0 || h <= 0 || w > 7680 || h > 4320) return false;
  size = {w, h};
  return true;
}

bool parseLive(const std::vector<std::string> &a, LiveOptions &o) {
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string &k = a[i];
    const bool hasValue = i + 1 < a.size();
    if (k == "--seconds" && hasValue) {
      o.seconds = selfstrtoint(a[++i]);
    } else if (k == "--sub") {
      o.sub = true;
    } else if (k == "--decode") {
      o.decode = true;
    } else if (k == "--all") {
      o.all = true;
    } else if (k == "--out" && hasValue) {
      o.out = a[++i];
    } else if (k == "--surface" && hasValue) {
      if (!parseSize(a[++i], o.surface)) return false;
    } else if (!k.empty() && k[0] != '-' && o.camera.empty()) {
      o.camera = k;
    } else {
      return false;
    }
  }
  if (o.seconds <= 0 || o.all == !o.camera.empty()) return false;
  return !(o.all && !o.out.empty());
}

bool endsWithTs(const std::string &path) {
  if (path.size() < 3) return false;
  std::string ext = path.substr(path.size() - 3);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ts";
}

// The stream file of --out: raw payloads, or MPEG-TS (H.264 as it comes, A-law turned into
// AAC). Frames of one stream arrive on one worker at a time; the lock only guards the close.
class StreamFile {
 public:
  // `container`: the device sends a container stream (video and sound in one byte stream),
  // kept whole; otherwise a raw file keeps the video payloads only.
  StreamFile(std::FILE *f, bool ts, bool container) : m_file(f), m_ts(ts), m_container(container) {}
  ~StreamFile() { close(); }

  void frame(const uint8_t *buf, int len, int type) {
    std::lock_guard lock(m_mutex);
    if (!m_file || len <= 0) return;
    if (!m_ts) {
      if (m_container || type < ftAudio) write(buf, static_cast<size_t>(len));
      return;
    }
    const uint8_t *out = nullptr;
    int outLen = 0;
    if (type >= ftAudio) {
      const uint8_t *aac = nullptr;
      int aacLen = 0;
      if (m_aac.JQAccEnpack(buf, len, type, aac, aacLen) <= 0) return;
      m_packer.JQTSEnpack(aac, aacLen, ftAudio, out, outLen);
    } else {
      m_packer.JQTSEnpack(buf, len, type, out, outLen);
    }
    if (out && outLen > 0) write(out, static_cast<size_t>(outLen));
  }

  // False when a write failed.
  bool close() {
    std::lock_guard lock(m_mutex);
    if (m_file && std::fclose(m_file) != 0) m_failed = true;
    m_file = nullptr;
    return !m_failed;
  }

 private:
  void write(const uint8_t *p, size_t n) {
    if (std::fwrite(p, 1, n, m_file) != n) m_failed = true;
  }

  std::mutex m_mutex;
  std::FILE *m_file;
  const bool m_ts, m_container;
  bool m_failed = false;
  tJQAccEnpackM m_aac;
  tJQTSEnpackM m_packer;
};

// What one decoder port received.
struct PortCounts {
  std::atomic<uint64_t> video{0}, audio{0}, bytes{0};
  std::atomic<int64_t> firstUs{-1}, lastUs{-1};
};

// Sits where the device's decoder back-end is (tNatNvsDev::fDecodeSdk): counts what the
// channel stream hands over, keeps the --out file, and passes everything on to the real
// back-end (none without --decode).
class LiveTap : public tDecodeSdk {
 public:
  LiveTap(tDecodeSdk *inner, Clock::time_point epoch) : m_inner(inner), m_epoch(epoch) {
    if (inner) fDecodeType = inner->fDecodeType;
  }

  // The next port opened writes its frames to `file` (not owned); nullptr ends the writing.
  // Set before the stream starts, so that its first frame (the key frame) is in the file.
  void setFile(StreamFile *file) {
    if (!file) m_filePort.store(-1);
    m_file.store(file);
  }
  tDecodeSdk *inner() const { return m_inner; }
  const PortCounts &counts(int port) const { return m_counts[port]; }

  int GetFreePort(VideoSurface *hd) override {
    if (m_inner) return m_inner->GetFreePort(hd);
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < cnPortCount; ++i) {
      if (!m_taken[i]) {
        m_taken[i] = true;
        return i;
      }
    }
    return -1;
  }
  bool PlayOpen(int nport, VideoSurface *hd, TPlayType playtype, DecBackSink *dw) override {
    const bool ok = m_inner ? m_inner->PlayOpen(nport, hd, playtype, dw) : validPort(nport);
    int none = -1;
    if (ok && m_file.load()) m_filePort.compare_exchange_strong(none, nport);
    return ok;
  }
  bool PlayClose(int nport) override {
    if (m_inner) return m_inner->PlayClose(nport);
    if (!validPort(nport)) return false;
    std::lock_guard lock(m_mutex);
    m_taken[nport] = false;
    return true;
  }
  bool PlayClearbuf(int nport) override { return m_inner ? m_inner->PlayClearbuf(nport) : validPort(nport); }
  bool addframe(int nport, const uint8_t *buf, int nlen, int frametype) override {
    if (validPort(nport)) {
      PortCounts &c = m_counts[nport];
      const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_epoch).count();
      if (frametype >= ftAudio) {
        c.audio.fetch_add(1, std::memory_order_relaxed);
      } else if (frametype >= ftIFrame) {
        if (c.firstUs.load(std::memory_order_relaxed) < 0) c.firstUs.store(now, std::memory_order_relaxed);
        c.lastUs.store(now, std::memory_order_relaxed);
        c.video.fetch_add(1, std::memory_order_relaxed);
      }
      c.bytes.fetch_add(static_cast<uint64_t>(std::max(nlen, 0)), std::memory_order_relaxed);
      if (nport == m_filePort.load(std::memory_order_relaxed)) {
        if (StreamFile *f = m_file.load()) f->frame(buf, nlen, frametype);
      }
    }
    return m_inner ? m_inner->addframe(nport, buf, nlen, frametype) : true;
  }
  int PlayCtrl(int nport, int fctrl) override { return m_inner ? m_inner->PlayCtrl(nport, fctrl) : 0; }
  int PlaySetcolor(int nport, uint8_t b, uint8_t s, uint8_t c) override {
    return m_inner ? m_inner->PlaySetcolor(nport, b, s, c) : 0;
  }
  int PlaySound(int nport, bool b) override { return m_inner ? m_inner->PlaySound(nport, b) : 0; }
  int Resized(int nport, int wd, int wh) override { return m_inner ? m_inner->Resized(nport, wd, wh) : 0; }

 private:
  tDecodeSdk *m_inner;
  const Clock::time_point m_epoch;
  std::mutex m_mutex;
  bool m_taken[cnPortCount] = {};
  PortCounts m_counts[cnPortCount];
  std::atomic<int> m_filePort{-1};
  std::atomic<StreamFile *> m_file{nullptr};
};

struct DecodeFigures {
  uint64_t pictures = 0, errors = 0;
  int width = 0, height = 0;
  std::string format;  // what the play engine found in the byte stream (Dahua devices)
};

// The decoder's own counters of a port (after the stream stopped: the ports keep them).
DecodeFigures decodeFigures(tDecodeSdk *backend, int port) {
  DecodeFigures f;
  if (auto *h = dynamic_cast<tDecodeFFMpeg *>(backend)) {
    const H264DecodeStats s = h->portStats(port);
    f = {s.pictures, s.errors, s.width, s.height, {}};
  } else if (auto *dh = dynamic_cast<tDecodeSdkDH *>(backend); dh && dh->engine()) {
    const DhPortStats s = dh->engine()->portStats(port);
    f = {s.pictures, s.errors, s.width, s.height, std::string(s.format, strnlen(s.format, sizeof s.format))};
  }
  return f;
}

struct LiveStream {
  tNatNvsDev *dev = nullptr;
  int channel = 0;
  std::string id;
  std::unique_ptr<OffscreenSurface> surface;
  tJqPewInfo info;
  LiveTap *tap = nullptr;
  int port = -1;
  bool started = false;
};

void collectCameras(tNatNvsNodebase &server, std::vector<tNatDevPort *> &out) {
  if (server.fnodetype == ndNatNvsnode) {
    for (auto &child : static_cast<tNatNvsNode &>(server).fNatNvsLs) collectCameras(*child, out);
    return;
  }
  for (auto &dev : static_cast<tNatNvs &>(server).fNatNvsDevls)
    for (auto &ch : dev->fportls) out.push_back(ch.get());
}

// Expected video frames of a stream that kept its 25 frames/s from its first to its last frame.
uint64_t expectedFrames(const PortCounts &c) {
  const int64_t first = c.firstUs.load(), last = c.lastUs.load();
  if (first < 0 || last < first) return 0;
  return static_cast<uint64_t>((last - first + 20000) / 40000) + 1;
}

// The streams of one run and what they need, torn down in order: streams stop first, then the
// devices forget the taps, then the back-ends go (they may still point at surfaces), then the
// surfaces.
class LiveRun {
 public:
  LiveRun(Session &s, const LiveOptions &o, StreamFile *file)
      : m_s(s), m_o(o), m_file(file), m_decoders(std::make_unique<tDecodeMem>(s.app().frundir)) {
    m_host.pool = &s.pool();
    m_host.decoders = m_decoders.get();
    ChannelStream::install(&m_host);
  }
  ~LiveRun() {
    stopAll();
    m_s.onUi([&] {
      for (auto &ls : m_streams)
        if (ls->dev->fDecodeSdk == ls->tap) ls->dev->fDecodeSdk = nullptr;
    });
    ChannelStream::install(nullptr);
    m_taps.clear();
    m_decoders.reset();
    m_streams.clear();
  }

  // UI thread: one stream per camera, each device's frames through its tap.
  void start(const std::vector<tNatDevPort *> &cameras) {
    for (tNatDevPort *ch : cameras) {
      auto ls = std::make_unique<LiveStream>();
      ls->dev = ch->device();
      ls->channel = ch->port();
      ls->id = ch->cameraId();
      ls->tap = tapOf(*ls->dev);
      ls->surface = std::make_unique<OffscreenSurface>(m_o.surface);
      tJqPewInfo &rec = ls->info;
      rec.NatNvsDev = ls->dev;
      rec.devPort = ch->port();
      rec.channeltype = m_o.sub ? 1 : 0;
      rec.showport.store(static_cast<int>(m_streams.size()));
      rec.inuse.store(true);
      ls->started = ChannelStream::startPreview(*ls->dev, ls->surface.get(), rec);
      ls->port = rec.port.load();
      if (!ls->started) rec.inuse.store(false);
      m_streams.push_back(std::move(ls));
    }
  }

  // Each stop waits for the server to act on the stop byte: they run side by side.
  void stopAll() {
    std::vector<std::thread> stoppers;
    for (auto &ls : m_streams) {
      if (!ls->started || !ls->info.inuse.load()) continue;
      stoppers.emplace_back([rec = &ls->info] {
        ChannelStream::stop(*rec);
        rec->inuse.store(false);
      });
    }
    for (auto &t : stoppers) t.join();
    for (auto &t : m_taps) t->setFile(nullptr);
  }

  struct Totals {
    uint64_t frames = 0;
    int started = 0;
  };
  // Prints the figures of every stream (after stopAll) and, for --all, the sum.
  Totals report() const {
    uint64_t decoded = 0, errors = 0, expected = 0;
    Totals t;
    int streaming = 0;
    std::string lastLine;
    for (auto &ls : m_streams) {
      if (!ls->started) {
        std::printf("%s not started\n", ls->id.c_str());
        continue;
      }
      ++t.started;
      const PortCounts &c = ls->tap->counts(ls->port);
      const uint64_t video = c.video.load();
      DecodeFigures d;
      if (m_o.decode) d = decodeFigures(ls->tap->inner(), ls->port);
      t.frames += video;
      decoded += d.pictures;
      errors += d.errors;
      expected += expectedFrames(c);
      streaming += video > 0 ? 1 : 0;
      char line[200];
      std::snprintf(line, sizeof line, "frames %llu decoded %llu errors %llu size %dx%d", ull(video), ull(d.pictures),
                    ull(d.errors), d.width, d.height);
      if (m_o.all) {
        std::printf("%s %s\n", ls->id.c_str(), line);
        continue;
      }
      std::printf("camera %s: audio frames %llu, bytes %llu, expected video frames %llu%s%s\n", ls->id.c_str(),
                  ull(c.audio.load()), ull(c.bytes.load()), ull(expectedFrames(c)),
                  d.format.empty() ? "" : ", stream format ", d.format.c_str());
      lastLine = line;
    }
    if (m_o.all) {
      std::printf("cameras %zu streaming %d frames %llu decoded %llu errors %llu expected %llu\n", m_streams.size(),
                  streaming, ull(t.frames), ull(decoded), ull(errors), ull(expected));
    } else if (!lastLine.empty()) {
      std::printf("%s\n", lastLine.c_str());
    }
    std::fflush(stdout);
    return t;
  }

 private:
  static unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

  // The tap of a device, made on its first stream (UI thread).
  LiveTap *tapOf(tNatNvsDev &dev) {
    for (auto &t : m_taps)
      if (dev.fDecodeSdk == t.get()) return t.get();
    tDecodeSdk *inner = m_o.decode ? m_decoders->getDecode(dev.fNatDevInfo.devtype) : nullptr;
    m_taps.push_back(std::make_unique<LiveTap>(inner, m_epoch));
    LiveTap *tap = m_taps.back().get();
    dev.fDecodeSdk = tap;
    // --out names one camera: its stream is the tap's only one
    if (m_file) tap->setFile(m_file);
    return tap;
  }

  Session &m_s;
  const LiveOptions &m_o;
  StreamFile *m_file;
  const Clock::time_point m_epoch = Clock::now();
  std::vector<std::unique_ptr<LiveStream>> m_streams;
  std::vector<std::unique_ptr<LiveTap>> m_taps;
  std::unique_ptr<tDecodeMem> m_decoders;
  ChannelStreamHost m_host;
};

// The --out file, or null (with `rc` set when it cannot be had).
std::unique_ptr<StreamFile> openStreamFile(const LiveOptions &o, bool container, int &rc) {
  rc = kExitOk;
  if (o.out.empty()) return nullptr;
  const bool ts = endsWithTs(o.out);
  if (ts && container) {
    std::fprintf(stderr, "TS output needs a camera that sends H.264 frames; this device sends a "
                         "container stream (write a raw file instead)\n");
    rc = kExitUsage;
    return nullptr;
  }
  std::FILE *f = std::fopen(o.out.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", o.out.c_str());
    rc = kExitUsage;
    return nullptr;
  }
  return std::make_unique<StreamFile>(f, ts, container);
}

int runLive(Session &s) {
  LiveOptions o;
  if (!parseLive(s.options().args, o)) {
    std::fprintf(stderr,
                 "usage: live CAMERA-ID --seconds N [--sub] [--out FILE.h264|FILE.ts] [--decode] "
                 "[--surface WxH]\n       live --all --seconds N [--decode] [--sub] [--surface WxH]\n");
    return kExitUsage;
  }

  std::vector<tNatDevPort *> cameras;
  s.onUi([&] {
    if (o.all) {
      for (auto &server : s.model().fNatNvsLs) collectCameras(*server, cameras);
    } else if (tNatDevPort *ch = s.model().getnatportbystring(o.camera)) {
      cameras.push_back(ch);
    }
  });
  if (cameras.empty()) {
    if (o.all) {
      std::fprintf(stderr, "the site has no cameras\n");
    } else {
      std::fprintf(stderr, "unknown camera: %s (camera ids are listed by the tree command)\n",
                   o.camera.c_str());
    }
    return kExitUsage;
  }

  int rc = kExitOk;
  std::unique_ptr<StreamFile> file =
      openStreamFile(o, cameras.front()->device()->fNatDevInfo.devtype == dtDH, rc);
  if (rc != kExitOk) return rc;

  LiveRun::Totals totals;
  {
    LiveRun run(s, o, file.get());
    s.onUi([&] { run.start(cameras); });
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    run.stopAll();
    totals = run.report();
  }
  if (file && !file->close()) {
    std::fprintf(stderr, "writing %s failed\n", o.out.c_str());
    return kExitIncomplete;
  }
  if (totals.started == 0) {
    std::fprintf(stderr, "no stream could be started\n");
    return kExitIncomplete;
  }
  if (totals.frames == 0) {
    std::fprintf(stderr, "no video received\n");
    return kExitIncomplete;
  }
  return kExitOk;
}

}  // namespace

MORVANE_CLI_COMMAND(kLive, "live",
                    "live CAMERA-ID --seconds N [--sub] [--out FILE.h264|FILE.ts] [--decode] [--surface WxH]\n"
                    "  live --all --seconds N [--decode] [--sub] [--surface WxH]",
                    &runLive, true);

}  // namespace morvane::cli
