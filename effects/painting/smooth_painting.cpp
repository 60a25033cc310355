// Smooth painting: painting by template matching. One stroke shape of the
// template atlas is prepared in seven orientations; every pixel finds the
// orientation whose footprint covers the most uniform colour, the best fits on
// a fine grid become strokes in the mean colour under them, drawn from the
// worst fit to the best. Four inner passes refine the result, a fill pass
// flattens areas the strokes left too light and a despeckle pass removes
// bright specks; outer passes repeat all of it on the previous result.
#include "effects/painting/smooth_painting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <queue>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define LQ_AVX2_PATHS 1
#define LQ_AVX2 __attribute__((target("avx2")))
#endif

#include "effects/painting/brushes/brushes.h"
#include "engine/ahead_task.h"
#include "engine/cpu.h"
#include "engine/driver.h"
#include "engine/effect_registry.h"
#include "engine/parallel.h"
#include "engine/random.h"

namespace lq {

namespace {

constexpr int NumOrientations = 7;
constexpr int kInnerPasses = 4;
constexpr int64_t kNoMatch = 999999999;
constexpr int kTemplateCell = 250;

// One pixel of a brush footprint, relative to the footprint centre.
struct TBrushPixelOffset {
  int64_t Offset;  // in pixels of the matched image's rows: dY * row stride + dX
  int16_t dX, dY;
  uint8_t Alpha;
};

// Best orientation found for one pixel.
struct TMatch {
  int64_t Score;
  int32_t BrushAngle;  // orientation index
  uint8_t R, G, B, A;  // mean colour under the footprint; A = 255 when matched
};

// A stroke as drawn: the kept strokes in drawing order.
struct TDrawStroke {
  int32_t X, Y;
  TAlphaColor Color;
  int32_t brushIdx;
};

// A horizontal run of footprint pixels: the mean needs sums over the
// footprint, and a run's sum is a difference of two row prefix sums.
struct TRun {
  int64_t start, end;    // the two prefix sums, relative to the centre's entry
  int16_t dY, dX0, dX1;  // the pixels dX0 .. dX1 - 1 of row dY
  int32_t first;         // index of its first pixel in the footprint's offsets
};

// A painted pixel of a stroke image, relative to its top-left corner.
struct TInk {
  int16_t x, y;
  uint8_t a;
};

// Consecutive ink pixels of one row: ink[first .. first + len - 1].
struct TInkSpan {
  int16_t y, x, len;
  int32_t first;
};

struct TOrientation {
  std::vector<TBrushPixelOffset> offsets;  // alpha > 9: the footprint that is matched
  std::vector<TRun> runs;                  // the same pixels by rows
  // The same offsets padded to a multiple of four with weightless entries,
  // and per pixel the alpha as four 16-bit weights (R, G, B, 0) for the error loop.
  std::vector<int64_t> off;
  std::vector<int16_t> weights;
  // The footprint rows in blocks of four neighbouring pixels, each read with
  // one load: per block its offset and, per pixel, four weights as above;
  // pixels outside the footprint or already in an earlier block weigh 0.
  std::vector<int64_t> blockOff;
  std::vector<int16_t> blockWeights;
  uint64_t meanScale = 0;  // ceil(2^42 / pixel count): divides a channel sum exactly
  // outCost[i]: what offsets 0 .. i - 1 add to the error when they all lie
  // outside the picture.
  std::vector<int64_t> outCost;
  // The blocks above in pairs, for eight pixels per step: per pair the two
  // offsets and, per pixel, its alpha twice (for the B + G and R sums); an
  // odd last block pairs with a weightless copy of itself.
  std::vector<int64_t> pairOff;
  std::vector<int16_t> pairWeights;
  std::vector<int16_t> alphaPairs;  // per footprint pixel its alpha twice, in the order of offsets
  std::vector<TInk> ink;  // every pixel with paint: what drawing the stroke lays down
  std::vector<TInkSpan> spans;      // the same pixels as row runs
  std::vector<uint16_t> inkAlpha4;  // per ink pixel its alpha four times, for vector blending
  // Every row with ink from its first ink pixel on, widened to whole groups of
  // eight pixels; the added pixels have alpha 0, which leaves a pixel as it
  // is. Per row y, x and the index of its first group in rowAlpha4 (eight
  // pixels, their alpha four times each).
  struct TInkRow {
    int16_t y, x, groups;
    int32_t first;
    int32_t span0, span1;  // its spans: spans[span0 .. span1 - 1]
  };
  std::vector<TInkRow> inkRows;
  std::vector<uint16_t> rowAlpha4;
  int inkRight = 0;  // right end of the widened rows, from the box's left
};

#if LQ_AVX2_PATHS
bool HaveAvx2() { return UseAvx2(); }
#endif

struct TTemplateMatchingRun {
  Surface* Dest = nullptr;
  bool Preview = false;
  bool ShowsWork = false;  // full runs hand work in progress to the display
  Image AtlasImage;
  int c = 8, HalfSize = 4, OuterPasses = 1;
  int w = 0, h = 0;
  std::array<TOrientation, NumOrientations> Brushes;
  // Matching, stroke selection and drawing work through the picture in
  // bands, so their tables hold a few rows at a time, not the picture:
  // the match table is a ring of rows, the contrast map and the row sums
  // cover the band being matched (the sums with the footprint's reach).
  std::vector<TMatch> MatchRing;
  int RingRows = 0;
  // The ring's scores again, column by column (x * RingRows + y % RingRows):
  // the stroke choice scans a column's rows, which then share cache lines.
  std::vector<uint32_t> ScoreColumns;
  std::vector<uint8_t> ContrastMap;
  int ContrastTop = 0;             // picture row of ContrastMap's first row
  ConstPixelView Pixels;           // the image being matched (PixelsBase, SrcRowBytes)
  std::vector<uint64_t> RowSums;   // per row, prefix sums of R, G, B packed 21 bits apart
  int SumsTop = 0;                 // picture row of RowSums' first row

