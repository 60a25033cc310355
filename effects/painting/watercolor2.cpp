// Watercolor 2: flat watercolour washes grown from random seed pixels.
//
// Each seed grows a region of similar colour ring by ring; the part connected
// to the seed is filled with the region's mean colour, modulated by a paper
// texture. Later regions are more tolerant, so the picture fills up with ever
// larger washes. Then brightness, darker edge lines where the colour changes,
// and saturation.
//
// Colour arithmetic works on straight (unpremultiplied) colour and every pixel
// written to the work surface is premultiplied again, so translucent pictures
// keep R, G, B <= A.
#include "effects/painting/watercolor2.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define LQ_W2_AVX2 1
#endif

#include "engine/ahead_task.h"
#include "engine/cpu.h"
#include "engine/effect_registry.h"
#include "engine/parallel.h"
#include "engine/pixel.h"
#include "engine/random.h"
#include "engine/uninitialized.h"

#if __has_include("resources/repository.h")
#include "resources/repository.h"
#define LQ_WATERCOLOR2_HAS_REPOSITORY 1
#endif

namespace lq {

namespace watercolor2 {

int SeedProgress(int64_t painted, int64_t pixels) {
  int64_t m = painted * 85 / std::max<int64_t>(1, pixels);
  return int(std::clamp<int64_t>(m, 0, 84));
}

}  // namespace watercolor2

namespace {

constexpr int kOpaqueEnough = 128;
constexpr int kNearWhite = 250;
constexpr int kSeedTries = 501;
constexpr int kSmoothTolerance = 35;
constexpr int kEdgeMin = 8;
// Channel distances never exceed 3 x 255, so a larger tolerance matches everything.
constexpr int kMaxDistance = 3 * 255 + 1;
// Work-in-progress pictures of full runs are copies of the whole surface,
// shown at most every 50 ms like every other display update, and further
// apart when copying them takes long, so that showing never dominates work.
constexpr auto kWipInterval = std::chrono::milliseconds(50);
constexpr int kWipCostFactor = 5;

inline int Clamp254(int v) { return v < 0 ? 0 : (v > 254 ? 254 : v); }

inline int ColorDistance(uint32_t a, uint32_t b) {
  return std::abs(int(GetR(a)) - int(GetR(b))) + std::abs(int(GetG(a)) - int(GetG(b))) +
         std::abs(int(GetB(a)) - int(GetB(b)));
}

// Straight colour with alpha a, premultiplied for the work surface.
inline TAlphaColor PremulColor(uint32_t a, int r, int g, int b) {
  TAlphaColor c = MakeColor(a, uint32_t(r), uint32_t(g), uint32_t(b));
  return a == 255 ? c : Premultiply(c);
}

// The paper texture as a table of byte offsets. The pattern repeats every
// 1023 columns and 767 rows.
struct TPaperTexture {
  static constexpr int kW = 1024, kH = 768;
  std::vector<int8_t> offset;  // index x * kH + y
  bool TextureReady = false;

  int At(int64_t a, int64_t b) const {
    if (!TextureReady) return 0;
    return offset[size_t((a % 1023) * kH + (b % 767))];
  }
};

// The paper picture from the host's embedded pictures (tools and tests may
// supply their own); the repository itself when the host has none. Read on
// the UI thread, which owns the hook.
Image PaperPicture() {
  Image pic;
  bool hosted = false;
  RunOnUi([&] {
    EffectDriver& d = Driver();
    hosted = bool(d.BuiltinImage);
    if (hosted) pic = d.BuiltinImage(watercolor2::kPaperTextureName);
  });
#ifdef LQ_WATERCOLOR2_HAS_REPOSITORY
  if (!hosted) pic = Repository().Picture(watercolor2::kPaperTextureName);
#endif
  return pic;
}

void BuildPaperTexture(TPaperTexture& t) {
  t.TextureReady = false;
  Image pic = PaperPicture();
  if (!pic || pic.width() <= 0 || pic.height() <= 0) return;
  const int cw = std::min(pic.width() - 1, TPaperTexture::kW - 1) + 1;
  const int ch = std::min(pic.height() - 1, TPaperTexture::kH - 1) + 1;
  std::vector<uint32_t> px(size_t(cw) * size_t(ch));
  if (!pic.ReadPixels(ImageInfo::Make(cw, ch), px.data(), size_t(cw) * 4, 0, 0)) return;
  std::vector<uint8_t> table(size_t(TPaperTexture::kW) * TPaperTexture::kH, 128);
  int64_t sum = 0;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      uint8_t v = uint8_t(GetR(px[size_t(y) * cw + x]));
      table[size_t(x) * TPaperTexture::kH + y] = v;
      sum += v;
    }
  const int mean = int(Round(double(sum) / (double(cw) * double(ch))));
  t.offset.resize(table.size());
  for (size_t i = 0; i < table.size(); ++i) t.offset[i] = int8_t((mean - int(table[i])) * 75 / 255);
  t.TextureReady = true;
}

// Unpainted pixels as bits, by rows and (transposed) by columns. Earlier
// washes leave a ring's runs unchanged, so ring sides jump over them a word
// at a time; late in a run most of every ring lies on painted paper.
struct TUnpaintedBits {
  size_t rowWords = 0, colWords = 0;
  std::vector<uint64_t> rows, cols;

