/*
 * Produces electronic maps, each a JPEG plan, a text chart of symbols and a list of bindings, and
 * hands them out by GBK name. A generated map starts from the site's cameras and alarm hosts,
 * gathered in tree order; they become Sym entries, and finish turns these into the chart and the
 * bindings and has the plan drawn and encoded. SimMaps chooses its source once, in the
 * constructor: a folder read at each request, or maps generated there and unchanged afterwards.
 * The mutex therefore covers just the injected fault name, which listGbk moves from pending to
 * served and file then answers.
 */
#include "sim/maps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "core/gbk.h"
#include "core/guid.h"

namespace morvane::sim {

namespace fs = std::filesystem;

namespace {

// ---- the plan picture --------------------------------------------------------------------

struct Rgb {
  uint8_t r, g, b;
};

// Pixels are stored row by row. Drawing is clipped to the canvas, but at() checks nothing, so its
// callers keep within width and height.
class Canvas {
 public:
  Canvas(int w, int h, Rgb bg) : m_w(w), m_h(h), m_px(static_cast<size_t>(w) * h, bg) {}
  // On a canvas 100 wide, x = -10 with w = 30 is clipped to the columns 0 to 19. A rectangle
  // wholly above or below gives an empty row range and draws nothing.
  void rect(int x, int y, int w, int h, Rgb c) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(m_w, x + w), y1 = std::min(m_h, y + h);
    for (int yy = y0; yy < y1; ++yy)
      std::fill_n(m_px.begin() + static_cast<ptrdiff_t>(yy) * m_w + x0, std::max(0, x1 - x0), c);
  }
  // The strips lie inside the given rectangle, so a frame never widens the area its block takes
  // up.
  void frame(int x, int y, int w, int h, int t, Rgb c) {
    rect(x, y, w, t, c);
    rect(x, y + h - t, w, t, c);
    rect(x, y, t, h, c);
    rect(x + w - t, y, t, h, c);
  }
  int width() const { return m_w; }
  int height() const { return m_h; }
  const Rgb &at(int x, int y) const { return m_px[static_cast<size_t>(y) * m_w + x]; }

