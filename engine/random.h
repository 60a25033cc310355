// The process-wide pseudo-random generator and the rounding rules of the engine.
//
// The generator is a linear congruential step on one 32-bit word shared by
// every thread; the step is an atomic read-modify-write so concurrent effects
// never corrupt it (the order in which threads receive numbers is undefined).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lq {

// The generator state. Read and written atomically. It is the process-wide
// word, or, on a thread running under a RandomStreamScope, that scope's word:
// runs asked to repeat (a seed on the command line) draw from a stream of their
// own, untouched by whatever else runs at the same time.
class SeedWord {
 public:
  uint32_t load(std::memory_order order = std::memory_order_seq_cst) const;
  void store(uint32_t v, std::memory_order order = std::memory_order_seq_cst);
  SeedWord& operator=(uint32_t v) {
    store(v);
    return *this;
  }
  operator uint32_t() const { return load(); }
};
extern SeedWord RandSeed;

// The stream bound to the calling thread, or null for the process-wide word.
std::atomic<uint32_t>* BoundRandomStream();

// Binds `stream` (null: the process-wide word) to the calling thread for the
// guard's lifetime. The driver carries the binding into the workers, bands and
// UI blocks of the runs started under it.
class RandomStreamScope {
 public:
  explicit RandomStreamScope(std::atomic<uint32_t>* stream);
  ~RandomStreamScope();
  RandomStreamScope(const RandomStreamScope&) = delete;
  RandomStreamScope& operator=(const RandomStreamScope&) = delete;

 private:
  std::atomic<uint32_t>* prev_;
};

// One step, returns the new state.
uint32_t RandomStep();

// The state `steps` steps of the generator after `state`, in time logarithmic
// in `steps`: lets bands of a raster pass start where the draws before them
// would have left the generator.
uint32_t RandomJump(uint32_t state, uint64_t steps);

// 0 .. N-1 for N >= 1; 0 for N = 0 (the state still advances).
inline int32_t Random(int32_t n) {
  uint64_t s = RandomStep();
  return static_cast<int32_t>((s * static_cast<uint32_t>(n)) >> 32);
}

// A double in [0, 1).
inline double Random() { return static_cast<double>(RandomStep()) * (1.0 / 4294967296.0); }

// Reseeds from the monotonic clock mixed with one draw of the old sequence;
// under a bound stream, from the stream alone, so a seeded run repeats.
void Randomize();

// Milliseconds of the wall clock, for effects that start each run differently;
// under a bound stream a number drawn from it instead.
uint64_t WallClockMilliseconds();

// Nearest integer, halves to the even neighbour.
int64_t Round(double x);
// Round for values well inside the int range, without the call: the SSE2
// conversion rounds by the current mode (to nearest even). For hot loops.
#if defined(__SSE2__)
inline int RoundInt(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
#else
inline int RoundInt(double v) { return int(std::nearbyint(v)); }
#endif
// Integer part, toward zero.
inline int64_t Trunc(double x) { return static_cast<int64_t>(x); }

// Milliseconds and a high-resolution counter from the monotonic clock.
uint32_t GetTickCount();
uint64_t PerformanceCounter();

}  // namespace lq
