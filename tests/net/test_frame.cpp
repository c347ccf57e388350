/*
 * Checks the frame builders and FrameExtractor against frames spelled out by hand, so a mistake
 * shared by both sides cannot cancel out. The table cases go through run, which plays the socket:
 * it asks for a read size, copies bytes to recvPtr and commits them, and commit calls back for
 * complete frames. The later tests drive that cycle directly, or use feed, to pin down callback
 * timing, read sizes, payload addresses, split points and early stop.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_recorder.h"
#include "net/frame.h"

using namespace morvane;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }

// Values wrap at 256, so seq(1000) repeats its pattern, while seq(68, 1) is simply 1 to 68.
Bytes seq(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

// Hand-written frames, byte for byte as the frame table lays them out.
const Bytes kHead1 = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFB, 0xFB, 0xFB, 0xFB};
// The tail repeats the length as its bitwise complement, low byte first: 1 becomes 0xFFFFFFFE,
// stored as FE FF FF FF. Head and tail take 12 bytes each, so a payload of N bytes makes a frame
// of N + 24.
const Bytes kTail1 = {0xFD, 0xFD, 0xFD, 0xFD, 0xFE, 0xFF, 0xFF, 0xFF, 0xFC, 0xFC, 0xFC, 0xFC};
// Built at start-up from the constants above; they must stay defined earlier in this file, because
// initialization follows definition order.
const Bytes kOneByteA = cat({kHead1, {0xA5}, kTail1});
const Bytes kOneByteB = cat({kHead1, {0x5A}, kTail1});
const Bytes kEmpty = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFB, 0xFB, 0xFB, 0xFB,
                      0xFD, 0xFD, 0xFD, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFC, 0xFC, 0xFC};
const Bytes kHead68 = {0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x00, 0x00, 0x00, 0xFB, 0xFB, 0xFB, 0xFB};
const Bytes kTail68 = {0xFD, 0xFD, 0xFD, 0xFD, 0xBB, 0xFF, 0xFF, 0xFF, 0xFC, 0xFC, 0xFC, 0xFC};
const Bytes kCmd68 = cat({kHead68, seq(68, 1), kTail68});
// A 1-byte head whose tail length is not the complement (0xFF instead of 0xFE).
const Bytes kBadTail = cat({kHead1, {0x77},
                            {0xFD, 0xFD, 0xFD, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFC, 0xFC, 0xFC}});
// Garbage with 0xFF runs and false end markers but no real head.
const Bytes kGarbage = {0x00, 0xFF, 0x12, 0xFF, 0xFF, 0x34, 0xFF, 0xFF, 0xFF, 0x56, 0xFF, 0xFF,
                        0xFF, 0xFF, 0x09, 0x00, 0x00, 0x00, 0xFB, 0xFB, 0xFB, 0x00, 0xFB, 0xFB,
                        0xFD, 0xFD, 0xFD, 0xFD, 0xFC, 0xFC, 0xFC, 0xFC, 0x01, 0x02, 0x03};

struct Result {
  std::vector<Bytes> frames;
  uint64_t tailErrors;
  size_t nrecv;
};

// Feeds `stream` in reads of the given sizes (cycled; 0 = as much as the extractor asks for).
Result run(const Bytes &stream, std::vector<size_t> reads, size_t bufsize = cnNetRecvBufSize) {
  FrameExtractor ex(bufsize);
  Result r;
  size_t pos = 0, i = 0;
  while (pos < stream.size()) {
    size_t want = ex.nextRecvSize();
    EXPECT_GT(want, 0u);
    // The size is cut first to what the extractor has room for, then to what is left of the
    // stream. With {27, 3, 0} on a 25-byte frame plus a 92-byte one, the first read ends two bytes
    // into the second head, the next adds three more, and the last takes the rest.
    size_t k = reads[i++ % reads.size()];
    if (k == 0 || k > want) k = want;
    if (k > stream.size() - pos) k = stream.size() - pos;
    std::memcpy(ex.recvPtr(), stream.data() + pos, k);
    pos += k;
    // The payload points into the extractor's own buffer, so it is copied before the next read can
    // overwrite it.
    ex.commit(k, [&](const uint8_t *p, size_t n) { r.frames.emplace_back(p, p + n); });
  }
  r.tailErrors = ex.tailErrors();
  r.nrecv = ex.nrecv();
  return r;
}

struct Case {
  const char *name;
  Bytes stream;
  std::vector<size_t> reads;
  std::vector<Bytes> frames;
  uint64_t tailErrors;
  // Bytes still buffered after the last read, such as 5 when the stream ends inside a head.
  size_t nrecvAfter;
  size_t bufsize = cnNetRecvBufSize;
};

}  // namespace

TEST(Frame, BuildersWriteTheTableLayout) {
  Bytes out(92);
  EXPECT_EQ(builddataP(seq(68, 1).data(), 68, out.data()), 92u);
  EXPECT_EQ(out, kCmd68);

  Bytes one(25);
  const uint8_t b = 0xA5;
  EXPECT_EQ(builddataP(&b, 1, one.data()), 25u);
  EXPECT_EQ(one, kOneByteA);

  Bytes empty(24);
  EXPECT_EQ(builddataP(nullptr, 0, empty.data()), 24u);
  EXPECT_EQ(empty, kEmpty);

  // media: N = D + 9, type byte, 8 time bytes (1.5 as an IEEE double), data
  Bytes media(36);
  const uint8_t data[3] = {'E', 'O', 'F'};
  EXPECT_EQ(builddataEX(data, 3, 2, 1.5, media.data()), 36u);
  // Three data bytes give N = 12 (0x0C), whose complement starts with 0xF3. The double 1.5 is
  // 0x3FF8000000000000, so its low-byte-first form ends in F8 3F.
  const Bytes want = {0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0x00, 0x00, 0x00, 0xFB, 0xFB, 0xFB, 0xFB,
                      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F, 'E',  'O',  'F',
                      0xFD, 0xFD, 0xFD, 0xFD, 0xF3, 0xFF, 0xFF, 0xFF, 0xFC, 0xFC, 0xFC, 0xFC};
  EXPECT_EQ(media, want);
}

TEST(Frame, ExtractionTable) {
  test::LogRecorder log;
  const Bytes p68 = seq(68, 1);
  // a head announcing 0xFFFFFFFF bytes: must not wrap to a small frame
  const Bytes hugeHead = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFB, 0xFB, 0xFB};
  // buffer of 64: payload 41 (= bufsize - 23) cannot be held, 40 can
  const Bytes head41 = {0xFF, 0xFF, 0xFF, 0xFF, 0x29, 0x00, 0x00, 0x00, 0xFB, 0xFB, 0xFB, 0xFB};
  const Bytes head40 = {0xFF, 0xFF, 0xFF, 0xFF, 0x28, 0x00, 0x00, 0x00, 0xFB, 0xFB, 0xFB, 0xFB};
  // 40 payload bytes plus 24 framing bytes fill the 64-byte buffer exactly; 41 would need 65.
  const Bytes tail40 = {0xFD, 0xFD, 0xFD, 0xFD, 0xD7, 0xFF, 0xFF, 0xFF, 0xFC, 0xFC, 0xFC, 0xFC};
  const Bytes frame40 = cat({head40, fill(40, 0xEE), tail40});

  // In the two cases with a length that cannot be held, the first read ends right after the filler
  // (12 + 20 = 32 and 12 + 30 = 42). Discarding the buffer then loses only the bad head and
  // filler, and the valid frame comes in the next read. A 32-bit sum of 0xFFFFFFFF + 24 would wrap
  // to 23 and look small enough.
  const Case cases[] = {
      {"one frame in one read", kCmd68, {0}, {p68}, 0, 0},
      {"one-byte dribble", kCmd68, {1}, {p68}, 0, 0},
      {"two frames in one read", cat({kOneByteA, kCmd68}), {0}, {{0xA5}, p68}, 0, 0},
      {"two frames dribbled", cat({kOneByteA, kOneByteB}), {1}, {{0xA5}, {0x5A}}, 0, 0},
      {"garbage before a frame", cat({kGarbage, kCmd68}), {0}, {p68}, 0, 0},
      {"garbage before a frame, dribbled", cat({kGarbage, kCmd68}), {1}, {p68}, 0, 0},
      {"garbage ending in a 0xFF run", cat({{0x10, 0x20, 0xFF, 0xFF, 0xFF}, kOneByteA}), {0},
       {{0xA5}}, 0, 0},
      {"corrupt tail then valid frame", cat({kBadTail, kOneByteB}), {0}, {{0x5A}}, 1, 0},
      {"corrupt tail then valid frame, dribbled", cat({kBadTail, kOneByteB}), {1}, {{0x5A}}, 1, 0},
      {"zero-length payload", kEmpty, {0}, {{}}, 0, 0},
      {"zero-length payloads back to back", cat({kEmpty, kEmpty, kOneByteA}), {5},
       {{}, {}, {0xA5}}, 0, 0},
      {"head split across reads", cat({kOneByteA, kCmd68}), {27, 3, 0}, {{0xA5}, p68}, 0, 0},
      {"head split at its end marker", kCmd68, {10, 0}, {p68}, 0, 0},
      {"frame then half a head stays buffered", cat({kOneByteA, {0xFF, 0xFF, 0xFF, 0xFF, 0x44}}),
       {0}, {{0xA5}}, 0, 5},
      {"oversized head discards the buffer", cat({head41, fill(20, 0), kOneByteA}), {32, 0},
       {{0xA5}}, 0, 0, 64},
      {"largest frame that fits", cat({frame40, kOneByteB}), {0}, {fill(40, 0xEE), {0x5A}}, 0, 0, 64},
      {"length 0xFFFFFFFF", cat({hugeHead, fill(30, 0x11), kOneByteA}), {42, 0}, {{0xA5}}, 0, 0, 64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run(c.stream, c.reads, c.bufsize);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_EQ(r.tailErrors, c.tailErrors);
    EXPECT_EQ(r.nrecv, c.nrecvAfter);
  }
  // The recorder lives across the whole loop, so this is the total for the table; adding a case
  // that logs the same line changes it.
  EXPECT_EQ(log.count("recv error2"), 2);
  EXPECT_TRUE(log.shown("recv error2"));
}

TEST(Frame, DribbleDeliversOnTheLastTailByte) {
  FrameExtractor ex;
  int calls = 0;
  for (size_t i = 0; i < kCmd68.size(); ++i) {
    ASSERT_GT(ex.nextRecvSize(), 0u);
    *ex.recvPtr() = kCmd68[i];
    ex.commit(1, [&](const uint8_t *, size_t n) {
      EXPECT_EQ(n, 68u);
      ++calls;
    });
    // Only the 92nd byte may trigger the callback; an earlier call would mean the payload was
    // handed over before its tail was complete.
    EXPECT_EQ(calls, i + 1 == kCmd68.size() ? 1 : 0) << "after byte " << i;
  }
  EXPECT_EQ(ex.nrecv(), 0u);
}

TEST(Frame, ReceiveAsksForTheMissingBytesOfAFrame) {
  FrameExtractor ex(4096);
  EXPECT_EQ(ex.nextRecvSize(), 4096u);
  Bytes f = buildFrame(seq(1000).data(), 1000);
  std::memcpy(ex.recvPtr(), f.data(), 100);
  int calls = 0;
  ex.commit(100, [&](const uint8_t *, size_t) { ++calls; });
  EXPECT_EQ(ex.cmdlen(), 1000u);
  EXPECT_EQ(ex.cmdtol(), 1024u);
  // 1024 - 100 = 924: once the length is known, the read stops at the frame's end. After delivery
  // the whole 4096-byte buffer is on offer again.
  EXPECT_EQ(ex.nextRecvSize(), 924u);
  std::memcpy(ex.recvPtr(), f.data() + 100, 924);
  ex.commit(924, [&](const uint8_t *p, size_t n) {
    ++calls;
    EXPECT_EQ(Bytes(p, p + n), seq(1000));
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ex.nextRecvSize(), 4096u);
}

TEST(Frame, PayloadIsHandedOverInPlace) {
  FrameExtractor ex;
  uint8_t *base = ex.recvPtr();
  Bytes two = cat({kOneByteA, kCmd68});
  std::memcpy(base, two.data(), two.size());
  std::vector<const uint8_t *> seen;
  ex.commit(two.size(), [&](const uint8_t *p, size_t) { seen.push_back(p); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], base + 12);
  // The second frame starts at offset 25 and its payload 12 bytes later, so nothing was moved or
  // copied between the two callbacks.
  EXPECT_EQ(seen[1], base + 25 + 12);
}

TEST(Frame, EverySplitOfTwoFramesDeliversBoth) {
  const Bytes stream = cat({kGarbage, kOneByteA, kBadTail, kCmd68});
  // Both parts are non-empty at every split. The frame with the bad tail is dropped, which leaves
  // two deliveries.
  for (size_t a = 1; a < stream.size(); ++a) {
    FrameExtractor ex;
    std::vector<Bytes> got;
    auto cb = [&](const uint8_t *p, size_t n) { got.emplace_back(p, p + n); };
    ex.feed(stream.data(), a, cb);
    ex.feed(stream.data() + a, stream.size() - a, cb);
    ASSERT_EQ(got.size(), 2u) << "split at " << a;
    EXPECT_EQ(got[0], Bytes{0xA5});
    EXPECT_EQ(got[1], seq(68, 1));
  }
}

TEST(Frame, CallbackCanStopTheExtraction) {
  FrameExtractor ex;
  Bytes two = cat({kOneByteA, kOneByteB});
  int calls = 0;
  ex.feed(two.data(), two.size(), [&](const uint8_t *, size_t) {
    ++calls;
    // Returning false ends the extraction although a second complete frame is already buffered.
    // Callbacks that return nothing, as in the other tests, carry on.
    return false;
  });
  EXPECT_EQ(calls, 1);
}