 private:
  int m_w, m_h;
  std::vector<Rgb> m_px;
};

// A small deterministic generator (the plans must be the same bytes in every run).
struct Lcg {
  uint32_t s;
  int next(int n) {
    // Unsigned arithmetic wraps, which this generator relies on. The lowest 8 bits are dropped
    // because they repeat after short periods; n must be positive.
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
  }
};

// Later shapes paint over earlier ones, so the order here is part of the picture. So is the order
// of the rnd calls: one more or one fewer changes each block drawn after it, and with it the JPEG
// bytes.
void drawPlan(Canvas &c, uint32_t seed) {
  Lcg rnd{seed};
  const Rgb grid{226, 230, 222}, wall{70, 76, 88}, road{200, 200, 196};
  const int w = c.width(), h = c.height();
  for (int x = 0; x < w; x += 40) c.rect(x, 0, 1, h, grid);
  for (int y = 0; y < h; y += 40) c.rect(0, y, w, 1, grid);
  // two roads crossing the site
  c.rect(0, h / 2 - 30, w, 60, road);
  c.rect(w / 3 - 30, 0, 60, h, road);
  const Rgb fills[] = {{236, 222, 196}, {210, 226, 236}, {222, 236, 210}, {236, 214, 214}};
  // blocks of rooms in the four quarters
  const int cellW = std::max(120, w / 8), cellH = std::max(100, h / 6);
  for (int by = 20; by + cellH < h; by += cellH + 20) {
    for (int bx = 20; bx + cellW < w; bx += cellW + 20) {
      // Leaves out blocks that would touch the road across. At height 1200 the rows start at 20,
      // 240, 460, 680 and 900; the one at 460 has its centre 40 from the road's, less than 100 +
      // 30, and is skipped.
      if (std::abs(by + cellH / 2 - h / 2) < cellH / 2 + 30) continue;
      if (std::abs(bx + cellW / 2 - w / 3) < cellW / 2 + 30) continue;
      const Rgb f = fills[rnd.next(4)];
      c.rect(bx, by, cellW, cellH, f);
      c.frame(bx, by, cellW, cellH, 4, wall);
      // an inner wall with a door
      const int split = cellW / 3 + rnd.next(cellW / 3);
      // Both halves stop 12 pixels short of the middle, which leaves a door 24 pixels high.
      c.rect(bx + split, by, 3, cellH / 2 - 12, wall);
      c.rect(bx + split, by + cellH / 2 + 12, 3, cellH / 2 - 12, wall);
    }
  }
  c.frame(0, 0, w, h, 8, wall);
}

// Gives an empty result when there is no MJPEG encoder or a step fails, and the map then simply
// has an empty picture. Past the codec lookup, every path runs through the frees at the end.
Bytes encodeJpeg(const Canvas &c) {
  Bytes out;
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return out;
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  AVFrame *f = av_frame_alloc();
  AVPacket *pkt = av_packet_alloc();
  // 4:2:0 keeps one colour sample for two pixels each way, so odd sizes are rounded down: 1601
  // becomes 1600.
  const int w = c.width() & ~1, h = c.height() & ~1;
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->time_base = {1, 25};
  // Bit-exact mode and a fixed quantizer, 3 in lambda units, keep the output repeatable; the
  // single thread below keeps it independent of the number of cores.
  ctx->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
  ctx->global_quality = FF_QP2LAMBDA * 3;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    f->format = ctx->pix_fmt;
    f->width = w;
    f->height = h;
    f->quality = ctx->global_quality;
    if (av_frame_get_buffer(f, 0) == 0) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const Rgb &p = c.at(x, y);
          // The weights add up to 256, so white stays 255 after the shift. Rows are addressed by
          // linesize, which may be larger than the width because of alignment.
          f->data[0][y * f->linesize[0] + x] =
              static_cast<uint8_t>((77 * p.r + 150 * p.g + 29 * p.b) >> 8);
        }
      }
      for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
          // Each colour sample comes from the top left pixel of its 2x2 block. The weights of u
          // and of v each add up to 0, so grey gives 128, while pure blue gives u = 128 + 127 =
          // 255.
          const Rgb &p = c.at(2 * x, 2 * y);
          const int u = 128 + ((-43 * p.r - 85 * p.g + 128 * p.b) >> 8);
          const int v = 128 + ((128 * p.r - 107 * p.g - 21 * p.b) >> 8);
          f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(std::clamp(u, 0, 255));
          f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
      }
      f->pts = 0;
      // The null frame tells the encoder that no more input follows, so the loop below drains what
      // is left and then ends.
      if (avcodec_send_frame(ctx, f) == 0) avcodec_send_frame(ctx, nullptr);
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        out.insert(out.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
      }
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return out;
}

// ---- chart and bindings (the format of docs/map-format.md) -----------------------------------

struct Sym {
  const char *kind;
  int x, y, w, h;
  std::string text;
  std::string key;  // 38 characters; empty for a label
};

// The index is padded to six digits, 7 becoming 000007, which keeps keys equally long up to
// 999999.
std::string keyOf(const TGUID &g, int n) {
  char num[16];
  std::snprintf(num, sizeof num, "%.6d", n);
  return GUIDToString(g) + num;
}

// Chart and bindings are matched by position: symbol k has line k of the bindings and the k-th
// line after the two header lines of the chart. The chart ends its lines with a line feed, the
// bindings with CR LF.
void finish(SimMap &m, int w, int h, const std::vector<Sym> &syms, uint32_t seed) {
  std::string pf = "morvane-chart 1\npicture " + std::to_string(w) + " " + std::to_string(h) + "\n";
  std::string dat;
  for (const Sym &s : syms) {
    pf += std::string(s.kind) + " " + std::to_string(s.x) + " " + std::to_string(s.y) + " " +
          std::to_string(s.w) + " " + std::to_string(s.h) + " " + s.text + "\n";
    // A label has nothing to bind, but it still needs its line of zeros, or the bindings of all
    // later symbols would shift by one.
    dat += (s.key.empty() ? std::string(38, '0') : s.key) + "\r\n";
  }
  m.pf.assign(pf.begin(), pf.end());
  m.dat.assign(dat.begin(), dat.end());
  m.jpg = encodePlanJpeg(w, h, seed);
}

struct CamRef {
  TGUID guid;
  int index;
  std::string name;
};

std::vector<CamRef> camerasOf(const Site &site) {
  std::vector<CamRef> out;
  forEachServer(site.root, [&](const SimServerNode &n) {
    for (const SimEncoder &e : n.encoders)
      for (size_t i = 0; i < e.channels.size(); ++i)
        out.push_back({e.guid, static_cast<int>(i),
                       e.channels[i].name.empty() ? "摄像机" + std::to_string(e.channels[i].cameraNumber)
                                                  : e.channels[i].name});
  });
  return out;
}

