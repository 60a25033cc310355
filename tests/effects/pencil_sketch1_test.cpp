#include <gtest/gtest.h>

#include "tests/support/harness.h"

using namespace lq;
using namespace lq::test;

namespace {
class PencilSketch1 : public ::testing::Test {
 protected:
  HeadlessHost host;
};

bool AllGrey(const Image& img) {
  ConstPixelView v = img.PeekPixels();
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) {
      uint32_t p = v.at(x, y);
      // Grey before resampling; the turn back may blend neighbours by a level.
      if (std::abs(int(GetR(p)) - int(GetG(p))) > 1 || std::abs(int(GetG(p)) - int(GetB(p))) > 1) return false;
    }
  return true;
}
}  // namespace

TEST_F(PencilSketch1, DeterministicAndDrawsTheWholePicture) {
  Image src = LoadPhoto("chelsea");
  ASSERT_TRUE(src);
  Image a = RunSync(host, 100, src, {20, 50, 65, 5, 80});
  Image b = RunSync(host, 100, src, {20, 50, 65, 5, 80});
  EXPECT_EQ(MaxChannelDiff(a, b), 0);
  // The interior is opaque and not blank.
  uint32_t mid = a.PeekPixels().at(src.width() / 2, src.height() / 2);
  EXPECT_EQ(GetA(mid), 255u);
  EXPECT_NE(MaxChannelDiff(a, Solid(src.width(), src.height(), 0)), 0);
}

TEST_F(PencilSketch1, ColorIntensityZeroGivesGrey) {
  Image src = LoadPhoto("coffee").MakeSubset(IRect::MakeXYWH(100, 80, 200, 150));
  EXPECT_TRUE(AllGrey(RunSync(host, 100, src, {20, 50, 65, 5, 0})));
  EXPECT_FALSE(AllGrey(RunSync(host, 100, src, {20, 50, 65, 5, 100})));
}

TEST_F(PencilSketch1, TransparentPixelsStayTransparent) {
  // Left half transparent, right half opaque.
  std::vector<uint32_t> px(80 * 60, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 40; x < 80; ++x) px[size_t(y) * 80 + x] = 0xFF6080A0;
  Image src = Image::MakeFromPixels(80, 60, std::move(px));
  Image out = RunSync(host, 100, src, {20, 50, 65, 5, 80});
  ConstPixelView v = out.PeekPixels();
  for (int y = 5; y < 55; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(v.at(x, y), 0u) << x << "," << y;
  EXPECT_EQ(GetA(v.at(60, 30)), 255u);
  EXPECT_TRUE(AllPremultipliedValid(out));
}

TEST_F(PencilSketch1, EmptySourceLeavesDestUntouched) {
  auto dest = Surface::MakeRaster(4, 4);
  dest->GetCanvas()->Clear(0xFF123456);
  host.driver().ProcessEffectOnSurface(Image(), *dest, 100, 20, 50, 65, 5, 80);
  EXPECT_EQ(dest->PeekPixels().at(1, 1), 0xFF123456u);
  EXPECT_TRUE(host.progressLog.empty());
}

// With edge threshold 0 every opaque pixel is an edge. Inside a uniform
// picture the differences are 0, so each channel becomes v - 4 x P2 + 255
// (clamped) and P5 mixes that colour with its grey: worked out by hand for
// (200, 120, 80).
TEST_F(PencilSketch1, EdgePixelsAreDarkenedByP2AndMixedTowardsGreyByP5) {
  struct Case {
    int p2, p5;
    int r, g, b;
  } cases[] = {
      {30, 100, 255, 255, 215},  // e = (335 -> 255, 255, 215)
      {30, 0, 241, 241, 241},    // grey = 725 div 3
      {30, 50, 248, 248, 228},   // (50 e + 50 grey) div 100
      {50, 100, 255, 175, 135},  // e = 200 - 200 + 255 -> 255, 175, 135
      {100, 100, 55, 0, 0},      // 200 - 400 + 255; the others clamp to 0
      {100, 40, 32, 10, 10},     // grey 18: (40 x 55 + 60 x 18) div 100, (60 x 18) div 100
  };
  Image src = Solid(60, 60, MakeColor(255, 200, 120, 80));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P2=" << c.p2 << " P5=" << c.p5);
    Image out = RunSync(host, 100, src, {0, c.p2, 65, 5, c.p5});
    ConstPixelView v = out.PeekPixels();
    for (int y = 20; y < 40; y += 3)
      for (int x = 20; x < 40; x += 3) {
        uint32_t p = v.at(x, y);
        ASSERT_EQ(GetA(p), 255u) << x << "," << y;
        ASSERT_NEAR(int(GetR(p)), c.r, 1) << x << "," << y;
        ASSERT_NEAR(int(GetG(p)), c.g, 1) << x << "," << y;
        ASSERT_NEAR(int(GetB(p)), c.b, 1) << x << "," << y;
      }
  }
}

