// A session's media: live and recorded streams, their clock and pacing, the media messages
// (plain or in a Dahua container), "EOF", and the play controls the client sends on them.

#include <algorithm>
#include <cmath>

#include "core/oletime.h"
#include "sim/recordings.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

namespace {

// Media backlog beyond which a stream stops producing (the client is not reading).
constexpr size_t kMediaBacklog = 768 * 1024;
// OLE times count days, so one frame is a fraction of a day; sendVideoFrame() moves a recording on
// by this much per picture.
constexpr double kFrameOle = 1.0 / (cnRecordFps * 86400.0);
constexpr size_t kAudioSamples = 320;  // 40 ms at 8 kHz
// Bounds the burst of a stream that has fallen behind, and is also the batch an unpaced download
// sends on each tick.
constexpr uint64_t kMaxFramesPerTick = 8;

}  // namespace

// The camera is looked up under siteMutex, but the stream starts after the lock is released. An
// unknown device or channel closes the link.
void Session::handleLive(const tRemoteCtrl &rec) {
  bump(m_srv.counters.liveRequests);
  m_kind = Kind::Live;
  {
    std::lock_guard lk(m_srv.siteMutex);
    const SimEncoder *e = m_srv.site.findEncoder(rec.fguid);
    if (!e || rec.fport < 0 || static_cast<size_t>(rec.fport) >= e->channels.size()) {
      m_srv.log("sim: live request for an unknown camera");
      bump(m_srv.counters.ignored);
      closeNow();
      return;
    }
    const SimChannel &c = e->channels[static_cast<size_t>(rec.fport)];
    if (!e->state || c.lost) {
      // an offline device or a lost channel has no picture: the link stays silent
      m_srv.log("sim: live request for a camera without video");
      return;
    }
    // Must come before the fields are set: it replaces m_stream with a default one and would wipe
    // camera and dhav.
    resetStream();
    m_stream.camera = c.cameraNumber;
    m_stream.dhav = e->devtype == dtDH;
  }
  m_stream.live = true;
  m_stream.sub = rec.fdata == 1;
  startStream();
}

// Serves both playback and download: a request without an end time is a download. Whatever cannot
// be played, such as an unknown device or one without records, is answered with "EOF" rather than
// a bare close.
void Session::handlePlay(const uint8_t *p, size_t n) {
  m_kind = Kind::Play;
  auto req = readPlayRequest(p, n);
  if (!req) {
    bump(m_srv.counters.malformed);
    m_srv.log("sim: recorded-stream request shorter than 1356 bytes");
    closeNow();
    return;
  }
  bump(req->hasEnd ? m_srv.counters.playRequests : m_srv.counters.downloadRequests);
  bool hasRecords = false;
  bool dhav = false;
  int camera = 1;
  {
    std::lock_guard lk(m_srv.siteMutex);
    const SimEncoder *e = m_srv.site.findEncoder(req->rec.fguid);
    // The file entry is the fallback for the device and then for the channel. The channel is
    // tested again below because the entry's own number can be out of range too.
    if (!e) e = m_srv.site.findEncoder(req->file.fJQFileFlag.fguid);
    int32_t ch = req->rec.fport;
    if (e && (ch < 0 || static_cast<size_t>(ch) >= e->channels.size()))
      ch = req->file.fJQFileFlag.fport;
    if (e && ch >= 0 && static_cast<size_t>(ch) < e->channels.size()) {
      hasRecords = e->records != RecordKind::None;
      camera = e->channels[static_cast<size_t>(ch)].cameraNumber;
      dhav = e->devtype == dtDH;
    }
  }
  resetStream();
  m_stream.live = false;
  m_stream.sub = req->rec.fdata == 1;
  m_stream.camera = camera;
  m_stream.dhav = dhav;
  m_stream.download = !req->hasEnd;
  m_stream.align = true;
  m_downloading = m_stream.download;
  double begin = req->file.fJQFileFlag.fbegintime, end = req->file.fJQFileFlag.fendtime;
  // A span over one day also counts as no sensible file: 45000.0 to 45001.5 becomes one hour from
  // 45000.0.
  if (!std::isfinite(begin) || !std::isfinite(end) || end <= begin || end - begin > 1.0) {
    // an entry that names no sensible file: one hour from its begin
    if (!std::isfinite(begin)) begin = nowOle();
    end = begin + cnOleHour;
  }
  // std::clamp needs begin <= end, which the block above has ensured. A start before the file
  // moves to its begin, one after it to its end, which then gives "EOF" at once.
  double start = std::isfinite(req->start) ? std::clamp(req->start, begin, end) : begin;
  double stopAt = end;
  // The requested end can only shorten the stream; zero, a negative or a later value leaves the
  // file's own end.
  if (req->hasEnd && std::isfinite(req->end) && req->end > 0 && req->end < end) stopAt = req->end;
  m_stream.begin = begin;
  m_stream.position = start;
  m_stream.endPos = stopAt;
  if (!hasRecords || start >= stopAt) {
    sendEof();
    return;
  }
  startStream();
}

