#pragma once
// ITU-T G.711 expansion: one A-law or µ-law byte to one linear 16-bit sample. The tables are
// computed once from the segment/quantisation rules of the recommendation (not copied from
// anywhere); lookups are thread-safe and allocation-free.

#include <cstddef>
#include <cstdint>

namespace morvane {

int16_t DecodeA(uint8_t alaw);
int16_t DecodeU(uint8_t ulaw);

// Expands `count` A-law bytes from `in` into `out` (room for `count` samples).
void expandALaw(const uint8_t *in, size_t count, int16_t *out);
void expandULaw(const uint8_t *in, size_t count, int16_t *out);

}  // namespace morvane
