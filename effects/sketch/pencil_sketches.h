// Entry points of Pencil Sketch 2 and 3 that also report what a run did, so
// tests can check loop bounds and tiny-image handling without guessing from
// pixels.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/driver.h"

namespace lq {

// Pencil Sketch 2 shows its first picture in progress at once instead of
// after the usual wait, so tests see one however fast the run is.
extern std::atomic<bool> g_pencil2ShowFromStart;

struct Pencil6Trace {
  int iterations = 0;   // main-loop iterations run
  int linesDrawn = 0;   // candidate lines kept
  bool linePhase = false;  // false when the image was too small for lines
  // In: lines searched side by side per batch (0: one at a time; -1: chosen
  // by the picture's size). The drawing is the same either way.
  int batchLines = -1;
  int linesSearchedAgain = 0;  // batched searches that read a tile an earlier line drew on
};

struct DynamicPencilTrace {
  int strokes = 0;         // stroke-loop iterations run
  int strokesSkipped = 0;  // strokes whose start-point search gave up
  int64_t startTries = 0;  // start points drawn by every search together
  bool strokePhase = false;
};

void Pencil6(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void Pencil6Traced(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                   Pencil6Trace* trace);

void DynamicPencil(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void DynamicPencilTraced(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                         DynamicPencilTrace* trace);

}  // namespace lq