// Pairs with the increment in startStream(). The active flag makes repeated calls harmless, so
// activeStreams goes down once per started stream.
void Session::markStreamInactive() {
  if (!m_stream.active) return;
  logStream(false);
  m_stream.active = false;
  m_srv.counters.activeStreams.fetch_sub(1, std::memory_order_relaxed);
}

// The old stream is retired first: overwriting m_stream clears its active flag, and activeStreams
// would then stay one too high.
void Session::resetStream() {
  markStreamInactive();
  m_timer.cancel();
  m_stream = Stream{};
}

void Session::startStream() {
  if (!m_stream.active) {
    m_stream.active = true;
    logStream(true);
    bump(m_srv.counters.activeStreams);
  }
  // Gives neighbouring cameras different tones: camera 1 has 450 Hz, camera 7 has 750 Hz, and
  // camera 8 starts over at 400 Hz.
  m_stream.toneHz = 400.0 + 50.0 * (m_stream.camera % 8);
  m_stream.frameIdx = 0;
  rebaseClock();
  tick();
}

// Forgets the time and frames counted so far. Without it, ten seconds of pause would make ten
// seconds of frames due at once.
void Session::rebaseClock() {
  m_stream.clockStart = std::chrono::steady_clock::now();
  m_stream.framesSinceClock = 0;
}

void Session::armTick() {
  if (m_closed || !m_stream.active || m_stream.ended) return;
  // The floor keeps the division below away from zero. Speed 2 gives 20 ms, speed 0.25 gives 160
  // ms, and speed 16 gives 2.5 ms, which the clamp raises to 5 ms.
  const double speed = std::max(streamSpeed(), 0.0625);
  auto period = std::chrono::microseconds(static_cast<int64_t>(40000.0 / speed));
  period = std::clamp(period, std::chrono::microseconds(5000), std::chrono::microseconds(160000));
  // Without a clip there is nothing to pace, so this is just the polling interval for tryGet().
  if (!m_stream.clip) period = std::chrono::microseconds(20000);
  if (m_stream.download && m_srv.downloadFaults.speed.load() < 0) period = std::chrono::microseconds(1000);
  m_timer.expires_after(period);
  // The captured pointer keeps the session alive while the wait is pending; a cancelled wait
  // arrives with an error and does not tick.
  m_timer.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (!ec) self->tick();
  });
}

