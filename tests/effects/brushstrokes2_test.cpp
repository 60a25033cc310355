#include <gtest/gtest.h>

#include <vector>

#include "effects/painting/brushes/finishing.h"
#include "effects/painting/brushstrokes2.h"
#include "tests/support/harness.h"

using namespace lq;
using namespace lq::test;

namespace {

class Brushstrokes2Test : public ::testing::Test {
 protected:
  HeadlessHost host;
};

double MeanChannelDiff(const Image& a, const Image& b) {
  ConstPixelView va = a.PeekPixels(), vb = b.PeekPixels();
  int64_t sum = 0;
  for (int y = 0; y < va.height; ++y)
    for (int x = 0; x < va.width; ++x) {
      uint32_t p = va.at(x, y), q = vb.at(x, y);
      sum += std::abs(int(GetR(p)) - int(GetR(q))) + std::abs(int(GetG(p)) - int(GetG(q))) +
             std::abs(int(GetB(p)) - int(GetB(q)));
    }
  return double(sum) / (3.0 * va.width * va.height);
}

// Left third transparent, then a soft edge (alpha rising over 20 columns),
// then opaque colour bands.
Image HalfTransparent(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = w / 3; x < w; ++x) {
      uint32_t a = uint32_t(std::min(255, (x - w / 3 + 1) * 255 / 20));
      uint32_t c = (y / 20) % 2 ? MakeColor(a, 0xE0, 0x90, 0x30) : MakeColor(a, 0x30, 0x60, 0xD0);
      px[size_t(y) * w + x] = Premultiply(c);
    }
  return Image::MakeFromPixels(w, h, std::move(px));
}

}  // namespace

TEST(Brushstrokes2Settings, Table) {
  struct Case {
    int p1, p2, p3, p4;
    int Ls, D, Rj;
    float Fa;
    int s;
  };
  const Case cases[] = {
      {50, 30, 25, 60, 23, 3, 195, 1.09765625f, 20},  // defaults
      {100, 30, 25, 60, 18, 3, 195, 1.09765625f, 20},  // largest brush size: longest strokes
      {0, 30, 25, 60, 28, 3, 195, 1.09765625f, 20},
      {50, 0, 0, 50, 23, 1, 255, 1.0f, 0},    // uniform placements nearly all rejected; no saturation change
      {50, 100, 100, 100, 23, 9, 55, 1.390625f, 100},
      {50, 12, 25, 0, 23, 1, 231, 1.09765625f, -100},  // (2 x 12) div 25 = 0
      {50, 13, 25, 49, 23, 2, 229, 1.09765625f, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p1 << "," << c.p2 << "," << c.p3 << "," << c.p4);
    TBrushstrokes2Settings s = Brushstrokes2Settings(c.p1, c.p2, c.p3, c.p4, 70);
    EXPECT_EQ(s.Ls, c.Ls);
    EXPECT_EQ(s.D, c.D);
    EXPECT_EQ(s.Rj, c.Rj);
    EXPECT_FLOAT_EQ(s.Fa, c.Fa);
    EXPECT_EQ(s.s, c.s);
  }
}

TEST(Brushstrokes2Settings, StrokesAndLengths) {
  // From pass 400 on, twelve times as many (small) strokes per pass.
  EXPECT_EQ(Brushstrokes2StrokesInPass(1000, 1000, 3, 0), 62);
  EXPECT_EQ(Brushstrokes2StrokesInPass(1000, 1000, 3, 399), 62);
  EXPECT_EQ(Brushstrokes2StrokesInPass(1000, 1000, 3, 400), 733);
  EXPECT_EQ(Brushstrokes2StrokesInPass(100, 100, 1, 450), 1);  // small pictures: one stroke a pass
  EXPECT_EQ(Brushstrokes2StrokesInPass(50000, 50000, 9, 499), 464876 * 12 + 1);  // 2.25e10 pixel-strokes: no 32-bit overflow

  // A larger brush size (smaller divisor) makes longer strokes; 8 to 150
  // stamps, 10 for a stroke centred outside the picture.
  struct Case {
    int Ls, length, r;
    bool inside;
    int L;
  };
  const Case cases[] = {
      {18, 90, 20, true, 30}, {28, 90, 20, true, 26},  // P1 = 100 against P1 = 0
      {28, 0, 0, true, 8},    {1, 255, 499, true, 150}, {18, 255, 5, false, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Brushstrokes2StrokeLength(c.Ls, c.length, c.r, c.inside), c.L) << c.Ls << " " << c.length << " " << c.r;
}

TEST_F(Brushstrokes2Test, PaintsAnOilLikenessWithEraseBackground) {
  Image photo = LoadPhoto("astronaut").MakeSubset(IRect::MakeXYWH(120, 60, 200, 160));
  host.driver().FEraseBdChecked = true;
  Image out = RunSync(host, 305, photo, {50, 30, 25, 50, 70});
  ASSERT_TRUE(out);
  ConstPixelView v = out.PeekPixels();
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) ASSERT_EQ(v.at(x, y) >> 24, 255u);
  EXPECT_LT(MeanChannelDiff(out, photo), 20.0);  // the photograph,
  EXPECT_GT(MeanChannelDiff(out, photo), 2.0);   // painted
  EXPECT_GT(MaxChannelDiff(out, photo), 60);
}