  void Init(int w, int h) {
    rowWords = (size_t(w) + 63) / 64;
    colWords = (size_t(h) + 63) / 64;
    rows.assign(rowWords * size_t(h), 0);
    cols.assign(colWords * size_t(w), 0);
    for (int y = 0; y < h; ++y) SetRange(&rows[size_t(y) * rowWords], w);
    for (int x = 0; x < w; ++x) SetRange(&cols[size_t(x) * colWords], h);
  }
  static void SetRange(uint64_t* words, int n) {
    for (int k = 0; k < n / 64; ++k) words[k] = ~uint64_t(0);
    if (n % 64) words[n / 64] = (uint64_t(1) << (n % 64)) - 1;
  }
  bool Unpainted(int x, int y) const { return (rows[size_t(y) * rowWords + size_t(x) / 64] >> (x % 64)) & 1; }
  void Clear(int x, int y) {
    rows[size_t(y) * rowWords + size_t(x) / 64] &= ~(uint64_t(1) << (x % 64));
    cols[size_t(x) * colWords + size_t(y) / 64] &= ~(uint64_t(1) << (y % 64));
  }
  const uint64_t* Row(int y) const { return &rows[size_t(y) * rowWords]; }
  const uint64_t* Column(int x) const { return &cols[size_t(x) * colWords]; }
};

// Calls f(position) for the set bits in positions a..b, in increasing order,
// while f returns true.
template <typename F>
inline void ForEachSetBit(const uint64_t* words, int a, int b, F&& f) {
  const int ka = a >> 6, kb = b >> 6;
  for (int k = ka; k <= kb; ++k) {
    uint64_t m = words[k];
    if (k == ka) m &= ~uint64_t(0) << (a & 63);
    if (k == kb) m &= ~uint64_t(0) >> (63 - (b & 63));
    while (m) {
      if (!f(k * 64 + std::countr_zero(m))) return;
      m &= m - 1;
    }
  }
}

// Pixels start .. start + len - 1, all on one row.
struct TRun {
  int32_t start, len;
};

// Washes whose pixels are known but not yet written to the work surface: the
// runs of each wash, and where its runs end with its colour and paper offset.
// Every pixel is painted once, so batches may be written in any order.
struct TWashBatch {
  struct Wash {
    size_t end;
    int R, G, B, ox, oy;
  };
  std::vector<TRun> runs;
  std::vector<Wash> washes;
  size_t pixels = 0;

  bool empty() const { return runs.empty(); }
  void clear() {
    runs.clear();
    washes.clear();
    pixels = 0;
  }
};

// Washes of this many pixels or more go to the work surface in one batch.
constexpr size_t kWashBatchPixels = size_t(1) << 16;
// Bounding boxes of this many pixels or more are searched for holes in bands
// of rows on every core.
constexpr int64_t kBandedHoleArea = int64_t(1) << 18;

// Picture-sized planes that a parallel pass writes in full before anything
// reads them are not zeroed first: zeroing would be a one-core pass of its own.
using TPlane = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// Per-run state of one RegionGrowing call.
struct TRegionGrowingRun {
  int w = 0, h = 0;
  int64_t pixels = 0;
  bool Preview = false;
  int P2 = 0;

  TPaperTexture paper;
  TPlane src;                  // smoothed source, straight colour with its alpha
  TPlane srcT;                 // the same by columns: ring sides read both ways sequentially
  TUnpaintedBits unpainted;    // also says which pixels are painted
  std::vector<uint64_t> mark;  // one bit per pixel: in the flooded region
  std::vector<TRun> flood;     // the current region's runs; also the flood's work list
  std::vector<TRun> holes;     // hole pixels the current region fills
  int64_t floodPixels = 0, holePixels = 0;
  std::vector<int> colSum;
  std::vector<uint8_t> edge;  // edge strength, worked out while seeding goes on

  // Washes are found on the run's thread and written to the work surface by
  // the painter on another core: `filling` collects, `painting` is written.
  TWashBatch filling, painting;

  // The region of the current seed iteration.
  int seedX = 0, seedY = 0;
  uint32_t seedColor = 0;
  int64_t growth = 0;  // extra tolerance of later iterations
  int Rlast = 0;

  // The destination itself when it has the picture's size, else a surface of
  // the run's own, copied to the destination at the end.
  std::unique_ptr<Surface> OwnSurf;
  Surface* WorkSurf = nullptr;
  PixelView work;
  Image Snap;
  bool HasTransparency = false;
  bool DoClear = false;
  int64_t count = 0;

  bool showWip = false;
  std::chrono::steady_clock::time_point nextWip;

  AheadTask painter;  // last: a batch under way ends before what it reads goes

  uint32_t Alpha(size_t i) const { return GetA(src[i]); }
  bool OpaqueEnough(size_t i) const { return Alpha(i) >= kOpaqueEnough; }
  bool Painted(int x, int y) const { return !unpainted.Unpainted(x, y); }
  bool Marked(size_t i) const { return (mark[i / 64] >> (i % 64)) & 1; }
  void SetMark(size_t i) { mark[i / 64] |= uint64_t(1) << (i % 64); }
  void ResetMark(size_t i) { mark[i / 64] &= ~(uint64_t(1) << (i % 64)); }
  // The first unmarked column of a..b on the row starting at pixel `row`,
  // or b + 1: a region's rows are mostly marked, a word at a time.
  int NextUnmarked(size_t row, int a, int b) const {
    while (a <= b) {
      const size_t i = row + size_t(a);
      const uint64_t free = ~mark[i / 64] >> (i % 64);
      if (free) return a + std::countr_zero(free);
      a += 64 - int(i % 64);
    }
    return b + 1;
  }
  uint32_t& WorkAt(int x, int y) const { return work.row(y)[x]; }