// Sends the frames that are due by the clock and arms the next tick. Each early return below the
// first rebases the clock, so time spent waiting is not owed as frames later.
void Session::tick() {
  if (m_closed || !m_stream.active || m_stream.ended) return;
  if (!m_stream.clip) {
    m_stream.clip = m_srv.clips->tryGet(m_stream.camera, m_stream.sub);
    if (m_stream.clip) rebaseClock();
  }
  if (!m_stream.clip || m_stream.paused || m_srv.silent.load()) {
    rebaseClock();
    armTick();
    return;
  }
  if (m_outBytes > kMediaBacklog) {
    // the client does not read: produce nothing now; a live stream resumes at a key frame
    rebaseClock();
    if (m_stream.live) m_stream.waitKey = true;
    armTick();
    return;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_stream.clockStart).count();
  if (m_stream.download && downloadStalled()) {
    rebaseClock();
    armTick();
    return;
  }
  const bool unpaced = m_stream.download && m_srv.downloadFaults.speed.load() < 0;
  // The +1 makes the first frame due at time zero. At 25 frames a second and speed 1, 0.1 s gives
  // 2.5, cut to 2, plus 1: three frames due in total.
  const uint64_t due = unpaced ? m_stream.framesSinceClock + kMaxFramesPerTick
                               : static_cast<uint64_t>(elapsed * cnRecordFps * streamSpeed()) + 1;
  uint64_t k = 0;
  while (m_stream.framesSinceClock < due && k < kMaxFramesPerTick && !m_stream.ended) {
    if (!sendVideoFrame()) break;
    ++m_stream.framesSinceClock;
    ++k;
  }
  // Drops the rest of the debt instead of chasing it with full batches on the following ticks.
  if (m_stream.framesSinceClock < due && k == kMaxFramesPerTick) rebaseClock();  // fell behind
  armTick();
}

// Sends one picture and, if configured, its 40 ms of sound. False means nothing was sent, and ends
// the loop in tick().
bool Session::sendVideoFrame() {
  const Clip &clip = *m_stream.clip;
  if (clip.frames.empty()) return false;
  // The clip is a loop: a long stream repeats the same pictures while its times run on.
  if (m_stream.frameIdx >= clip.frames.size()) m_stream.frameIdx = 0;
  if (m_stream.waitKey) {
    while (m_stream.frameIdx < clip.frames.size() &&
           clip.frames[m_stream.frameIdx].ftype != ftIFrame)
      ++m_stream.frameIdx;
    if (m_stream.frameIdx >= clip.frames.size()) m_stream.frameIdx = 0;
    m_stream.waitKey = false;
  }
  // The end is exclusive, and is tested before the alignment so that a seek to the very end gives
  // "EOF" and no picture.
  if (!m_stream.live && m_stream.position >= m_stream.endPos) {
    sendEof();
    return false;
  }
  if (m_stream.align && !m_stream.live) {
    m_stream.frameIdx = alignToKey(clip, m_stream.begin, m_stream.position);
    // the sound too is true to the position
    const double k = std::max(0.0, (m_stream.position - m_stream.begin) / kFrameOle);
    // Each frame carries 320 samples, so a position 50 frames after begin continues the tone at
    // sample 16000, as if played from the start.
    m_stream.audioPhase = static_cast<uint64_t>(std::llround(k)) * kAudioSamples;
    m_stream.align = false;
    m_stream.waitKey = false;
  }
  ++m_stream.videoSent;
  const VideoFrame &vf = clip.frames[m_stream.frameIdx++];
  const double now = m_stream.live ? nowOle() : m_stream.position;
  // With recordedFrameTimes off, the message prefix of a recorded frame carries 0, while the
  // container stamps still get the true position through now.
  const double t = m_stream.live ? now : (m_srv.cfg.recordedFrameTimes ? m_stream.position : 0.0);
  bump(m_srv.counters.videoFramesSent);  // counted before the peer can see it
  queueMedia(vf.data.data(), vf.data.size(), vf.ftype, t, now);
  if (m_srv.cfg.audio) {
    const Bytes tone = alawTone(m_stream.toneHz, kAudioSamples, m_stream.audioPhase);
    m_stream.audioPhase += kAudioSamples;
    bump(m_srv.counters.audioFramesSent);
    queueMedia(tone.data(), tone.size(), ftAudio, t, now);
  }
  if (!m_stream.live) m_stream.position += kFrameOle;
  return true;
}

