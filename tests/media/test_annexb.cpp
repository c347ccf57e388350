/*
 * Checks the cutting of H.264 byte streams into pictures, first on seven hand-made units with
 * known offsets, then on encoder output whose joined frames must come back at the same places.
 */
#include <gtest/gtest.h>

#include "media/annexb.h"
#include "mediafixtures.h"

namespace morvane {
namespace {

TEST(AnnexB, CutsAccessUnitsAtTheirFirstSliceAndParameterSets) {
  const std::vector<uint8_t> s = {
      0, 0, 0, 1, 0x67, 0x42, 0x00,  // SPS
      0, 0, 0, 1, 0x68, 0xce,        // PPS
      0, 0, 1, 0x65, 0x88, 0x10,     // IDR, first_mb 0
      0, 0, 1, 0x65, 0x20, 0x11,     // IDR, second slice of the same picture
      0, 0, 0, 1, 0x41, 0x9a, 0x01,  // P, first_mb 0: a new picture
      0, 0, 1, 0x06, 0x05, 0x01,     // SEI after a picture: opens the next unit
      0, 0, 1, 0x41, 0x9b, 0x02,     // P
  };
  const auto nals = findNalUnits(s);
  ASSERT_EQ(nals.size(), 7u);
  EXPECT_EQ(nals[0].type, 7);
  // The offset points past the four-byte start code, at the unit's header byte.
  EXPECT_EQ(nals[0].offset, 4u);
  EXPECT_EQ(nals[2].type, 5);
  EXPECT_EQ(nals[5].type, 6);
  const auto aus = splitAccessUnits(s);
  ASSERT_EQ(aus.size(), 3u);
  EXPECT_EQ(aus[0].offset, 0u);
  // 7 + 6 + 6 + 6 = 25 bytes: both parameter sets and both slices. The second slice's 0x20 starts
  // with a zero bit, so its first_mb is not 0 and it opens no new picture.
  EXPECT_EQ(aus[0].size, 25u);
  EXPECT_TRUE(aus[0].key);
  EXPECT_EQ(aus[1].offset, 25u);
  EXPECT_EQ(aus[1].size, 7u);
  EXPECT_FALSE(aus[1].key);
  EXPECT_EQ(aus[2].offset, 32u);
  // The SEI and the P slice behind it, 6 bytes each.
  EXPECT_EQ(aus[2].size, s.size() - 32);
}

TEST(AnnexB, SplittingAnEncodedStreamGivesBackItsFrames) {
  const auto &frames = testing::mainStream();
  const std::vector<uint8_t> all = joinFrames(frames);
  const auto aus = splitAccessUnits(all);
  ASSERT_EQ(aus.size(), frames.size());
  size_t at = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(aus[i].offset, at) << i;
    EXPECT_EQ(aus[i].size, frames[i].data.size()) << i;
    EXPECT_EQ(aus[i].key, frames[i].key) << i;
    at += frames[i].data.size();
  }
  EXPECT_TRUE(splitAccessUnits({}).empty());
}

}  // namespace
}  // namespace morvane
