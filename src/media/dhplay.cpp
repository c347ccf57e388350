#include "media/dhplay.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "media/ffmpegutil.h"
#include "media/frameconvert.h"
#include "media/waveout.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
}

namespace morvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAvioBufferSize = 32 * 1024;
constexpr int kMaxProbeSize = 256 * 1024;
constexpr int64_t kFrameUs = 40000;     // 25 frames/s when the stream has no times
constexpr int64_t kMaxJumpUs = 1000000; // a larger jump in stream time is a discontinuity
constexpr int64_t kMaxLateUs = 500000;  // further behind than this: rebase instead of rushing

bool supportedFormat(const AVInputFormat *f) {
  if (!f) return false;
  const std::string name = f->name;
  return name == "h264" || name == "dhav" || name == "mpegts" || name == "hevc";
}

struct SwrDeleter {
  void operator()(SwrContext *s) const { swr_free(&s); }
};

}  // namespace

class DhPort {
 public:
  DhPort(DhPlay *owner, int index) : m_owner(owner), m_index(index) {}
  ~DhPort() { stop(); }

  bool open(const uint8_t *head, uint32_t headSize, uint32_t poolSize) {
    std::lock_guard lock(m_mutex);
    if (m_opened) return false;
    poolSize = std::clamp(poolSize, DhPlay::kMinSourceBuffer, DhPlay::kMaxSourceBuffer);
    // not zero-filled: pages are only touched as data arrives
    m_ring.reset(new uint8_t[poolSize]);
    m_capacity = poolSize;
    m_head = m_count = 0;
    m_opened = true;
    m_stats = DhPortStats{};
    if (head && headSize > 0) pushLocked(head, headSize);
    return true;
  }

  bool input(const uint8_t *buf, uint32_t size) {
    if (!buf || size == 0) return false;
    bool ok;
    {
      std::lock_guard lock(m_mutex);
      ok = m_opened && pushLocked(buf, size);
      if (!ok) m_stats.bytesRefused += size;
    }
    if (ok) m_cond.notify_all();
    return ok;
  }

  bool close() {
    stop();
    std::lock_guard lock(m_mutex);
    if (!m_opened) return false;
    m_opened = false;
    m_ring.reset();
    m_capacity = 0;
    m_head = m_count = 0;
    m_callback = nullptr;
    m_user = nullptr;
    m_cbVideo = false;
    return true;
  }

  bool play(VideoSurface *surface) {
    std::unique_lock lock(m_mutex);
    if (!m_opened) return false;
    m_surface = surface;
    m_paused = false;
    m_steps = 0;
    m_speedLevel = 0;
    m_rebase = true;
    if (!m_thread.joinable()) {
      m_stopping = false;
      m_thread = std::thread([this] { run(); });
    }
    lock.unlock();
    m_cond.notify_all();
    return true;
  }

  bool stop() {
    {
      std::lock_guard lock(m_mutex);
      if (!m_thread.joinable()) return m_opened;
      m_stopping = true;
    }
    m_cond.notify_all();
    // every wait of the thread watches m_stopping, and one packet decodes in milliseconds
    m_thread.join();
    std::lock_guard lock(m_mutex);
    m_surface = nullptr;
    return true;
  }

  template <typename F>
  bool control(F &&f) {
    {
      std::lock_guard lock(m_mutex);
      if (!m_opened) return false;
      f();
    }
    m_cond.notify_all();
    return true;
  }

  bool pause(bool on) {
    return control([&] {
      m_paused = on;
      m_steps = 0;
      m_rebase = true;
    });
  }
  bool speed(int delta) {
    return control([&] {
      m_speedLevel = std::clamp(m_speedLevel + delta, -4, 4);
      m_rebase = true;
    });
  }
  bool step() {
    return control([&] {
      m_paused = true;
      ++m_steps;
    });
  }
  bool reset() {
    return control([&] {
      m_head = m_count = 0;
      ++m_generation;
      m_rebase = true;
    });
  }
  bool setCallback(DHDecCallBack cb, void *user) {
    return control([&] {
      m_callback = cb;
      m_user = user;
    });
  }
  bool setCallbackStream(uint32_t stream) {
    return control([&] { m_cbVideo = (stream == 1 || stream == 3); });
  }
  bool setMode(uint32_t mode) {
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    return mode <= 1;
  }