// The pointers lead into site, so they hold only while it exists and its host lists are not
// changed.
std::vector<const SimAlarmHost *> hostsOf(const Site &site) {
  std::vector<const SimAlarmHost *> out;
  forEachServer(site.root, [&](const SimServerNode &n) {
    for (const SimAlarmHost &h : n.hosts) out.push_back(&h);
  });
  return out;
}

// Refuses whatever could lead out of the map folder once joined to its path. The loop variable is
// unsigned so that the bytes of Chinese characters count as 0x80 and above; as signed values they
// would be negative and fail the test for control characters.
bool safeName(const std::string &utf8) {
  if (utf8.empty() || utf8 == "." || utf8 == ".." || utf8.size() > 150) return false;
  for (unsigned char c : utf8)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

bool readFile(const std::string &path, Bytes &out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// The order is that of the sub argument of SimMaps::file and of the array in writeMaps; all three
// have to change together.
const char *const kExt[3] = {".jpg", ".pf", ".dat"};

}  // namespace

Bytes encodePlanJpeg(int width, int height, uint32_t seed) {
  Canvas c(width, height, Rgb{246, 246, 240});
  drawPlan(c, seed);
  return encodeJpeg(c);
}

SimMap generatedMap(const Site &site, const std::string &name, int width, int height, int cameras) {
  SimMap m;
  m.name = name;
  const std::vector<CamRef> cams = camerasOf(site);
  const int n = std::min<int>(cameras, static_cast<int>(cams.size()));
  // Picks a grid whose cells are roughly square. For 16 cameras on 1920x1200, sqrt(16 * 1.6) is
  // about 5.06, giving 6 columns and then 3 rows. Without the minimum of 1, a site with no cameras
  // would divide by zero in the next line.
  const int cols = std::max(1, static_cast<int>(std::ceil(std::sqrt(n * double(width) / height))));
  const int rows = std::max(1, (n + cols - 1) / cols);
  std::vector<Sym> syms;
  for (int i = 0; i < n; ++i) {
    // Centres the 32 pixel symbol in its cell. In the 6 by 3 grid of a 1920x1200 plan a cell is
    // 320 by 400, so the first symbol sits at 144, 184.
    const int x = (i % cols) * (width / cols) + (width / cols - 32) / 2;
    const int y = (i / cols) * (height / rows) + (height / rows - 32) / 2;
    syms.push_back({"camera", x, y, 32, 32, cams[i].name, keyOf(cams[i].guid, cams[i].index)});
  }
  finish(m, width, height, syms, 7);
  return m;
}

std::vector<SimMap> demoMaps(const Site &site) {
  const std::vector<CamRef> cams = camerasOf(site);
  const std::vector<const SimAlarmHost *> hosts = hostsOf(site);
  std::vector<SimMap> out(2);
  // One counter runs through both maps: the first takes up to eight cameras and the second goes on
  // with the next six. When the cameras run out, the remaining positions stay empty.
  size_t ci = 0;
  auto camera = [&](int x, int y, std::vector<Sym> &syms) {
    if (ci >= cams.size()) return;
    const CamRef &c = cams[ci++];
    syms.push_back({"camera", x, y, 48, 48, c.name, keyOf(c.guid, c.index)});
  };
  // A host or index the site does not have adds no symbol, so a small site gets a shorter chart
  // and no dangling bindings.
  auto point = [&](const char *kind, size_t host, int idx, int x, int y, std::vector<Sym> &syms) {
    if (host >= hosts.size()) return;
    const SimAlarmHost &h = *hosts[host];
    const bool input = std::string(kind) == "input";
    const size_t count = input ? h.inputs.size() : h.outputs.size();
    if (static_cast<size_t>(idx) >= count) return;
    const std::string text = input ? h.inputs[idx].name : h.outputs[idx].name;
    syms.push_back({kind, x, y, 40, 40, text, keyOf(h.guid, idx)});
  };
  {
    SimMap &m = out[0];
    m.name = "园区总图";
    std::vector<Sym> s;
    s.push_back({"label", 60, 40, 240, 36, "园区总图", {}});
    const int pos[][2] = {{120, 200}, {520, 160}, {900, 230}, {1300, 180},
                          {1700, 260}, {300, 860}, {1000, 900}, {1600, 820}};
    for (auto &p : pos) camera(p[0], p[1], s);
    point("input", 0, 0, 700, 640, s);
    point("input", 0, 1, 1400, 640, s);
    point("output", 0, 0, 1800, 1000, s);
    finish(m, 1920, 1200, s, 1);
  }
  {
    SimMap &m = out[1];
    m.name = "仓库平面图";
    std::vector<Sym> s;
    s.push_back({"label", 60, 40, 260, 36, "仓库平面图", {}});
    const int pos[][2] = {{160, 180}, {760, 180}, {1360, 180}, {160, 760}, {760, 760}, {1360, 760}};
    for (auto &p : pos) camera(p[0], p[1], s);
    // Uses the second alarm host when there is one; with a single host both maps show its points.
    point("input", hosts.size() > 1 ? 1 : 0, 0, 460, 470, s);
    point("input", hosts.size() > 1 ? 1 : 0, 1, 1060, 470, s);
    point("output", hosts.size() > 1 ? 1 : 0, 0, 1460, 470, s);
    finish(m, 1600, 1000, s, 2);
  }
  return out;
}

bool writeMaps(const std::string &dir, const std::vector<SimMap> &maps, std::string *err) {
  std::error_code ec;
  // The error code is not looked at here: a folder that could not be made shows up as a failed
  // write of the first file.
  fs::create_directories(dir, ec);
  for (const SimMap &m : maps) {
    const Bytes *files[3] = {&m.jpg, &m.pf, &m.dat};
    for (int i = 0; i < 3; ++i) {
      const fs::path p = fs::path(dir) / fs::path(m.name + kExt[i]);
      std::ofstream f(p, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char *>(files[i]->data()),
              static_cast<std::streamsize>(files[i]->size()));
      // A stream that failed to open stays failed through the write, so this one test covers the
      // open too. Files written before a failure are left in place.
      if (!f) {
        if (err) *err = "cannot write " + p.string();
        return false;
      }
    }
  }
  return true;
}

SimMaps::SimMaps(const Site &site, std::string dir) : m_dir(std::move(dir)) {
  if (m_dir.empty()) m_maps = demoMaps(site);
}

std::vector<std::string> SimMaps::listGbk() {
  std::vector<std::string> names;
  if (!m_dir.empty()) {
    std::error_code ec;
    std::vector<std::string> utf8;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto &e : fs::directory_iterator(m_dir, ec)) {
      const std::string file = e.path().filename().string();
      // The size test leaves out a file called just ".pf", which would give an empty map name.
      if (file.size() > 3 && file.ends_with(".pf")) utf8.push_back(file.substr(0, file.size() - 3));
    }
    // The order of a directory is unspecified, so sorting by UTF-8 bytes keeps the list the same
    // from one request to the next.
    std::sort(utf8.begin(), utf8.end());
    for (const std::string &u : utf8) names.push_back(utf8ToGbk(u));
  } else {
    for (const SimMap &m : m_maps) names.push_back(utf8ToGbk(m.name));
  }
  std::lock_guard lock(m_mutex);
  // The injected name appears in one list, but its files are served from then on, until a later
  // injected name takes its place.
  if (m_pending) {
    names.push_back(*m_pending);
    m_injected = *m_pending;
    m_pending.reset();
  }
  return names;
}

