#include "media/dhport.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/sync.h"
#include "media/dhavchunk.h"
#include "media/receipt.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace morvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAvioBufferSize = 32 * 1024;
constexpr int kMaxProbeSize = 256 * 1024;
// What the demuxer may keep of its key-frame index: a few entries (it halves the index beyond).
constexpr unsigned kMaxIndexBytes = 1024;
// Receipt times kept per port: far more pushes than the buffer holds frames of a live stream.
constexpr size_t kMaxReceipts = 512;
// Newer pictures waiting behind a live one that make it a backlog to drop.
constexpr int kBacklogPictures = 3;

bool supportedFormat(const AVInputFormat *f) {
  if (!f) return false;
  const std::string name = f->name;
  return name == "h264" || name == "dhav" || name == "mpegts" || name == "hevc";
}

}  // namespace

bool DhPort::open(const uint8_t *head, uint32_t headSize, uint32_t poolSize) {
  std::lock_guard lock(m_mutex);
  if (m_opened) return false;
  poolSize = std::clamp(poolSize, DhPlay::kMinSourceBuffer, DhPlay::kMaxSourceBuffer);
  m_source.allocate(poolSize);
  m_opened = true;
  m_stats = DhPortStats{};
  m_receipts.clear();
  m_pushedBytes = m_poppedBytes = 0;
  // a new stream: neither its times nor its arrival compare with the last one of this port
  m_clock.restart();
  m_live.restart();
  if (head && headSize > 0) pushLocked(head, headSize);
  return true;
}

bool DhPort::input(const uint8_t *buf, uint32_t size) {
  if (!buf || size == 0) return false;
  bool ok;
  {
    std::lock_guard lock(m_mutex);
    ok = m_opened && pushLocked(buf, size);
    if (!ok && m_opened && live() && size <= m_source.capacity()) {
      // a live picture that far behind is worth nothing: start again from the newest bytes
      dropBacklogLocked();
      ok = pushLocked(buf, size);
    }
    if (!ok) m_stats.bytesRefused += size;
  }
  if (ok) m_cond.notify_all();
  return ok;
}

bool DhPort::close() {
  // The thread must be gone before the buffer it reads is released. Stop takes m_mutex itself, so
  // the lock can only come afterwards.
  stop();
  std::lock_guard lock(m_mutex);
  if (!m_opened) return false;
  m_opened = false;
  m_source.release();
  m_callback = nullptr;
  m_user = nullptr;
  m_cbVideo = false;
  return true;
}

bool DhPort::play(VideoSurface *surface) {
  std::unique_lock lock(m_mutex);
  if (!m_opened) return false;
  m_surface = surface;
  m_clock.play();
  // With the thread already running, only the surface and the clock change.
  if (!m_thread.joinable()) {
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
  }
  lock.unlock();
  m_cond.notify_all();
  return true;
}

bool DhPort::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) return m_opened;
    m_stopping = true;
  }
  // The join below is done without the lock, because the thread needs m_mutex to see m_stopping
  // and leave.
  m_cond.notify_all();
  // every wait of the thread watches m_stopping, and one packet decodes in milliseconds
  m_thread.join();
  std::lock_guard lock(m_mutex);
  m_surface = nullptr;
  return true;
}

template <typename F>
bool DhPort::control(F &&f) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_opened) return false;
    f();
  }
  m_cond.notify_all();
  return true;
}

bool DhPort::pause(bool on) {
  return control([&] { m_clock.pause(on); });
}

bool DhPort::speed(int delta) {
  return control([&] { m_clock.changeSpeed(delta); });
}

bool DhPort::step() {
  return control([&] { m_clock.step(); });
}

bool DhPort::reset() {
  return control([&] {
    m_source.clear();
    m_poppedBytes = m_pushedBytes;
    m_receipts.clear();
    ++m_generation;
    m_clock.restart();
    m_live.restart();
  });
}

LivePacer::Behind DhPort::behindLocked() const {
  if (m_pushedBytes <= m_pktEnd) return LivePacer::Behind::kNothing;
  // three newer pictures pushed whole behind it: the stream came in a burst, or the reader fell
  // behind (counted in frames, not bytes: a key frame is many pictures' bytes)
  int pictures = 0;
  for (auto it = m_receipts.rbegin(); it != m_receipts.rend() && it->end > m_pktEnd; ++it)
    if (it->picture && ++pictures >= kBacklogPictures) return LivePacer::Behind::kBacklog;
  return LivePacer::Behind::kSome;
}