// With erase background off every stroke, from the first one, is evaluated
// and undone when it does not bring the canvas closer to the photograph.
// Over the photograph itself none does, so what remains is the photograph
// with the light sharpening of a painted-over picture (and, at P4 = 50, no
// saturation change).
TEST_F(Brushstrokes2Test, PaintingOverTheSamePictureUndoesEveryStroke) {
  Image photo = LoadPhoto("chelsea").MakeSubset(IRect::MakeXYWH(100, 60, 160, 120));
  host.driver().FEraseBdChecked = false;
  host.driver().VIrImage = photo;
  Image out = RunSync(host, 305, photo, {50, 30, 25, 50, 70});
  auto expected = Surface::MakeRaster(160, 120);
  SharpenSurface(photo, *expected, 10);
  EXPECT_EQ(MaxChannelDiff(out, expected->MakeImageSnapshot()), 0);
}

// The saturation slider: 0 takes the colour out, 50 leaves it, 100 adds.
TEST_F(Brushstrokes2Test, SaturationFollowsP4) {
  Image photo = LoadPhoto("coffee").MakeSubset(IRect::MakeXYWH(150, 100, 160, 120));
  host.driver().FEraseBdChecked = false;
  host.driver().VIrImage = photo;
  auto spread = [](const Image& img) {
    ConstPixelView v = img.PeekPixels();
    int64_t sum = 0;
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) {
        uint32_t p = v.at(x, y);
        sum += std::max({GetR(p), GetG(p), GetB(p)}) - std::min({GetR(p), GetG(p), GetB(p)});
      }
    return double(sum) / (v.width * v.height);
  };
  const double grey = spread(RunSync(host, 305, photo, {50, 30, 25, 0, 70}));
  const double same = spread(RunSync(host, 305, photo, {50, 30, 25, 50, 70}));
  const double vivid = spread(RunSync(host, 305, photo, {50, 30, 25, 100, 70}));
  EXPECT_LT(grey, 2.0);
  EXPECT_GT(vivid, same * 1.3);
  EXPECT_NEAR(same, spread(photo), spread(photo) * 0.1);
}

// Transparent parts of the photograph stay transparent and soft edges keep
// their alpha, with colour never above alpha: in previews, which start from
// a transparent canvas, and in full runs, whose underpainting is opaque.
TEST_F(Brushstrokes2Test, KeepsThePhotographsAlphaValidlyPremultiplied) {
  Image img = HalfTransparent(150, 100);
  for (bool preview : {true, false}) {
    SCOPED_TRACE(preview);
    host.driver().FEraseBdChecked = true;
    Image out = preview ? RunRoutine(305, img, {50, 30, 25, 60, 70}, true) : RunSync(host, 305, img, {50, 30, 25, 60, 70});
    ASSERT_TRUE(out);
    EXPECT_TRUE(AllPremultipliedValid(out));
    ConstPixelView v = out.PeekPixels(), s = img.PeekPixels();
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 150; ++x) ASSERT_EQ(v.at(x, y) >> 24, s.at(x, y) >> 24) << x << "," << y;
    EXPECT_GT(MaxChannelDiff(out, img), 20);  // and painted where it is opaque
  }
}

// The slider extremes and the smallest paintable picture run to the end and
// paint an opaque picture; without the brush pictures the round mask paints.
TEST_F(Brushstrokes2Test, ExtremesPaint) {
  host.driver().FEraseBdChecked = true;
  struct Case {
    int w, h;
    std::array<int, 5> p;
    bool brushes;
  };
  const Case cases[] = {
      {120, 90, {0, 0, 0, 0, 0}, true},   {120, 90, {100, 100, 100, 100, 100}, true},
      {10, 10, {50, 30, 25, 60, 70}, true}, {400, 10, {50, 30, 25, 60, 70}, true},
      {120, 90, {50, 30, 25, 60, 70}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " P1 " << c.p[0] << " brushes " << c.brushes);
    if (!c.brushes) host.driver().BuiltinImage = [](const std::string&) { return Image(); };
    Image img = TestPattern(c.w, c.h);
    Image out = RunSync(host, 305, img, c.p);
    ASSERT_TRUE(out);
    EXPECT_TRUE(AllPremultipliedValid(out));
    EXPECT_LT(MeanChannelDiff(out, Solid(c.w, c.h, 0xFFFFFFFF)), 250.0);
    EXPECT_LT(MeanChannelDiff(out, img), 60.0);
  }
}