  TMatch* MatchRow(int y) { return MatchRing.data() + size_t(y % RingRows) * size_t(w); }
  uint32_t* ScoreColumn(int x) { return ScoreColumns.data() + size_t(x) * size_t(RingRows); }
  const uint8_t* ContrastRow(int y) const { return ContrastMap.data() + size_t(y - ContrastTop) * size_t(w); }
  const uint64_t* SumsRow(int y) const { return RowSums.data() + size_t(y - SumsTop) * size_t(w + 1); }
  int64_t Accumulated = 0, Total = 1;
  uint32_t LastDisplay = 0;
};

// --- Progress and display -------------------------------------------------

void UpdateProgress(TTemplateMatchingRun& r, int v) {
  v = std::clamp(v, 0, 101);
  if (r.Preview)
    SafeUpdatePreview(r.Dest, v);
  else
    SafeUpdateProgress(v);
}

void AddProgress(TTemplateMatchingRun& r, int units) {
  r.Accumulated += units;
  UpdateProgress(r, int(Round(double(r.Accumulated) / double(r.Total) * 100)));
}

void UpdateDisplay(TTemplateMatchingRun& r, bool forced) {
  if (!r.ShowsWork) return;
  uint32_t now = GetTickCount();
  if (!forced && uint32_t(now - r.LastDisplay) <= 1000) return;
  r.Dest->Flush();
  // Only the display keeps the copy: it is let go as soon as a newer one shows.
  Image shown = r.Dest->MakeImageSnapshot();
  RunOnUi([&] {
    if (!Driver().Cancel.load()) Driver().UpdateDisplayImage(shown, -1);
  });
  r.LastDisplay = GetTickCount();
}

// --- Brushes ---------------------------------------------------------------

// The stroke of atlas column 1, row `row`, in seven orientations of c x c pixels.
void PrepareBrushes(TTemplateMatchingRun& r, int row) {
  const int c = r.c, H = r.HalfSize;
  const int64_t stride = int64_t(r.Pixels.rowBytes / 4);
  // White, alpha = 1 - luminance of the atlas: its dark strokes become the brush.
  // The cell (with the two pixels the sampling reaches around it) is
  // filtered once for all orientations, as drawing through the filter would.
  const auto filter = ColorFilter::MakeMatrix({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,  //
                                               -0.299f, -0.587f, -0.114f, 0, 1});
  IRect sr{kTemplateCell - 2, kTemplateCell * row - 2, 2 * kTemplateCell + 2, kTemplateCell * (row + 1) + 2};
  sr.intersect(IRect::MakeWH(r.AtlasImage.width(), r.AtlasImage.height()));
  Image filtered;
  {
    Image sub = r.AtlasImage.MakeSubset(sr);
    // Without the memory, no brush is drawn, as through the filter.
    if (auto store = AllocPixels(sub.width(), sub.height(), false)) {
      const ConstPixelView sv = sub.PeekPixels();
      const PixelView dv = store->view();
      for (int y = 0; y < sv.height; ++y) {
        std::memcpy(dv.row(y), sv.row(y), size_t(sv.width) * 4);
        filter->FilterRow(dv.row(y), sv.width);
      }
      filtered = Image::MakeFromStore(std::move(store));
    }
  }
  Paint paint;
  paint.antiAlias = true;
  const RectF cell = RectF::MakeXYWH(kTemplateCell - sr.left, double(kTemplateCell) * row - sr.top, kTemplateCell,
                                     kTemplateCell);
  for (int i = 0; i < NumOrientations; ++i) {
    auto s = MakeWorkSurface(c, c);
    Canvas* cv = s->GetCanvas();
    cv->Clear(0);
    cv->Save();
    cv->Translate(c / 2.0, c / 2.0);
    cv->Rotate(i * 180.0 / NumOrientations + 90.0);
    cv->Translate(-c / 2.0, -c / 2.0);
    cv->DrawImageRect(filtered, cell, RectF::MakeWH(c, c), SamplingOptions::High(), &paint);
    cv->Restore();
    Image img = s->MakeImageSnapshot();

    TOrientation& o = r.Brushes[size_t(i)];
    o = TOrientation();
    ConstPixelView v = img.PeekPixels();
    for (int y = 0; y < c; ++y) {
      int runStart = -1;
      for (int x = 0; x <= c; ++x) {
        uint32_t a = x < c ? GetA(v.at(x, y)) : 0;
        if (x < c && a > 0) o.ink.push_back({int16_t(x), int16_t(y), uint8_t(a)});
        bool in = a > 9;
        if (in) {
          TBrushPixelOffset p;
          p.dX = int16_t(x - H);
          p.dY = int16_t(y - H);
          p.Alpha = uint8_t(a);
          p.Offset = int64_t(p.dY) * stride + p.dX;
          o.offsets.push_back(p);
          o.off.push_back(p.Offset);
          for (int16_t wgt : {int16_t(a), int16_t(a), int16_t(a), int16_t(0)}) o.weights.push_back(wgt);
          if (runStart < 0) runStart = x;
        } else if (runStart >= 0) {
          const int64_t dy = y - H, rowStart = dy * (r.w + 1);
          o.runs.push_back({rowStart + runStart - H, rowStart + x - H, int16_t(dy), int16_t(runStart - H),
                            int16_t(x - H), int32_t(o.offsets.size()) - (x - runStart)});
          runStart = -1;
        }
      }
    }
    for (size_t k = 0; k < o.ink.size(); ++k) {
      const TInk& in = o.ink[k];
      for (int j = 0; j < 4; ++j) o.inkAlpha4.push_back(in.a);
      TInkSpan* last = o.spans.empty() ? nullptr : &o.spans.back();
      if (last && last->y == in.y && last->x + last->len == in.x)
        ++last->len;
      else
        o.spans.push_back({in.y, in.x, 1, int32_t(k)});
    }
    // Blocks start at the row's first footprint pixel; the last one of a row
    // is moved left to end inside the c x c box, so it never reads beyond it.
    for (size_t k = 0; k < o.offsets.size();) {
      const int dy = o.offsets[k].dY;
      std::array<uint8_t, 64> alpha{};  // by dX + H; c is at most 50
      int maxX = -H;
      const int minX = o.offsets[k].dX;
      for (; k < o.offsets.size() && o.offsets[k].dY == dy; ++k) {
        alpha[size_t(o.offsets[k].dX + H)] = o.offsets[k].Alpha;
        maxX = o.offsets[k].dX;
      }
      for (int sx = minX; sx <= maxX; sx += 4) {
        const int bx = std::min(sx, H - 4);
        std::array<int16_t, 16> wv{};
        bool any = false;
        for (int j = 0; j < 4; ++j) {
          const int px = bx + j;
          if (px < sx || px > maxX) continue;
          const int16_t a = alpha[size_t(px + H)];
          wv[size_t(4 * j)] = wv[size_t(4 * j + 1)] = wv[size_t(4 * j + 2)] = a;
          any = any || a != 0;
        }
        if (!any) continue;
        o.blockOff.push_back(int64_t(dy) * stride + bx);
        o.blockWeights.insert(o.blockWeights.end(), wv.begin(), wv.end());
      }
    }
    for (size_t k = 0; k < o.blockOff.size(); k += 2) {
      for (size_t m = k; m < k + 2; ++m) {
        const bool real = m < o.blockOff.size();
        o.pairOff.push_back(o.blockOff[real ? m : k]);
        for (int j = 0; j < 4; ++j) {
          const int16_t a = real ? o.blockWeights[16 * m + 4 * size_t(j)] : int16_t(0);
          o.pairWeights.push_back(a);
          o.pairWeights.push_back(a);
        }
      }
    }
    for (size_t k = 0; k < o.ink.size();) {
      const int y = o.ink[k].y, x0 = o.ink[k].x;
      std::array<uint8_t, 64> alpha{};
      int x1 = x0;
      for (; k < o.ink.size() && o.ink[k].y == y; ++k) {
        alpha[size_t(o.ink[k].x)] = o.ink[k].a;
        x1 = o.ink[k].x + 1;
      }
      const int groups = (x1 - x0 + 7) / 8;
      o.inkRows.push_back({int16_t(y), int16_t(x0), int16_t(groups), int32_t(o.rowAlpha4.size() / 32), 0, 0});
      // Pixels 0, 1, 4, 5 then 2, 3, 6, 7 of each group: the order in which
      // 256-bit unpacking spreads them over 16-bit lanes.
      for (int g = x0; g < x0 + 8 * groups; g += 8)
        for (int j : {0, 1, 4, 5, 2, 3, 6, 7})
          for (int n = 0; n < 4; ++n) o.rowAlpha4.push_back(alpha[size_t(g + j)]);
      o.inkRight = std::max(o.inkRight, x0 + 8 * groups);
    }
    for (TOrientation::TInkRow& row : o.inkRows) {
      row.span0 = row.span1 = 0;
      for (size_t k = 0; k < o.spans.size(); ++k)
        if (o.spans[k].y == row.y) {
          if (row.span1 == 0) row.span0 = int32_t(k);
          row.span1 = int32_t(k) + 1;
        }
    }
    while (o.off.size() % 4 != 0) {
      o.off.push_back(0);
      for (int k = 0; k < 4; ++k) o.weights.push_back(0);
    }
    for (const TBrushPixelOffset& p : o.offsets) o.alphaPairs.insert(o.alphaPairs.end(), 2, int16_t(p.Alpha));
    o.outCost.assign(1, 0);
    for (const TBrushPixelOffset& p : o.offsets) o.outCost.push_back(o.outCost.back() + ((int(p.Alpha) * 255) >> 5));
    if (!o.offsets.empty()) o.meanScale = ((uint64_t(1) << 42) + o.offsets.size() - 1) / o.offsets.size();
  }
}

// --- Contrast map ------------------------------------------------------------

// Contrast of the rows [y0, y1).
void BuildContrastMap(TTemplateMatchingRun& r, int y0, int y1) {
  const int w = r.w, h = r.h;
  r.ContrastTop = y0;
  r.ContrastMap.assign(size_t(w) * size_t(y1 - y0), 0);
  if (w < 3 || h < 3) return;
  const ConstPixelView I = r.Pixels;
  ParallelFor(std::max(1, y0), std::min(h - 1, y1), 32, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) {
      if (IsEffectCancelled()) return;
      const uint32_t *up = I.row(y - 1), *row = I.row(y), *dn = I.row(y + 1);
      uint8_t* out = r.ContrastMap.data() + size_t(y - y0) * size_t(w);
      for (int x = 1; x < w - 1; ++x) {
        uint32_t p = row[x];
        if (GetA(p) <= 9) continue;
        int d = 0;
        for (int sh = 0; sh < 24; sh += 8) {
          auto ch = [sh](uint32_t q) { return int((q >> sh) & 255u); };
          int sum = ch(up[x - 1]) + ch(up[x]) + ch(up[x + 1]) + ch(row[x - 1]) + ch(row[x + 1]) + ch(dn[x - 1]) +
                    ch(dn[x]) + ch(dn[x + 1]);
          d += std::abs(ch(p) - (sum >> 3));
        }
        out[x] = uint8_t(d / 3);
      }
    }
  });
  CheckCancellation();
}

// --- Matching ------------------------------------------------------------------

constexpr int kChannelBits = 21;
constexpr uint64_t kChannelMask = (uint64_t(1) << kChannelBits) - 1;

// Row prefix sums of the three colour channels in one word each, for the
// rows [y0, y1) clipped to the picture. A run's sum is a difference of two
// prefixes; every channel's run sum stays far below 2^21, so the packed
// difference is exact even where the prefixes wrap.
void BuildRowSums(TTemplateMatchingRun& r, int y0, int y1) {
  const int w = r.w;
  y0 = std::max(0, y0);
  y1 = std::min(r.h, y1);
  r.SumsTop = y0;
  r.RowSums.resize(size_t(w + 1) * size_t(std::max(0, y1 - y0)));
  ParallelFor(y0, y1, 64, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) {
      const uint32_t* row = r.Pixels.row(y);
      uint64_t* p = r.RowSums.data() + size_t(y - y0) * size_t(w + 1);
      uint64_t acc = 0;
      p[0] = 0;
      for (int x = 0; x < w; ++x) {
        uint32_t q = row[x];
        acc += (uint64_t(GetR(q)) << (2 * kChannelBits)) | (uint64_t(GetG(q)) << kChannelBits) | GetB(q);
        p[x + 1] = acc;
      }
    }
  });
}

