/*
 * Turns A-law audio into ADTS AAC and wraps H.264 and such AAC into a transport stream, all in
 * memory. Each public class checks its arguments, opens its worker on the first usable call and
 * hands out a pointer into the worker's out vector, which the next call that reaches the worker
 * overwrites. A failed open clears m_loaded, so later calls return at once instead of trying
 * again. Leftover samples, pending parameter sets and running timestamps live in the workers, so
 * the input of one stream must arrive in order through the same object.
 */
#include "media/tsenpack.h"

#include <cstring>

#include "core/codes.h"
#include "core/logsink.h"
#include "media/ffmpegutil.h"
#include "media/g711.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace morvane {

namespace {

constexpr int kSampleRate = 8000;
constexpr int kAacFrame = 1024;  // samples per AAC frame
constexpr int kAdtsHeader = 7;
constexpr AVRational kTsClock{1, 90000};

// ADTS header for AAC LC, 8 kHz (sampling index 11), one channel.
void writeAdts(uint8_t *h, int frameLength) {
  const int profile = 1;  // LC, as object type - 1
  const int rateIndex = 11;
  const int channels = 1;
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  // Profile 1, rate index 11 and one channel give 0x40 | 0x2C | 0 = 0x6C.
  h[2] = static_cast<uint8_t>((profile << 6) | (rateIndex << 2) | (channels >> 2));
  // The 13-bit length counts the header too and is split 2, 8 and 3 bits over h[3] to h[5]. A
  // length of 200 gives 0x40, 0x19 and 0x1F.
  h[3] = static_cast<uint8_t>(((channels & 3) << 6) | (frameLength >> 11));
  h[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
  h[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F);
  h[6] = 0xFC;
}

// Number of whole ADTS frames at the start of buf.
int countAdtsFrames(const uint8_t *buf, int len) {
  int n = 0, pos = 0;
  while (pos + kAdtsHeader <= len && buf[pos] == 0xFF && (buf[pos + 1] & 0xF0) == 0xF0) {
    const int flen = ((buf[pos + 3] & 3) << 11) | (buf[pos + 4] << 3) | (buf[pos + 5] >> 5);
    // A length below the header size could leave pos standing still, and a frame cut off by the
    // end of the buffer is not counted.
    if (flen < kAdtsHeader || pos + flen > len) break;
    pos += flen;
    ++n;
  }
  return n;
}

bool startsWithStartCode(const uint8_t *b, int len) {
  return (len >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) ||
         (len >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1);
}

}  // namespace

// ---- AAC -------------------------------------------------------------------------------------

struct tJQAccEnpackM::Encoder {
  ff::CodecCtxPtr ctx;
  ff::FramePtr frame;
  ff::PacketPtr pkt;
  std::vector<int16_t> pcm;    // expanded input not yet encoded
  std::vector<uint8_t> out;    // ADTS frames of the last call
  int64_t samples = 0;

  bool open() {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    ctx.reset(avcodec_alloc_context3(codec));
    ctx->sample_rate = kSampleRate;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&ctx->ch_layout, &mono);
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->bit_rate = 16000;
    ctx->time_base = AVRational{1, kSampleRate};
    ctx->profile = FF_PROFILE_AAC_LOW;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    frame.reset(av_frame_alloc());
    pkt.reset(av_packet_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = kSampleRate;
    av_channel_layout_copy(&frame->ch_layout, &mono);
    // The encoder takes fixed-size frames, so this sample count also becomes the step by which
    // encode consumes its input.
    frame->nb_samples = ctx->frame_size > 0 ? ctx->frame_size : kAacFrame;
    return av_frame_get_buffer(frame.get(), 0) >= 0;
  }