void DhPort::dropBacklogLocked() {
  m_stats.bytesDropped += m_source.size();
  m_source.clear();
  m_poppedBytes = m_pushedBytes;
  m_receipts.clear();
  // the demuxer starts afresh and the picture resumes at the next key frame
  ++m_generation;
  m_clock.restart();
  m_live.restart();
}

bool DhPort::setCallback(DHDecCallBack cb, void *user) {
  return control([&] {
    m_callback = cb;
    m_user = user;
  });
}

bool DhPort::setCallbackStream(uint32_t stream) {
  return control([&] { m_cbVideo = (stream == 1 || stream == 3); });
}

bool DhPort::setMode(uint32_t mode) {
  std::lock_guard lock(m_mutex);
  m_mode = mode;
  return mode <= 1;
}

bool DhPort::isOpened() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

DhPortStats DhPort::stats() const {
  std::lock_guard lock(m_mutex);
  return m_stats;
}

double DhPort::speedFactor() const {
  std::lock_guard lock(m_mutex);
  return m_clock.speed();
}

bool DhPort::pushLocked(const uint8_t *buf, uint32_t size) {
  if (!m_source.push(buf, size)) return false;
  m_stats.bytesIn += size;
  m_pushedBytes += size;
  // the worker that received the frame pushes it: its receipt time is the thread's
  if (m_receipts.size() >= kMaxReceipts) m_receipts.pop_front();
  // a device's container says what a frame holds: its sound chunks are no pictures to wait for
  const bool sound = looksLikeDhav(buf, size) && size > 4 && buf[4] != kDhavKeyPicture && buf[4] != kDhavPicture;
  m_receipts.push_back({m_pushedBytes, currentReceiptNs(), steadyNowNs(), !sound});
  return true;
}

void DhPort::receiptUpTo(uint64_t end) {
  while (!m_receipts.empty() && m_receipts.front().end < end) m_receipts.pop_front();
  m_pktEnd = end;
  // the push after a raw picture was needed to find its end: it is not waiting behind it
  if (m_lookAhead && m_receipts.size() >= 2) m_pktEnd = m_receipts[1].end;
  if (m_receipts.empty()) {
    m_pktReceivedNs = 0;
    m_pktArrivedNs = steadyNowNs();
  } else {
    m_pktReceivedNs = m_receipts.front().receiptNs;
    m_pktArrivedNs = m_receipts.front().arrivedNs;
  }
}

// The demuxer's read: blocks until data arrives; ends the stream on stop or buffer reset.
int DhPort::read(uint8_t *buf, int size, uint64_t generation) {
  std::unique_lock lock(m_mutex);
  m_cond.wait(lock,
              [&] { return m_stopping || m_generation != generation || m_source.size() > 0; });
  // Tested before the data is taken, so a stop or reset ends the stream even if new bytes are
  // waiting; after a reset those belong to the next demuxer.
  if (m_stopping || m_generation != generation) return AVERROR_EOF;
  const size_t n = m_source.pop(buf, static_cast<size_t>(size));
  m_poppedBytes += n;
  return static_cast<int>(n);
}

int DhPort::readPacket(void *opaque, uint8_t *buf, int size) {
  auto *ctx = static_cast<std::pair<DhPort *, uint64_t> *>(opaque);
  return ctx->first->read(buf, size, ctx->second);
}

bool DhPort::stopping() {
  std::lock_guard lock(m_mutex);
  return m_stopping;
}

uint64_t DhPort::generation() {
  std::lock_guard lock(m_mutex);
  return m_generation;
}

// Probes what has arrived so far without consuming it, each time more arrives, so a stream
// is recognised as soon as its first key frame (or container header) is in. Bytes that stay
// unrecognisable are dropped from the front. nullptr on stop or buffer reset.
const AVInputFormat *DhPort::probeBuffered(uint64_t gen) {
  uint64_t seen = 0;
  while (true) {
    size_t n;
    {
      std::unique_lock lock(m_mutex);
      m_cond.wait(lock, [&] {
        return m_stopping || m_generation != gen ||
               (m_source.size() > 0 && m_stats.bytesIn != seen);
      });
      if (m_stopping || m_generation != gen) return nullptr;
      // Remembers the total of bytes accepted, not the buffer's size, so the same bytes are not
      // probed again until another push arrives.
      seen = m_stats.bytesIn;
      n = std::min<size_t>(m_source.size(), kMaxProbeSize);
      m_probe.assign(n + AVPROBE_PADDING_SIZE, 0);
      m_source.peek(m_probe.data(), n);
    }
    AVProbeData pd{};
    pd.filename = "";
    pd.buf = m_probe.data();
    pd.buf_size = static_cast<int>(n);
    int score = 0;
    const AVInputFormat *fmt = av_probe_input_format3(&pd, 1, &score);
    const bool full = n >= static_cast<size_t>(kMaxProbeSize);
    // A low score is accepted only when the probe window is full, because until then more bytes
    // may still change the guess.
    if (fmt && supportedFormat(fmt) && (score > AVPROBE_SCORE_RETRY || full)) return fmt;
    if (full) {
      std::lock_guard lock(m_mutex);
      const size_t before = m_source.size();
      // The window moves on by half: of 256 KiB the first 128 KiB go, and the rest is probed again
      // with what follows, so a stream that starts in the second half is still found. Setting
      // `seen` to 0 allows that probe at once, without another push.
      m_source.drop(kMaxProbeSize / 2);
      m_poppedBytes += before - m_source.size();
      seen = 0;
    }
  }
}

