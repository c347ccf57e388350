// The container chunks of Dahua streams, pinned byte for byte from the chunk table.

#include <gtest/gtest.h>

#include <vector>

#include "core/oletime.h"
#include "sim/dhav.h"

using namespace morvane;
using namespace morvane::sim;

namespace {

// 2026-12-18 10:00:00: hour 10 << 12, day 18 << 17, month 12 << 22, year 26 << 26
constexpr uint32_t kDate = 0x6B24A000;

TEST(SimDhav, PictureChunkMatchesTheTable) {
  EXPECT_EQ(dhavDate(2026, 12, 18, 10, 0, 0), kDate);
  std::vector<uint8_t> out = {0xAA};  // chunks are appended
  const uint8_t idr[] = {0x00, 0x00, 0x00, 0x01, 0x65};
  appendDhavVideo(out, idr, sizeof idr, true, 704, 576, 25, DhavStamp{7, kDate, 0x1234});
  const std::vector<uint8_t> expected = {
      0xAA,
      'D', 'H', 'A', 'V', 0xFD, 0x00, 0x00, 0x00,  // magic, key picture, sub-type, channel, sub-number
      0x07, 0x00, 0x00, 0x00,                      // frame number 7
      0x31, 0x00, 0x00, 0x00,                      // 49 bytes in all
      0x00, 0xA0, 0x24, 0x6B,                      // date
      0x34, 0x12,                                  // millisecond stamp
      0x0C,                                        // 12 extension bytes
      0xD9,                                        // sum of the 23 bytes before it
      0x81, 0x00, 0x02, 0x19,                      // H.264, 25 frames/s
      0x82, 0x00, 0x00, 0x00, 0xC0, 0x02, 0x40, 0x02,  // 704 x 576
      0x00, 0x00, 0x00, 0x01, 0x65,                // payload
      'd', 'h', 'a', 'v', 0x31, 0x00, 0x00, 0x00,  // trailer: length again
  };
  EXPECT_EQ(out, expected);

  std::vector<uint8_t> p;
  appendDhavVideo(p, idr, sizeof idr, false, 352, 288, 25, DhavStamp{8, kDate, 0x125C});
  ASSERT_EQ(p.size(), 49u);
  EXPECT_EQ(p[4], 0xFC) << "a picture that is not a key picture";
  EXPECT_EQ(p[45], 0x31);  // the trailer repeats the length
  EXPECT_EQ(p[32], 0x60);  // 352 = 0x160
  EXPECT_EQ(p[33], 0x01);
}

TEST(SimDhav, AlawChunkMatchesTheTable) {
  std::vector<uint8_t> out;
  const uint8_t alaw[] = {0xD5, 0xD5, 0x55, 0x55};
  appendDhavAlaw(out, alaw, sizeof alaw, DhavStamp{3, kDate, 0x0028});
  const std::vector<uint8_t> expected = {
      'D', 'H', 'A', 'V', 0xF0, 0x00, 0x00, 0x00,  // audio
      0x03, 0x00, 0x00, 0x00,                      // frame number 3
      0x28, 0x00, 0x00, 0x00,                      // 40 bytes
      0x00, 0xA0, 0x24, 0x6B,                      // date
      0x28, 0x00,                                  // stamp 40 ms
      0x04,                                        // 4 extension bytes
      0x99,                                        // sum
      0x83, 0x01, 0x0E, 0x00,                      // one channel, A-law, 8000 Hz
      0xD5, 0xD5, 0x55, 0x55,                      // payload
      'd', 'h', 'a', 'v', 0x28, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(out, expected);
}

TEST(SimDhav, StampsFollowTheMediaTimeAndCountPerKind) {
  const double t = oleFromLocal(2026, 12, 18, 10, 0, 1, 500);  // 10:00:01.500
  DhavStream s;
  const DhavStamp v1 = s.video(t);
  const DhavStamp a1 = s.audio(t);
  const DhavStamp v2 = s.video(oleFromLocal(2026, 12, 18, 10, 0, 1, 540));
  EXPECT_EQ(v1.frameNumber, 1u);
  EXPECT_EQ(a1.frameNumber, 1u);
  EXPECT_EQ(v2.frameNumber, 2u);
  EXPECT_EQ(v1.date, kDate | 1u);
  EXPECT_EQ(static_cast<uint16_t>(v2.ms - v1.ms), 40) << "the stamp advances with the media time";
  EXPECT_EQ(dhavDate(2031, 1, 2, 23, 59, 58), 58u | 59u << 6 | 23u << 12 | 2u << 17 | 1u << 22 | 31u << 26);
}

}  // namespace