  void collect() {
    while (avcodec_receive_packet(ctx.get(), pkt.get()) == 0) {
      const int len = pkt->size + kAdtsHeader;
      // The ADTS length field has 13 bits, so a packet that would reach 8192 bytes with its header
      // is left out.
      if (len < (1 << 13)) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(len));
        writeAdts(out.data() + at, len);
        std::memcpy(out.data() + at + kAdtsHeader, pkt->data, static_cast<size_t>(pkt->size));
      }
      av_packet_unref(pkt.get());
    }
  }

  void encode(const uint8_t *in, int len) {
    out.clear();
    // Samples left from earlier calls come first. One A-law byte becomes one sample, so with a
    // step of 1024 an empty backlog and 1500 bytes send one frame and leave 476 samples for the
    // next call.
    const size_t have = pcm.size();
    pcm.resize(have + static_cast<size_t>(len));
    expandALaw(in, static_cast<size_t>(len), pcm.data() + have);
    const size_t step = static_cast<size_t>(frame->nb_samples);
    size_t used = 0;
    while (pcm.size() - used >= step) {
      // The encoder may keep a reference to the last frame sent, and writing into that shared
      // buffer would alter audio it has yet to encode.
      if (av_frame_make_writable(frame.get()) < 0) break;
      auto *dst = reinterpret_cast<float *>(frame->data[0]);
      // Maps 16-bit samples to the float range -1 up to just below 1 that the planar float format
      // expects.
      for (size_t i = 0; i < step; ++i) dst[i] = static_cast<float>(pcm[used + i]) / 32768.0f;
      frame->pts = samples;
      samples += static_cast<int64_t>(step);
      used += step;
      if (avcodec_send_frame(ctx.get(), frame.get()) < 0) break;
      collect();
    }
    pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(used));
  }
};

tJQAccEnpackM::tJQAccEnpackM(bool load) {
  m_loaded = load && avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr;
  if (!m_loaded) AddLogText("Load libEasyAACEncoder failed", true);
  ff::quietFfmpegLog();
}

tJQAccEnpackM::~tJQAccEnpackM() = default;

int tJQAccEnpackM::JQAccEnpack(const uint8_t *inbuf, int inlen, int /*fmtype*/, const uint8_t *&outbuf,
                               int &outlen) {
  outbuf = nullptr;
  outlen = 0;
  if (!m_loaded || !inbuf || inlen <= 0) return 0;
  if (!fobj) {
    auto enc = std::make_unique<Encoder>();
    if (!enc->open()) {
      m_loaded = false;
      return 0;
    }
    fobj = std::move(enc);
  }
  fobj->encode(inbuf, inlen);
  // Not an error: the samples wait in pcm, or in the encoder, until a later call completes a
  // frame.
  if (fobj->out.empty()) return 0;
  outbuf = fobj->out.data();
  outlen = static_cast<int>(fobj->out.size());
  return outlen;
}

// ---- transport stream ------------------------------------------------------------------------

struct tJQTSEnpackM::Muxer {
  AVFormatContext *oc = nullptr;
  AVIOContext *pb = nullptr;
  AVStream *video = nullptr;
  AVStream *audio = nullptr;
  ff::PacketPtr pkt;
  std::vector<uint8_t> out;      // bytes of the current call
  std::vector<uint8_t> header;   // parameter sets waiting for the next video frame
  std::vector<uint8_t> joined;
  int64_t videoFrames = 0;
  int64_t audioSamples = 0;
  bool headerWritten = false;

  ~Muxer() {
    // Freeing the format context does not free a custom I/O context, so pb is released separately.
    // Its buffer goes through pb->buffer because libavformat may have replaced the one allocated
    // in open.
    if (oc) avformat_free_context(oc);
    if (pb) {
      av_freep(&pb->buffer);
      avio_context_free(&pb);
    }
  }

  static int writePacket(void *opaque, uint8_t *buf, int size) {
    auto *self = static_cast<Muxer *>(opaque);
    self->out.insert(self->out.end(), buf, buf + size);
    return size;
  }

