/*
 * Checks the byte ring by running the same operations on it and on a plain deque, then comparing
 * the bytes and the size after every step. The scenarios use a ring of ten bytes, small enough
 * that a few operations cross its end. A second test covers the backlog threshold and the
 * difference between clearing and releasing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "media/sourcebuffer.h"

namespace morvane {
namespace {

// One operation on a ring of ten bytes. Pushed bytes count up (1, 2, 3 ...), so a read that
// loses, repeats or reorders bytes across the wrap shows in what comes out; a plain queue of
// the same bytes says what should.
struct Op {
  enum Kind { kPush, kPop, kPeek, kDrop } kind;
  size_t n;
  bool fits = true;  // kPush only
};

struct RingCase {
  const char *given;
  std::vector<Op> ops;
};

// In the first case 7 pushed and 5 popped leave 2, so the next 6 run past the end of the ten bytes
// and the reads of 8 must join both parts. In the second, 8 + 3 exceeds 10 and is refused whole,
// while 8 + 2 fits exactly.
const RingCase kRingCases[] = {
    {"writes and reads wrap around the end",
     {{Op::kPush, 7}, {Op::kPop, 5}, {Op::kPush, 6}, {Op::kPeek, 8}, {Op::kPop, 8}}},
    {"bytes that do not fit are refused whole, an exact fit is taken",
     {{Op::kPush, 8},
      {Op::kPush, 3, false},
      {Op::kPush, 2},
      {Op::kPop, 10},
      {Op::kPush, 11, false}}},
    {"a read asks for more than there is and gets what there is",
     {{Op::kPush, 3}, {Op::kPop, 10}, {Op::kPop, 4}, {Op::kPush, 9}, {Op::kPeek, 20}}},
    {"dropping stops at what there is, and the ring goes on after it",
     {{Op::kPush, 9},
      {Op::kDrop, 4},
      {Op::kPush, 4},
      {Op::kPeek, 9},
      {Op::kDrop, 100},
      {Op::kPush, 10},
      {Op::kPop, 10}}},
};

TEST(SourceBuffer, KeepsTheBytesInTheirOrderAcrossTheWrap) {
  for (const RingCase &c : kRingCases) {
    SCOPED_TRACE(c.given);
    SourceBuffer ring;
    ring.allocate(10);
    std::deque<uint8_t> expected;
    uint8_t next = 1;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const Op &op = c.ops[i];
      std::vector<uint8_t> bytes(op.n);
      switch (op.kind) {
        case Op::kPush: {
          // The count goes on even when the push is refused. After 1 to 8, the refused bytes are 9
          // to 11 and the next are 12 and 13, so a refused byte that slipped in would be seen.
          for (uint8_t &b : bytes) b = next++;
          const bool fits = ring.push(bytes.data(), bytes.size());
          EXPECT_EQ(fits, op.fits) << "op " << i;
          if (fits) expected.insert(expected.end(), bytes.begin(), bytes.end());
          break;
        }
        case Op::kPop:
        case Op::kPeek: {
          const size_t got = op.kind == Op::kPop ? ring.pop(bytes.data(), bytes.size())
                                                 : ring.peek(bytes.data(), bytes.size());
          // Cut to what was delivered, so a read that is too short or too long fails the
          // comparison by its length.
          bytes.resize(got);
          const size_t want = std::min(op.n, expected.size());
          EXPECT_EQ(bytes, std::vector<uint8_t>(expected.begin(), expected.begin() + want))
              << "op " << i;
          // Only a pop takes bytes out; after a peek the model stays as it was, and the size check
          // below catches a peek that consumes.
          if (op.kind == Op::kPop) expected.erase(expected.begin(), expected.begin() + want);
          break;
        }
        case Op::kDrop:
          ring.drop(op.n);
          expected.erase(expected.begin(), expected.begin() + std::min(op.n, expected.size()));
          break;
      }
      EXPECT_EQ(ring.size(), expected.size()) << "op " << i;
    }
  }
}

TEST(SourceBuffer, IsBackedUpBeyondHalfAndHoldsNothingOnceReleased) {
  SourceBuffer ring;
  ring.allocate(10);
  const uint8_t bytes[10] = {};
  ASSERT_TRUE(ring.push(bytes, 5));
  // Exactly half full, 5 of 10, is not yet backed up; the sixth byte tips it.
  EXPECT_FALSE(ring.backedUp());
  ASSERT_TRUE(ring.push(bytes, 1));
  EXPECT_TRUE(ring.backedUp());
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_TRUE(ring.push(bytes, 10));  // clearing keeps the room

  ring.release();
  EXPECT_EQ(ring.size(), 0u);
  // Releasing gives up the room as well, so even one byte is refused, and reading, dropping and
  // asking for backlog must all cope with a ring of no size.
  EXPECT_FALSE(ring.push(bytes, 1));
  uint8_t out[1];
  EXPECT_EQ(ring.pop(out, 1), 0u);
  ring.drop(1);
  EXPECT_FALSE(ring.backedUp());
}

}  // namespace
}  // namespace morvane