#if LQ_AVX2_PATHS
// InteriorError's sums, eight pixels per step: per pixel the byte distances
// of B + G and of R are summed in 16 bits, then weighted by alpha in one
// multiply-add, which is the same sum (B + G + R) x alpha the shift applies to.
LQ_AVX2 int64_t InteriorErrorAvx2(const TOrientation& b, const uint32_t* centre, uint32_t M, int64_t best) {
  const size_t pairs = b.pairOff.size() / 2;
  const int64_t* off = b.pairOff.data();
  const int16_t* wgt = b.pairWeights.data();
  const __m256i mean = _mm256_set1_epi32(int(M & 0x00FFFFFFu));
  const __m256i ones = _mm256_set1_epi32(0x00010101);  // the alpha byte counts for nothing
  __m256i acc = _mm256_setzero_si256();
  size_t i = 0;
  while (i < pairs) {
    const size_t end = std::min(pairs, i + 3);
    for (; i < end; ++i) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + off[2 * i]));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + off[2 * i + 1]));
      const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
      const __m256i ad = _mm256_or_si256(_mm256_subs_epu8(v, mean), _mm256_subs_epu8(mean, v));
      const __m256i sums = _mm256_maddubs_epi16(ad, ones);
      const __m256i prod =
          _mm256_madd_epi16(sums, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wgt + 16 * i)));
      acc = _mm256_add_epi32(acc, _mm256_srli_epi32(prod, 5));
    }
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
    const int64_t error = _mm_cvtsi128_si32(t);
    if (error > best || i == pairs) return error;
  }
  return 0;
}
#endif

#if LQ_AVX2_PATHS
// The error of n consecutive pixels against the mean M (alpha 0), each
// weighted by its alpha, given twice per pixel in `alpha2`: BorderMatch's
// sum, eight and four pixels at a time as in InteriorErrorAvx2.
LQ_AVX2 int64_t RunErrorAvx2(const uint32_t* px, const int16_t* alpha2, int n, uint32_t M) {
  const __m256i mean = _mm256_set1_epi32(int(M));
  const __m256i ones = _mm256_set1_epi32(0x00010101);
  __m256i acc = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i));
    const __m256i ad = _mm256_or_si256(_mm256_subs_epu8(v, mean), _mm256_subs_epu8(mean, v));
    const __m256i prod = _mm256_madd_epi16(_mm256_maddubs_epi16(ad, ones),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha2 + 2 * i)));
    acc = _mm256_add_epi32(acc, _mm256_srli_epi32(prod, 5));
  }
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  if (i + 4 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
    const __m128i m4 = _mm256_castsi256_si128(mean);
    const __m128i ad = _mm_or_si128(_mm_subs_epu8(v, m4), _mm_subs_epu8(m4, v));
    const __m128i prod = _mm_madd_epi16(_mm_maddubs_epi16(ad, _mm256_castsi256_si128(ones)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha2 + 2 * i)));
    t = _mm_add_epi32(t, _mm_srli_epi32(prod, 5));
    i += 4;
  }
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  int64_t e = _mm_cvtsi128_si32(t);
  const int mr = int(GetR(M)), mg = int(GetG(M)), mb = int(GetB(M));
  for (; i < n; ++i) {
    const uint32_t q = px[i];
    const int diff = std::abs(int(GetR(q)) - mr) + std::abs(int(GetG(q)) - mg) + std::abs(int(GetB(q)) - mb);
    e += (diff * int(alpha2[2 * i])) >> 5;
  }
  return e;
}
#endif

#if LQ_AVX2_PATHS
// The packed footprint sums of one orientation at centres x .. x + n - 1 of
// a row whose prefix sums start at p (n a multiple of four): each run's
// difference of two prefixes, four centres per step. The sums wrap exactly
// as one centre at a time.
LQ_AVX2 void FootprintSumsAvx2(const TOrientation& b, const uint64_t* p, int n, uint64_t* out) {
  for (int i = 0; i < n; i += 4) {
    __m256i acc = _mm256_setzero_si256();
    for (const TRun& run : b.runs) {
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + run.end));
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + run.start));
      acc = _mm256_add_epi64(acc, _mm256_sub_epi64(e, s));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), acc);
  }
}
#endif

class Matcher {
 public:
  Matcher(TTemplateMatchingRun& r, uint32_t seed) : r_(r), rnd_(seed) {}

  void Row(int y) {
    const int w = r_.w, h = r_.h, H = r_.HalfSize;
    const ConstPixelView I = r_.Pixels;
    const uint32_t* row = I.row(y);
    TMatch* out = r_.MatchRow(y);
    const uint8_t* contrastRow = r_.ContrastRow(y);
    const bool rowInside = y >= H && y < h - H;
#if LQ_AVX2_PATHS
    int chunkStart = 0, chunkEnd = 0;  // centres whose sums are in chunk_
#endif
    for (int x = 0; x < w; ++x) {
      TMatch& m = out[x];
      const uint32_t p = row[x];
      if (GetA(p) <= 9) {
        m.Score = kNoMatch;
        m.A = 0;
        continue;
      }
      int d = -1;
      if (x > 0 && x < w - 1 && y > 0 && y < h - 1) {
        auto S = [](uint32_t q) { return int(GetR(q) + GetG(q) + GetB(q)); };
        int gh = S(row[x + 1]) - S(row[x - 1]);
        int gv = S(I.at(x, y + 1)) - S(I.at(x, y - 1));
        if (std::abs(gh) > 5 || std::abs(gv) > 5) d = GradientOrientation(gh, gv);
      }
      int candidates[NumOrientations], nc = 0;
      const int contrast = contrastRow[x];
      if (contrast >= 31 && d >= 0) {
        for (int k = -2; k <= 2; ++k) candidates[nc++] = (d + k + NumOrientations) % NumOrientations;
      } else if (contrast < 16) {
        for (int k = 0; k < NumOrientations; ++k) candidates[nc++] = k;
      } else {
        for (int k : {0, 2, 4, 6}) candidates[nc++] = k;
      }

      const bool inside = rowInside && x >= H && x < w - H;
#if LQ_AVX2_PATHS
      // The footprint sums of every orientation for the next centres of the
      // row, four at a time: each centre then reads its candidates' sums.
      if (avx2_ && inside && x >= chunkEnd && x + 4 <= w - H) {
        chunkStart = x;
        const int count = std::min(kSumChunk, (w - H - x) / 4 * 4);
        chunkEnd = x + count;
        for (int o = 0; o < NumOrientations; ++o) {
          const TOrientation& b = r_.Brushes[size_t(o)];
          if (!b.offsets.empty()) FootprintSumsAvx2(b, r_.SumsRow(y) + size_t(x), count, &chunk_[size_t(o) * kSumChunk]);
        }
      }
#endif
      int64_t best = kNoMatch;
      int bestO = -1;
      uint32_t bestM = 0;
      for (int ci = 0; ci < nc; ++ci) {
        const int o = candidates[ci];
        const TOrientation& b = r_.Brushes[size_t(o)];
        if (b.offsets.empty()) continue;
        int64_t n = 0, error = 0;
        uint32_t M = 0;
        if (inside) {
          n = int64_t(b.offsets.size());
#if LQ_AVX2_PATHS
          if (avx2_ && x < chunkEnd) {
            M = MeanOf(b, chunk_[size_t(o) * kSumChunk + size_t(x - chunkStart)]);
          } else {
            M = InteriorMean(b, x, y, n);
          }
#else
          M = InteriorMean(b, x, y, n);
#endif
          error = InteriorError(b, row + x, M, best);
        } else if (!BorderMatch(b, x, y, best, &n, &M, &error)) {
          continue;
        }
        if (error > best) continue;  // stopped early: cannot win
        error += rnd_(int32_t(std::max<int64_t>(1, error >> 4)));
        if (error < best) {
          best = error;
          bestO = o;
          bestM = M;
          if (best < 12 * n) break;
        }
      }
      if (bestO < 0) {
        // No orientation could be measured here (a footprint entirely
        // outside a tiny picture): no stroke starts at this pixel.
        m.Score = kNoMatch;
        m.A = 0;
        continue;
      }
      m.Score = best;
      m.BrushAngle = bestO;
      m.R = uint8_t(GetR(bestM));
      m.G = uint8_t(GetG(bestM));
      m.B = uint8_t(GetB(bestM));
      m.A = 255;
    }
    uint32_t* scores = r_.ScoreColumns.data() + size_t(y % r_.RingRows);
    const size_t rows = size_t(r_.RingRows);
    for (int x = 0; x < w; ++x) scores[size_t(x) * rows] = uint32_t(out[x].Score);
  }

 private:
  uint32_t InteriorMean(const TOrientation& b, int x, int y, int64_t n) const {
    const uint64_t* p = r_.SumsRow(y) + size_t(x);
    uint64_t sum = 0;
    for (const TRun& run : b.runs) sum += p[run.end] - p[run.start];
    (void)n;
    return MeanOf(b, sum);
  }

