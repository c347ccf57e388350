#pragma once
// Repackaging for TS downloads: tJQAccEnpackM turns G.711 A-law audio into AAC (ADTS frames,
// 8 kHz mono, libavcodec's own encoder) and tJQTSEnpackM packs H.264 frames and those AAC frames
// into an MPEG transport stream (libavformat's muxer writing into memory). Both create their
// encoder or muxer on first use. Output buffers belong to the object and stay valid until its
// next call. Neither is thread-safe: one download uses each under its own lock.

#include <cstdint>
#include <memory>
#include <vector>

namespace morvane {

class tJQAccEnpackM {
 public:
  // `load` false behaves as if the encoder library were missing (calls then yield nothing).
  explicit tJQAccEnpackM(bool load = true);
  ~tJQAccEnpackM();
  tJQAccEnpackM(const tJQAccEnpackM &) = delete;
  tJQAccEnpackM &operator=(const tJQAccEnpackM &) = delete;

  // Encodes `inlen` A-law bytes (`fmtype` not used). On return outbuf/outlen hold the AAC frames
  // completed by this call (each with its ADTS header); the result is outlen, 0 when no frame is
  // complete yet (or on failure).
  int JQAccEnpack(const uint8_t *inbuf, int inlen, int fmtype, const uint8_t *&outbuf, int &outlen);

  bool loaded() const { return m_loaded; }

 private:
  struct Encoder;
  bool m_loaded = false;
  std::unique_ptr<Encoder> fobj;
};

class tJQTSEnpackM {
 public:
  explicit tJQTSEnpackM(bool load = true);
  ~tJQTSEnpackM();
  tJQTSEnpackM(const tJQTSEnpackM &) = delete;
  tJQTSEnpackM &operator=(const tJQTSEnpackM &) = delete;

  // Packs one frame: an H.264 access unit for video frame types (ftIFrame .. ftBBPFrame), or
  // ADTS AAC bytes for ftAudio and above. A stream header (ftSysHead) holding Annex-B parameter
  // sets is put in front of the next video frame. On return outbuf/outlen hold the transport
  // stream bytes this call produced (possibly none). False when the frame could not be packed.
  bool JQTSEnpack(const uint8_t *inbuf, int inlen, int fmtype, const uint8_t *&outbuf, int &outlen);

  bool loaded() const { return m_loaded; }

 private:
  struct Muxer;
  bool m_loaded = false;
  std::unique_ptr<Muxer> fobj;
};

}  // namespace morvane
