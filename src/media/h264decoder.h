#pragma once
// Our H.264 decoding and drawing library: decoders addressed by 32-bit handles, each drawing into
// one VideoSurface. Built on libavcodec (one decoding thread per call: the caller's) and swscale
// (conversion straight to the surface's size). A library object stands for one loaded copy of the
// library; its handles mean nothing to another object.
//
// Threads: every entry point may be called from any thread. Calls on one handle are serialised
// by that decoder's own lock (the UI thread's Resized and a worker's DecodeFrame may meet);
// calls on different handles run in parallel.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "media/videosurface.h"

namespace morvane {

class H264Decoder;

struct H264DecodeStats {
  uint64_t framesIn = 0;       // DecodeFrame calls with data
  uint64_t pictures = 0;       // pictures decoded
  uint64_t shown = 0;          // pictures published to the surface
  uint64_t errors = 0;         // packets the decoder rejected
  int width = 0, height = 0;   // of the last decoded picture
};

class H264DecoderLib {
 public:
  // nullptr when libavcodec has no H.264 decoder (the library "does not load").
  static std::unique_ptr<H264DecoderLib> load();
  ~H264DecoderLib();
  H264DecoderLib(const H264DecoderLib &) = delete;
  H264DecoderLib &operator=(const H264DecoderLib &) = delete;

  // Creates a decoder drawing into `hwnd` (not owned; must outlive the handle or be replaced by
  // setwin). 0 on failure.
  uint32_t InitDecoder(VideoSurface *hwnd);
  // Decodes one frame (an Annex-B access unit or part of one); pictures it completes are drawn at
  // once. The bytes are copied before the call returns. 0 when accepted, < 0 on error or an unknown
  // handle.
  int DecodeFrame(uint32_t hd, const uint8_t *buf, int len);
  // Drops everything queued in the decoder; the next picture needs a key frame. Handle stays.
  void DecodeClear(uint32_t hd);
  // Destroys the decoder; the handle becomes unknown.
  void CloseDecode(uint32_t hd);
  // The window changed size: the surface's target becomes wd x wh and the last picture is drawn
  // again at that size.
  void Resized(uint32_t hd, int wd, int wh);
  void setwin(uint32_t hd, VideoSurface *hwnd);
  void Initlib();
  // Destroys every decoder still open in this library object.
  void unInitlib();

  // Counters of one decoder (zeros for an unknown handle).
  H264DecodeStats DecodeStats(uint32_t hd) const;

 private:
  H264DecoderLib();
  std::shared_ptr<H264Decoder> find(uint32_t hd) const;

  mutable std::mutex m_mutex;
  std::unordered_map<uint32_t, std::shared_ptr<H264Decoder>> m_decoders;
  uint32_t m_next = 0;
};

}  // namespace morvane
