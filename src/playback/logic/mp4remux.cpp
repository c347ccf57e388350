/*
 * Joins downloaded pieces into one MP4 by copying their packets. remuxToMp4 opens the first piece
 * to lay out the output streams, closes it, then opens the pieces again in turn and feeds their
 * packets to the muxer. The packets' own timestamps are dropped; two running counters, one for
 * picture and one for sound, supply new ones. A failed open or write ends the loop, and the output
 * is closed before it is deleted. mp4ConvertRefusal is a separate check that remuxToMp4 does not
 * run itself.
 */
#include "playback/logic/mp4remux.h"

#include <cstdio>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace morvane {

namespace {

struct InputCloser {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
// avformat_free_context does not close the file behind pb, so that goes first; pb is still null
// when avio_open was not reached.
struct OutputCloser {
  void operator()(AVFormatContext *c) const {
    if (c && c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct PacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};

bool isTs(const std::string &path) {
  const size_t n = path.size();
  return n >= 3 && (path.compare(n - 3, 3, ".TS") == 0 || path.compare(n - 3, 3, ".ts") == 0);
}

// The demuxer is named instead of probed, chosen by isTs from the last three characters. A failed
// avformat_open_input frees its context itself, so the guard takes over just after success and
// then covers the early return below.
std::unique_ptr<AVFormatContext, InputCloser> openInput(const std::string &path, std::string *err) {
  AVFormatContext *in = nullptr;
  const AVInputFormat *fmt = av_find_input_format(isTs(path) ? "mpegts" : "h264");
  if (avformat_open_input(&in, path.c_str(), fmt, nullptr) < 0) {
    if (err) *err = "cannot open " + path;
    return nullptr;
  }
  std::unique_ptr<AVFormatContext, InputCloser> guard(in);
  if (avformat_find_stream_info(in, nullptr) < 0) {
    if (err) *err = "cannot read the streams of " + path;
    return nullptr;
  }
  return guard;
}

}  // namespace

std::string mp4ConvertRefusal(const std::string &path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return "未找到该文件";
  // 50 × 1024 × 1024 bytes; a file of exactly that size passes.
  if (size > 52428800ULL) return "文件大小超过50MB，请重新选择时间段下载";
  return {};
}

bool remuxToMp4(const std::vector<std::string> &inputs, const std::string &output, std::string *err) {
  if (inputs.empty()) {
    if (err) *err = "nothing to convert";
    return false;
  }
  auto first = openInput(inputs.front(), err);
  if (!first) return false;
  AVFormatContext *outRaw = nullptr;
  if (avformat_alloc_output_context2(&outRaw, nullptr, "mp4", output.c_str()) < 0 || !outRaw) {
    if (err) *err = "no MP4 muxer";
    return false;
  }
  std::unique_ptr<AVFormatContext, OutputCloser> out(outRaw);
  // one output stream per input video/audio stream of the first piece
  int videoOut = -1, audioOut = -1;
  for (unsigned i = 0; i < first->nb_streams; ++i) {
    const AVCodecParameters *par = first->streams[i]->codecpar;
    int *slot = par->codec_type == AVMEDIA_TYPE_VIDEO ? &videoOut : par->codec_type == AVMEDIA_TYPE_AUDIO ? &audioOut : nullptr;
    if (!slot || *slot >= 0) continue;
    AVStream *s = avformat_new_stream(out.get(), nullptr);
    if (!s || avcodec_parameters_copy(s->codecpar, par) < 0) {
      if (err) *err = "cannot copy a stream";
      return false;
    }
    // The tag is the source container's code for the codec; zero lets the MP4 muxer pick its own.
    s->codecpar->codec_tag = 0;
    s->time_base = par->codec_type == AVMEDIA_TYPE_VIDEO ? AVRational{1, 90000}
                                                          : AVRational{1, par->sample_rate > 0 ? par->sample_rate : 8000};
    *slot = s->index;
  }
  if (videoOut < 0) {
    if (err) *err = "no video in " + inputs.front();
    return false;
  }
  first.reset();
  if (avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE) < 0) {
    if (err) *err = "cannot write " + output;
    return false;
  }
  bool ok = avformat_write_header(out.get(), nullptr) >= 0;
  if (!ok && err) *err = "cannot write the MP4 header";
  // the recordings run at 25 frames a second; sound frames are 1024 samples of AAC
  const AVRational vtb = out->streams[videoOut]->time_base;
  // vtb is read back after the header because the muxer may change a stream's time base; at
  // 1/90000 a frame is 90000 / 25 = 3600 ticks.
  const int64_t frameTicks = av_rescale_q(1, AVRational{1, 25}, vtb);
  // Kept outside the piece loop so that the next piece goes on where the last one ended: after 250
  // frames it starts at 900000.
  int64_t nextVideo = 0, nextAudio = 0;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  for (size_t k = 0; ok && k < inputs.size(); ++k) {
    auto in = openInput(inputs[k], err);
    if (!in) {
      ok = false;
      break;
    }
    while (ok && av_read_frame(in.get(), pkt.get()) >= 0) {
      const AVCodecParameters *par = in->streams[pkt->stream_index]->codecpar;
      int target = -1;
      int64_t ts = 0, dur = 0;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        target = videoOut;
        ts = nextVideo;
        dur = frameTicks;
        nextVideo += frameTicks;
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audioOut >= 0) {
        target = audioOut;
        ts = nextAudio;
        dur = par->frame_size > 0 ? par->frame_size : 1024;
        nextAudio += dur;
      }
      if (target >= 0) {
        pkt->stream_index = target;
        pkt->pts = pkt->dts = ts;
        pkt->duration = dur;
        pkt->pos = -1;
        // The muxer takes over the packet's data and leaves pkt blank, so the unref below matters
        // for packets that were skipped.
        if (av_interleaved_write_frame(out.get(), pkt.get()) < 0) {
          if (err) *err = "writing " + output + " failed";
          ok = false;
        }
      }
      av_packet_unref(pkt.get());
    }
  }
  // The trailer writes the MP4's index, without which the file cannot be played.
  if (ok && av_write_trailer(out.get()) < 0) {
    if (err) *err = "cannot finish " + output;
    ok = false;
  }
  out.reset();
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(output, ec);
  }
  return ok;
}

}  // namespace morvane
