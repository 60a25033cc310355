// Which vector kernels run. Every AVX2 kernel gives the same results as its
// baseline one; tests turn the AVX2 kernels off to check that on any machine.
#pragma once

#include <atomic>

namespace lq {

extern std::atomic<bool> g_avx2Disabled;

// The processor can run AVX2 (asked once).
bool ProcessorHasAvx2();

// AVX2 kernels are to run now.
inline bool UseAvx2() { return ProcessorHasAvx2() && !g_avx2Disabled.load(std::memory_order_relaxed); }

}  // namespace lq