  bool open() {
    if (avformat_alloc_output_context2(&oc, nullptr, "mpegts", nullptr) < 0 || !oc) return false;
    constexpr int kIoSize = 188 * 64;
    auto *iobuf = static_cast<uint8_t *>(av_malloc(kIoSize));
    pb = avio_alloc_context(iobuf, kIoSize, 1, this, nullptr, &writePacket, nullptr);
    // The I/O context owns iobuf only once it exists, so on failure the buffer is freed here.
    if (!pb) {
      av_free(iobuf);
      return false;
    }
    oc->pb = pb;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    video = avformat_new_stream(oc, nullptr);
    audio = avformat_new_stream(oc, nullptr);
    if (!video || !audio) return false;
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_H264;
    // Only a request: writing the header may change a stream's time base, which is why write
    // rescales from kTsClock to whatever the stream ended up with.
    video->time_base = kTsClock;
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_AAC;
    audio->codecpar->sample_rate = kSampleRate;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&audio->codecpar->ch_layout, &mono);
    audio->time_base = kTsClock;
    pkt.reset(av_packet_alloc());
    AVDictionary *opts = nullptr;
    // every audio packet in a PES of its own, so nothing waits inside the muxer between calls
    av_dict_set(&opts, "pes_payload_size", "0", 0);
    const int rc = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (rc < 0) return false;
    headerWritten = true;
    return true;
  }

  bool write(AVStream *st, const uint8_t *data, int len, int64_t pts, bool key) {
    // The packet only borrows the caller's bytes. The cast is there because AVPacket has no const
    // data pointer.
    pkt->data = const_cast<uint8_t *>(data);
    pkt->size = len;
    pkt->stream_index = st->index;
    pkt->pts = pkt->dts = av_rescale_q(pts, kTsClock, st->time_base);
    pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
    // not ref-counted: the muxer copies what it keeps
    const int rc = av_write_frame(oc, pkt.get());
    // Drops the borrowed pointer, so the reused packet does not refer to the caller's memory after
    // the call.
    pkt->data = nullptr;
    pkt->size = 0;
    // Pushes what the I/O context still buffers through writePacket, so out holds all the bytes of
    // this frame when the call returns.
    avio_flush(pb);
    return rc >= 0;
  }

  bool pack(const uint8_t *in, int len, int type) {
    if (type == ftSysHead) {
      // A newer header replaces one still waiting. A header without a start code is ignored, yet
      // the call succeeds.
      if (startsWithStartCode(in, len)) header.assign(in, in + len);
      return true;
    }
    if (type >= ftAudio) {
      const int frames = countAdtsFrames(in, len);
      if (frames == 0) return false;
      // Computed from the running sample total, so rounding does not add up. One AAC frame is 1024
      // * 90000 / 8000 = 11520 ticks, the timestamp of the second frame.
      const int64_t pts = av_rescale(audioSamples, 90000, kSampleRate);
      audioSamples += static_cast<int64_t>(frames) * kAacFrame;
      return write(audio, in, len, pts, true);
    }
    if (type < ftIFrame || type > ftBBPFrame) return false;
    const uint8_t *data = in;
    int size = len;
    if (!header.empty()) {
      // joined is a member so that its bytes outlive this block and are still there for the write
      // below.
      joined.assign(header.begin(), header.end());
      joined.insert(joined.end(), in, in + len);
      header.clear();
      data = joined.data();
      size = static_cast<int>(joined.size());
    }
    // Each frame advances 3600 ticks, so frame 25 lands on 90000, one second.
    const int64_t pts = videoFrames * (90000 / 25);  // frames carry no time here: 25 frames/s
    ++videoFrames;
    return write(video, data, size, pts, type == ftIFrame);
  }
};

tJQTSEnpackM::tJQTSEnpackM(bool load) {
  m_loaded = load && av_guess_format("mpegts", nullptr, nullptr) != nullptr;
  ff::quietFfmpegLog();
}

tJQTSEnpackM::~tJQTSEnpackM() = default;

bool tJQTSEnpackM::JQTSEnpack(const uint8_t *inbuf, int inlen, int fmtype, const uint8_t *&outbuf, int &outlen) {
  outbuf = nullptr;
  outlen = 0;
  if (!m_loaded || !inbuf || inlen <= 0) return false;
  if (!fobj) {
    auto mux = std::make_unique<Muxer>();
    if (!mux->open()) {
      m_loaded = false;
      return false;
    }
    fobj = std::move(mux);  // keeps the header bytes for this call's output
  } else {
    fobj->out.clear();
  }
  const bool ok = fobj->pack(inbuf, inlen, fmtype);
  // Set even when pack fails, because bytes already produced would be cleared by the next call.
  outbuf = fobj->out.empty() ? nullptr : fobj->out.data();
  outlen = static_cast<int>(fobj->out.size());
  return ok;
}

}  // namespace morvane
