/*
 * Draws a synthetic moving picture and turns it into a list of H.264 access units. For each index
 * paint fills the one reused frame, the encoder takes it and collect drains whatever packets are
 * ready; a null frame then flushes the rest. A setup failure gives an empty list, while a failure
 * inside the loop keeps the frames encoded so far.
 */
#include "media/testvideo.h"

#include "media/ffmpegutil.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace morvane {

namespace {

void paint(AVFrame *f, int index, int seed) {
  const int w = f->width, h = f->height;
  // a diagonal gradient that scrolls, and a bright square that moves across it
  for (int y = 0; y < h; ++y) {
    uint8_t *row = f->data[0] + y * f->linesize[0];
    for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(40 + ((x + y + index * 4 + seed * 37) % 160));
  }
  // At 704x576 the square is 96 wide and bx wraps at 608, so it stays inside the picture.
  const int box = h / 6;
  const int bx = (index * 8 + seed * 50) % (w - box), by = (index * 3 + seed * 20) % (h - box);
  for (int y = by; y < by + box; ++y) {
    for (int x = bx; x < bx + box; ++x) f->data[0][y * f->linesize[0] + x] = 235;
  }
  for (int plane = 1; plane <= 2; ++plane) {
    for (int y = 0; y < h / 2; ++y) {
      uint8_t *row = f->data[plane] + y * f->linesize[plane];
      for (int x = 0; x < w / 2; ++x) {
        row[x] = static_cast<uint8_t>(plane == 1 ? 90 + (seed * 29 + x) % 80 : 110 + (seed * 53 + y) % 60);
      }
    }
  }
}

void collect(AVCodecContext *ctx, AVPacket *pkt, std::vector<EncodedFrame> &out) {
  // Stops at the first nonzero result, normally the encoder asking for more input. The bytes are
  // copied out because the unref gives up the packet's buffer.
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    EncodedFrame ef;
    ef.data.assign(pkt->data, pkt->data + pkt->size);
    ef.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    out.push_back(std::move(ef));
    av_packet_unref(pkt);
  }
}

}  // namespace

std::vector<EncodedFrame> encodeTestVideo(const TestVideoOptions &o) {
  ff::quietFfmpegLog();
  std::vector<EncodedFrame> out;
  const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
  if (!codec || o.width < 16 || o.height < 16 || o.frames <= 0) return out;
  ff::CodecCtxPtr ctx(avcodec_alloc_context3(codec));
  // 4:2:0 chroma has half the width and height, so odd sizes are rounded down: 705 becomes 704.
  ctx->width = o.width & ~1;
  ctx->height = o.height & ~1;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, o.fps};
  ctx->framerate = AVRational{o.fps, 1};
  ctx->gop_size = o.gop;
  ctx->keyint_min = o.gop;
  ctx->max_b_frames = 0;
  ctx->bit_rate = static_cast<int64_t>(o.bitrateKbps) * 1000;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  // Without scene-cut detection key frames keep to the interval: frames 0 and 25 for a gop of 25.
  av_opt_set(ctx->priv_data, "x264-params", "scenecut=0", 0);
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return out;
  ff::FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = ctx->width;
  frame->height = ctx->height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return out;
  ff::PacketPtr pkt(av_packet_alloc());
  for (int i = 0; i < o.frames; ++i) {
    // The encoder may still hold a reference to the previous picture, so the frame needs a buffer
    // of its own before it is repainted.
    if (av_frame_make_writable(frame.get()) < 0) break;
    paint(frame.get(), i, o.seed);
    frame->pts = i;
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0) break;
    collect(ctx.get(), pkt.get(), out);
  }
  avcodec_send_frame(ctx.get(), nullptr);
  collect(ctx.get(), pkt.get(), out);
  return out;
}

std::vector<uint8_t> joinFrames(const std::vector<EncodedFrame> &frames) {
  std::vector<uint8_t> all;
  for (const auto &f : frames) all.insert(all.end(), f.data.begin(), f.data.end());
  return all;
}

}  // namespace morvane