// Flat pixels are shaded from the pencil texture row by row of the turned
// picture, so the shading runs along lines at 30 degrees (right and up in the
// result): pixels along that direction are far more alike than pixels along
// the mirrored direction or across them. The seed is fixed, so is the picture.
TEST_F(PencilSketch1, HatchingRunsAlongTheTurnedRows) {
  Image src = Solid(220, 220, MakeColor(255, 150, 150, 150));
  Image out = RunSync(host, 100, src, {100, 50, 50, 0, 0});
  ConstPixelView v = out.PeekPixels();
  auto meanDiff = [&](int dx, int dy) {
    int64_t sum = 0, n = 0;
    for (int y = 60; y < 160; ++y)
      for (int x = 60; x < 160; ++x, ++n) sum += std::abs(int(GetG(v.at(x, y))) - int(GetG(v.at(x + dx, y + dy))));
    return double(sum) / double(n);
  };
  // Two pixels right and one up is the turned row's direction (26.6 degrees).
  const double along = meanDiff(2, -1), mirrored = meanDiff(2, 1), across = meanDiff(1, 2);
  EXPECT_GT(mirrored, 4.0);  // the texture shows: not a flat copy of the picture
  EXPECT_LT(along, mirrored / 2) << along << " vs " << mirrored;
  EXPECT_LT(along, across / 2) << along << " vs " << across;
}
namespace {

// A photo-like pattern of any size, with an optional transparent corner.
Image Pattern(int w, int h, bool hole) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool clear = hole && x < w / 3 && y < h / 2;
      px[size_t(y) * w + x] =
          clear ? 0u : MakeColor(255, uint32_t(x * 37 + y * 11) & 255, uint32_t(128 + (x / 7) * 9) & 255,
                                 uint32_t(y * 29 + (x ^ y)) & 255);
    }
  return Image::MakeFromPixels(w, h, std::move(px));
}
}  // namespace

// The turned frame of a long strip is mostly empty; only its drawn part is
// worked on. The pictures must stay exactly what the whole frame gave.
TEST_F(PencilSketch1, SamePicturesOnEveryShape) {
  struct Case {
    const char* name;
    Image src;
    uint64_t hash;
  };
  const Case cases[] = {
      {"photo", LoadPhoto("coffee").MakeSubset(IRect::MakeXYWH(200, 120, 120, 90)), 0x3e9b31c2942f6ad5ull},
      {"wide strip", Pattern(400, 5, false), 0x80489c1f26d14d77ull},
      {"tall strip", Pattern(4, 300, false), 0x97c9b26d7a44a789ull},
      {"transparent corner", Pattern(90, 70, true), 0x2a6a589b36deca8dull},
      {"one pixel", Pattern(1, 1, false), 0x44bd2ad473ccf798ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image out = RunSync(host, 100, c.src, {20, 50, 65, 5, 80});
    ASSERT_TRUE(out);
    EXPECT_EQ(PixelHash(out), c.hash) << std::hex << PixelHash(out);
  }
}
