#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/dhavchunk.h"

namespace morvane {
namespace {

// A picture chunk written out by hand: header, fields 0x81 and 0x82, 6 bytes of H.264, trailer.
const std::vector<uint8_t> kPicture = {
    'D', 'H', 'A', 'V', 0xfd, 0, 0, 0,  // key picture
    0x07, 0, 0, 0,                      // frame 7
    0x32, 0, 0, 0,                      // 50 bytes in all
    0x00, 0xa0, 0x48, 0x6b,             // date
    0x28, 0x00,                         // 40 ms
    12, 0,                              // 12 bytes of fields, no checksum
    0x81, 0, 0x02, 25,                  // H.264 at 25 frames/s
    0x82, 0, 0, 0, 0xc0, 0x02, 0x40, 0x02,  // 704 x 576
    0, 0, 0, 1, 0x65, 0x88,             // payload
    'd', 'h', 'a', 'v', 0x32, 0, 0, 0,
};
// A sound chunk: field 0x83 (1 channel, A-law, 8000 Hz) and 4 A-law bytes.
const std::vector<uint8_t> kSound = {
    'D', 'H', 'A', 'V', 0xf0, 0, 0, 0, 0x01, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0,
    0x83, 1, 0x0e, 0,  //
    0xd5, 0xd5, 0x55, 0x55,  //
    'd', 'h', 'a', 'v', 0x28, 0, 0, 0,
};

TEST(DhavChunk, ReadsPicturesAndSoundFromHandWrittenChunks) {
  const auto pic = parseDhavChunk(kPicture.data(), kPicture.size());
  ASSERT_TRUE(pic);
  EXPECT_TRUE(pic->picture());
  EXPECT_EQ(pic->type, kDhavKeyPicture);
  EXPECT_EQ(pic->length, 50u);
  EXPECT_EQ(pic->videoCodec, kDhavVideoH264);
  EXPECT_EQ(pic->audioCodec, -1);
  EXPECT_EQ(pic->width, 704);
  EXPECT_EQ(pic->height, 576);
  EXPECT_EQ(std::vector<uint8_t>(pic->payload, pic->payload + pic->payloadSize),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88}));

  const auto snd = parseDhavChunk(kSound.data(), kSound.size());
  ASSERT_TRUE(snd);
  EXPECT_TRUE(snd->audio());
  EXPECT_EQ(snd->audioCodec, kDhavAudioAlaw);
  EXPECT_EQ(snd->payloadSize, 4u);
  EXPECT_EQ(snd->payload[0], 0xd5);

  // two chunks in one frame: the length says where the second starts
  std::vector<uint8_t> both = kPicture;
  both.insert(both.end(), kSound.begin(), kSound.end());
  const auto first = parseDhavChunk(both.data(), both.size());
  ASSERT_TRUE(first);
  const auto second = parseDhavChunk(both.data() + first->length, both.size() - first->length);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->audio());
}

TEST(DhavChunk, ShortOrLyingChunksAreRefused) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  auto with = [](size_t at, uint8_t v) {
    std::vector<uint8_t> b = kPicture;
    b[at] = v;
    return b;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"the header alone", std::vector<uint8_t>(kPicture.begin(), kPicture.begin() + 24)},
      {"cut one byte short", std::vector<uint8_t>(kPicture.begin(), kPicture.end() - 1)},
      {"not the magic", with(0, 'X')},
      {"a length beyond the bytes", with(12, 0x33)},
      {"a length shorter than header, fields and trailer", with(12, 0x1f)},
      {"fields longer than the chunk", with(22, 0x30)},
      {"a trailer that is not \"dhav\"", with(42, 'x')},
      {"a trailer length that differs", with(46, 0x31)},
      {"a length of 0xFFFFFFF0", [] {
         std::vector<uint8_t> b = kPicture;
         b[12] = 0xf0, b[13] = b[14] = b[15] = 0xff;
         return b;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parseDhavChunk(c.bytes.data(), c.bytes.size()));
  }
  // a field of unknown size ends the walk but not the chunk
  const std::vector<uint8_t> unknownField = with(24, 0x99);
  const auto odd = parseDhavChunk(unknownField.data(), unknownField.size());
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->videoCodec, -1);
  EXPECT_EQ(odd->payloadSize, 6u);
}

}  // namespace
}  // namespace morvane