void DhPort::run() {
  setCurrentThreadName("dhplay-" + std::to_string(m_index));
  ff::PacketPtr pkt(av_packet_alloc());
  m_frame.reset(av_frame_alloc());
  const AVInputFormat *known = nullptr;
  while (!stopping()) {
    const uint64_t gen = generation();
    std::pair<DhPort *, uint64_t> opaque{this, gen};
    auto *iobuf = static_cast<uint8_t *>(av_malloc(kAvioBufferSize));
    AVIOContext *pb =
        avio_alloc_context(iobuf, kAvioBufferSize, 0, &opaque, &readPacket, nullptr, nullptr);
    if (!pb) {
      av_free(iobuf);
      break;
    }
    pb->seekable = 0;
    const AVInputFormat *fmt = known ? known : probeBuffered(gen);
    {
      // the demuxer's positions count from here
      std::lock_guard lock(m_mutex);
      m_streamBase = m_poppedBytes;
    }
    AVFormatContext *fc = nullptr;
    if (fmt) {
      fc = avformat_alloc_context();
      fc->pb = pb;
      fc->flags |= AVFMT_FLAG_CUSTOM_IO;
      // The demuxer indexes every key frame for seeking, up to 1 MiB a stream by default; this
      // source never seeks, and over a shift that index was most of the program's growth.
      fc->max_index_size = kMaxIndexBytes;
      if (avformat_open_input(&fc, nullptr, fmt, nullptr) < 0) fc = nullptr;  // freed by the call
    }
    if (fc) {
      {
        std::lock_guard lock(m_mutex);
        std::snprintf(m_stats.format, sizeof m_stats.format, "%s", fmt->name);
        // a raw elementary stream ends a picture where the next one begins
        const std::string name = fmt->name;
        m_lookAhead = name == "h264" || name == "hevc";
      }
      while (av_read_frame(fc, pkt.get()) >= 0) {
        if (handlePacket(fc, pkt.get(), gen)) known = fmt;
        av_packet_unref(pkt.get());
        if (stopping() || generation() != gen) break;
      }
      avformat_close_input(&fc);
    }
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    if (generation() != gen) {
      // buffer reset: whatever the decoders hold is stale, the picture resumes at a key frame
      if (m_video) avcodec_flush_buffers(m_video.get());
      m_audio.flush();
      m_needKey = true;
    }
  }
  m_video.reset();
  m_audio.reset();
  m_last.reset();
}

// Returns true when a video packet was decoded without error (the format is confirmed).
bool DhPort::handlePacket(AVFormatContext *fc, AVPacket *pkt, uint64_t gen) {
  if (pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(fc->nb_streams)) return false;
  AVStream *st = fc->streams[pkt->stream_index];
  if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    handleAudio(st, pkt);
    return false;
  }
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  if (!m_video || m_videoCodec != st->codecpar->codec_id) {
    m_video.reset();
    m_videoCodec = st->codecpar->codec_id;
    const AVCodec *codec = avcodec_find_decoder(m_videoCodec);
    if (!codec) return false;
    m_video.reset(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(m_video.get(), st->codecpar);
    m_video->thread_count = 1;
    if (avcodec_open2(m_video.get(), codec, nullptr) < 0) {
      m_video.reset();
      return false;
    }
    m_needKey = true;
  }
  {
    std::lock_guard lock(m_mutex);
    ++m_stats.packets;
    // its pictures carry the receipt of the push that brought the packet's last byte
    if (pkt->pos >= 0) {
      receiptUpTo(m_streamBase + static_cast<uint64_t>(pkt->pos) + static_cast<uint64_t>(std::max(pkt->size, 1)));
    } else {
      m_pktReceivedNs = 0;
      m_pktArrivedNs = steadyNowNs();
      m_pktEnd = m_pushedBytes;
    }
  }
  if (m_needKey && !(pkt->flags & AV_PKT_FLAG_KEY)) return false;
  m_needKey = false;
  if (avcodec_send_packet(m_video.get(), pkt) < 0) {
    std::lock_guard lock(m_mutex);
    ++m_stats.errors;
    return false;
  }
  bool good = true;
  while (avcodec_receive_frame(m_video.get(), m_frame.get()) >= 0) {
    const bool corrupt = m_frame->decode_error_flags || (m_frame->flags & AV_FRAME_FLAG_CORRUPT);
    good = good && !corrupt;
    {
      std::lock_guard lock(m_mutex);
      ++m_stats.pictures;
      m_stats.errors += corrupt ? 1 : 0;
      m_stats.width = m_frame->width;
      m_stats.height = m_frame->height;
    }
    if (pace(st, gen)) present();
    av_frame_unref(m_frame.get());
    if (stopping() || generation() != gen) break;
  }
  return good;
}