  // The mean colour of a footprint from its packed channel sums. Channel sums
  // stay below 2^21 and the pixel count below 2^12, so multiplying by the
  // rounded-up reciprocal gives exactly the integer quotient.
  static uint32_t MeanOf(const TOrientation& b, uint64_t sum) {
    auto mean = [&](int shift) { return uint32_t((((sum >> shift) & kChannelMask) * b.meanScale) >> 42); };
    return MakeColor(255, mean(2 * kChannelBits), mean(kChannelBits), mean(0));
  }

  // Alpha-weighted colour distance to M over the footprint; stops once it
  // exceeds `best`, when only the fact that it lost matters.
  int64_t InteriorError(const TOrientation& b, const uint32_t* centre, uint32_t M, int64_t best) const {
#if LQ_AVX2_PATHS
    if (avx2_) return InteriorErrorAvx2(b, centre, M, best);
#endif
    int64_t error = 0;
#if defined(__SSE2__)
    // Four pixels at a time: byte distances to the mean, weighted by alpha
    // in 16-bit multiply-adds, each pixel's sum shifted on its own.
    // The footprint's rows are read four neighbouring pixels per load.
    // Checking against `best` less often changes nothing: the error only
    // grows, and a loser's exact value is never used.
    const size_t blocks = b.blockOff.size();
    const int64_t* boff = b.blockOff.data();
    const int16_t* bw = b.blockWeights.data();
    const __m128i mean = _mm_set1_epi32(int(M & 0x00FFFFFFu));
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    while (i < blocks) {
      const size_t end = std::min(blocks, i + 6);
      __m128i acc = zero;
      for (; i < end; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + boff[i]));
        v = _mm_and_si128(v, rgb);
        __m128i ad = _mm_or_si128(_mm_subs_epu8(v, mean), _mm_subs_epu8(mean, v));
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(ad, zero),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(bw + 16 * i)));
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(ad, zero),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(bw + 16 * i + 8)));
        __m128 lf = _mm_castsi128_ps(lo), hf = _mm_castsi128_ps(hi);
        __m128i even = _mm_castps_si128(_mm_shuffle_ps(lf, hf, _MM_SHUFFLE(2, 0, 2, 0)));
        __m128i odd = _mm_castps_si128(_mm_shuffle_ps(lf, hf, _MM_SHUFFLE(3, 1, 3, 1)));
        acc = _mm_add_epi32(acc, _mm_srli_epi32(_mm_add_epi32(even, odd), 5));
      }
      acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
      acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
      error += _mm_cvtsi128_si32(acc);
      if (error > best) return error;
    }
#else
    const size_t n = b.off.size();
    const int64_t* off = b.off.data();
    const int16_t* wgt = b.weights.data();
    const int mr = int(GetR(M)), mg = int(GetG(M)), mb = int(GetB(M));
    size_t i = 0;
    while (i < n) {
      const size_t end = std::min(n, i + 16);
      for (; i < end; ++i) {
        const uint32_t q = centre[off[i]];
        int diff = std::abs(int(GetR(q)) - mr) + std::abs(int(GetG(q)) - mg) + std::abs(int(GetB(q)) - mb);
        error += (diff * wgt[4 * i]) >> 5;
      }
      if (error > best) return error;
    }
#endif
    return error;
  }

  // A footprint that reaches beyond the picture: only pixels inside enter the
  // mean; each one outside counts as fully different. False when no pixel of
  // the footprint lies inside.
  bool BorderMatch(const TOrientation& b, int x, int y, int64_t best, int64_t* n, uint32_t* M,
                   int64_t* error) const {
    const int w = r_.w, h = r_.h;
    const ConstPixelView I = r_.Pixels;
    // The part of each run inside the picture.
    auto clip = [&](const TRun& run, int* a, int* e) {
      const int py = y + run.dY;
      if (py < 0 || py >= h) return false;
      *a = std::max(x + run.dX0, 0);
      *e = std::min(x + run.dX1, w);
      return *a < *e;
    };
    uint64_t sum = 0;
    int64_t cnt = 0;
    for (const TRun& run : b.runs) {
      int xa, xb;
      if (!clip(run, &xa, &xb)) continue;
      const uint64_t* p = r_.SumsRow(y + run.dY);
      sum += p[xb] - p[xa];
      cnt += xb - xa;
    }
    if (cnt == 0) return false;
    const int mr = int(int64_t((sum >> (2 * kChannelBits)) & kChannelMask) / cnt);
    const int mg = int(int64_t((sum >> kChannelBits) & kChannelMask) / cnt);
    const int mb = int(int64_t(sum & kChannelMask) / cnt);
    const int64_t* out = b.outCost.data();
    int64_t e = 0;
    for (const TRun& run : b.runs) {
      const int len = run.dX1 - run.dX0;
      int xa, xb;
      if (!clip(run, &xa, &xb)) {
        e += out[run.first + len] - out[run.first];
      } else {
        const int i0 = xa - (x + run.dX0), i1 = xb - (x + run.dX0);
        e += (out[run.first + i0] - out[run.first]) + (out[run.first + len] - out[run.first + i1]);
        const uint32_t* row = I.row(y + run.dY) + (x + run.dX0);
#if LQ_AVX2_PATHS
        if (avx2_) {
          e += RunErrorAvx2(row + i0, b.alphaPairs.data() + 2 * size_t(run.first + i0), i1 - i0,
                            MakeColor(0, uint32_t(mr), uint32_t(mg), uint32_t(mb)));
          if (e > best) break;
          continue;
        }
#endif
        for (int i = i0; i < i1; ++i) {
          const uint32_t q = row[i];
          int diff = std::abs(int(GetR(q)) - mr) + std::abs(int(GetG(q)) - mg) + std::abs(int(GetB(q)) - mb);
          e += (diff * int(b.offsets[size_t(run.first + i)].Alpha)) >> 5;
        }
      }
      if (e > best) break;
    }
    *n = cnt;
    *M = MakeColor(255, uint32_t(mr), uint32_t(mg), uint32_t(mb));
    *error = e;
    return true;
  }

  TTemplateMatchingRun& r_;
  BandRandom rnd_;
#if LQ_AVX2_PATHS
  const bool avx2_ = HaveAvx2();
  static constexpr int kSumChunk = 64;
  std::array<uint64_t, size_t(NumOrientations) * kSumChunk> chunk_{};
#endif
};

// --- Stroke selection --------------------------------------------------------

// One slot per point of the selection grid, in grid order (the order strokes
// are chosen in), packed in 64 bits:
//   bits 0-23  colour (R, G, B)      bits 24-26  orientation, 7 = no stroke
//   bits 27-32 column - grid column + HalfSize
//   bits 33-38 row - grid row + HalfSize
//   bits 39-63 score: below 2^24 (at most 50 x 50 pixels of error 6096 plus
//              a sixteenth), or 2^25 - 1 for a pixel picked before.
using TStrokeSlot = uint64_t;
constexpr TStrokeSlot kNoStroke = TStrokeSlot(7) << 24;
constexpr uint32_t kPickedScore = (1u << 25) - 1;

uint32_t Score25(int64_t score) {
  return score >= kNoMatch ? kPickedScore : uint32_t(std::clamp<int64_t>(score, 0, kPickedScore - 1));
}

// Drawing order: score descending, then the order of choice.
uint64_t DrawKey(TStrokeSlot slot, size_t index) {
  return (uint64_t(kPickedScore - uint32_t(slot >> 39)) << 39) | uint64_t(index);
}

struct TStrokeGrid {
  int s = 1;       // grid step
  int j0 = 0, j1 = -1, k0 = 0, k1 = -1;
  size_t cols = 0;
  std::vector<TStrokeSlot> slots;
  size_t count = 0;  // strokes chosen
  uint64_t cut = 0;  // strokes whose key is below it are left out
  size_t Index(int j, int k) const { return size_t(j - j0) * cols + size_t(k - k0); }
};

// Matching of the rows [y0, y1): bands of kRowsPerBand rows in parallel, each
// with its own jitter stream.
constexpr int kRowsPerBand = 16;
constexpr int kMatchChunk = 8 * kRowsPerBand;

void MatchRows(TTemplateMatchingRun& r, const std::vector<uint32_t>& seeds, int y0, int y1) {
  const int H = r.HalfSize;
  BuildContrastMap(r, y0, y1);
  BuildRowSums(r, y0 - H, y1 + H);
  const int b0 = y0 / kRowsPerBand, b1 = (y1 + kRowsPerBand - 1) / kRowsPerBand;
  ParallelFor(b0, b1, 1, [&](int lo, int hi) {
    for (int b = lo; b < hi; ++b) {
      Matcher m(r, seeds[size_t(b)]);
      for (int y = b * kRowsPerBand; y < std::min(y1, (b + 1) * kRowsPerBand); ++y) {
        if (IsEffectCancelled()) return;
        m.Row(y);
      }
    }
  });
  CheckCancellation();
}

// Keeps the matching a chunk of rows ahead of the stroke choice: while the
// caller chooses strokes from the rows matched so far (one thread, in grid
// order), the next chunk is matched on the other cores, and the caller joins
// that work when it needs the rows. Matching writes only the rows of its
// chunk and the choice reads only rows already matched, so the strokes are
// those of matching and choosing in turn.
class MatchAhead {
 public:
  MatchAhead(TTemplateMatchingRun& r, const std::vector<uint32_t>& seeds) : r_(r), seeds_(seeds) {}

