#pragma once
// The "DHAV" container stream that Dahua devices send: every frame is one chunk of a 24-byte
// header, extension fields describing the codec, the payload and an 8-byte trailer.
//
// | Offset | Size | Content |
// |---|---|---|
// | 0 | 4 | "DHAV" |
// | 4 | 1 | chunk type: 0xfd key picture, 0xfc other picture, 0xf0 audio |
// | 5 | 3 | sub-type, channel, frame sub-number (0 here) |
// | 8 | 4 | u32 frame number (counts every chunk of the stream) |
// | 12 | 4 | u32 chunk length (header + extension + payload + trailer) |
// | 16 | 4 | u32 local date: sec, min << 6, hour << 12, day << 17, month << 22, (year-2000) << 26 |
// | 20 | 2 | u16 millisecond stamp (wraps at 65536) |
// | 22 | 1 | extension length |
// | 23 | 1 | low byte of the sum of bytes 0..22 |
// | 24 | n | extension: pictures 0x81 (0, codec 2 = H.264, frames/s) and 0x82 (0, 0, 0, u16
//              width, u16 height); audio 0x83 (channels, codec 0x0e = A-law, rate index 0 =
//              8000 Hz) |
// | 24+n | m | payload |
// | end-8 | 8 | "dhav" + u32 chunk length |
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::sim {

inline constexpr size_t szDhavHead = 24;
inline constexpr size_t szDhavTail = 8;
inline constexpr size_t szDhavVideoExt = 12;
inline constexpr size_t szDhavAudioExt = 4;

// The packed local date of the header.
uint32_t dhavDate(int year, int month, int day, int hour, int minute, int second);
// The packed date of an OLE date-time (local wall clock).
uint32_t dhavDateOfOle(double ole);

struct DhavStamp {
  uint32_t frameNumber = 0;
  uint32_t date = 0;
  uint16_t ms = 0;
};

// Appends one picture chunk holding `n` bytes of an H.264 access unit.
void appendDhavVideo(std::vector<uint8_t> &out, const uint8_t *h264, size_t n, bool key, uint16_t width,
                     uint16_t height, uint8_t fps, const DhavStamp &stamp);
// Appends one audio chunk of `n` A-law bytes (8 kHz mono).
void appendDhavAlaw(std::vector<uint8_t> &out, const uint8_t *alaw, size_t n, const DhavStamp &stamp);

// The stamps of one stream: the date and the millisecond stamp of the media time (so that a
// reader's times follow the wall clock of live video or the position of a recording), frame
// numbers counted per kind (pictures, audio chunks).
class DhavStream {
 public:
  DhavStamp video(double ole) { return stamp(ole, ++m_videoFrames); }
  DhavStamp audio(double ole) { return stamp(ole, ++m_audioFrames); }

 private:
  static DhavStamp stamp(double ole, uint32_t frame);
  uint32_t m_videoFrames = 0;
  uint32_t m_audioFrames = 0;
};

}  // namespace morvane::sim
