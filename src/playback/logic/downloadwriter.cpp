#include "playback/logic/downloadwriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/codes.h"
#include "core/logsink.h"
#include "core/oletime.h"
#include "media/dhavchunk.h"

namespace morvane {

namespace {
// 40 ms as a fraction of a day, the step between video frames that carry no time.
constexpr double kFrameOle = 40.0 / cnOleMsPerDay;

bool isEof(const uint8_t *d, size_t n) { return n == 3 && std::memcmp(d, "EOF", 3) == 0; }

// The bytes a key frame is compared by after a restart: a device's container chunk counts its
// frames per connection, so of a chunk only its payload.
std::pair<const uint8_t *, size_t> keyBytes(const uint8_t *d, size_t n) {
  if (looksLikeDhav(d, n))
    if (auto c = parseDhavChunk(d, n)) return {c->payload, c->payloadSize};
  return {d, n};
}
}  // namespace

// For a 10 s range, 3.9 s in counts as 3 whole seconds and gives 30. Times outside the range are
// clamped to 0 or 100.
int downloadPercent(double begin, double end, double t) {
  const int64_t range = (oleToMs(end) - oleToMs(begin)) / 1000;
  if (range < 1) return 100;
  const int64_t done = (oleToMs(t) - oleToMs(begin)) / 1000;
  return static_cast<int>(std::clamp<int64_t>(done * 100 / range, 0, 100));
}

DownloadWriter::DownloadWriter(std::string path, int cutType, double cutBegin, double cutEnd)
    : m_path(std::move(path)), m_cutType(cutType), m_cutBegin(cutBegin), m_cutEnd(cutEnd) {
  m_file = std::fopen(m_path.c_str(), "wb");
  if (!m_file) AddLogText("download: cannot create " + m_path + ": " + std::strerror(errno));
  if (m_cutType == 0) {
    m_ts = std::make_unique<tJQTSEnpackM>();
    m_aac = std::make_unique<tJQAccEnpackM>();
  }
  m_synth = cutBegin;
  m_lastTime = cutBegin;
}

DownloadWriter::~DownloadWriter() {
  if (m_file) std::fclose(m_file);
}

void DownloadWriter::restartAt(double start) {
  m_synth = start;
  m_needKey = true;
}

double DownloadWriter::restartTime() const {
  if (!m_held.empty()) return m_heldTime;
  return m_bytes == 0 ? m_cutBegin : m_lastTime;
}

void DownloadWriter::dropHeld() {
  // The first held frame is the group's key frame. With nothing held, an earlier saved key stays
  // for the comparison.
  if (!m_held.empty()) m_restartKey = m_held.front().data;
  m_held.clear();
  m_needKey = true;
}

bool DownloadWriter::put(const uint8_t *p, size_t n) {
  if (!m_file || m_failed || n == 0) return !m_failed;
  if (std::fwrite(p, 1, n, m_file) != n) {
    m_failed = true;
    AddLogText("download: writing " + m_path + " failed: " + std::strerror(errno));
    return false;
  }
  m_bytes += n;
  return true;
}

bool DownloadWriter::writeOne(const Held &h) {
  if (m_cutType != 0) {
    // a raw file holds the video only (a device's container chunks whole)
    if (h.type >= ftAudio) return true;
    if (h.type != ftSysHead) ++m_videoFrames;
    return put(h.data.data(), h.data.size());
  }
  if (looksLikeDhav(h.data.data(), h.data.size())) return writeDhav(h);
  if (h.type < ftAudio && h.type != ftSysHead) ++m_videoFrames;
  return packTs(h.type, h.data.data(), h.data.size());
}

bool DownloadWriter::packTs(uint8_t type, const uint8_t *data, size_t n) {
  const int len = static_cast<int>(n);
  const uint8_t *out = nullptr;
  int outLen = 0;
  if (type >= ftAudio) {
    const uint8_t *aac = nullptr;
    int aacLen = 0;
    if (m_aac->JQAccEnpack(data, len, type, aac, aacLen) <= 0) return true;
    m_ts->JQTSEnpack(aac, aacLen, ftAudio, out, outLen);
  } else {
    m_ts->JQTSEnpack(data, len, type, out, outLen);
  }
  return out && outLen > 0 ? put(out, static_cast<size_t>(outLen)) : true;
}

// A Dahua device's frame: the TS gets the H.264 of its picture chunks and the A-law of its sound
// chunks (as AAC), not the container. A frame may hold several chunks.
bool DownloadWriter::writeDhav(const Held &h) {
  const uint8_t *p = h.data.data();
  size_t left = h.data.size();
  bool picture = false;
  while (left > 0) {
    const std::optional<DhavChunk> c = parseDhavChunk(p, left);
    if (!c) {
      dropChunk("a container chunk cut short or with lying lengths");
      break;
    }
    p += c->length;
    left -= c->length;
    if (c->picture()) {
      if (c->videoCodec >= 0 && c->videoCodec != kDhavVideoH264) {
        dropChunk("a picture that is not H.264");
        continue;
      }
      uint8_t type = h.type < ftAudio ? h.type : static_cast<uint8_t>(ftPFrame);
      if (c->type == kDhavKeyPicture) type = ftIFrame;
      if (!packTs(type, c->payload, c->payloadSize)) return false;
      picture = true;
    } else if (c->audio()) {
      // the platform's sound is A-law; a chunk that names another codec is not converted
      if (c->audioCodec >= 0 && c->audioCodec != kDhavAudioAlaw) {
        dropChunk("sound that is not A-law");
        continue;
      }
      if (!packTs(ftAudio, c->payload, c->payloadSize)) return false;
    }
  }
  if (picture) ++m_videoFrames;
  return true;
}

void DownloadWriter::dropChunk(const char *what) {
  // the first few are told; a broken stream would repeat it for every frame
  if (m_dropped++ < 3) AddLogText(std::string("download: ") + m_path + ": " + what + " left out of the TS");
}

bool DownloadWriter::writeHeld() {
  for (const Held &h : m_held)
    if (!writeOne(h)) return false;
  m_held.clear();
  return true;
}

void DownloadWriter::progress(double t) {
  if (t < m_cutBegin || t > m_cutEnd) return;
  m_lastTime = t;
  // The maximum keeps progress from falling back when a reconnect replays earlier frames.
  m_percent = std::max(m_percent, downloadPercent(m_cutBegin, m_cutEnd, t));
}

WriteResult DownloadWriter::frame(uint8_t type, double time, const uint8_t *data, size_t n) {
  if (!ok()) return WriteResult::Failed;
  // the end marker is the server's, not part of the recording
  if (isEof(data, n)) return finish() ? WriteResult::Finished : WriteResult::Failed;
  if (m_needKey) {
    if (type != ftIFrame) return WriteResult::More;
    m_needKey = false;
    if (!m_restartKey.empty()) {
      const auto [was, wasSize] = keyBytes(m_restartKey.data(), m_restartKey.size());
      const auto [now, nowSize] = keyBytes(data, n);
      if (wasSize != nowSize || std::memcmp(was, now, nowSize) != 0) {
        ++m_mismatch;
        AddLogText("download: " + m_path + " restarted on a different key frame");
      }
      m_restartKey.clear();
    }
  }
  double t = time;
  if (t == 0) {
    if (type < ftAudio) {
      // the first frame of a (re)start is at the start time itself
      t = m_synth;
      m_synth += kFrameOle;
    } else {
      t = std::max(m_synth - kFrameOle, 0.0);
    }
  }
  if (type == ftIFrame) {
    if (!writeHeld()) return WriteResult::Failed;
    m_heldTime = t;
  }
  m_held.push_back({type, std::vector<uint8_t>(data, data + n)});
  if (t >= m_cutEnd) return finish() ? WriteResult::Finished : WriteResult::Failed;
  progress(t);
  return WriteResult::More;
}

bool DownloadWriter::finish() {
  bool ok = writeHeld();
  if (m_file) {
    // Buffered data may reach the disk only here, so a failed close counts as a failed write.
    if (std::fclose(m_file) != 0) ok = false;
    m_file = nullptr;
  }
  if (ok && !m_failed) m_percent = 100;
  return ok && !m_failed;
}

}  // namespace morvane