  void Smooth(const TPlane& orig);
  void ReportSeeding();
  bool SeedIteration(int64_t n, int coverageGoal, int64_t areaUnit);
  void Transpose();
  int Threshold(int r) const;
  bool IsCandidate(size_t i, int px, int py) const;
  // Where the last rings found runs: a position along each side (top,
  // bottom, left, right; -1 for none yet) and the side that settled the last
  // ring.
  struct TRingHint {
    int first = 0;
    int at[4] = {-1, -1, -1, -1};
  };
  // A side of a ring: see SideOf.
  struct TSide {
    const uint64_t* bits;
    const uint32_t* line;
    int a, b;
  };
  // Where a side's search starts: this far either side of the last ring's run.
  static constexpr int kFirstReach = 16;
  bool SideOf(int s, int r, TSide& l) const;
  int SideRun(const uint64_t* bits, const uint32_t* line, int a, int b, int thr, int need, int& at) const;
  bool RingStops(int r, TRingHint& hint) const;
  int GrowRings() const;
  void PaintRegion();
  void FillHoles(int minx, int maxx, int ya, int yb, std::vector<int>& colSum, std::vector<TRun>& out);
  void PaintRun(TRun r, const TWashBatch::Wash& c) const;
  void PaintAll(const std::vector<TRun>& list, const TWashBatch::Wash& c) const;
  void PaintWashes(const TWashBatch& b) const;
  void QueueWash(int R, int G, int B, int ox, int oy);
  void HandOffWashes();
  void FinishPainting();
  void ComputeEdges(int cap);
  void DrawEdges();
};

// 5 x 5 average over opaque-enough neighbours of similar colour: evens out
// noise before regions are compared against their seed. One pixel.
inline uint32_t SmoothPixel(const uint32_t* orig, int w, int h, int x, int y) {
  const size_t i = size_t(y) * w + x;
  const uint32_t c = orig[i];
  if (GetA(c) < kOpaqueEnough) return c;
  const int ya = std::max(0, y - 2), yb = std::min(h - 1, y + 2);
  const int xa = std::max(0, x - 2), xb = std::min(w - 1, x + 2);
  int sr = 0, sg = 0, sb = 0, n = 0;
  for (int yy = ya; yy <= yb; ++yy) {
    const size_t row = size_t(yy) * w;
    for (int xx = xa; xx <= xb; ++xx) {
      const uint32_t d = orig[row + xx];
      if (GetA(d) < kOpaqueEnough) continue;
      if (ColorDistance(c, d) > kSmoothTolerance) continue;
      sr += int(GetR(d));
      sg += int(GetG(d));
      sb += int(GetB(d));
      ++n;
    }
  }
  return MakeColor(GetA(c), uint32_t(sr / n), uint32_t(sg / n), uint32_t(sb / n));
}

#if LQ_W2_AVX2
// SmoothPixel of eight neighbouring pixels x .. x + 7 whose windows lie
// inside the row (2 <= x, x + 9 < w). The sums are below 25 x 255, so their
// quotients by the count are exact in floats.
__attribute__((target("avx2"))) void SmoothEightAvx2(const uint32_t* orig, int w, int h, int x, int y, uint32_t* out) {
  const __m256i byte = _mm256_set1_epi32(255), rgb = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i enoughAlpha = _mm256_set1_epi32(kOpaqueEnough - 1), tolerance = _mm256_set1_epi32(kSmoothTolerance + 1);
  const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1);
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(orig + size_t(y) * w + x));
  __m256i sr = _mm256_setzero_si256(), sg = sr, sb = sr, n = sr;
  const int ya = std::max(0, y - 2), yb = std::min(h - 1, y + 2);
  for (int yy = ya; yy <= yb; ++yy) {
    const uint32_t* row = orig + size_t(yy) * w + x - 2;
    for (int dx = 0; dx < 5; ++dx) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + dx));
      const __m256i diff = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(c, d), _mm256_subs_epu8(d, c)), rgb);
      const __m256i dist = _mm256_madd_epi16(_mm256_maddubs_epi16(diff, ones8), ones16);
      const __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_srli_epi32(d, 24), enoughAlpha),
                                          _mm256_cmpgt_epi32(tolerance, dist));
      sr = _mm256_add_epi32(sr, _mm256_and_si256(_mm256_and_si256(_mm256_srli_epi32(d, 16), byte), ok));
      sg = _mm256_add_epi32(sg, _mm256_and_si256(_mm256_and_si256(_mm256_srli_epi32(d, 8), byte), ok));
      sb = _mm256_add_epi32(sb, _mm256_and_si256(_mm256_and_si256(d, byte), ok));
      n = _mm256_sub_epi32(n, ok);
    }
  }
  // A pixel opaque enough counts itself, so n is at least 1 where it is used.
  const __m256 fn = _mm256_cvtepi32_ps(_mm256_max_epi32(n, _mm256_set1_epi32(1)));
  const __m256i r = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sr), fn));
  const __m256i g = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sg), fn));
  const __m256i b = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sb), fn));
  const __m256i smooth = _mm256_or_si256(_mm256_andnot_si256(rgb, c),
                                         _mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_or_si256(_mm256_slli_epi32(g, 8), b)));
  const __m256i keep = _mm256_cmpgt_epi32(_mm256_srli_epi32(c, 24), enoughAlpha);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(c, smooth, keep));
}
#endif

