/*
 * Holds the switch tests use to turn AVX2 kernels off, and asks the processor once whether it has
 * AVX2.
 */
#include "engine/cpu.h"

namespace lq {

std::atomic<bool> g_avx2Disabled{false};

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return bool(__builtin_cpu_supports("avx2"));
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace lq