void Session::queueMedia(const uint8_t *data, size_t n, uint8_t ftype, double t, double mediaTime) {
  if (m_stream.dhav) {
    // the frame type still says what the chunk holds; the container carries the stamps
    m_dhavChunk.clear();
    if (ftype == ftAudio) {
      appendDhavAlaw(m_dhavChunk, data, n, m_stream.dhavStamps.audio(mediaTime));
    } else {
      const Clip &clip = *m_stream.clip;
      appendDhavVideo(m_dhavChunk, data, n, ftype == ftIFrame, static_cast<uint16_t>(clip.width),
                      static_cast<uint16_t>(clip.height), static_cast<uint8_t>(clip.fps),
                      m_stream.dhavStamps.video(mediaTime));
    }
    data = m_dhavChunk.data();
    n = m_dhavChunk.size();
  }
  // Allocated only now because n has grown if the data was wrapped in the container.
  auto framed = std::make_shared<Bytes>(n + szDbNatHead + szMediaPrefix);
  builddataEX(data, n, ftype, t, framed->data());
  queue(framed);
}

// Builds the message directly instead of through queueMedia(), so "EOF" goes out without the
// container even on a Dahua stream.
void Session::sendEof() {
  static const char kEof[3] = {'E', 'O', 'F'};
  auto framed = std::make_shared<Bytes>(3 + szDbNatHead + szMediaPrefix);
  builddataEX(kEof, 3, ftPFrame, 0.0, framed->data());
  bump(m_srv.counters.eofSent);  // counted before the peer can see it
  queue(framed);
  // With ended set, tick() and armTick() do nothing more, which frees m_timer for the closing wait
  // below.
  m_stream.ended = true;
  markStreamInactive();
  // the client releases the connection on "EOF"; close ours if it does not
  m_timer.expires_after(std::chrono::seconds(30));
  m_timer.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (!ec) self->closeNow();
  });
}

// Each message is recorded before it is judged, so a malformed one still shows up with its length.
// Only a complete one is acted on.
void Session::onControl(const uint8_t *p, size_t n) {
  bump(m_srv.counters.controlMessages);
  auto m = readControl(p, n);
  ReceivedFrame f;
  f.connection = m_id;
  f.command = false;
  f.length = n;
  if (m) {
    f.ftype = m->code;
    f.fdata = m->scale;
    f.position = m->position;
  }
  m_srv.record(f, kindName(kind()));
  if (!m || !m->complete) {
    bump(m_srv.counters.malformed);
    return;
  }
  switch (m->code) {
    case DVM_PlayAddStop:
      bump(m_srv.counters.stopMessages);
      closeNow();
      return;
    case DVM_PlayStop:
      // Unlike DVM_PlayAddStop, this ends the stream but leaves the connection open.
      markStreamInactive();
      m_timer.cancel();
      return;
    default:
      break;
  }
  if (m_stream.live) {
    bump(m_srv.counters.ignored);
    return;
  }
  switch (m->code) {
    case DVM_PlayPause:
      // No rebase is needed here, since tick() does it on each pass while paused.
      m_stream.paused = true;
      break;
    case DVM_Play:
      m_stream.paused = false;
      m_stream.speed = 1;
      rebaseClock();
      break;
    case DVM_PlayFast:
      m_stream.speed = m->scale ? m->scale : 1;
      rebaseClock();
      break;
    case DVM_PlaySlow:
      // Scale 4 gives speed 0.25; scale 0 means normal speed and would otherwise divide by zero.
      m_stream.speed = m->scale ? 1.0 / m->scale : 1;
      rebaseClock();
      break;
    case DVM_PlayChangePos:
      // std::clamp passes NaN through, and a NaN position would never compare as past the end.
      if (!std::isfinite(m->position)) {
        bump(m_srv.counters.malformed);
        break;
      }
      // After "EOF" the timer is waiting to close the link, so a seek does not revive the stream.
      if (m_stream.ended) break;
      m_stream.position = std::clamp(m->position, m_stream.begin, m_stream.endPos);
      m_stream.align = true;  // restart at the key frame at or before it
      rebaseClock();
      break;
    default:
      bump(m_srv.counters.ignored);  // cut controls: nothing to do on this side
      break;
  }
}

}  // namespace morvane::sim