void TRegionGrowingRun::Smooth(const TPlane& orig) {
  const bool avx2 = UseAvx2();
  ParallelFor(0, h, 8, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      uint32_t* out = &src[size_t(y) * w];
      int x = 0;
#if LQ_W2_AVX2
      if (avx2)
        for (; x < 2; ++x) out[x] = SmoothPixel(orig.data(), w, h, x, y);
      if (avx2)
        for (; x + 10 <= w; x += 8) SmoothEightAvx2(orig.data(), w, h, x, y, out + x);
#else
      (void)avx2;
#endif
      for (; x < w; ++x) out[x] = SmoothPixel(orig.data(), w, h, x, y);
    }
  });
}

void TRegionGrowingRun::ReportSeeding() {
  CheckCancellation();
  const int m = watercolor2::SeedProgress(count, pixels);
  if (Preview) {
    FinishPainting();
    SafeUpdatePreview(WorkSurf, m);
    return;
  }
  SafeUpdateProgress(m);
  if (!showWip) return;
  const auto start = std::chrono::steady_clock::now();
  if (start < nextWip) return;
  FinishPainting();
  WorkSurf->Flush();
  Snap = WorkSurf->MakeImageSnapshot();
  RunOnUi([this] {
    EffectDriver& d = Driver();
    if (!d.Cancel.load()) d.UpdateDisplayImage(Snap, -1);
  });
  const auto end = std::chrono::steady_clock::now();
  nextWip = end + std::max<std::chrono::steady_clock::duration>(kWipInterval, (end - start) * kWipCostFactor);
}

void TRegionGrowingRun::Transpose() {
  srcT.resize(src.size());
  constexpr int kBlock = 32;
  ParallelFor(0, (w + kBlock - 1) / kBlock, 1, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      const int x0 = b * kBlock, x1 = std::min(w, x0 + kBlock);
      for (int y = 0; y < h; ++y) {
        const uint32_t* row = &src[size_t(y) * w];
        for (int x = x0; x < x1; ++x) srcT[size_t(x) * h + y] = row[x];
      }
    }
  });
}

// Colour tolerance on the ring at distance r: tight near the seed, looser
// for later seeds.
inline int TRegionGrowingRun::Threshold(int r) const {
  const int64_t thr = int64_t(std::max(P2 - r, P2 / 8)) + 1 + growth;
  return int(std::min<int64_t>(thr, kMaxDistance));
}

// A pixel is a candidate of the region when it matches the seed on its own
// ring: unpainted, opaque enough, within the tolerance of the ring at its
// distance, and on a ring the growth reached. Growth decides per whole ring,
// so this is exactly the set of pixels a full scan of the rings would mark.
inline bool TRegionGrowingRun::IsCandidate(size_t i, int px, int py) const {
  const int r = std::max(std::abs(px - seedX), std::abs(py - seedY));
  if (r > Rlast || Painted(px, py)) return false;
  const uint32_t c = src[i];
  return GetA(c) >= kOpaqueEnough && ColorDistance(c, seedColor) < Threshold(r);
}

// The longest run of matching pixels among the unpainted ones of a line in
// positions a..b, or `need` once a run reaches it; `at` becomes where that
// run ends, when there is one. Painted pixels neither break nor extend a run.
int TRegionGrowingRun::SideRun(const uint64_t* bits, const uint32_t* line, int a, int b, int thr, int need,
                               int& at) const {
  int run = 0, best = 0;
  ForEachSetBit(bits, a, b, [&](int k) {
    const uint32_t c = line[k];
    if (GetA(c) >= kOpaqueEnough && ColorDistance(c, seedColor) < thr) {
      if (++run > best) {
        best = run;
        at = k;
      }
    } else {
      run = 0;
    }
    return best < need;
  });
  return best;
}

// Side s (top, bottom, left, right) of the ring at distance r around the
// seed: its unpainted bits, its pixels (by columns for the left and right)
// and its extent along them; false when it lies outside the picture.
bool TRegionGrowingRun::SideOf(int s, int r, TSide& l) const {
  const int x = seedX, y = seedY;
  if (s < 2) {
    const int yy = s == 0 ? y - r : y + r;
    if (yy < 0 || yy >= h) return false;
    l = {unpainted.Row(yy), &src[size_t(yy) * w], std::max(0, x - r), std::min(w - 1, x + r)};
  } else {
    const int xx = s == 2 ? x - r : x + r;
    if (xx < 0 || xx >= w) return false;
    l = {unpainted.Column(xx), &srcT[size_t(xx) * h], std::max(0, y - r), std::min(h - 1, y + r)};
  }
  return true;
}

// Whether the ring at distance r around the seed stops the growth: the
// longest runs of matching pixels on its four sides add up to fewer than the
// limit. A ring only has to show that they add up to the limit; once they
// do, the rest of it cannot change the outcome (the region's pixels are found
// again by the flood). A wash usually crosses neighbouring rings at the same
// places, so each side is searched first around where the last ring found a
// run on it, in windows growing to the whole side: a window's longest run is
// never longer than the side's, and the whole side's is exact.
bool TRegionGrowingRun::RingStops(int r, TRingHint& hint) const {
  const int thr = Threshold(r);
  const int limit = r < 20 ? 4 : 11;
  int total = 0;
  auto side = [&](int s) {
    TSide l;
    if (!SideOf(s, r, l)) return;
    const int need = limit - total;
    int& at = hint.at[s];
    int best = 0;
    if (at >= 0) {
      const int centre = at;
      for (int reach = kFirstReach;; reach *= 4) {
        const int wa = std::max(l.a, centre - reach), wb = std::min(l.b, centre + reach);
        best = SideRun(l.bits, l.line, wa, wb, thr, need, at);
        if (best >= need || (wa == l.a && wb == l.b)) break;
      }
    } else {
      best = SideRun(l.bits, l.line, l.a, l.b, thr, need, at);
    }
    if (best >= need) hint.first = s;
    total += best;
  };
  const int first = hint.first;
  // The next ring's first window, fetched while this one is searched: each
  // ring's lines are new to the caches.
  TSide next;
  if (hint.at[first] >= 0 && SideOf(first, r + 2, next)) {
    const int lo = std::max(next.a, hint.at[first] - kFirstReach);
    const int hi = std::min(next.b, hint.at[first] + kFirstReach);
    for (int k = lo; k <= hi; k += 16) __builtin_prefetch(next.line + k);
    if (lo <= hi) __builtin_prefetch(next.bits + lo / 64);
  }
  side(first);
  for (int s = 0; s < 4 && total < limit; ++s)
    if (s != first) side(s);
  return total < limit;
}