  // Ring rows needed: the rows a window can still ask for, the chunk being
  // chosen from and the one being matched; half chunks keep the ring as
  // small as matching and choosing in turn needs.
  static constexpr int kChunk = kMatchChunk / 2;
  static int RingRows(int h, int H) { return std::min(h, 2 * kChunk + 2 * H + 2); }

  // Rows [0, matched()) are matched and final.
  int matched() const { return matched_; }
  // Matches (or waits for) the next chunk, then starts the one after it.
  void Next() {
    if (ahead_.pending()) {
      ahead_.Wait();
      matched_ = aheadEnd_;
    } else {
      const int e = std::min(r_.h, matched_ + kChunk);
      MatchRows(r_, seeds_, matched_, e);
      matched_ = e;
    }
    if (matched_ < r_.h) {
      const int y0 = matched_;
      aheadEnd_ = std::min(r_.h, y0 + kChunk);
      ahead_.Start([this, y0, y1 = aheadEnd_] { MatchRows(r_, seeds_, y0, y1); });
    }
  }

 private:
  TTemplateMatchingRun& r_;
  const std::vector<uint32_t>& seeds_;
  int matched_ = 0, aheadEnd_ = 0;
  AheadTask ahead_;  // last: a chunk under way ends before the rest goes
};

#if LQ_AVX2_PATHS
// The lowest of the n scores of a column from ring row `start` on (wrapping
// at `ring`) and the first of them holding it, packed as score << 32 | the
// row, rows counted from y0: what a comparison of such keys one by one gives.
// Up to eight scores from p on, `left` of them real; the others read as the
// highest score.
LQ_AVX2 inline __m256i LoadScores(const uint32_t* p, int left) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(std::min(left, 8)), lane);
  const __m256i v = _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
  return _mm256_or_si256(v, _mm256_andnot_si256(mask, _mm256_set1_epi32(-1)));
}

// The first of `len` scores from p on equal to `score`, or -1.
LQ_AVX2 inline int FindScore(const uint32_t* p, int len, uint32_t score) {
  const __m256i bv = _mm256_set1_epi32(int(score));
  for (int i = 0; i < len; i += 8) {
    const int bits = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(LoadScores(p + i, len - i), bv))) &
                     ((1 << std::min(8, len - i)) - 1);
    if (bits != 0) return i + __builtin_ctz(unsigned(bits));
  }
  return -1;
}

LQ_AVX2 uint64_t ColumnMinAvx2(const uint32_t* col, int ring, int start, int n, int y0) {
  const int len1 = std::min(n, ring - start), len2 = n - len1;
  __m256i m = _mm256_set1_epi32(-1);
  for (int i = 0; i < len1; i += 8) m = _mm256_min_epu32(m, LoadScores(col + start + i, len1 - i));
  for (int i = 0; i < len2; i += 8) m = _mm256_min_epu32(m, LoadScores(col + i, len2 - i));
  __m128i t = _mm_min_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  t = _mm_min_epu32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
  t = _mm_min_epu32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  const uint32_t best = uint32_t(_mm_cvtsi128_si32(t));
  int at = FindScore(col + start, len1, best);
  if (at < 0) at = len1 + FindScore(col, len2, best);
  return (uint64_t(best) << 32) | uint32_t(y0 + at);
}
#endif

// Matches the picture band by band and, as the rows come in, picks on the
// grid the best-fitting pixel of every window. Progress runs over `units`.
TStrokeGrid MatchAndSelect(TTemplateMatchingRun& r, int units) {
  const int w = r.w, h = r.h, H = r.HalfSize;
  // Seeds drawn here, in band order, from the shared generator: every band
  // then draws its jitter from a private stream, never contending for it.
  const int bands = (h + kRowsPerBand - 1) / kRowsPerBand;
  std::vector<uint32_t> seeds(static_cast<size_t>(bands));
  for (uint32_t& sd : seeds) sd = RandomStep();

  TStrokeGrid g;
  g.s = std::max(1, r.c / 10);
  const int s = g.s;
  g.j0 = -(H / s);
  g.j1 = (h + H) / s;
  g.k0 = -(H / s);
  g.k1 = (w + H) / s;
  g.cols = size_t(g.k1 - g.k0 + 1);
  g.slots.assign(size_t(g.j1 - g.j0 + 1) * g.cols, kNoStroke);

  r.RingRows = MatchAhead::RingRows(h, H);
  r.MatchRing.resize(size_t(r.RingRows) * size_t(w));
  r.ScoreColumns.resize(size_t(r.RingRows) * size_t(w));
  MatchAhead matching(r, seeds);
  const double done = double(r.Accumulated);

  // Per column of the current grid row: the lowest score over the window's
  // rows and the first row holding it, packed as score << 32 | row so that
  // one comparison orders them. A window's minimum is then the minimum over
  // its columns; (score, row, column) order reproduces a row-by-row search in
  // which the first pixel found wins ties. Scores are errors of at most
  // 50 x 50 pixels, far below 2^32.
  std::vector<uint64_t> colKey(static_cast<size_t>(w));
  const int ring = r.RingRows;
#if LQ_AVX2_PATHS
  const bool avx2 = HaveAvx2();
#endif
  auto columnMin = [&](int x, int r0, int r1) {
    const uint32_t* col = r.ScoreColumn(x);
    int yr = r0 % ring;
#if LQ_AVX2_PATHS
    if (avx2) {
      colKey[size_t(x)] = ColumnMinAvx2(col, ring, yr, r1 - r0 + 1, r0);
      return;
    }
#endif
    uint64_t best = ~uint64_t(0);
    for (int y = r0; y <= r1; ++y) {
      best = std::min(best, (uint64_t(col[yr]) << 32) | uint32_t(y));
      if (++yr == ring) yr = 0;
    }
    colKey[size_t(x)] = best;
  };
  std::vector<const TMatch*> newRows;
  bool haveMinima = false;
  int prev1 = -1;  // last row the column minima cover
  for (int j = g.j0; j <= g.j1; ++j) {
    if ((j & 63) == 0) CheckCancellation();
    int r0 = std::max(0, j * s - H), r1 = std::min(h - 1, j * s + H);
    if (r0 > r1) continue;
    while (matching.matched() <= r1) {
      matching.Next();
      UpdateProgress(r, int(Round((done + double(units) * matching.matched() / h) / double(r.Total) * 100)));
    }
    // The window moves down: a column's minimum stays valid unless its row
    // left the window; otherwise only the rows that came in can beat it
    // (on a tie the earlier row keeps it). Picks recompute their column.
    newRows.clear();
    for (int y = prev1 + 1; y <= r1; ++y) newRows.push_back(r.MatchRow(y));
    for (int x = 0; x < w; ++x) {
      uint64_t& ck = colKey[size_t(x)];
      if (!haveMinima || int(uint32_t(ck)) < r0) {
        columnMin(x, r0, r1);
        continue;
      }
      for (size_t n = 0; n < newRows.size(); ++n)
        ck = std::min(ck, (uint64_t(newRows[n][x].Score) << 32) | uint32_t(prev1 + 1 + int(n)));
    }
    haveMinima = true;
    prev1 = r1;
    for (int k = g.k0; k <= g.k1; ++k) {
      int c0 = std::max(0, k * s - H), c1 = std::min(w - 1, k * s + H);
      if (c0 > c1) continue;
      int bx = c0;
      uint64_t bk = colKey[size_t(c0)];
      for (int x = c0 + 1; x <= c1; ++x) {
        const uint64_t a = colKey[size_t(x)];
        if (a < bk) {
          bk = a;
          bx = x;
        }
      }
      const int by = int(uint32_t(bk));
      TMatch& m = r.MatchRow(by)[bx];
      if (m.A > 4) {
        g.slots[g.Index(j, k)] = (TStrokeSlot(Score25(m.Score)) << 39) | (TStrokeSlot(by - j * s + H) << 33) |
                                 (TStrokeSlot(bx - k * s + H) << 27) | (TStrokeSlot(m.BrushAngle) << 24) |
                                 (TStrokeSlot(m.R) << 16) | (TStrokeSlot(m.G) << 8) | TStrokeSlot(m.B);
        ++g.count;
        m.Score = kNoMatch;
        r.ScoreColumn(bx)[by % ring] = uint32_t(kNoMatch);
        columnMin(bx, r0, r1);
      }
    }
  }
  r.MatchRing = std::vector<TMatch>();
  r.ScoreColumns = std::vector<uint32_t>();
  r.ContrastMap = std::vector<uint8_t>();
  r.RowSums = std::vector<uint64_t>();
  return g;
}

