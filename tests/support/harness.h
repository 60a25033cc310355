// Helpers shared by the tests: fixtures, photographs, and running effects
// through the driver of a HeadlessHost.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/headless_host.h"
#include "tests/support/hooks.h"

namespace lq::test {

// Absolute path of a file in the source tree.
std::string SourcePath(const std::string& relative);
// One of the bundled photographs: "coffee", "chelsea", "astronaut".
Image LoadPhoto(const std::string& name);

Image Solid(int w, int h, TAlphaColor c);
// Opaque, smooth colour ramps with a few hard edges: exercises both flat and
// edge paths of an effect.
Image TestPattern(int w, int h);
bool WritePng(const Image& img, const std::string& path);

// Runs the routine directly on a fresh transparent surface of src's size, on
// this thread, as a preview or as a synchronous run. A HeadlessHost must exist.
Image RunRoutine(int number, const Image& src, std::array<int, 5> p, bool preview);
// As RunRoutine's synchronous run, drawing from the random stream `seed` (as
// with --seed) and with oneTBB limited to `threads` threads.
Image RunSeededOnThreads(int number, const Image& src, std::array<int, 5> p, uint32_t seed, int threads);
// The same through the driver's synchronous entry point.
Image RunSync(HeadlessHost& host, int number, const Image& src, std::array<int, 5> p);

struct CancelResult {
  bool sawProgress = false;
  EffectHost::Outcome outcome = EffectHost::Outcome::Dropped;
};
// Starts a full run and cancels it on its worker at the routine's first
// report, before the report is queued, so the cancel always lands while the
// routine still runs; then waits for the run to end (the timeout only guards
// against a hang). sawProgress: the report reached the UI thread.
CancelResult CancelAfterFirstProgress(HookedHost& host, int number, const Image& src, std::array<int, 5> p,
                                      int timeoutMs = 600000);

// A 64-bit fingerprint of the pixels and the size: pinned pictures compare by it.
uint64_t PixelHash(const Image& img);
// Largest per-channel difference between two images of the same size (-1 if sizes differ).
int MaxChannelDiff(const Image& a, const Image& b);
// True when every pixel satisfies R, G, B <= A.
bool AllPremultipliedValid(const Image& img);

}  // namespace lq::test
