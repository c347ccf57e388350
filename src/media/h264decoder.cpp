/*
 * Decodes H.264 for callers that hold numeric handles and draws each finished picture on the
 * handle's surface. The library object maps handles to shared decoders under its own lock, which
 * is released before a decoder is used, so a long decode on one handle does not hold up the
 * others. Each decoder has a second lock that serialises decoding, flushing, resizing and surface
 * changes. A packet is sent in, then finished pictures are drained, converted and published on the
 * calling thread.
 */
#include "media/h264decoder.h"

#include <cstring>
#include <vector>

#include "media/ffmpegutil.h"
#include "media/frameconvert.h"
#include "media/receipt.h"

namespace morvane {

// One stream's decoder, with the last picture kept for redrawing. Apart from open, which runs
// before the object is shared, the public methods take m_mutex.
class H264Decoder {
 public:
  bool open(VideoSurface *surface) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    m_ctx.reset(avcodec_alloc_context3(codec));
    m_frame.reset(av_frame_alloc());
    m_last.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_ctx || !m_frame || !m_last || !m_packet) return false;
    // the thread that hands the frame in decodes it: no decoder threads of its own
    m_ctx->thread_count = 1;
    if (avcodec_open2(m_ctx.get(), codec, nullptr) < 0) return false;
    m_surface = surface;
    return true;
  }

  // Returns 0 for empty input, which is not counted, and libavcodec's negative code when the
  // packet is refused with an error.
  int decode(const uint8_t *buf, int len) {
    std::lock_guard lock(m_mutex);
    if (!buf || len <= 0) return 0;
    ++m_stats.framesIn;
    // libavcodec reads a little past the end of a packet: copy into our padded buffer, which
    // only grows, so steady streams allocate nothing per frame
    const size_t need = static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (m_input.size() < need) m_input.resize(need);
    std::memcpy(m_input.data(), buf, static_cast<size_t>(len));
    std::memset(m_input.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet->data = m_input.data();
    m_packet->size = len;
    // the receipt time rides in the packet's pts: libavcodec hands it to the picture the
    // packet completes, in display order
    const int64_t received = currentReceiptNs();
    m_packet->pts = received > 0 ? received : AV_NOPTS_VALUE;
    int rc = avcodec_send_packet(m_ctx.get(), m_packet.get());
    // EAGAIN means that finished pictures must be read before more input is accepted, so they are
    // drained and the same packet is sent once more.
    if (rc == AVERROR(EAGAIN)) {
      drain();
      rc = avcodec_send_packet(m_ctx.get(), m_packet.get());
    }
    // The packet only borrows m_input, which may move when it next grows; no pointer to it is left
    // behind.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      ++m_stats.errors;
      // Pictures finished before the bad packet are still shown.
      drain();
      return rc;
    }
    drain();
    return 0;
  }

  // The kept picture goes too, or a later resize would bring back an image from before the flush.
  void clear() {
    std::lock_guard lock(m_mutex);
    avcodec_flush_buffers(m_ctx.get());
    av_frame_unref(m_last.get());
  }

  void resized(int wd, int wh) {
    std::lock_guard lock(m_mutex);
    if (!m_surface) return;
    m_surface->setTargetSize({wd, wh});
    // Width is 0 until a first picture arrives and after clear. The redraw carries no receipt
    // time, as no new data came in.
    if (m_last->width > 0) m_converter.deliver(m_last.get(), m_surface);
  }

  // Waits for a decode in progress, so once this returns the decoder no longer draws into the old
  // surface. With null, decoding goes on and nothing is shown.
  void setSurface(VideoSurface *surface) {
    std::lock_guard lock(m_mutex);
    m_surface = surface;
  }

  H264DecodeStats stats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
  }

 private:
  // Reads pictures until libavcodec has no more to give; m_mutex is held. One packet may yield
  // none or several.
  void drain() {
    while (true) {
      const int rc = avcodec_receive_frame(m_ctx.get(), m_frame.get());
      if (rc < 0) break;
      ++m_stats.pictures;
      m_stats.width = m_frame->width;
      m_stats.height = m_frame->height;
      // A damaged picture is counted as an error but still delivered.
      if ((m_frame->decode_error_flags != 0) || (m_frame->flags & AV_FRAME_FLAG_CORRUPT)) ++m_stats.errors;
      const int64_t received = m_frame->pts != AV_NOPTS_VALUE && m_frame->pts > 0 ? m_frame->pts : 0;
      if (m_converter.deliver(m_frame.get(), m_surface, received)) ++m_stats.shown;
      // keep a reference for a redraw after a resize
      av_frame_unref(m_last.get());
      // Moves the references without copying pixels and leaves m_frame blank for the next receive.
      av_frame_move_ref(m_last.get(), m_frame.get());
    }
  }

  mutable std::mutex m_mutex;
  ff::CodecCtxPtr m_ctx;
  ff::FramePtr m_frame, m_last;
  ff::PacketPtr m_packet;
  std::vector<uint8_t> m_input;
  FrameConverter m_converter;
  VideoSurface *m_surface = nullptr;
  H264DecodeStats m_stats;
};

