// deps: net core
// The frame extractor against arbitrary bytes. The first input byte picks the read pattern and
// the buffer size, so that frames straddle reads and oversized heads meet small buffers. Every
// delivered frame must lie inside the receive buffer and carry a valid tail; the state must
// stay within the buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/frame.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  static const size_t kBufSizes[] = {24, 64, 1000, 65536, cnNetRecvBufSize};
  const size_t bufsize = kBufSizes[mode % 5];
  const size_t readCap = (mode >> 3) == 0 ? SIZE_MAX : (mode >> 3);
  // one extractor per size, reset per input: the 1 MiB buffer is not re-made every run
  static FrameExtractor extractors[] = {FrameExtractor(24), FrameExtractor(64), FrameExtractor(1000),
                                        FrameExtractor(65536), FrameExtractor(cnNetRecvBufSize)};
  FrameExtractor &ex = extractors[mode % 5];
  ex.reset();
  const uint8_t *lo = ex.recvPtr();
  const uint8_t *hi = lo + bufsize;
  size_t pos = 0;
  while (pos < size) {
    size_t k = ex.nextRecvSize();
    if (k == 0 || k > bufsize - ex.nrecv()) std::abort();
    if (k > readCap) k = readCap;
    if (k > size - pos) k = size - pos;
    std::memcpy(ex.recvPtr(), data + pos, k);
    pos += k;
    ex.commit(k, [&](const uint8_t *p, size_t n) {
      if (p - szNatHead < lo || p + n + szNatHead > hi) std::abort();
      uint32_t tail[3];
      std::memcpy(tail, p + n, sizeof tail);
      if (tail[0] != cnNetDestfB || tail[1] != (static_cast<uint32_t>(n) ^ 0xFFFFFFFFu) ||
          tail[2] != cnNetDestfE)
        std::abort();
    });
    if (ex.nrecv() > bufsize || ex.cmdtol() > bufsize) std::abort();
  }
  return 0;
}
