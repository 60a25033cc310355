// A one-to-one mix of a 32-bit state over the whole word. Consecutive states
// of the engine's generator start streams that are one sequence shifted by a
// step; mixed, they start far apart in the generator's cycle.
#pragma once

#include <cstdint>

namespace lq {

inline uint32_t MixSeed(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

}  // namespace lq
