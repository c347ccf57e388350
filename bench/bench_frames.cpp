// deps: net core
// Frame extraction throughput: back-to-back media frames (1-100 KB payloads) arrive the way the
// socket hands them over (the receive sizes the extractor asks for, at most 64 KiB per read,
// frames straddling reads, compaction of partial frames). The extractor's own work (head
// search, tail check, delivery in place, compaction) is timed; the copy a receive makes into
// the buffer is the kernel's and is timed apart. In the same run memcpy moves the same total
// bytes in the same read sizes, as the yardstick.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "net/frame.h"

namespace {

// Raised by the operator new at the end of the file; runExtractor takes the difference of two
// readings, so set-up work outside that span does not count.
std::atomic<uint64_t> g_allocs{0};

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxRead = 65536;

// The seed is fixed, so each run builds the same stream. The shift by 33 keeps the upper 31 bits,
// because the low bits of such a generator repeat with short periods.
struct Lcg {
  uint64_t s = 0x1234567;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

// Appends whole frames until the target is reached, so the result may run past it by part of a
// frame but never ends inside one. Passes can therefore be chained back to back. Every payload is
// a prefix of the same random block.
std::vector<uint8_t> makeStream(size_t target, size_t minPayload, size_t maxPayload, size_t &frames) {
  std::vector<uint8_t> out;
  out.reserve(target + maxPayload + 64);
  std::vector<uint8_t> payload(maxPayload);
  Lcg rng;
  for (auto &b : payload) b = static_cast<uint8_t>(rng.next());
  frames = 0;
  while (out.size() < target) {
    // Both limits are included: for 1000 to 100000 the modulus is 99001, giving 0 to 99000 on top
    // of 1000. Equal limits skip the modulus and give a fixed size.
    const size_t n = minPayload + (maxPayload > minPayload ? rng.next() % (maxPayload - minPayload + 1) : 0);
    const size_t at = out.size();
    // Grow first, then take the pointer: builddataP writes head and payload in place, and resize
    // may move the storage.
    out.resize(at + n + morvane::szDbNatHead);
    morvane::builddataP(payload.data(), n, out.data() + at);
    ++frames;
  }
  return out;
}

struct Run {
  double extractSec = 0;
  double deliverSec = 0;
  uint64_t bytes = 0;
  uint64_t frames = 0;
  uint64_t payloadBytes = 0;
  uint64_t allocs = 0;
};

Run runExtractor(const std::vector<uint8_t> &stream, int passes) {
  morvane::FrameExtractor ex;
  Run r;
  uint64_t checksum = 0;
  auto onFrame = [&](const uint8_t *p, size_t n) {
    ++r.frames;
    r.payloadBytes += n;
    // Touching the first and last byte uses each delivery at little cost; the test keeps an empty
    // payload from reading p[n - 1].
    if (n) checksum += p[0] + p[n - 1];
  };
  const uint64_t allocs0 = g_allocs.load();
  for (int pass = 0; pass < passes; ++pass) {
    size_t pos = 0;
    while (pos < stream.size()) {
      // The read never exceeds what the extractor asks for, the cap or the rest of the stream, in
      // the way a socket read would be bounded.
      size_t k = ex.nextRecvSize();
      if (k > kMaxRead) k = kMaxRead;
      if (k > stream.size() - pos) k = stream.size() - pos;
      const auto t0 = Clock::now();
      std::memcpy(ex.recvPtr(), stream.data() + pos, k);
      // This reading ends the copy's interval and starts the extractor's, so no time falls between
      // the two sums.
      const auto t1 = Clock::now();
      ex.commit(k, onFrame);
      const auto t2 = Clock::now();
      r.deliverSec += std::chrono::duration<double>(t1 - t0).count();
      r.extractSec += std::chrono::duration<double>(t2 - t1).count();
      pos += k;
    }
  }
  r.allocs = g_allocs.load() - allocs0;
  r.bytes = static_cast<uint64_t>(stream.size()) * passes;
  // Using the checksum keeps the compiler from discarding the reads in onFrame.
  if (checksum == 42) std::puts("");
  return r;
}

double runMemcpy(const std::vector<uint8_t> &stream, int passes) {
  std::vector<uint8_t> dest(morvane::cnNetRecvBufSize);
  double sec = 0;
  size_t at = 0;
  for (int pass = 0; pass < passes; ++pass) {
    size_t pos = 0;
    while (pos < stream.size()) {
      size_t k = kMaxRead;
      if (k > stream.size() - pos) k = stream.size() - pos;
      // Starts again at the front when the next chunk would not fit, which requires the buffer to
      // hold at least kMaxRead bytes.
      if (at + k > dest.size()) at = 0;
      const auto t0 = Clock::now();
      std::memcpy(dest.data() + at, stream.data() + pos, k);
      const auto t1 = Clock::now();
      sec += std::chrono::duration<double>(t1 - t0).count();
      at += k;
      pos += k;
    }
  }
  volatile uint8_t sink = dest[at / 2];
  (void)sink;
  return sec;
}

}  // namespace

void *operator new(size_t n) {
  ++g_allocs;
  // malloc(0) may return null, so one byte is requested instead and null can only mean failure.
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

int main() {
  const int passes = 8;
  size_t mediaFrames = 0;
  const auto media = makeStream(64u << 20, 1000, 100000, mediaFrames);
  runExtractor(media, 1);  // warm-up
  runMemcpy(media, 1);
  const Run r = runExtractor(media, passes);
  const double memSec = runMemcpy(media, passes);

  size_t cmdFrames = 0;
  const auto cmds = makeStream(32u << 20, 68, 68, cmdFrames);
  const Run c = runExtractor(cmds, 4);

  const double gb = static_cast<double>(r.bytes) / 1e9;
  // memcpy ran the same number of passes over the same stream, so one byte total serves both
  // rates.
  const double x = gb / r.extractSec;
  const double y = gb / memSec;
  std::printf("media stream: %llu frames, %.1f MB per pass, %d passes, %llu allocations\n",
              static_cast<unsigned long long>(r.frames), media.size() / 1e6, passes,
              static_cast<unsigned long long>(r.allocs));
  std::printf("delivery copy into the receive buffer (not counted): %.2f GB/s\n", gb / r.deliverSec);
  std::printf("extractor including the delivery copy: %.2f GB/s\n", gb / (r.extractSec + r.deliverSec));
  std::printf("68-byte command frames: %.1f M frames/s (%llu allocations)\n",
              static_cast<double>(c.frames) / c.extractSec / 1e6, static_cast<unsigned long long>(c.allocs));
  std::printf("frames: extractor %.2f GB/s, memcpy %.2f GB/s, ratio %.2f\n", x, y, x / y);
  return 0;
}