// Waits until the picture is due (or a step is asked for); false when it is not to be shown.
bool DhPort::pace(AVStream *st, uint64_t gen) {
  const int64_t ts = m_frame->best_effort_timestamp;
  std::optional<int64_t> streamUs;
  if (ts != AV_NOPTS_VALUE) streamUs = av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
  std::unique_lock lock(m_mutex);
  const int64_t mediaUs = m_clock.stamp(streamUs);
  if (live()) {
    m_live.arrive(mediaUs, Clock::time_point(std::chrono::nanoseconds(m_pktArrivedNs)));
    while (!m_stopping && m_generation == gen && !m_clock.paused()) {
      const LivePacer::Decision next = m_live.decide(Clock::now(), behindLocked());
      switch (next.action) {
        case LivePacer::Action::kShow:
          return true;
        case LivePacer::Action::kDrop:
          ++m_stats.dropped;
          return false;
        case LivePacer::Action::kWaitUntil:
          m_cond.wait_until(lock, next.until);
          break;
      }
    }
    // paused or stepping: the controls decide, as for a file
  }
  while (!m_stopping && m_generation == gen) {
    const PacingClock::Decision next = m_clock.decide(mediaUs, Clock::now(), m_source.backedUp());
    switch (next.action) {
      case PacingClock::Action::kShow:
        return true;
      case PacingClock::Action::kWaitUntil:
        m_cond.wait_until(lock, next.until);
        break;
      case PacingClock::Action::kHold:
        m_cond.wait(lock);
        break;
    }
  }
  return false;
}

// Copies the settings under the lock, then draws and calls back without it. Callers are not held
// up by the drawing, and a callback may ask for the port's stats, which would deadlock if m_mutex
// were still held.
void DhPort::present() {
  VideoSurface *surface;
  DHDecCallBack cb;
  void *user;
  bool cbVideo;
  int64_t mediaUs;
  {
    std::lock_guard lock(m_mutex);
    surface = m_surface;
    cb = m_callback;
    user = m_user;
    cbVideo = m_cbVideo;
    mediaUs = m_clock.lastStamp();
  }
  if (surface && m_converter.deliver(m_frame.get(), surface, m_pktReceivedNs)) {
    std::lock_guard lock(m_mutex);
    ++m_stats.shown;
  }
  if (cb && cbVideo) callBack(cb, user, mediaUs);
}

void DhPort::callBack(DHDecCallBack cb, void *user, int64_t mediaUs) {
  const AVFrame *f = m_frame.get();
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return;
  // Alignment 1 packs the rows without padding: 1920x1080 takes 1920 * 1080 * 3 / 2 = 3110400
  // bytes.
  const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, f->width, f->height, 1);
  if (size <= 0) return;
  if (m_yuv.size() < static_cast<size_t>(size)) m_yuv.resize(static_cast<size_t>(size));
  av_image_copy_to_buffer(m_yuv.data(), size, f->data, f->linesize, AV_PIX_FMT_YUV420P, f->width,
                          f->height, 1);
  TFRAME_INFO info{};
  info.nWidth = static_cast<uint32_t>(f->width);
  info.nHeight = static_cast<uint32_t>(f->height);
  info.nStamp = static_cast<int32_t>(mediaUs / 1000);
  info.nType = 3;  // YV12 video
  info.nFrameRate = 25;
  info.dwFrameNum = static_cast<uint32_t>(++m_callbackFrames);
  cb(m_index, m_yuv.data(), size, &info, user, 0);
}

void DhPort::handleAudio(AVStream *st, AVPacket *pkt) {
  {
    std::lock_guard lock(m_mutex);
    ++m_stats.audioPackets;
  }
  m_audio.decode(st, pkt);
}

}  // namespace morvane