// Grows square rings around the seed until one stops the growth; returns the
// last radius visited.
int TRegionGrowingRun::GrowRings() const {
  const int Rmax = std::max({seedX, w - 1 - seedX, seedY, h - 1 - seedY});
  TRingHint hint;
  for (int r = 1; r <= Rmax; ++r)
    if (RingStops(r, hint)) return r;
  return Rmax;
}

void TRegionGrowingRun::PaintRun(TRun r, const TWashBatch::Wash& c) const {
  const int py = r.start / w, px0 = r.start - py * w;
  uint32_t* row = work.row(py);
  for (int k = 0; k < r.len; ++k) {
    const int px = px0 + k;
    const int o = paper.At(int64_t(c.ox) + px, int64_t(c.oy) + py);
    row[px] = PremulColor(Alpha(size_t(r.start) + size_t(k)), Clamp254(c.R + o), Clamp254(c.G + o), Clamp254(c.B + o));
  }
}

// Writes every run of one wash's list on all cores at once.
void TRegionGrowingRun::PaintAll(const std::vector<TRun>& list, const TWashBatch::Wash& c) const {
  constexpr int kGrain = 1 << 12;
  const size_t n = list.size();
  ParallelFor(0, int((n + kGrain - 1) / kGrain), 1, [&](int b0, int b1) {
    const size_t hi = std::min(n, size_t(b1) * kGrain);
    for (size_t k = size_t(b0) * kGrain; k < hi; ++k) PaintRun(list[k], c);
  });
}

void TRegionGrowingRun::PaintWashes(const TWashBatch& b) const {
  size_t k = 0;
  for (const TWashBatch::Wash& c : b.washes)
    for (; k < c.end; ++k) PaintRun(b.runs[k], c);
}

// The current region's pixels (the flood and its holes) join the batch being
// filled; a full batch goes to the painter. A large wash is written at once on
// every core, straight from its lists, beside the batch under way.
void TRegionGrowingRun::QueueWash(int R, int G, int B, int ox, int oy) {
  const size_t n = size_t(floodPixels + holePixels);
  if (n >= 4 * kWashBatchPixels) {
    const TWashBatch::Wash c{0, R, G, B, ox, oy};
    PaintAll(flood, c);
    PaintAll(holes, c);
    return;
  }
  filling.runs.insert(filling.runs.end(), flood.begin(), flood.end());
  filling.runs.insert(filling.runs.end(), holes.begin(), holes.end());
  filling.washes.push_back({filling.runs.size(), R, G, B, ox, oy});
  filling.pixels += n;
  if (filling.pixels >= kWashBatchPixels) HandOffWashes();
}

// The painter takes the filled batch once it has written the one before.
void TRegionGrowingRun::HandOffWashes() {
  painter.Wait();
  std::swap(filling, painting);
  filling.clear();
  painter.Start([this] { PaintWashes(painting); });
}

// Every wash found so far is on the work surface once this returns.
void TRegionGrowingRun::FinishPainting() {
  if (!filling.empty()) HandOffWashes();
  painter.Wait();
}

// Hole filling of the rows ya..yb of a region's bounding box minx..maxx: counts
// flooded pixels in each 5 x 5 window with running column sums; unpainted
// pixels with more than 7 of them join the wash. Filled holes are not marked, so
// the counts do not depend on the order of filling and bands of rows may be
// filled apart. Appends the holes to `out` row by row.
void TRegionGrowingRun::FillHoles(int minx, int maxx, int ya, int yb, std::vector<int>& colSum,
                                  std::vector<TRun>& out) {
  const int bw = maxx - minx + 1, fx0 = minx + 2, fx1 = maxx - 2;
  colSum.assign(size_t(bw), 0);
  // The marks of bw pixels from m on, 64 at a time.
  auto addRow = [&](int yy, int sign) {
    const size_t m = size_t(yy) * w + minx;
    int* sums = colSum.data();
    for (int k = 0; k < bw; k += 64) {
      const size_t i = m + size_t(k), q = i / 64, o = i % 64;
      uint64_t bits = mark[q] >> o;
      if (o && q + 1 < mark.size()) bits |= mark[q + 1] << (64 - o);
      if (!bits) continue;
      const int n = std::min(64, bw - k);
      for (int j = 0; j < n; ++j) sums[k + j] += sign * int((bits >> j) & 1);
    }
  };
  for (int yy = ya - 2; yy < ya + 2; ++yy) addRow(yy, 1);
  for (int py = ya; py <= yb; ++py) {
    addRow(py + 2, 1);
    int s = colSum[0] + colSum[1] + colSum[2] + colSum[3];
    const size_t row = size_t(py) * w;
    for (int px = fx0; px <= fx1; ++px) {
      const int k = px - minx;
      s += colSum[size_t(k + 2)];
      const size_t i = row + px;
      // The bits before the colour: most of a box is painted.
      if (s > 7 && !Painted(px, py) && OpaqueEnough(i)) {
        unpainted.Clear(px, py);
        // Rows never join: the box stops two pixels short of either side.
        if (!out.empty() && size_t(out.back().start) + size_t(out.back().len) == i)
          ++out.back().len;
        else
          out.push_back({int32_t(i), 1});
      }
      s -= colSum[size_t(k - 2)];
    }
    addRow(py - 2, -1);
  }
}