  bool isOpened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
  }
  DhPortStats stats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
  }
  double speedFactor() const {
    std::lock_guard lock(m_mutex);
    return m_speedLevel >= 0 ? double(1 << m_speedLevel) : 1.0 / double(1 << -m_speedLevel);
  }

 private:
  // ---- source buffer (m_mutex held) ----
  bool pushLocked(const uint8_t *buf, uint32_t size) {
    const size_t cap = m_capacity;
    if (size > cap - m_count) return false;
    size_t tail = (m_head + m_count) % cap;
    size_t first = std::min<size_t>(size, cap - tail);
    std::memcpy(m_ring.get() + tail, buf, first);
    std::memcpy(m_ring.get(), buf + first, size - first);
    m_count += size;
    m_stats.bytesIn += size;
    return true;
  }

  // The demuxer's read: blocks until data arrives; ends the stream on stop or buffer reset.
  int read(uint8_t *buf, int size, uint64_t generation) {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [&] { return m_stopping || m_generation != generation || m_count > 0; });
    if (m_stopping || m_generation != generation) return AVERROR_EOF;
    const size_t cap = m_capacity;
    size_t n = std::min<size_t>(static_cast<size_t>(size), m_count);
    size_t first = std::min(n, cap - m_head);
    std::memcpy(buf, m_ring.get() + m_head, first);
    std::memcpy(buf + first, m_ring.get(), n - first);
    m_head = (m_head + n) % cap;
    m_count -= n;
    return static_cast<int>(n);
  }

  static int readPacket(void *opaque, uint8_t *buf, int size) {
    auto *ctx = static_cast<std::pair<DhPort *, uint64_t> *>(opaque);
    return ctx->first->read(buf, size, ctx->second);
  }

  bool stopping() {
    std::lock_guard lock(m_mutex);
    return m_stopping;
  }
  uint64_t generation() {
    std::lock_guard lock(m_mutex);
    return m_generation;
  }

  // Probes what has arrived so far without consuming it, each time more arrives, so a stream
  // is recognised as soon as its first key frame (or container header) is in. Bytes that stay
  // unrecognisable are dropped from the front. nullptr on stop or buffer reset.
  const AVInputFormat *probeBuffered(uint64_t gen) {
    uint64_t seen = 0;
    while (true) {
      size_t n;
      {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [&] {
          return m_stopping || m_generation != gen || (m_count > 0 && m_stats.bytesIn != seen);
        });
        if (m_stopping || m_generation != gen) return nullptr;
        seen = m_stats.bytesIn;
        n = std::min<size_t>(m_count, kMaxProbeSize);
        m_probe.assign(n + AVPROBE_PADDING_SIZE, 0);
        const size_t first = std::min(n, m_capacity - m_head);
        std::memcpy(m_probe.data(), m_ring.get() + m_head, first);
        std::memcpy(m_probe.data() + first, m_ring.get(), n - first);
      }
      AVProbeData pd{};
      pd.filename = "";
      pd.buf = m_probe.data();
      pd.buf_size = static_cast<int>(n);
      int score = 0;
      const AVInputFormat *fmt = av_probe_input_format3(&pd, 1, &score);
      const bool full = n >= static_cast<size_t>(kMaxProbeSize);
      if (fmt && supportedFormat(fmt) && (score > AVPROBE_SCORE_RETRY || full)) return fmt;
      if (full) {
        std::lock_guard lock(m_mutex);
        const size_t drop = std::min<size_t>(m_count, kMaxProbeSize / 2);
        m_head = (m_head + drop) % m_capacity;
        m_count -= drop;
        seen = 0;
      }
    }
  }

  // ---- the port's thread ----
  void run() {
    setCurrentThreadName("dhplay-" + std::to_string(m_index));
    ff::PacketPtr pkt(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    const AVInputFormat *known = nullptr;
    while (!stopping()) {
      const uint64_t gen = generation();
      std::pair<DhPort *, uint64_t> opaque{this, gen};
      auto *iobuf = static_cast<uint8_t *>(av_malloc(kAvioBufferSize));
      AVIOContext *pb = avio_alloc_context(iobuf, kAvioBufferSize, 0, &opaque, &readPacket, nullptr, nullptr);
      if (!pb) {
        av_free(iobuf);
        break;
      }
      pb->seekable = 0;
      const AVInputFormat *fmt = known ? known : probeBuffered(gen);
      AVFormatContext *fc = nullptr;
      if (fmt) {
        fc = avformat_alloc_context();
        fc->pb = pb;
        fc->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&fc, nullptr, fmt, nullptr) < 0) fc = nullptr;  // freed by the call
      }
      if (fc) {
        {
          std::lock_guard lock(m_mutex);
          std::snprintf(m_stats.format, sizeof m_stats.format, "%s", fmt->name);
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
        if (m_audio) avcodec_flush_buffers(m_audio.get());
        m_needKey = true;
      }
    }
    m_video.reset();
    m_audio.reset();
    m_swr.reset();
    m_last.reset();
  }

  // Returns true when a video packet was decoded without error (the format is confirmed).
  bool handlePacket(AVFormatContext *fc, AVPacket *pkt, uint64_t gen) {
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
  bool pace(AVStream *st, uint64_t gen) {
    int64_t mediaUs;
    const int64_t ts = m_frame->best_effort_timestamp;
    if (ts != AV_NOPTS_VALUE) {
      mediaUs = av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
      if (m_haveMedia && (mediaUs <= m_lastMediaUs || mediaUs - m_lastMediaUs > kMaxJumpUs)) {
        mediaUs = m_lastMediaUs + kFrameUs;  // no usable time: keep the nominal rate
      }
    } else {
      mediaUs = m_haveMedia ? m_lastMediaUs + kFrameUs : 0;
    }
    // times without a real step (raw streams count 0, 0, 0 ...) fall back to the nominal rate
    m_lastMediaUs = mediaUs;
    m_haveMedia = true;

    std::unique_lock lock(m_mutex);
    while (true) {
      if (m_stopping || m_generation != gen) return false;
      if (m_paused) {
        if (m_steps > 0) {
          --m_steps;
          m_rebase = true;
          return true;
        }
        m_cond.wait(lock);
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (m_count > m_capacity / 2) {
        // the stream comes in faster than its times say (a camera at another rate than the
        // nominal one, a burst after a stall): show at once until the backlog is gone, rather
        // than let the source buffer overflow and lose data
        m_rebase = true;
        return true;
      }
      if (m_rebase) {
        m_rebase = false;
        m_refWall = now;
        m_refMediaUs = mediaUs;
        return true;
      }
      const double factor = m_speedLevel >= 0 ? double(1 << m_speedLevel) : 1.0 / double(1 << -m_speedLevel);
      const auto due = m_refWall + std::chrono::microseconds(
                                       static_cast<int64_t>(double(mediaUs - m_refMediaUs) / factor));
      if (now + std::chrono::microseconds(kMaxLateUs) < due || due + std::chrono::microseconds(kMaxLateUs) < now) {
        // a jump in the stream's clock or a long stall: start timing afresh from this picture
        m_refWall = now;
        m_refMediaUs = mediaUs;
        return true;
      }
      if (due <= now) return true;
      m_cond.wait_until(lock, due);
    }
  }

  void present() {
    VideoSurface *surface;
    DHDecCallBack cb;
    void *user;
    bool cbVideo;
    {
      std::lock_guard lock(m_mutex);
      surface = m_surface;
      cb = m_callback;
      user = m_user;
      cbVideo = m_cbVideo;
    }
    if (surface && m_converter.deliver(m_frame.get(), surface)) {
      std::lock_guard lock(m_mutex);
      ++m_stats.shown;
    }
    if (cb && cbVideo) callBack(cb, user);
  }

  void callBack(DHDecCallBack cb, void *user) {
    const AVFrame *f = m_frame.get();
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, f->width, f->height, 1);
    if (size <= 0) return;
    if (m_yuv.size() < static_cast<size_t>(size)) m_yuv.resize(static_cast<size_t>(size));
    av_image_copy_to_buffer(m_yuv.data(), size, f->data, f->linesize, AV_PIX_FMT_YUV420P, f->width,
                            f->height, 1);
    TFRAME_INFO info{};
    info.nWidth = static_cast<uint32_t>(f->width);
    info.nHeight = static_cast<uint32_t>(f->height);
    info.nStamp = static_cast<int32_t>(m_lastMediaUs / 1000);
    info.nType = 3;  // YV12 video
    info.nFrameRate = 25;
    info.dwFrameNum = static_cast<uint32_t>(++m_callbackFrames);
    cb(m_index, m_yuv.data(), size, &info, user, 0);
  }

  void handleAudio(AVStream *st, AVPacket *pkt) {
    {
      std::lock_guard lock(m_mutex);
      ++m_stats.audioPackets;
    }
    if (m_owner->m_soundPort.load() != m_index) return;
    if (!m_audio || m_audioCodec != st->codecpar->codec_id) {
      m_audio.reset();
      m_swr.reset();
      m_audioCodec = st->codecpar->codec_id;
      const AVCodec *codec = avcodec_find_decoder(m_audioCodec);
      if (!codec) return;
      m_audio.reset(avcodec_alloc_context3(codec));
      avcodec_parameters_to_context(m_audio.get(), st->codecpar);
      if (m_audio->sample_rate <= 0) m_audio->sample_rate = 8000;
      if (m_audio->ch_layout.nb_channels <= 0) av_channel_layout_default(&m_audio->ch_layout, 1);
      if (avcodec_open2(m_audio.get(), codec, nullptr) < 0) {
        m_audio.reset();
        return;
      }
    }
    if (avcodec_send_packet(m_audio.get(), pkt) < 0) return;
    ff::FramePtr af(av_frame_alloc());
    while (avcodec_receive_frame(m_audio.get(), af.get()) >= 0) {
      if (!m_swr) {
        SwrContext *swr = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, TWaveOut::SAMPLE_RATE, &af->ch_layout,
                                static_cast<AVSampleFormat>(af->format), af->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
          swr_free(&swr);
          return;
        }
        m_swr.reset(swr);
      }
      const int room = static_cast<int>(av_rescale_rnd(af->nb_samples, TWaveOut::SAMPLE_RATE,
                                                       std::max(af->sample_rate, 1), AV_ROUND_UP)) + 32;
      if (m_pcm.size() < static_cast<size_t>(room)) m_pcm.resize(static_cast<size_t>(room));
      uint8_t *out[1] = {reinterpret_cast<uint8_t *>(m_pcm.data())};
      const int n = swr_convert(m_swr.get(), out, room, const_cast<const uint8_t **>(af->extended_data),
                                af->nb_samples);
      if (n > 0) m_owner->playAudio(m_index, m_pcm.data(), static_cast<size_t>(n));
      av_frame_unref(af.get());
    }
  }

  DhPlay *m_owner;
  const int m_index;

  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_opened = false;
  uint32_t m_mode = 0;
  std::unique_ptr<uint8_t[]> m_ring;
  size_t m_capacity = 0;
  size_t m_head = 0, m_count = 0;
  VideoSurface *m_surface = nullptr;
  bool m_stopping = false;
  bool m_paused = false;
  int m_steps = 0;
  int m_speedLevel = 0;
  bool m_rebase = true;
  uint64_t m_generation = 0;
  DHDecCallBack m_callback = nullptr;
  void *m_user = nullptr;
  bool m_cbVideo = false;
  DhPortStats m_stats;
  Clock::time_point m_refWall;
  int64_t m_refMediaUs = 0;
  std::thread m_thread;

  // owned by the port's thread
  ff::CodecCtxPtr m_video, m_audio;
  AVCodecID m_videoCodec = AV_CODEC_ID_NONE, m_audioCodec = AV_CODEC_ID_NONE;
  ff::FramePtr m_frame, m_last;
  std::unique_ptr<SwrContext, SwrDeleter> m_swr;
  FrameConverter m_converter;
  bool m_needKey = true;
  bool m_haveMedia = false;
  int64_t m_lastMediaUs = 0;
  uint64_t m_callbackFrames = 0;
  std::vector<uint8_t> m_yuv;
  std::vector<uint8_t> m_probe;
  std::vector<int16_t> m_pcm;
};