// The worst 5 % are left out: the draw key below which the first
// count - Round(0.95 x count) strokes in drawing order lie.
void FindCut(TStrokeGrid& g) {
  const size_t keep = size_t(Round(0.95 * double(g.count)));
  size_t drop = g.count - std::min(keep, g.count);
  g.cut = 0;
  if (drop == 0) return;
  // Drawing order is ascending inverted score: find the inverted score of
  // the stroke at position `drop` by its high and then its low bits.
  auto inverted = [](TStrokeSlot v) { return kPickedScore - uint32_t(v >> 39); };
  std::vector<size_t> hist(size_t(1) << 13);
  for (TStrokeSlot v : g.slots)
    if (v != kNoStroke) ++hist[inverted(v) >> 12];
  uint32_t high = 0;
  while (drop >= hist[high]) drop -= hist[high++];
  std::fill(hist.begin(), hist.end(), 0);
  for (TStrokeSlot v : g.slots)
    if (v != kNoStroke && (inverted(v) >> 12) == high) ++hist[inverted(v) & 4095];
  uint32_t low = 0;
  while (drop >= hist[low]) drop -= hist[low++];
  const uint32_t target = (high << 12) | low;
  // Equal scores keep the order of choice: the stroke `drop` places on.
  for (size_t i = 0; i < g.slots.size(); ++i) {
    const TStrokeSlot v = g.slots[i];
    if (v == kNoStroke || inverted(v) != target) continue;
    if (drop == 0) {
      g.cut = DrawKey(v, i);
      return;
    }
    --drop;
  }
}

// --- Drawing ---------------------------------------------------------------------

// The white brush pixel of alpha a modulated by an opaque stroke colour
// (premultiplied a, aR, aG, aB), composited over d: BlendOverPremul's result,
// two channels per multiply.
inline uint32_t InkOver(uint32_t colourRB, uint32_t colourG, uint32_t a, uint32_t d) {
  if (a == 255) return 0xFF000000u | (colourRB | (colourG << 8));
  uint32_t rb = colourRB * a + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t gg = colourG * a + 128u;
  gg = ((gg + (gg >> 8)) >> 8) & 0xFFu;
  const uint32_t s = (a << 24) | rb | (gg << 8);
  const uint32_t inv = 255 - a;
  uint32_t drb = (d & 0x00FF00FFu) * inv;
  drb = ((drb + ((drb >> 7) & 0x01FF01FFu)) >> 8) & 0x00FF00FFu;
  uint32_t dag = ((d >> 8) & 0x00FF00FFu) * inv;
  dag = ((dag + ((dag >> 7) & 0x01FF01FFu)) >> 8) & 0x00FF00FFu;
  return s + (drb | (dag << 8));
}

// Ink pixels ink[first .. first + len - 1] of one row composited over
// consecutive pixels from px on.
inline void InkSpan(uint32_t* px, const TOrientation& o, int first, int len, uint32_t colour) {
  const uint32_t rb = colour & 0x00FF00FFu, g = (colour >> 8) & 0xFFu;
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time in 16-bit lanes, with InkOver's rounding.
  const __m128i zero = _mm_setzero_si128();
  const __m128i col = _mm_unpacklo_epi8(_mm_set1_epi32(int(colour | 0xFF000000u)), zero);
  const __m128i c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
  const uint16_t* a4 = o.inkAlpha4.data() + size_t(first) * 4;
  for (; i + 4 <= len; i += 4) {
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
    __m128i out[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a4 + 4 * i + 8 * half));
      __m128i sv = _mm_add_epi16(_mm_mullo_epi16(col, a), c128);
      sv = _mm_srli_epi16(_mm_add_epi16(sv, _mm_srli_epi16(sv, 8)), 8);
      const __m128i dv = half == 0 ? _mm_unpacklo_epi8(d, zero) : _mm_unpackhi_epi8(d, zero);
      __m128i t = _mm_mullo_epi16(dv, _mm_sub_epi16(c255, a));
      t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 7)), 8);
      out[half] = _mm_add_epi16(sv, t);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm_packus_epi16(out[0], out[1]));
  }
#endif

  for (; i < len; ++i) px[i] = InkOver(rb, g, o.ink[size_t(first + i)].a, px[i]);
}

#if LQ_AVX2_PATHS
// InkSpan's blend over groups g0 .. g1 - 1 of a widened ink row, eight
// pixels per step; px is the row's first pixel.
LQ_AVX2 inline void InkRowAvx2(uint32_t* px, const TOrientation& o, const TOrientation::TInkRow& row,
                               uint32_t colour, int g0, int g1) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i col = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(colour | 0xFF000000u)), zero);
  const __m256i c255 = _mm256_set1_epi16(255), c128 = _mm256_set1_epi16(128);
  const uint16_t* a4 = o.rowAlpha4.data() + size_t(row.first + g0) * 32;
  px += 8 * g0;
  for (int g = g0; g < g1; ++g, px += 8, a4 += 32) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
    __m256i out[2];
    for (int half = 0; half < 2; ++half) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a4 + 16 * half));
      __m256i sv = _mm256_add_epi16(_mm256_mullo_epi16(col, a), c128);
      sv = _mm256_srli_epi16(_mm256_add_epi16(sv, _mm256_srli_epi16(sv, 8)), 8);
      const __m256i dv = half == 0 ? _mm256_unpacklo_epi8(d, zero) : _mm256_unpackhi_epi8(d, zero);
      __m256i t = _mm256_mullo_epi16(dv, _mm256_sub_epi16(c255, a));
      t = _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 7)), 8);
      out[half] = _mm256_add_epi16(sv, t);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), _mm256_packus_epi16(out[0], out[1]));
  }
}

// The same over every widened ink row of one stroke; corner is the stroke
// box's top-left pixel.
LQ_AVX2 void InkRowsAvx2(uint32_t* corner, int64_t stride, const TOrientation& o, uint32_t colour) {
  for (const TOrientation::TInkRow& row : o.inkRows)
    InkRowAvx2(corner + int64_t(row.y) * stride + row.x, o, row, colour, 0, row.groups);
}

// One stroke reaching beyond the tile: the groups of its widened rows that
// lie inside the tile eight pixels at a time, the pixels of the others that
// lie inside it one by one.
LQ_AVX2 void InkClippedAvx2(const PixelView& dst, const IRect& tile, const TOrientation& o, int X, int Y,
                            uint32_t colour) {
  const uint32_t rb = colour & 0x00FF00FFu, gc = (colour >> 8) & 0xFFu;
  for (const TOrientation::TInkRow& row : o.inkRows) {
    const int y = Y + row.y;
    if (y < tile.top || y >= tile.bottom) continue;
    const int x0 = X + row.x;
    uint32_t* px = dst.row(y) + x0;
    // Groups wholly inside: [g0, g1).
    const int g0 = std::min(int(row.groups), tile.left <= x0 ? 0 : (tile.left - x0 + 7) / 8);
    const int g1 = std::clamp(tile.right >= x0 ? (tile.right - x0) / 8 : 0, g0, int(row.groups));
    InkRowAvx2(px, o, row, colour, g0, g1);
    for (int g = 0; g < row.groups; ++g) {
      if (g == g0) g = g1;  // done above
      if (g >= row.groups) break;
      const int gx = x0 + 8 * g;
      if (gx + 8 <= tile.left || gx >= tile.right) continue;
      static constexpr int kLane[8] = {0, 1, 4, 5, 2, 3, 6, 7};  // where pixel j's alpha sits
      const uint16_t* a4 = o.rowAlpha4.data() + size_t(row.first + g) * 32;
      for (int j = std::max(0, tile.left - gx); j < std::min(8, tile.right - gx); ++j) {
        const uint32_t a = a4[4 * kLane[j]];
        if (a != 0) px[8 * g + j] = InkOver(rb, gc, a, px[8 * g + j]);
      }
    }
  }
}
#endif

// Composites the listed strokes, in order, inside the rectangle `tile` of dst.
void DrawStrokesInTile(const TTemplateMatchingRun& r, const TDrawStroke* list, size_t count, const PixelView& dst,
                       const IRect& tile) {
  const int c = r.c;
  const int64_t stride = int64_t(dst.rowBytes / 4);
#if LQ_AVX2_PATHS
  const bool avx2 = HaveAvx2();
#endif
  for (size_t i = 0; i < count; ++i) {
    const TDrawStroke& st = list[i];
    const TOrientation& o = r.Brushes[size_t(st.brushIdx)];
    if (st.X >= tile.left && st.X + c <= tile.right && st.Y >= tile.top && st.Y + c <= tile.bottom) {
#if LQ_AVX2_PATHS
      // The widened rows may reach past the box, never past the tile.
      if (avx2 && st.X + o.inkRight <= tile.right) {
        InkRowsAvx2(dst.base + int64_t(st.Y) * stride + st.X, stride, o, st.Color);
        continue;
      }
#endif
      uint32_t* corner = dst.base + int64_t(st.Y) * stride + st.X;
      for (const TInkSpan& span : o.spans)
        InkSpan(corner + int64_t(span.y) * stride + span.x, o, span.first, span.len, st.Color);
      continue;
    }
    // Reaching beyond the tile: the part of each span inside it.
#if LQ_AVX2_PATHS
    if (avx2) {
      InkClippedAvx2(dst, tile, o, st.X, st.Y, st.Color);
      continue;
    }
#endif
    for (const TInkSpan& span : o.spans) {
      const int y = st.Y + span.y;
      if (y < tile.top || y >= tile.bottom) continue;
      const int x0 = std::max(st.X + span.x, tile.left), x1 = std::min(st.X + span.x + span.len, tile.right);
      if (x0 >= x1) continue;
      InkSpan(dst.row(y) + x0, o, span.first + (x0 - st.X - span.x), x1 - x0, st.Color);
    }
  }
}