// Floods the candidates connected to the seed and paints them, then closes
// small holes inside the region's bounding box. The flood is the set of
// candidates 4-connected to the seed, found a run of a row at a time.
void TRegionGrowingRun::PaintRegion() {
  const int x = seedX, y = seedY;
  flood.clear();
  // Sums in 64 bits: a wash may cover tens of millions of pixels.
  int64_t n = 0, sr = 0, sg = 0, sb = 0;
  int minx = x, maxx = x, miny = y, maxy = y;
  // Marks the unmarked candidates on either side of (cx, cy), itself one, as
  // a run; returns the run's last column.
  auto extend = [&](int cx, int cy) {
    const size_t row = size_t(cy) * w;
    int a = cx, b = cx;
    while (a > 0 && !Marked(row + size_t(a - 1)) && IsCandidate(row + size_t(a - 1), a - 1, cy)) --a;
    while (b < w - 1 && !Marked(row + size_t(b + 1)) && IsCandidate(row + size_t(b + 1), b + 1, cy)) ++b;
    for (int k = a; k <= b; ++k) {
      const size_t i = row + size_t(k);
      SetMark(i);
      const uint32_t c = src[i];
      sr += GetR(c);
      sg += GetG(c);
      sb += GetB(c);
    }
    n += b - a + 1;
    minx = std::min(minx, a);
    maxx = std::max(maxx, b);
    miny = std::min(miny, cy);
    maxy = std::max(maxy, cy);
    flood.push_back({int32_t(row + size_t(a)), b - a + 1});
    return b;
  };
  extend(x, y);
  for (size_t head = 0; head < flood.size(); ++head) {
    const TRun r = flood[head];
    const int ry = r.start / w, rx0 = r.start - ry * w, rx1 = rx0 + r.len - 1;
    for (const int ny : {ry - 1, ry + 1}) {
      if (ny < 0 || ny >= h) continue;
      const size_t row = size_t(ny) * w;
      for (int k = NextUnmarked(row, rx0, rx1); k <= rx1; k = NextUnmarked(row, k + 1, rx1))
        if (IsCandidate(row + size_t(k), k, ny)) k = extend(k, ny);
    }
  }
  floodPixels = n;
  if (n <= 3) return;

  const int j = Random(24) - 8;
  const int R = Clamp254(int(sr / n) + j), G = Clamp254(int(sg / n) + j), B = Clamp254(int(sb / n) + j);
  const int ox = x + R, oy = y + R;
  for (const TRun& r : flood) {
    const int ry = r.start / w, rx0 = r.start - ry * w;
    for (int k = 0; k < r.len; ++k) unpainted.Clear(rx0 + k, ry);
  }
  count += n;
  holes.clear();
  holePixels = 0;

  // Small holes inside the bounding box join the wash.
  const int fx0 = minx + 2, fx1 = maxx - 2, fy0 = miny + 2, fy1 = maxy - 2;
  if (fx0 > fx1 || fy0 > fy1) {
    QueueWash(R, G, B, ox, oy);
    return;
  }
  if (int64_t(fx1 - fx0 + 1) * (fy1 - fy0 + 1) < kBandedHoleArea) {
    FillHoles(minx, maxx, fy0, fy1, colSum, holes);
  } else {
    // Bands of 64 whole rows: each clears words of the column bits of its own.
    const int b0 = fy0 / 64, nb = fy1 / 64 - b0 + 1;
    std::vector<std::vector<TRun>> found(static_cast<size_t>(nb));
    ParallelFor(0, nb, 1, [&](int lo, int hi) {
      std::vector<int> sums;
      for (int b = lo; b < hi; ++b) {
        const int ya = std::max(fy0, (b0 + b) * 64), yb = std::min(fy1, (b0 + b) * 64 + 63);
        FillHoles(minx, maxx, ya, yb, sums, found[size_t(b)]);
      }
    });
    for (const auto& f : found) holes.insert(holes.end(), f.begin(), f.end());
  }
  for (const TRun& r : holes) holePixels += r.len;
  count += holePixels;
  QueueWash(R, G, B, ox, oy);
}

// One seed iteration; false ends the seeding.
bool TRegionGrowingRun::SeedIteration(int64_t n, int coverageGoal, int64_t areaUnit) {
  int x = -1, y = -1;
  for (int t = 0; t < kSeedTries; ++t) {
    const int cx = Random(w);
    const int cy = Random(h);
    const size_t i = size_t(cy) * w + cx;
    // The bits first: late in a run most tries land on paint, and the bits
    // are far smaller than the picture.
    if (Painted(cx, cy) || !OpaqueEnough(i)) continue;
    const uint32_t c = src[i];
    if (GetR(c) < kNearWhite || GetG(c) < kNearWhite || GetB(c) < kNearWhite) {
      x = cx;
      y = cy;
      break;
    }
  }
  if (x < 0) return false;
  if (coverageGoal < count / areaUnit) return false;

  seedX = x;
  seedY = y;
  seedColor = src[size_t(y) * w + x];
  growth = int64_t(P2 + 1) * n / (Preview ? 32 : 512);
  Rlast = GrowRings();
  if (Rlast > 7) {
    PaintRegion();
    for (const TRun& r : flood)
      for (int k = 0; k < r.len; ++k) ResetMark(size_t(r.start) + size_t(k));
  }
  return true;
}