std::unique_ptr<DhPlay> DhPlay::load(PcmOpener sound) {
  if (!avcodec_find_decoder(AV_CODEC_ID_H264) || !av_find_input_format("h264") ||
      !av_find_input_format("mpegts")) {
    return nullptr;
  }
  ff::quietFfmpegLog();
  return std::unique_ptr<DhPlay>(new DhPlay(std::move(sound)));
}

DhPlay::DhPlay(PcmOpener sound) : m_sound(std::make_unique<TWaveOut>(std::move(sound))) {
  for (int i = 0; i < kMaxPorts; ++i) m_ports[i] = std::make_unique<DhPort>(this, i);
}

DhPlay::~DhPlay() {
  for (auto &p : m_ports) p.reset();
  m_sound.reset();
}

DhPort *DhPlay::port(int nPort) const {
  return (nPort >= 0 && nPort < kMaxPorts) ? m_ports[nPort].get() : nullptr;
}

bool DhPlay::PLAY_GetFreePort(int *plPort) {
  if (!plPort) return false;
  std::lock_guard lock(m_freeMutex);
  for (int i = 0; i < kMaxPorts; ++i) {
    if (!m_taken[i] && !m_ports[i]->isOpened()) {
      m_taken[i] = true;
      *plPort = i;
      return true;
    }
  }
  return false;
}

