// deps: media core
// Arbitrary bytes as a Dahua device's container chunks, read the way a TS download unwraps
// them: chunk after chunk while they parse. Every payload must lie inside the bytes given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/dhavchunk.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *p = data;
  size_t left = size;
  while (left > 0) {
    const auto c = parseDhavChunk(p, left);
    if (!c) break;
    if (c->length == 0 || c->length > left) std::abort();
    if (c->payload < p || c->payload + c->payloadSize > p + c->length) std::abort();
    // touch every payload byte so an over-read shows under the sanitizer
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < c->payloadSize; ++i) sum = static_cast<uint8_t>(sum + c->payload[i]);
    p += c->length;
    left -= c->length;
  }
  return 0;
}