TEST_F(Brushstrokes2Test, PreviewEndsAt101) {
  host.SetImage(LoadPhoto("chelsea"));
  host.RunPreview(305, {50, 30, 25, 60, 70}, 600000);
  ASSERT_TRUE(host.previewBitmap);
  EXPECT_EQ(host.previewPercent, 101);
}

// One seed gives one picture on one thread and on several: strokes whose
// blocks meet keep their order whatever thread lays them, and every stroke
// draws its own numbers. A full run with erase background on goes through
// the underpainting, unevaluated and evaluated strokes.
TEST_F(Brushstrokes2Test, SameSeedSamePictureOnOneThreadAndOnSeveral) {
  Image photo = LoadPhoto("coffee");
  host.driver().FEraseBdChecked = true;
  const Image one = RunSeededOnThreads(305, photo, {50, 30, 25, 60, 70}, 0x5EED1234u, 1);
  const Image four = RunSeededOnThreads(305, photo, {50, 30, 25, 60, 70}, 0x5EED1234u, 4);
  ASSERT_TRUE(one);
  EXPECT_EQ(MaxChannelDiff(one, four), 0);
  EXPECT_GT(MaxChannelDiff(one, RunSeededOnThreads(305, photo, {50, 30, 25, 60, 70}, 0x5EED1235u, 4)), 0);
}

// The bits a stroke's stamps cover over its box are exactly the pixels some
// stamp's painted mask pixel lands on: masks of one to three words a row with
// holes, paths leaving the picture on every side, boxes starting at any column.
TEST(Brushstrokes2Cover, BitsAreThePixelsTheStampsPaint) {
  using namespace brushstrokes2_detail;
  uint32_t rnd = 12345;
  auto next = [&](int n) {
    rnd = rnd * 134775813u + 1u;
    return int((uint64_t(rnd) * uint32_t(n)) >> 32);
  };
  struct Case {
    int W, H, picW, picH;
  };
  for (const Case& c : {Case{5, 3, 40, 30}, Case{64, 10, 200, 90}, Case{80, 79, 300, 260}, Case{130, 20, 500, 120}}) {
    std::vector<uint8_t> alpha(size_t(c.W) * c.H);
    for (uint8_t& a : alpha) a = next(4) == 0 ? 0 : uint8_t(1 + next(255));
    const std::vector<uint64_t> maskBits = MaskRowBits(alpha.data(), c.W, c.H);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<IPoint> steps;
      int x = next(c.picW + 2 * c.W) - c.W - 5, y = next(c.picH + 2 * c.H) - c.H - 5;
      for (int k = next(30) + 1; k > 0; --k) {
        steps.push_back({x, y});
        x += next(3) - 1;
        y += next(3) - 1;
      }
      IRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      for (const IPoint& p : steps) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x + c.W);
        box.bottom = std::max(box.bottom, p.y + c.H);
      }
      if (!box.intersect(IRect::MakeWH(c.picW, c.picH))) continue;
      const int left = box.left & ~7, words = (box.right - left + 63) / 64;
      std::vector<uint64_t> bits(size_t(words) * box.height(), 0);
      CoverStamps(maskBits.data(), c.W, c.H, steps.data(), steps.size(), box, left, bits.data(), words);
      for (int Y = box.top; Y < box.bottom; ++Y)
        for (int X = left; X < left + 64 * words; ++X) {
          bool painted = false;
          for (const IPoint& p : steps) {
            const int mx = X - p.x, my = Y - p.y;
            painted |= X < box.right && mx >= 0 && mx < c.W && my >= 0 && my < c.H && alpha[size_t(my) * c.W + mx];
          }
          const int j = X - left;
          const bool bit = (bits[size_t(Y - box.top) * words + j / 64] >> (j % 64)) & 1;
          ASSERT_EQ(bit, painted) << "mask " << c.W << "x" << c.H << ", trial " << trial << ", pixel " << X << "," << Y;
        }
    }
  }
}