bool DhPlay::PLAY_SetStreamOpenMode(int nPort, uint32_t nMode) {
  DhPort *p = port(nPort);
  return p && p->setMode(nMode);
}

bool DhPlay::PLAY_OpenStream(int nPort, const uint8_t *pFileHeadBuf, uint32_t nSize, uint32_t nBufPoolSize) {
  DhPort *p = port(nPort);
  return p && p->open(pFileHeadBuf, nSize, nBufPoolSize);
}

bool DhPlay::PLAY_InputData(int nPort, const uint8_t *pBuf, uint32_t nSize) {
  DhPort *p = port(nPort);
  return p && p->input(pBuf, nSize);
}

bool DhPlay::PLAY_CloseStream(int nPort) {
  DhPort *p = port(nPort);
  if (!p) return false;
  const bool ok = p->close();
  std::lock_guard lock(m_freeMutex);
  m_taken[nPort] = false;
  return ok;
}

bool DhPlay::PLAY_Play(int nPort, VideoSurface *hWnd) {
  DhPort *p = port(nPort);
  return p && p->play(hWnd);
}

bool DhPlay::PLAY_Stop(int nPort) {
  DhPort *p = port(nPort);
  if (!p) return false;
  if (m_soundPort.load() == nPort) PLAY_StopSound();
  return p->stop();
}