// Sobel edge strength on the source colour, darkened where the picture is
// bright less than where it is dark, capped. It needs only the smoothed
// source, so it is worked out while the washes are seeded.
void TRegionGrowingRun::ComputeEdges(int cap) {
  edge.assign(size_t(pixels), 0);
  ParallelFor(1, h - 1, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const size_t i = size_t(y) * w + x;
        if (!OpaqueEnough(i) || !OpaqueEnough(i - 1) || !OpaqueEnough(i + 1) || !OpaqueEnough(i - size_t(w)) ||
            !OpaqueEnough(i + size_t(w)))
          continue;
        const uint32_t TL = src[i - w - 1], T = src[i - w], TR = src[i - w + 1];
        const uint32_t L = src[i - 1], C = src[i], Rt = src[i + 1];
        const uint32_t BL = src[i + w - 1], Bm = src[i + w], BR = src[i + w + 1];
        int sum = 0;
        for (int sh = 0; sh <= 16; sh += 8) {
          auto ch = [sh](uint32_t c) { return int((c >> sh) & 255u); };
          const int gx = (ch(TR) + 2 * ch(Rt) + ch(BR)) - (ch(TL) + 2 * ch(L) + ch(BL));
          const int gy = (ch(BL) + 2 * ch(Bm) + ch(BR)) - (ch(TL) + 2 * ch(T) + ch(TR));
          sum += std::abs(gx) + std::abs(gy);
        }
        int v = sum / 6;
        const int lum = (int(GetR(C)) + int(GetG(C)) + int(GetB(C))) / 3;
        v = v * (356 - lum) / 256;
        edge[i] = uint8_t(std::min(v, cap));
      }
    }
  });
}

// Edges are drawn where they form lines.
void TRegionGrowingRun::DrawEdges() {
  ParallelFor(1, h - 1, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const size_t i = size_t(y) * w + x;
        const int v = edge[i];
        if (v < kEdgeMin || !(DoClear || Painted(x, y))) continue;
        int around = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if ((dx || dy) && edge[size_t(int64_t(i) + int64_t(dy) * w + dx)] >= kEdgeMin) ++around;
        if (around < 3) continue;
        uint32_t& p = WorkAt(x, y);
        const uint32_t a = GetA(p);
        if (a == 0) continue;
        const TAlphaColor c = Unpremultiply(p);
        p = PremulColor(a, std::max(0, int(GetR(c)) - v), std::max(0, int(GetG(c)) - v),
                        std::max(0, int(GetB(c)) - v));
      }
    }
  });
}

// Copies Source unchanged: there is nothing to paint on a picture this small.
void CopySource(const Image& Source, Surface& Dest, bool Preview) {
  Canvas* c = Dest.GetCanvas();
  c->Clear(0);
  c->DrawImage(Source, 0, 0);
  Dest.Flush();
  if (Preview) {
    LastUIUpdateTick = 0;
    SafeUpdatePreview(&Dest, 101);
  } else {
    SafeUpdateProgress(101);
  }
}

}  // namespace

