/*
 * Keeps the generator state in one process-wide atomic word, or in a word bound to the calling
 * thread; Word() picks between them on every access, so RandSeed, RandomStep,
 * WallClockMilliseconds and Randomize all act on whichever word the thread has bound.
 * RandomStreamScope saves the previous binding and restores it on destruction, so scopes nest and
 * must end in reverse order. RandomJump works on a plain value and touches no word. Round and the
 * clocks stand apart from the generator.
 */
#include "engine/random.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "engine/seed_mix.h"

namespace lq {

namespace {
std::atomic<uint32_t> g_seed{0};
// Null means the process-wide word; thread_local, so a new thread starts unbound until it opens a
// scope of its own.
thread_local std::atomic<uint32_t>* t_stream = nullptr;

inline std::atomic<uint32_t>& Word() { return t_stream ? *t_stream : g_seed; }

}  // namespace

SeedWord RandSeed;

uint32_t SeedWord::load(std::memory_order order) const { return Word().load(order); }
void SeedWord::store(uint32_t v, std::memory_order order) { Word().store(v, order); }

std::atomic<uint32_t>* BoundRandomStream() { return t_stream; }

RandomStreamScope::RandomStreamScope(std::atomic<uint32_t>* stream) : prev_(t_stream) { t_stream = stream; }
RandomStreamScope::~RandomStreamScope() { t_stream = prev_; }

// compare_exchange_weak reloads `old` on failure, so a thread that loses a race steps from the
// value the winner stored and no draw is lost or repeated.
uint32_t RandomStep() {
  std::atomic<uint32_t>& word = Word();
  uint32_t old = word.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = old * 134775813u + 1u;
  } while (!word.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

uint32_t RandomJump(uint32_t state, uint64_t steps) {
  // x -> a x + c composed with itself: squaring the map doubles the steps.
  uint32_t a = 134775813u, c = 1u;
  uint32_t mulA = 1u, addC = 0u;  // the map of the steps taken so far
  while (steps) {
    if (steps & 1) {
      mulA *= a;
      addC = addC * a + c;
    }
    // c is updated before a because doubling x -> a x + c gives a(a x + c) + c = a^2 x + c(a + 1),
    // which needs the old a. Example, steps = 3: bit 0 gives mulA = a, addC = 1; bit 1 gives mulA
    // = a^3, addC = a^2 + a + 1, three plain steps.
    c = c * (a + 1u);
    a *= a;
    steps >>= 1;
  }
  return state * mulA + addC;
}

uint64_t WallClockMilliseconds() {
  // Draws from the bound stream, so a seeded run repeats instead of following the clock.
  if (t_stream) return MixSeed(RandomStep());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Randomize() {
  if (t_stream) {
    // Under a bound stream the stream is reseeded from its own value alone, which keeps seeded
    // runs repeatable.
    t_stream->store(MixSeed(t_stream->load() ^ 0x9E3779B9u));
    return;
  }
  uint64_t v = PerformanceCounter();
  if (v == 0) v = GetTickCount();
  // t_stream is null here, so this draw comes from the process-wide word.
  uint64_t r = static_cast<uint32_t>(Random(2147483647));
  uint64_t w = (r << 32) ^ v;
  g_seed.store(static_cast<uint32_t>(w) ^ static_cast<uint32_t>(w >> 32));
}

int64_t Round(double x) {
  // nearbyint rounds half to even under the default rounding mode. Out-of-range
  // and NaN inputs saturate instead of invoking undefined conversion.
  double r = std::nearbyint(x);
  // Only NaN compares unequal to itself.
  if (r != r) return 0;
  // 9.2e18 is just below the int64 limits, so anything beyond it saturates before the conversion.
  if (r >= 9.2e18) return INT64_MAX;
  if (r <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(r);
}

uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

uint64_t PerformanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace lq