bool DhPlay::PLAY_Pause(int nPort, uint32_t nPause) {
  DhPort *p = port(nPort);
  return p && p->pause(nPause != 0);
}

bool DhPlay::PLAY_Fast(int nPort) {
  DhPort *p = port(nPort);
  return p && p->speed(+1);
}

bool DhPlay::PLAY_Slow(int nPort) {
  DhPort *p = port(nPort);
  return p && p->speed(-1);
}

bool DhPlay::PLAY_OneByOne(int nPort) {
  DhPort *p = port(nPort);
  return p && p->step();
}

bool DhPlay::PLAY_SetPlayPos(int, float) { return false; }
bool DhPlay::PLAY_Back(int) { return false; }
bool DhPlay::PLAY_BackOne(int) { return false; }

bool DhPlay::PLAY_SetVolume(int nPort, uint16_t) { return port(nPort) != nullptr; }

bool DhPlay::PLAY_PlaySound(int nPort) {
  if (!port(nPort)) return false;
  m_soundPort.store(nPort);
  std::lock_guard lock(m_soundMutex);
  m_sound->setplaystate(true);
  return true;
}

bool DhPlay::PLAY_StopSound() {
  m_soundPort.store(-1);
  return true;
}

void DhPlay::playAudio(int nPort, const int16_t *samples, size_t count) {
  if (m_soundPort.load() != nPort) return;
  m_sound->PlayPcm(samples, static_cast<int>(count));
}

bool DhPlay::PLAY_ResetSourceBuffer(int nPort) {
  DhPort *p = port(nPort);
  return p && p->reset();
}

bool DhPlay::PLAY_SetDecCBStream(int nPort, uint32_t nStream) {
  DhPort *p = port(nPort);
  return p && p->setCallbackStream(nStream);
}

bool DhPlay::PLAY_SetDecCallBackEx(int nPort, DHDecCallBack cb, void *nUser) {
  DhPort *p = port(nPort);
  return p && p->setCallback(cb, nUser);
}

DhPortStats DhPlay::portStats(int nPort) const {
  DhPort *p = port(nPort);
  return p ? p->stats() : DhPortStats{};
}

double DhPlay::portSpeed(int nPort) const {
  DhPort *p = port(nPort);
  return p ? p->speedFactor() : 0.0;
}

}  // namespace morvane