std::unique_ptr<H264DecoderLib> H264DecoderLib::load() {
  if (!avcodec_find_decoder(AV_CODEC_ID_H264)) return nullptr;
  ff::quietFfmpegLog();
  return std::unique_ptr<H264DecoderLib>(new H264DecoderLib());
}

H264DecoderLib::H264DecoderLib() = default;
H264DecoderLib::~H264DecoderLib() { unInitlib(); }

// Hands out a shared reference, so the decoder outlives a CloseDecode that comes while the caller
// is using it.
std::shared_ptr<H264Decoder> H264DecoderLib::find(uint32_t hd) const {
  std::lock_guard lock(m_mutex);
  auto it = m_decoders.find(hd);
  return it == m_decoders.end() ? nullptr : it->second;
}

// Returns 0 on failure, so 0 is never given out as a handle: the counter skips it on wrapping,
// along with numbers still in use.
uint32_t H264DecoderLib::InitDecoder(VideoSurface *hwnd) {
  auto dec = std::make_shared<H264Decoder>();
  if (!dec->open(hwnd)) return 0;
  std::lock_guard lock(m_mutex);
  do {
    ++m_next;
  } while (m_next == 0 || m_decoders.count(m_next));
  m_decoders.emplace(m_next, std::move(dec));
  return m_next;
}

int H264DecoderLib::DecodeFrame(uint32_t hd, const uint8_t *buf, int len) {
  auto dec = find(hd);
  return dec ? dec->decode(buf, len) : -1;
}

void H264DecoderLib::DecodeClear(uint32_t hd) {
  if (auto dec = find(hd)) dec->clear();
}

void H264DecoderLib::CloseDecode(uint32_t hd) {
  std::shared_ptr<H264Decoder> gone;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_decoders.find(hd);
    if (it == m_decoders.end()) return;
    gone = std::move(it->second);
    m_decoders.erase(it);
  }
  // freed outside the table lock; a call still running on it keeps its own reference
}

void H264DecoderLib::Resized(uint32_t hd, int wd, int wh) {
  if (auto dec = find(hd)) dec->resized(wd, wh);
}

void H264DecoderLib::setwin(uint32_t hd, VideoSurface *hwnd) {
  if (auto dec = find(hd)) dec->setSurface(hwnd);
}

void H264DecoderLib::Initlib() {}

// The lock is declared after gone and so released first; the decoders are then freed outside it,
// unless a running call still holds one.
void H264DecoderLib::unInitlib() {
  std::unordered_map<uint32_t, std::shared_ptr<H264Decoder>> gone;
  std::lock_guard lock(m_mutex);
  gone.swap(m_decoders);
}

H264DecodeStats H264DecoderLib::DecodeStats(uint32_t hd) const {
  auto dec = find(hd);
  return dec ? dec->stats() : H264DecodeStats{};
}

}  // namespace morvane