inline int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Sorts draw keys gathered in grid order, so by ascending index: a stable
// sort on the score bits alone then gives the order of the whole keys. Radix
// passes of 11 bits over the scores' spread in the tile.
void SortDrawKeys(std::vector<uint64_t>& keys, std::vector<uint64_t>& tmp) {
  if (keys.size() < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  uint64_t lo = ~uint64_t(0), hi = 0;
  for (uint64_t k : keys) {
    lo = std::min(lo, k >> 39);
    hi = std::max(hi, k >> 39);
  }
  constexpr int kBits = 11;
  tmp.resize(keys.size());
  std::array<uint32_t, size_t(1) << kBits> count;
  for (int shift = 0; ((hi - lo) >> shift) != 0; shift += kBits) {
    count.fill(0);
    auto digit = [&](uint64_t k) { return size_t((((k >> 39) - lo) >> shift) & ((1u << kBits) - 1)); };
    for (uint64_t k : keys) ++count[digit(k)];
    uint32_t sum = 0;
    for (uint32_t& c : count) {
      const uint32_t n = c;
      c = sum;
      sum += n;
    }
    for (uint64_t k : keys) tmp[count[digit(k)]++] = k;
    keys.swap(tmp);
  }
}

// Draws the kept strokes in drawing order on Dest. Tiles are painted side by
// side; each tile gathers the strokes that reach it from the grid points
// around it and sorts them into drawing order, so every pixel sees its
// strokes in that order, and a tile's pixels stay in cache meanwhile.
void DrawStrokes(TTemplateMatchingRun& r, const TStrokeGrid& g) {
  const PixelView dst = r.Dest->PeekPixels();
  const int c = r.c, H = r.HalfSize, s = g.s;
  // Larger tiles for large pictures, twice as wide as tall: fewer strokes
  // cross a tile's edge, above all its left and right edges, which cut rows.
  const int T = std::max(4 * c, int64_t(r.w) * r.h >= 2000000 ? 256 : 128);
  const int TX = int64_t(r.w) * r.h >= 2000000 ? 2 * T : T;
  const int tilesX = (r.w + TX - 1) / TX, tilesY = (r.h + T - 1) / T;
  const double done = double(r.Accumulated);
  // A stroke of grid point (j, k) has its corner within [j s - 2H, j s] x [k s - 2H, k s].
  auto drawTile = [&](int tx, int ty, std::vector<uint64_t>& keys, std::vector<uint64_t>& tmp,
                      std::vector<TDrawStroke>& list) {
    const IRect tile{tx * TX, ty * T, std::min(r.w, (tx + 1) * TX), std::min(r.h, (ty + 1) * T)};
    const int ja = std::max(g.j0, -FloorDiv(-(tile.top - c + 1), s)), jb = std::min(g.j1, FloorDiv(tile.bottom - 1 + 2 * H, s));
    const int ka = std::max(g.k0, -FloorDiv(-(tile.left - c + 1), s)), kb = std::min(g.k1, FloorDiv(tile.right - 1 + 2 * H, s));
    keys.clear();
    for (int j = ja; j <= jb; ++j)
      for (int k = ka; k <= kb; ++k) {
        const size_t i = g.Index(j, k);
        const TStrokeSlot v = g.slots[i];
        if (v == kNoStroke) continue;
        const int X = k * s + int((v >> 27) & 63) - 2 * H, Y = j * s + int((v >> 33) & 63) - 2 * H;
        if (X >= tile.right || X + c <= tile.left || Y >= tile.bottom || Y + c <= tile.top) continue;
        const uint64_t key = DrawKey(v, i);
        if (key >= g.cut) keys.push_back(key);
      }
    SortDrawKeys(keys, tmp);
    list.clear();
    const uint64_t indexMask = (uint64_t(1) << 39) - 1;
    for (uint64_t key : keys) {
      const size_t i = size_t(key & indexMask);
      const TStrokeSlot v = g.slots[i];
      const int j = int(i / g.cols) + g.j0, k = int(i % g.cols) + g.k0;
      list.push_back({k * s + int((v >> 27) & 63) - 2 * H, j * s + int((v >> 33) & 63) - 2 * H,
                      TAlphaColor(0xFF000000u | uint32_t(v & 0xFFFFFF)), int32_t((v >> 24) & 7)});
    }
    DrawStrokesInTile(r, list.data(), list.size(), dst, tile);
  };
  // Rows of tiles in ten steps, for progress and work on display.
  const int step = std::max(1, (tilesY + 9) / 10);
  for (int t0 = 0; t0 < tilesY; t0 += step) {
    CheckCancellation();
    const int t1 = std::min(tilesY, t0 + step);
    ParallelFor(0, (t1 - t0) * tilesX, 2, [&](int lo, int hi) {
      std::vector<uint64_t> keys, tmp;
      std::vector<TDrawStroke> list;
      for (int t = lo; t < hi; ++t) {
        if (IsEffectCancelled()) return;
        drawTile(t % tilesX, t0 + t / tilesX, keys, tmp, list);
      }
    });
    CheckCancellation();
    if (t1 < tilesY) {
      UpdateProgress(r, int(Round((done + 24.0 * t1 / tilesY) / double(r.Total) * 100)));
      UpdateDisplay(r, false);
    }
  }
  r.Accumulated += 24;
  UpdateProgress(r, int(Round(double(r.Accumulated) / double(r.Total) * 100)));
  UpdateDisplay(r, true);
}

void RunPass(TTemplateMatchingRun& r) {
  // Contrast, matching and the choice of strokes run together, band by band.
  TStrokeGrid g = MatchAndSelect(r, 68);
  r.Accumulated += 68;
  FindCut(g);
  AddProgress(r, 8);
  DrawStrokes(r, g);
}

// Areas the strokes left lighter than the picture are repaired, then the
// result goes on display.
void FillWhitePixelsPass(TTemplateMatchingRun& r) {
  r.Dest->Flush();
  FillLighterAreas(r.Pixels, r.Dest->PeekPixels(), [&r] { AddProgress(r, 10); });
  AddProgress(r, 10);
  UpdateDisplay(r, true);
}

// The destination is despeckled in place: drawing a despeckled copy back
// over the cleared destination gives exactly those pixels.
void Despeckle(TTemplateMatchingRun& r) {
  r.Dest->Flush();
  DespeckleBrightPixels(r.Dest->PeekPixels());
  AddProgress(r, 10);
}

}  // namespace

// --- Fill pass and despeckle --------------------------------------------------

void FillLighterAreas(const ConstPixelView& matched, const PixelView& dest, const std::function<void()>& marked) {
  const int w = std::min(matched.width, dest.width), h = std::min(matched.height, dest.height);
  std::vector<uint8_t> lighter(size_t(w) * size_t(h), 0);
  ParallelFor(0, h, 64, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) {
      const uint32_t *src = matched.row(y), *dst = dest.row(y);
      uint8_t* m = lighter.data() + size_t(y) * size_t(w);
      for (int x = 0; x < w; ++x) {
        uint32_t p = src[x], q = dst[x];
        if (GetA(p) <= 9) continue;
        int lp = int(GetR(p) + GetG(p) + GetB(p)) / 3, lq = int(GetR(q) + GetG(q) + GetB(q)) / 3;
        m[x] = lq - lp > 15;
      }
    }
  });
  CheckCancellation();
  if (marked) marked();

  std::vector<uint8_t> visited(size_t(w) * size_t(h), 0);
  std::vector<IPoint> stack, patch;
  for (int y0 = 0; y0 < h; ++y0) {
    if ((y0 & 63) == 0) CheckCancellation();
    for (int x0 = 0; x0 < w; ++x0) {
      size_t i0 = size_t(y0) * size_t(w) + size_t(x0);
      if (!lighter[i0] || visited[i0]) continue;
      stack.clear();
      patch.clear();
      visited[i0] = 1;
      stack.push_back({x0, y0});
      while (!stack.empty()) {
        IPoint p = stack.back();
        stack.pop_back();
        patch.push_back(p);
        const IPoint next[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
        for (const IPoint& q : next) {
          if (q.x < 0 || q.x >= w || q.y < 0 || q.y >= h) continue;
          size_t qi = size_t(q.y) * size_t(w) + size_t(q.x);
          if (!lighter[qi] || visited[qi]) continue;
          // Pieces stay within 25 pixels of their seed; the rest seeds pieces of its own.
          int dx = q.x - x0, dy = q.y - y0;
          if (dx * dx + dy * dy > 625) continue;
          visited[qi] = 1;
          stack.push_back(q);
        }
      }
      int64_t sr = 0, sg = 0, sb = 0, n = 0;
      for (const IPoint& p : patch) {
        uint32_t q = matched.at(p.x, p.y);
        if (GetA(q) <= 10) continue;
        sr += GetR(q);
        sg += GetG(q);
        sb += GetB(q);
        ++n;
      }
      if (n == 0) continue;
      const TAlphaColor colour = MakeColor(255, uint32_t(sr / n), uint32_t(sg / n), uint32_t(sb / n));
      for (const IPoint& p : patch) dest.at(p.x, p.y) = colour;  // opaque: source-over replaces
    }
  }
}