std::optional<Bytes> SimMaps::file(const std::string &gbk, int sub) {
  if (sub < 0 || sub > 2) return std::nullopt;
  {
    std::lock_guard lock(m_mutex);
    // Compared as raw GBK before the conversion and the name check, so that even a name which
    // safeName refuses can be fetched once it has been injected.
    if (!m_injected.empty() && gbk == m_injected) {
      const std::string small = "injected " + std::to_string(sub) + "\n";
      return Bytes(small.begin(), small.end());
    }
  }
  const std::string utf8 = gbkToUtf8(gbk);
  if (!safeName(utf8)) return std::nullopt;
  // No lock is needed for m_maps, which is filled in the constructor and not changed after it.
  if (m_dir.empty()) {
    for (const SimMap &m : m_maps)
      if (m.name == utf8) return sub == 0 ? m.jpg : sub == 1 ? m.pf : m.dat;
    return std::nullopt;
  }
  Bytes out;
  if (!readFile((fs::path(m_dir) / fs::path(utf8 + kExt[sub])).string(), out)) return std::nullopt;
  return out;
}

void SimMaps::injectName(std::string gbk) {
  std::lock_guard lock(m_mutex);
  // A second call before the next list replaces the first name. The bytes are kept as given,
  // without any check or conversion.
  m_pending = std::move(gbk);
}

}  // namespace morvane::sim
