/*
 * Turns received media frames into the target file. Frames collect in m_held from one key frame to
 * the next, and the arrival of the next writes the finished group through writeOne, raw or packed.
 * A reconnect must call restartTime, then dropHeld, then restartAt, so that the unfinished group
 * is fetched again rather than written twice.
 */
#include "playback/logic/downloadwriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/codes.h"
#include "core/logsink.h"
#include "core/oletime.h"

namespace morvane {

namespace {
// 40 ms as a fraction of a day, the step between video frames that carry no time.
constexpr double kFrameOle = 40.0 / cnOleMsPerDay;

bool isEof(const uint8_t *d, size_t n) { return n == 3 && std::memcmp(d, "EOF", 3) == 0; }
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
  const int len = static_cast<int>(h.data.size());
  if (m_cutType != 0) {
    // a raw file holds the video only
    if (h.type >= ftAudio) return true;
    if (h.type != ftSysHead) ++m_videoFrames;
    return put(h.data.data(), h.data.size());
  }
  const uint8_t *out = nullptr;
  int outLen = 0;
  if (h.type >= ftAudio) {
    const uint8_t *aac = nullptr;
    int aacLen = 0;
    // No AAC output for this piece of sound is not an error; there is just nothing to pack.
    if (m_aac->JQAccEnpack(h.data.data(), len, h.type, aac, aacLen) <= 0) return true;
    m_ts->JQTSEnpack(aac, aacLen, ftAudio, out, outLen);
  } else {
    if (h.type != ftSysHead) ++m_videoFrames;
    m_ts->JQTSEnpack(h.data.data(), len, h.type, out, outLen);
  }
  return out && outLen > 0 ? put(out, static_cast<size_t>(outLen)) : true;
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
      if (m_restartKey.size() != n || std::memcmp(m_restartKey.data(), data, n) != 0) {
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
      // Sound takes the stamp of the latest video frame: after video at T and T+40 ms, m_synth is
      // T+80 ms and sound gets T+40 ms.
      t = std::max(m_synth - kFrameOle, 0.0);
    }
  }
  if (type == ftIFrame) {
    // The previous group goes out before m_heldTime moves on to the new key frame.
    if (!writeHeld()) return WriteResult::Failed;
    m_heldTime = t;
  }
  m_held.push_back({type, std::vector<uint8_t>(data, data + n)});
  // The frame is already held, so finish() writes it as the last one.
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
