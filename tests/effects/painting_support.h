// Checks shared by the tests of the template-atlas painting effects.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/harness.h"

namespace lq::test {

// Sum of absolute differences of neighbouring pixels' green bytes: how busy a
// picture is. Painting flattens detail, so a painting has less of it.
inline int64_t Busyness(const Image& img) {
  ConstPixelView v = img.PeekPixels();
  int64_t sum = 0;
  for (int y = 0; y + 1 < v.height; ++y)
    for (int x = 0; x + 1 < v.width; ++x) {
      int g = int(GetG(v.at(x, y)));
      sum += std::abs(g - int(GetG(v.at(x + 1, y)))) + std::abs(g - int(GetG(v.at(x, y + 1))));
    }
  return sum;
}

// Mean absolute difference of the green bytes of two pictures of one size.
inline double MeanGreenDiff(const Image& a, const Image& b) {
  ConstPixelView va = a.PeekPixels(), vb = b.PeekPixels();
  int64_t sum = 0;
  for (int y = 0; y < va.height; ++y)
    for (int x = 0; x < va.width; ++x) sum += std::abs(int(GetG(va.at(x, y))) - int(GetG(vb.at(x, y))));
  return double(sum) / (double(va.width) * va.height);
}

}  // namespace lq::test
