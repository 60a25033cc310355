/*
 * Checks the raster canvas and the blur filters against values the test computes itself, from a
 * Mitchell upscale and blend-mode formulas to clipping and Gaussian profiles. Each canvas test
 * makes a surface with Surface::MakeRaster, draws through its Canvas, then reads pixels back with
 * PeekPixels. The helpers below supply the reference kernel and opaque grey source images. The
 * blur tests work directly on pixel views and float buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/gfx/filters.h"
#include "engine/gfx/surface.h"

using namespace lq;

namespace {

// Mitchell–Netravali kernel with B = C = 1/3 and support |x| < 2. At x = 0 it gives (6 - 2/3) / 6
// = 0.889, and at x = 1 it gives 1/18 = 0.056, so 0.889 + 2 × 0.056 sums to 1 and a flat input
// stays flat.
double Mitchell(double x) {
  const double B = 1.0 / 3, C = 1.0 / 3;
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2) return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

// Builds an opaque grey image in row-major order from v. MakeColor takes alpha first, so each
// value g becomes 0xFFgggggg. v must hold w × h entries.
Image Grey(int w, int h, const std::vector<int>& v) {
  std::vector<uint32_t> px;
  for (int g : v) px.push_back(MakeColor(255, g, g, g));
  return Image::MakeFromPixels(w, h, std::move(px), true);
}

}  // namespace

TEST(Canvas, MitchellUpscaleMatchesAnalyticWeights) {
  const int sw = 4, sh = 3, scale = 5;
  std::vector<int> vals = {0, 255, 40, 200, 90, 10, 255, 0, 128, 64, 0, 255};
  Image src = Grey(sw, sh, vals);
  auto surf = Surface::MakeRaster(sw * scale, sh * scale);
  surf->GetCanvas()->DrawImageRect(src, RectF::MakeWH(sw * scale, sh * scale), SamplingOptions::High());
  PixelView v = surf->PeekPixels();
  int worst = 0;
  for (int y = 0; y < sh * scale; ++y)
    for (int x = 0; x < sw * scale; ++x) {
      // Maps the destination pixel centre back into source pixel coordinates. For x = 0 and scale
      // 5, u = 0.1 - 0.5 = -0.4, so floor(u) = -1 and the taps run from i = -2 to 1.
      double u = (x + 0.5) / scale - 0.5, t = (y + 0.5) / scale - 0.5;
      double acc = 0;
      // Four taps per axis, from floor - 1 to floor + 2, cover every source sample within the
      // kernel's support of 2.
      for (int j = int(std::floor(t)) - 1; j <= int(std::floor(t)) + 2; ++j)
        for (int i = int(std::floor(u)) - 1; i <= int(std::floor(u)) + 2; ++i) {
          // Out-of-range taps repeat the edge pixel, so the border weights still sum to 1.
          int ci = std::clamp(i, 0, sw - 1), cj = std::clamp(j, 0, sh - 1);
          acc += Mitchell(u - i) * Mitchell(t - j) * vals[size_t(cj * sw + ci)];
        }
      // The kernel's negative lobes can push acc past 0..255 near sharp edges, so the value is
      // rounded and then clamped like an 8-bit result.
      int expect = std::clamp(int(std::lround(acc)), 0, 255);
      int got = int(GetG(v.at(x, y)));
      worst = std::max(worst, std::abs(got - expect));
    }
  // A difference of one level allows for the canvas's own fixed-point rounding.
  EXPECT_LE(worst, 1);
}

TEST(Canvas, OneToOneDrawIsExactAndClearFills) {
  auto surf = Surface::MakeRaster(4, 4);
  Canvas* c = surf->GetCanvas();
  c->Clear(0xFF00FF00);
  EXPECT_EQ(surf->PeekPixels().at(3, 3), 0xFF00FF00u);
  Image img = Grey(2, 2, {1, 2, 3, 4});
  // An unscaled draw at (1, 1) copies exactly. Destination (1, 1) gets source (0, 0), grey 1, and
  // destination (2, 2) gets source (1, 1), grey 4. Pixel (0, 0) keeps the clear colour.
  c->DrawImage(img, 1, 1);
  EXPECT_EQ(surf->PeekPixels().at(1, 1), 0xFF010101u);
  EXPECT_EQ(surf->PeekPixels().at(2, 2), 0xFF040404u);
  EXPECT_EQ(surf->PeekPixels().at(0, 0), 0xFF00FF00u);
}

TEST(Canvas, BlendModesOnImages) {
  // DstIn keeps the destination where the source is opaque; Clear empties it.
  auto surf = Surface::MakeRaster(2, 1);
  Canvas* c = surf->GetCanvas();
  c->Clear(0xFFFF0000);
  // The first pixel is opaque and the second fully transparent. DstIn multiplies the destination
  // by the source alpha, so red survives at x = 0 and becomes 0 at x = 1.
  std::vector<uint32_t> px = {0xFF000000, 0x00000000};
  Image mask = Image::MakeFromPixels(2, 1, std::move(px));
  Paint p;
  p.blendMode = BlendMode::DstIn;
  c->DrawImage(mask, 0, 0, SamplingOptions::Low(), &p);
  EXPECT_EQ(surf->PeekPixels().at(0, 0), 0xFFFF0000u);
  EXPECT_EQ(surf->PeekPixels().at(1, 0), 0u);

  // Multiply of white leaves the destination.
  c->Clear(0xFF804020);
  Image white = Grey(2, 1, {255, 255});
  // Multiply scales each destination channel by the source channel. White is 1.0, so the
  // destination is unchanged.
  p.blendMode = BlendMode::Multiply;
  c->DrawImage(white, 0, 0, SamplingOptions::Low(), &p);
  EXPECT_EQ(surf->PeekPixels().at(0, 0), 0xFF804020u);
}

// Color keeps the destination's luminosity and takes hue and saturation from
// the source. Expected values from the non-separable blend formulas (Lum,
// ClipColor, SetLum) written out here in floating point.
TEST(Canvas, ColorBlendTakesHueAndSaturationFromTheSource) {
  struct Rgb {
    double r, g, b;
  };
  // Luminosity weights 0.3, 0.59 and 0.11, on channels scaled to 0..1.
  auto lum = [](Rgb c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; };
  // Shifts every channel by the same amount so the colour takes luminosity l. It then pulls any
  // channel outside 0..1 back toward L while keeping the hue.
  auto setLum = [&](Rgb c, double l) {
    double d = l - lum(c);
    c = {c.r + d, c.g + d, c.b + d};
    double L = lum(c), n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
    auto clip = [&](double v) {
      // Scales the distance from L so that the lowest channel lands on exactly 0. The next line
      // does the same at the top, landing the highest channel on 1.
      if (n < 0) v = L + (v - L) * L / (L - n);
      if (x > 1) v = L + (v - L) * (1 - L) / (x - L);
      return v;
    };
    return Rgb{clip(c.r), clip(c.g), clip(c.b)};
  };
  // Worked first case: the destination's luminosity is 0.3125, and red (1, 0, 0) shifted by 0.0125
  // overshoots 1. Clipping gives about (1.0, 0.018, 0.018), which is roughly (255, 5, 5).
  const TAlphaColor cases[][2] = {
      // destination, source (both opaque)
      {0xFF804020, 0xFFFF0000},  // red hue on a dark brown: clipped at the top
      {0xFF204080, 0xFF00C000},
      {0xFFE0E0E0, 0xFF2040FF},  // blue on light grey: clipped at the bottom
      {0xFF808080, 0xFF808080},  // grey on grey: unchanged
      {0xFF000000, 0xFFFFFF00},  // black stays black
  };
  for (const auto& c : cases) {
    // Prints the failing pair as hex colours.
    SCOPED_TRACE(testing::Message() << std::hex << c[0] << " " << c[1]);
    auto surf = Surface::MakeRaster(1, 1);
    surf->GetCanvas()->Clear(c[0]);
    std::vector<uint32_t> px = {c[1]};
    Paint p;
    p.blendMode = BlendMode::Color;
    surf->GetCanvas()->DrawImage(Image::MakeFromPixels(1, 1, std::move(px), true), 0, 0, SamplingOptions::Low(), &p);
    auto unit = [](TAlphaColor v) { return Rgb{GetR(v) / 255.0, GetG(v) / 255.0, GetB(v) / 255.0}; };
    Rgb want = setLum(unit(c[1]), lum(unit(c[0])));
    uint32_t got = surf->PeekPixels().at(0, 0);
    EXPECT_EQ(GetA(got), 255u);
    EXPECT_NEAR(int(GetR(got)), want.r * 255, 1.5);
    EXPECT_NEAR(int(GetG(got)), want.g * 255, 1.5);
    EXPECT_NEAR(int(GetB(got)), want.b * 255, 1.5);
    // And the destination's luminosity survives.
    EXPECT_NEAR(lum(unit(got)) * 255, lum(unit(c[0])) * 255, 1.5);
  }
}

TEST(Canvas, UnboundedModeStaysInsideShape) {
  auto surf = Surface::MakeRaster(10, 10);
  Canvas* c = surf->GetCanvas();
  c->Clear(0xFFFFFFFF);
  Paint p(0xFF0000FF);
  // SrcIn has to be limited to the rectangle's coverage. Pixel (8, 8), outside the shape, must
  // keep its white.
  p.blendMode = BlendMode::SrcIn;
  c->DrawRect({2, 2, 5, 5}, p);
  EXPECT_EQ(surf->PeekPixels().at(3, 3), 0xFF0000FFu);
  EXPECT_EQ(surf->PeekPixels().at(8, 8), 0xFFFFFFFFu);  // untouched outside
  // Clear inside a circle only.
  Paint clr;
  clr.blendMode = BlendMode::Clear;
  clr.antiAlias = true;
  // Pixel (7, 7) lies well inside a radius of 1.5, so anti-aliasing still leaves it exactly
  // cleared.
  c->DrawCircle(7, 7, 1.5, clr);
  EXPECT_EQ(surf->PeekPixels().at(7, 7), 0u);
  EXPECT_EQ(surf->PeekPixels().at(0, 9), 0xFFFFFFFFu);
}

TEST(Canvas, ColorFilterSrcInTintsByAlpha) {
  // The blend filter with SrcIn replaces colour with red scaled by the source alpha. Alpha 0x80
  // gives premultiplied 0x80800000, and opaque gives pure red.
  std::vector<uint32_t> px = {0x80000000, 0xFF000000};
  Image brush = Image::MakeFromPixels(2, 1, std::move(px));
  auto surf = Surface::MakeRaster(2, 1);
  Paint p;
  p.colorFilter = ColorFilter::MakeBlend(0xFFFF0000, BlendMode::SrcIn);
  surf->GetCanvas()->DrawImage(brush, 0, 0, SamplingOptions::Low(), &p);
  EXPECT_EQ(surf->PeekPixels().at(0, 0), 0x80800000u);
  EXPECT_EQ(surf->PeekPixels().at(1, 0), 0xFFFF0000u);
}

TEST(Canvas, RotatedDrawKeepsCentreAndClipRect) {
  auto surf = Surface::MakeRaster(20, 20);
  Canvas* c = surf->GetCanvas();
  // A 10 × 10 image of grey 200, which is 0xC8.
  Image img = Grey(10, 10, std::vector<int>(100, 200));
  c->Save();
  c->Translate(10, 10);
  c->Rotate(30);
  // Drawing at (-5, -5) centres the image on the translated origin, (10, 10) on the surface. The
  // rotated square reaches about 7.1 pixels from the centre, nowhere near corner (0, 0), which
  // stays transparent.
  c->DrawImage(img, -5, -5, SamplingOptions::High());
  c->Restore();
  EXPECT_EQ(surf->PeekPixels().at(10, 10), 0xFFC8C8C8u);
  EXPECT_EQ(surf->PeekPixels().at(0, 0), 0u);
  c->Clear(0);
  c->Save();
  // The clip covers columns 0 to 4 only, so DrawPaint fills column 4 and leaves column 5 empty.
  c->ClipRect({0, 0, 5, 20});
  c->DrawPaint(Paint(0xFFFFFFFF));
  c->Restore();
  EXPECT_EQ(surf->PeekPixels().at(4, 10), 0xFFFFFFFFu);
  EXPECT_EQ(surf->PeekPixels().at(5, 10), 0u);
}

TEST(Filters, BlurKeepsFlatImagesAndFadesDecalEdges) {
  auto store = AllocPixels(64, 64, true);
  PixelView v = store->view();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) v.at(x, y) = 0xFF808080;
  // Source and destination are the same view, so the blur runs in place. Clamp repeats edge
  // pixels, so a flat image stays flat everywhere.
  GaussianBlur(v, v, 8, 8, TileMode::Clamp);
  EXPECT_EQ(v.at(0, 0), 0xFF808080u);
  EXPECT_EQ(v.at(32, 32), 0xFF808080u);
  // Decal: edges fade because transparent pixels are mixed in.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) v.at(x, y) = 0xFF808080;
  GaussianBlur(v, v, 4, 4, TileMode::Decal);
  // With Decal, about half of each axis's kernel falls outside the image at the corner. Only about
  // a quarter of the weight stays in, giving alpha near 70.
  EXPECT_LT(GetA(v.at(0, 0)), 128u);
  EXPECT_EQ(GetA(v.at(32, 32)), 255u);
  // Premultiplied validity: no colour channel may exceed alpha after the fade.
  EXPECT_TRUE(IsValidPremul(v.at(0, 0)));
}

// One bright line blurred along one axis: below sigma 3 the profile is the
// sampled, normalised Gaussian; above, three running boxes stand in for it
// and must keep its weight, its symmetry and its spread (second moment
// sigma^2). Nothing moves along the other axis.
TEST(Filters, BlurSpreadsAnImpulseAsAGaussian) {
  const int n = 121, c = 60;
  for (float sigma : {1.2f, 2.5f, 5.0f, 9.0f}) {
    SCOPED_TRACE(sigma);
    std::vector<float> line(n * 3, 0.0f), out(n * 3, 0.0f);
    for (int y = 0; y < 3; ++y) line[size_t(y) * n + c] = 1000.0f;  // a vertical line at x = c
    // The first sigma blurs along x and 0 along y. The impulse of 1000 on each of the three rows
    // should spread only horizontally.
    GaussianBlurF32(line.data(), out.data(), n, 3, sigma, 0, TileMode::Decal);
    double norm = 0;
    // The sum of the sampled Gaussian over the window, used to normalise. For sigma 1.2 it is
    // about 3.0, so the peak should be near 333.
    for (int i = -c; i <= c; ++i) norm += std::exp(-i * i / (2.0 * sigma * sigma));
    double sum = 0, moment = 0;
    for (int x = 0; x < n; ++x) {
      const float v = out[size_t(n) + x];
      if (sigma < 3) {
        double want = 1000.0 * std::exp(-(x - c) * (x - c) / (2.0 * sigma * sigma)) / norm;
        // The tolerance is 0.4% of the impulse, 4 units.
        EXPECT_NEAR(v, want, 1000.0 * 0.004) << "x=" << x;
      }
      EXPECT_FLOAT_EQ(out[x], v);  // every row alike: no vertical spread
      EXPECT_GE(v, 0.0f);
      if (x > c) {
        // Right of the line, values must not rise. The 1e-3 allows for float noise in the box
        // passes.
        EXPECT_LE(v, out[size_t(n) + x - 1] + 1e-3f) << "falls away from the line, x=" << x;
      }
      sum += v;
      moment += v * double(x - c) * double(x - c);
    }
    EXPECT_NEAR(sum, 1000.0, 1.0);  // nothing lost or gained
    // The RMS distance from the line must be within 10% of sigma.
    EXPECT_NEAR(std::sqrt(moment / sum), sigma, 0.1 * sigma);
    for (int d = 1; d < 20; ++d) EXPECT_NEAR(out[size_t(n) + c - d], out[size_t(n) + c + d], 1e-3) << d;
  }
  // The pixel form: a white dot on transparent, the same profile in alpha.
  auto store = AllocPixels(41, 41, false);
  PixelView v = store->view();
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x) v.at(x, y) = 0;
  v.at(20, 20) = 0xFFFFFFFF;
  GaussianBlur(v, v, 1.5f, 1.5f, TileMode::Decal);
  double norm = 0;
  for (int i = -20; i <= 20; ++i) norm += std::exp(-i * i / (2.0 * 1.5 * 1.5));
  for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 2}, {2, 2}, {3, 1}}) {
    // The 2-D weight is the product of two normalised 1-D Gaussians, hence norm squared. With norm
    // about 3.76, the centre alpha is 255 / 14.1, about 18.
    double want = 255.0 * std::exp(-(dx * dx + dy * dy) / (2.0 * 1.5 * 1.5)) / (norm * norm);
    SCOPED_TRACE(testing::Message() << dx << "," << dy);
    EXPECT_NEAR(int(GetA(v.at(20 + dx, 20 + dy))), want, 1.5);
    // The result must be point-symmetric about the dot.
    EXPECT_EQ(v.at(20 + dx, 20 + dy), v.at(20 - dx, 20 - dy));  // symmetric
    EXPECT_TRUE(IsValidPremul(v.at(20 + dx, 20 + dy)));
  }
}