namespace {

// The despeckled value of the interior pixel (x, y) from its neighbours as
// they are now; false when it stays as it is.
inline bool DespeckledPixel(const PixelView& px, int x, int y, uint32_t& out) {
  auto L = [](uint32_t q) { return int(GetR(q) + GetG(q) + GetB(q)) / 3; };
  const uint32_t *up = px.row(y - 1), *row = px.row(y), *dn = px.row(y + 1);
  const uint32_t p = row[x];
  if (GetA(p) <= 9) return false;
  const int lp = L(p);
  int valid = 0, darker = 0;
  int64_t sr = 0, sg = 0, sb = 0;
  const uint32_t around[8] = {up[x - 1], up[x], up[x + 1], row[x - 1], row[x + 1], dn[x - 1], dn[x], dn[x + 1]};
  for (uint32_t q : around) {
    if (GetA(q) <= 9) continue;
    ++valid;
    if (lp - L(q) > 30) ++darker;
    sr += GetR(q);
    sg += GetG(q);
    sb += GetB(q);
  }
  if (valid == 0 || darker <= 5) return false;
  out = MakeColor(255, uint32_t(sr / valid), uint32_t(sg / valid), uint32_t(sb / valid));
  return true;
}

}  // namespace

// One sweep in reading order, in place: a pixel sees its upper and left
// neighbours already despeckled. A pixel can only come out differently from
// a despeckle of the untouched picture where one of those four neighbours
// changed, and changes are rare; so the untouched picture is scanned in
// parallel for the pixels that change there, and one sweep in reading order
// visits just those and the neighbours that follow a change. The pixels are
// exactly those of the sweep over every pixel.
void DespeckleBrightPixels(const PixelView& px) {
  const int w = px.width, h = px.height;
  if (w < 3 || h < 3) return;
  constexpr int kRows = 64;
  const int bands = (h - 2 + kRows - 1) / kRows;
  std::vector<std::vector<uint64_t>> found(static_cast<size_t>(bands));
  ParallelFor(0, bands, 1, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      std::vector<uint64_t>& list = found[size_t(b)];
      for (int y = 1 + b * kRows; y < std::min(h - 1, 1 + (b + 1) * kRows); ++y) {
        if (IsEffectCancelled()) return;
        for (int x = 1; x < w - 1; ++x) {
          uint32_t v;
          if (DespeckledPixel(px, x, y, v)) list.push_back(uint64_t(y) * uint64_t(w) + uint64_t(x));
        }
      }
    }
  });
  CheckCancellation();

  // The sweep: the scan's finds in reading order, merged with the pixels
  // after a change.
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> after;
  size_t band = 0, next = 0;
  uint64_t done = 0;  // pixels before this one are final
  size_t visits = 0;
  for (;;) {
    while (band < found.size() && next == found[band].size()) {
      found[band] = std::vector<uint64_t>();
      ++band;
      next = 0;
    }
    const bool haveFound = band < found.size();
    if (!haveFound && after.empty()) break;
    uint64_t k;
    if (!after.empty() && (!haveFound || after.top() < found[band][next])) {
      k = after.top();
      after.pop();
    } else {
      k = found[band][next++];
    }
    if (k < done) continue;  // visited already
    done = k + 1;
    if ((++visits & 4095) == 0) CheckCancellation();
    const int y = int(k / uint64_t(w)), x = int(k % uint64_t(w));
    uint32_t v;
    if (!DespeckledPixel(px, x, y, v)) continue;
    px.row(y)[x] = v;
    // The pixels that read this one as an upper or left neighbour.
    if (x + 1 < w - 1) after.push(k + 1);
    if (y + 1 < h - 1)
      for (int nx = std::max(1, x - 1); nx <= std::min(w - 2, x + 1); ++nx)
        after.push(uint64_t(y + 1) * uint64_t(w) + uint64_t(nx));
  }
}

namespace {

int GradientOrientationByAngle(int gh, int gv) {
  double t = std::atan2(double(gv), double(gh)) + std::numbers::pi / 2;
  if (t < 0) t += 2 * std::numbers::pi;
  if (t >= 2 * std::numbers::pi) t -= 2 * std::numbers::pi;
  return int(Round(t * NumOrientations / std::numbers::pi) % NumOrientations);
}

// Unit vectors along m pi / 7, m = 1 .. 6.
struct TSectorBounds {
  std::array<double, 6> cs, sn;
  TSectorBounds() {
    for (int m = 1; m <= 6; ++m) {
      cs[size_t(m - 1)] = std::cos(m * std::numbers::pi / NumOrientations);
      sn[size_t(m - 1)] = std::sin(m * std::numbers::pi / NumOrientations);
    }
  }
};

}  // namespace

// The orientation only depends on the gradient's line, so the gradient is
// turned into the upper half plane, angle a in (0, pi); there the rounding
// gives (floor(7 a / pi) + 4) mod 7, and floor(7 a / pi) counts the lines
// m pi / 7 that a lies beyond, each a sign of a cross product. Gradients on
// or within a hair of such a line (where rounding the angle could go either
// way) take the angle itself, so the result is always the angle's.
int GradientOrientation(int gh, int gv) {
  static const TSectorBounds bounds;
  if (gv < 0) {
    gh = -gh;
    gv = -gv;
  }
  if (gv == 0) return GradientOrientationByAngle(gh, gv);
  const double a = gh, b = gv, hair = 1e-9 * (std::abs(a) + b);
  int m = 0;
  for (size_t k = 0; k < 6; ++k) {
    const double side = bounds.cs[k] * b - bounds.sn[k] * a;
    if (std::abs(side) < hair) return GradientOrientationByAngle(gh, gv);
    m += side > 0;
  }
  return (m + 4) % NumOrientations;
}

TSmoothPaintingSettings SmoothPaintingSettings(int P1, int P2) {
  TSmoothPaintingSettings s;
  int c = P1 <= 15 ? 8 : (P1 >= 102 ? 50 : P1 / 2);
  if (c % 2 != 0) ++c;
  s.StrokeSize = c;
  s.HalfSize = c / 2;
  s.GridStep = std::max(1, c / 10);
  s.OuterPasses = std::clamp(P2 / 20, 1, 5);
  return s;
}

void TemplateMatching(const Image& Source, Surface& Dest, int P1, int P2, int /*P3*/, int /*P4*/, int /*P5*/,
                      bool Preview) {
  if (IsEffectCancelled()) return;
  if (!Source) return;
  RequireDestOfSourceSize(Source, Dest);
  TTemplateMatchingRun r;
  RunOnUi([&] {
    EffectDriver& d = Driver();
    if (d.BuiltinImage) r.AtlasImage = d.BuiltinImage("TemplateMatchingBrushes");
  });
  if (!r.AtlasImage || r.AtlasImage.width() < 2 * kTemplateCell || r.AtlasImage.height() < 8 * kTemplateCell) {
    // Nothing to paint with: keep the picture rather than commit a blank result.
    FinishUnpainted(Source, Dest, Preview);
    return;
  }

  const TSmoothPaintingSettings st = SmoothPaintingSettings(P1, P2);
  r.Dest = &Dest;
  r.Preview = Preview;
  r.ShowsWork = !Preview && ShowsWorkInProgress();
  r.c = st.StrokeSize;
  r.HalfSize = st.HalfSize;
  r.OuterPasses = st.OuterPasses;
  r.w = Source.width();
  r.h = Source.height();
  r.Total = int64_t(r.OuterPasses) * 430;
  r.LastDisplay = GetTickCount();
  UpdateProgress(r, 0);

  // The image being matched: the photograph, then each outer pass's result.
  Image I = Source;
  for (int outer = 0; outer < r.OuterPasses; ++outer) {
    CheckCancellation();
    r.Pixels = I.PeekPixels();
    if (!r.Pixels) return;
    Canvas* cv = Dest.GetCanvas();
    cv->Clear(0);
    Paint silhouette;
    silhouette.colorFilter = ColorFilter::MakeBlend(0xFFFFFFFF, BlendMode::SrcIn);
    cv->DrawImage(I, 0, 0, SamplingOptions::High(), &silhouette);
    UpdateDisplay(r, true);
    for (int k = 1; k <= kInnerPasses; ++k) {
      CheckCancellation();
      if (k == 2) FillWhitePixelsPass(r);
      if (k <= 2) PrepareBrushes(r, k == 1 ? 5 : 7);
      RunPass(r);
      if (Preview) {
        LastUIUpdateTick = 0;
        SafeUpdatePreview(&Dest, int(Round(double(r.Accumulated) / double(r.Total) * 100)));
      }
    }
    Despeckle(r);
    if (outer + 1 < r.OuterPasses) {
      Dest.Flush();
      I = Dest.MakeImageSnapshot();
    }
  }
  UpdateDisplay(r, true);
  if (Preview) LastUIUpdateTick = 0;
  UpdateProgress(r, 101);
}

LQ_REGISTER_EFFECT(306, TemplateMatching)

}  // namespace lq