void RegionGrowing(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview) {
  // Parameters. Bt is taken from the exact decimal product, so P3 = 50 gives
  // 127.5, which rounds to the even 128.
  const int coverageGoal = int(Round(P1 * 14 / 10.0));
  const int Bt = int(Round(P3 * 255 / 100.0));
  const int shift = Bt - 127;
  const float e = float(P4) / 50.0f;
  const int edgeCap = int(Round(65.0 * double(e)));
  const int s = 2 * P5 - 100;
  const double satFactor = 1.0 + s / 100.0;

  // A. Set-up.
  if (!Source) return;
  CheckCancellation();
  TRegionGrowingRun st;
  st.Preview = Preview;
  st.P2 = P2;
  BuildPaperTexture(st.paper);

  const int w = Source.width(), h = Source.height();
  if (w <= 3 || h <= 3) {
    CopySource(Source, Dest, Preview);
    return;
  }
  st.w = w;
  st.h = h;
  st.pixels = int64_t(w) * h;
  const size_t N = size_t(st.pixels);
  // Read in bands, each also looking for translucent pixels.
  TPlane orig(N);
  std::atomic<bool> unread{false}, translucent{false};
  ParallelFor(0, h, 64, [&](int y0, int y1) {
    uint32_t* rows = orig.data() + size_t(y0) * w;
    if (!Source.ReadPixels(ImageInfo::Make(w, y1 - y0, AlphaType::Unpremul), rows, size_t(w) * 4, 0, y0)) {
      unread = true;
      return;
    }
    if (translucent.load(std::memory_order_relaxed)) return;
    const size_t n = size_t(y1 - y0) * w;
    for (size_t i = 0; i < n; ++i)
      if (GetA(rows[i]) != 255) {
        translucent = true;
        break;
      }
  });
  if (unread) return;
  st.HasTransparency = translucent;
  CheckCancellation();

  st.src.resize(N);
  st.Smooth(orig);
  TPlane().swap(orig);
  st.Transpose();
  // The edges need only the smoothed source: the other cores work them out
  // while this thread seeds.
  AheadTask edges;
  if (e > 0.01f) edges.Start([&st, edgeCap] { st.ComputeEdges(edgeCap); });

  if (Dest.width() == w && Dest.height() == h && Dest.PeekPixels()) {
    st.WorkSurf = &Dest;
  } else {
    st.OwnSurf = Surface::MakeRaster(w, h);
    if (!st.OwnSurf) throw std::bad_alloc();  // a failure, not an empty painting
    st.WorkSurf = st.OwnSurf.get();
  }
  const TAlphaColor underpaint = st.HasTransparency ? 0x00000000u : 0xFFFFFFFFu;
  if (!Preview) {
    RunOnUi([&] {
      EffectDriver& d = Driver();
      st.DoClear = d.FEraseBdChecked.load();
      Canvas* c = st.WorkSurf->GetCanvas();
      if (st.DoClear) {
        c->Clear(underpaint);
      } else if (Image start = d.StartImage()) {
        c->Clear(0);
        c->DrawImage(start, 0, 0);
      }
    });
  } else {
    st.WorkSurf->GetCanvas()->Clear(underpaint);
    st.DoClear = true;
  }
  st.WorkSurf->Flush();
  st.work = st.WorkSurf->PeekPixels();

  if (!Preview) {
    // Only a full run of the main window puts work in progress on display.
    RunContext* ctx = CurrentRun();
    st.showWip = ctx && ctx->kind == RunKind::Full && ShowsWorkInProgress() && !Driver().ManualBrushMode.load();
  }

  st.unpainted.Init(w, h);
  st.mark.assign((N + 63) / 64, 0);
  const int64_t iterations = (int64_t(w) + h) * 100;
  const int64_t areaUnit = std::max<int64_t>(1, st.pixels / 140);

  // B. Seed iterations.
  for (int64_t n = 0; n <= iterations; ++n) {
    if (n % 256 == 0)
      st.ReportSeeding();
    else
      CheckCancellation();  // one iteration may scan much of a large picture
    if (!st.SeedIteration(n, coverageGoal, areaUnit)) break;
  }
  st.FinishPainting();

  // C. Finishing. The columns and the flood marks are done with.
  TPlane().swap(st.srcT);
  std::vector<uint64_t>().swap(st.mark);
  std::vector<TRun>().swap(st.flood);
  std::vector<TRun>().swap(st.holes);
  std::vector<TRun>().swap(st.filling.runs);
  std::vector<TRun>().swap(st.painting.runs);
  CheckCancellation();
  if (Preview)
    SafeUpdatePreview(st.WorkSurf, 85);
  else
    SafeUpdateProgress(85);

  if (st.DoClear) {
    ParallelFor(0, h, 16, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(y) * w + x;
          if (!st.OpaqueEnough(i) || st.Painted(x, y)) continue;
          const int o = st.paper.At(x, y);
          const uint32_t c = st.src[i];
          st.WorkAt(x, y) = PremulColor(st.Alpha(i), Clamp254(int(GetR(c)) + o), Clamp254(int(GetG(c)) + o),
                                        Clamp254(int(GetB(c)) + o));
        }
    });
  }
  CheckCancellation();

  // Applies f to the straight colour of every visible pixel this run owns:
  // painted ones, or all of them when the background was erased.
  auto adjust = [&](auto f) {
    ParallelFor(0, h, 16, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        uint32_t* row = st.work.row(y);
        const uint64_t* unpainted = st.unpainted.Row(y);
        for (int x = 0; x < w; ++x) {
          const uint32_t a = GetA(row[x]);
          if (a <= 9 || !(st.DoClear || !((unpainted[x / 64] >> (x % 64)) & 1))) continue;
          const TAlphaColor c = Unpremultiply(row[x]);
          int r = int(GetR(c)), g = int(GetG(c)), b = int(GetB(c));
          f(r, g, b);
          row[x] = PremulColor(a, r, g, b);
        }
      }
    });
  };

  if (shift != 0) {
    adjust([shift](int& r, int& g, int& b) {
      r = ClampByte(r + shift);
      g = ClampByte(g + shift);
      b = ClampByte(b + shift);
    });
  }
  if (Preview)
    SafeUpdatePreview(st.WorkSurf, 90);
  else
    SafeUpdateProgress(90);

  if (e > 0.01f) {
    edges.Wait();
    st.DrawEdges();
    std::vector<uint8_t>().swap(st.edge);
  }

  CheckCancellation();
  if (s != 0) {
    adjust([satFactor](int& r, int& g, int& b) {
      const float L = float(0.299 * r + 0.587 * g + 0.114 * b);
      const double l = double(L);
      r = ClampByte(RoundInt(l + (r - l) * satFactor));
      g = ClampByte(RoundInt(l + (g - l) * satFactor));
      b = ClampByte(RoundInt(l + (b - l) * satFactor));
    });
  }

  st.WorkSurf->Flush();
  if (st.OwnSurf) {
    if (Dest.width() != w || Dest.height() != h) {
      Dest.GetCanvas()->Clear(0);
      Dest.Flush();
    }
    Dest.WritePixels(ImageInfo::Make(w, h), st.work.base, st.work.rowBytes, 0, 0);
  }
  if (Preview) {
    LastUIUpdateTick = 0;
    SafeUpdatePreview(&Dest, 101);
  } else {
    SafeUpdateProgress(101);
  }
}

LQ_REGISTER_EFFECT(301, RegionGrowing)

}  // namespace lq
