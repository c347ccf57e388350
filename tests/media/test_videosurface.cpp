/*
 * Checks the hand-over of pictures between a producer and a reader through a small pool of
 * buffers. The producer acquires a buffer, fills it and either publishes or discards it, while a
 * reader pins the newest published one for as long as it holds it. The producer is never made to
 * wait: an unread picture is replaced and counted, and an exhausted pool yields null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "media/videosurface.h"

namespace morvane {
namespace {

// Fills by stride, so that any padding at the end of a row gets the value too.
void fill(VideoPicture *p, uint8_t v) { std::memset(p->bits(), v, p->stride() * p->height()); }

TEST(VideoSurface, KeepsOnlyTheNewestPictureAndCountsTheOnesNobodySaw) {
  OffscreenSurface s({8, 4});
  // Nobody reads between the rounds, so pictures 1 to 4 are each replaced unread and only 5 is
  // left to see.
  for (uint8_t v = 1; v <= 5; ++v) {
    VideoPicture *p = s.acquire(s.targetSize());
    ASSERT_NE(p, nullptr);
    fill(p, v);
    s.publish(p);
  }
  auto r = s.readLatest();
  ASSERT_TRUE(r);
  EXPECT_EQ(r.picture()->bits()[0], 5);
  EXPECT_EQ(r.picture()->sequence(), 5u);
  EXPECT_EQ(s.published(), 5u);
  EXPECT_EQ(s.replacedUnread(), 4u);
  EXPECT_EQ(s.framesDelivered(), 5u);
  EXPECT_EQ(s.lastSize(), (PictureSize{8, 4}));
}

TEST(VideoSurface, ReaderPinsItsPictureWhileNewOnesArriveInOtherBuffers) {
  OffscreenSurface s({4, 4});
  VideoPicture *first = s.acquire({4, 4});
  fill(first, 7);
  s.publish(first);
  auto reader = s.readLatest();
  ASSERT_EQ(reader.picture(), first);
  // a slow painter: the producer keeps going, never blocked, never writing the pinned buffer
  for (int i = 0; i < 50; ++i) {
    VideoPicture *p = s.acquire({4, 4});
    ASSERT_NE(p, nullptr);
    // Writing into the pinned buffer would change a picture while it is being painted.
    ASSERT_NE(p, first);
    fill(p, 9);
    s.publish(p);
  }
  EXPECT_EQ(reader.picture()->bits()[0], 7);
  // Assigning an empty reader gives up the pin before the next read.
  reader = VideoSurface::Reader();
  auto now = s.readLatest();
  EXPECT_EQ(now.picture()->bits()[0], 9);
}

TEST(VideoSurface, BuffersAreReusedFromThePool) {
  OffscreenSurface s({16, 16});
  std::set<const uint8_t *> seen;
  for (int i = 0; i < 100; ++i) {
    VideoPicture *p = s.acquire({16, 16});
    ASSERT_NE(p, nullptr);
    seen.insert(p->bits());
    s.publish(p);
  }
  // A hundred rounds may touch at most four different buffers.
  EXPECT_LE(seen.size(), 4u);
}

TEST(VideoSurface, EmptySizeOrExhaustedPoolDropsInsteadOfAllocating) {
  OffscreenSurface s({0, 0});
  EXPECT_EQ(s.acquire(s.targetSize()), nullptr);
  std::vector<VideoPicture *> held;
  // Takes buffers without giving any back. The loop ends only because the pool is bounded.
  for (VideoPicture *p; (p = s.acquire({2, 2})) != nullptr;) held.push_back(p);
  EXPECT_FALSE(held.empty());
  EXPECT_EQ(s.acquire({2, 2}), nullptr);
  // Discarding returns a buffer without showing it, and a single one is enough for acquire to work
  // again.
  s.discard(held.back());
  EXPECT_NE(s.acquire({2, 2}), nullptr);
}

TEST(OffscreenSurface, TellsBlackFromNonBlack) {
  OffscreenSurface s({4, 2});
  EXPECT_FALSE(s.lastNonBlack());
  VideoPicture *p = s.acquire({4, 2});
  fill(p, 16);
  s.publish(p);
  EXPECT_FALSE(s.lastNonBlack());
  p = s.acquire({4, 2});
  fill(p, 16);
  // A value of 16 everywhere still passes for black. With four bytes per pixel, byte 9 is the
  // second byte of the third pixel, so one bright component is enough to tip the result.
  p->bits()[9] = 200;
  s.publish(p);
  EXPECT_TRUE(s.lastNonBlack());
  s.clear();
  EXPECT_FALSE(s.lastNonBlack());
}

}  // namespace
}  // namespace morvane
