// Brush tips and the stamp that draws them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "effects/painting/brushes/brushes.h"
#include "engine/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define LQ_BRUSH_AVX2 1
#define LQ_AVX2 __attribute__((target("avx2")))
#endif

namespace lq {

namespace {
// Beyond this side a stamp's fixed-point coordinates would overflow; no effect
// draws brushes anywhere near it.
constexpr double kMaxStampSide = 16384.0;

double MitchellWeight(double x) {
  const double B = 1.0 / 3, C = 1.0 / 3;
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}
}  // namespace

namespace brush_detail {
const int16_t* MitchellTable() {
  static const auto table = [] {
    std::vector<int16_t> t(256 * 4);
    for (int f = 0; f < 256; ++f) {
      double frac = f / 256.0;
      double w[4] = {MitchellWeight(1 + frac), MitchellWeight(frac), MitchellWeight(1 - frac),
                     MitchellWeight(2 - frac)};
      int iw[4], sum = 0, big = 0;
      for (int i = 0; i < 4; ++i) {
        iw[i] = int(std::lround(w[i] * 1024));
        sum += iw[i];
        if (std::fabs(w[i]) > std::fabs(w[big])) big = i;
      }
      iw[big] += 1024 - sum;  // rows sum to exactly one so flat areas stay flat
      for (int i = 0; i < 4; ++i) t[size_t(f * 4 + i)] = int16_t(iw[i]);
    }
    return t;
  }();
  return table.data();
}

bool HaveAvx2() {
#if LQ_BRUSH_AVX2
  return UseAvx2();
#else
  return false;
#endif
}
}  // namespace brush_detail

#if LQ_BRUSH_AVX2
namespace {
// The Mitchell weights of a phase as two pairs of 16-bit lanes, taps 0 and 2,
// then taps 1 and 3: what _mm256_madd_epi16 needs beside the texels of a row
// split into even and odd bytes.
struct MitchellPairs {
  int32_t even[256], odd[256];
};
const MitchellPairs& MitchellPairTable() {
  static const MitchellPairs table = [] {
    MitchellPairs t;
    const int16_t* w = brush_detail::MitchellTable();
    auto pack = [](int16_t lo, int16_t hi) { return int32_t(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)); };
    for (int f = 0; f < 256; ++f) {
      t.even[f] = pack(w[4 * f], w[4 * f + 2]);
      t.odd[f] = pack(w[4 * f + 1], w[4 * f + 3]);
    }
    return t;
  }();
  return table;
}

LQ_AVX2 inline __m256i LaneStarts(int32_t v, int32_t dv) {
  return _mm256_add_epi32(_mm256_set1_epi32(v),
                          _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(dv)));
}
LQ_AVX2 inline __m256i EightSteps(int32_t v) { return _mm256_set1_epi32(int32_t(uint32_t(v) * 8u)); }
// One row of four texels per lane against the x weights of its phase.
LQ_AVX2 inline __m256i CubicRowSum(__m256i texels, __m256i wEven, __m256i wOdd) {
  const __m256i pairMask = _mm256_set1_epi32(0x00FF00FF);
  return _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(texels, pairMask), wEven),
                          _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(texels, 8), pairMask), wOdd));
}

// ScalePremul lane by lane: pixels p at k / 255 (k 0..255 in each lane).
LQ_AVX2 inline __m256i ScalePremul8(__m256i p, __m256i k) {
  const __m256i pairMask = _mm256_set1_epi32(0x00FF00FF), round = _mm256_set1_epi32(0x00800080);
  const __m256i kk = _mm256_or_si256(k, _mm256_slli_epi32(k, 16));
  __m256i rb = _mm256_add_epi32(_mm256_mullo_epi16(_mm256_and_si256(p, pairMask), kk), round);
  rb = _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(rb, _mm256_and_si256(_mm256_srli_epi32(rb, 8), pairMask)), 8),
                        pairMask);
  __m256i ag = _mm256_add_epi32(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(p, 8), pairMask), kk), round);
  ag = _mm256_and_si256(_mm256_add_epi32(ag, _mm256_and_si256(_mm256_srli_epi32(ag, 8), pairMask)),
                        _mm256_set1_epi32(int32_t(0xFF00FF00u)));
  return _mm256_or_si256(rb, ag);
}

// The first two of four texel bytes per lane as two 16-bit lanes.
LQ_AVX2 inline __m256i TwoTexels(__m256i t) {
  return _mm256_or_si256(_mm256_and_si256(t, _mm256_set1_epi32(0xFF)),
                         _mm256_slli_epi32(_mm256_and_si256(t, _mm256_set1_epi32(0xFF00)), 8));
}

// The stamp pixels of eight visits at the cursors U, V, LU, LV (0 where no
// paint), cubic or bilinear, with the scalar sampler's integer steps lane by
// lane. Every lane's texel coordinates are clamped before any load, so lanes
// past the end of a run read inside the level (a bilinear lane's four bytes
// end at most one texel past the cubic taps, still inside the padding).
template <bool kCubic>
LQ_AVX2 inline __attribute__((always_inline)) __m256i StampEight(const brush_detail::StampFrame& f,
                                                                const MitchellPairs& wt, __m256i U, __m256i V,
                                                                __m256i LU, __m256i LV) {
  const __m256i wF = _mm256_set1_epi32(f.wF), hF = _mm256_set1_epi32(f.hF);
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(0x8000), full = _mm256_set1_epi32(0xFFFF);
  const __m256i c256 = _mm256_set1_epi32(256), c255 = _mm256_set1_epi32(255), c128 = _mm256_set1_epi32(128);
  const __m256i minus2 = _mm256_set1_epi32(-2), lwMax = _mm256_set1_epi32(f.lwMax), lhMax = _mm256_set1_epi32(f.lhMax);
  const __m256i stride = _mm256_set1_epi32(f.stride), byteMask = _mm256_set1_epi32(0xFF);
  const __m256i maxA = _mm256_set1_epi32(65280), op = _mm256_set1_epi32(f.opacity256);
  const __m256i color = _mm256_set1_epi32(int32_t(f.color));
  const int* reach = reinterpret_cast<const int*>(f.reach);
  const int* base = reinterpret_cast<const int*>(f.base);
  // Coverage of the rectangle's edges.
  const __m256i du = _mm256_add_epi32(_mm256_min_epi32(U, _mm256_sub_epi32(wF, U)), half);
  const __m256i dv = _mm256_add_epi32(_mm256_min_epi32(V, _mm256_sub_epi32(hF, V)), half);
  __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(du, zero), _mm256_cmpgt_epi32(dv, zero));
  const __m256i cu = _mm256_blendv_epi8(_mm256_srai_epi32(du, 8), c256, _mm256_cmpgt_epi32(du, full));
  const __m256i cv = _mm256_blendv_epi8(_mm256_srai_epi32(dv, 8), c256, _mm256_cmpgt_epi32(dv, full));
  const __m256i cov = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cu, cv), c128), 8);
  live = _mm256_andnot_si256(_mm256_cmpeq_epi32(cov, zero), live);
  // Texel and phase, clamped as the scalar sampler clamps them.
  __m256i ix = _mm256_srai_epi32(LU, 16), iy = _mm256_srai_epi32(LV, 16);
  __m256i fx = _mm256_and_si256(_mm256_srai_epi32(LU, 8), byteMask);
  __m256i fy = _mm256_and_si256(_mm256_srai_epi32(LV, 8), byteMask);
  __m256i m = _mm256_cmpgt_epi32(minus2, ix);
  ix = _mm256_blendv_epi8(ix, minus2, m), fx = _mm256_andnot_si256(m, fx);
  m = _mm256_cmpgt_epi32(ix, lwMax);
  ix = _mm256_blendv_epi8(ix, lwMax, m), fx = _mm256_andnot_si256(m, fx);
  m = _mm256_cmpgt_epi32(minus2, iy);
  iy = _mm256_blendv_epi8(iy, minus2, m), fy = _mm256_andnot_si256(m, fy);
  m = _mm256_cmpgt_epi32(iy, lhMax);
  iy = _mm256_blendv_epi8(iy, lhMax, m), fy = _mm256_andnot_si256(m, fy);
  const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, stride), ix);
  const __m256i reachV = _mm256_and_si256(_mm256_i32gather_epi32(reach, at, 1), byteMask);
  live = _mm256_andnot_si256(_mm256_cmpeq_epi32(reachV, zero), live);
  __m256i s = zero;
  if (!_mm256_testz_si256(live, live)) {
    __m256i a16;
    if constexpr (kCubic) {
      // 4 x 4 Mitchell taps: each row's four texels against the x weights,
      // then the rows against the y weights.
      const __m256i wxE = _mm256_i32gather_epi32(wt.even, fx, 4), wxO = _mm256_i32gather_epi32(wt.odd, fx, 4);
      const __m256i wyE = _mm256_i32gather_epi32(wt.even, fy, 4), wyO = _mm256_i32gather_epi32(wt.odd, fy, 4);
      __m256i off = _mm256_sub_epi32(_mm256_sub_epi32(at, stride), _mm256_set1_epi32(1));
      const __m256i r0 = CubicRowSum(_mm256_i32gather_epi32(base, off, 1), wxE, wxO);
      off = _mm256_add_epi32(off, stride);
      const __m256i r1 = CubicRowSum(_mm256_i32gather_epi32(base, off, 1), wxE, wxO);
      off = _mm256_add_epi32(off, stride);
      const __m256i r2 = CubicRowSum(_mm256_i32gather_epi32(base, off, 1), wxE, wxO);
      off = _mm256_add_epi32(off, stride);
      const __m256i r3 = CubicRowSum(_mm256_i32gather_epi32(base, off, 1), wxE, wxO);
      const __m256i wy0 = _mm256_srai_epi32(_mm256_slli_epi32(wyE, 16), 16), wy2 = _mm256_srai_epi32(wyE, 16);
      const __m256i wy1 = _mm256_srai_epi32(_mm256_slli_epi32(wyO, 16), 16), wy3 = _mm256_srai_epi32(wyO, 16);
      __m256i acc = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(wy0, r0), _mm256_mullo_epi32(wy1, r1)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(wy2, r2), _mm256_mullo_epi32(wy3, r3)));
      acc = _mm256_srai_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(1 << 11)), 12);
      a16 = _mm256_min_epi32(_mm256_max_epi32(acc, zero), maxA);
    } else {
      // Two texels of each row as 16-bit lanes against (256 - fx, fx), then
      // the two rows against (256 - fy, fy).
      const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(c256, fx), _mm256_slli_epi32(fx, 16));
      const __m256i top = _mm256_madd_epi16(TwoTexels(_mm256_i32gather_epi32(base, at, 1)), wx);
      const __m256i below = _mm256_i32gather_epi32(base, _mm256_add_epi32(at, stride), 1);
      const __m256i bot = _mm256_madd_epi16(TwoTexels(below), wx);
      const __m256i rows = _mm256_add_epi32(_mm256_mullo_epi32(top, _mm256_sub_epi32(c256, fy)), _mm256_mullo_epi32(bot, fy));
      a16 = _mm256_srai_epi32(_mm256_add_epi32(rows, c128), 8);
    }
    // Strength 0..255 from alpha, coverage and opacity; the tint at it.
    const __m256i covOp = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cov, op), c128), 8);
    const __m256i k =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a16, covOp), _mm256_set1_epi32(32768)), 16);
    live = _mm256_andnot_si256(_mm256_cmpeq_epi32(k, zero), live);
    s = _mm256_blendv_epi8(ScalePremul8(color, k), color, _mm256_cmpeq_epi32(k, c255));
    live = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), zero), live);
    s = _mm256_and_si256(s, live);
  }
  return s;
}

// Cubic or bilinear sampling of n visits along a run, eight at a time.
template <bool kCubic>
LQ_AVX2 void SpanAvx2(const brush_detail::StampFrame& frame, const brush_detail::StampCursor& c,
                      const brush_detail::StampSteps& d, int n, uint32_t* out) {
  const brush_detail::StampFrame f = frame;
  const MitchellPairs& wt = MitchellPairTable();
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i U = LaneStarts(c.uF, d.dU), V = LaneStarts(c.vF, d.dV);
  __m256i LU = LaneStarts(c.luF, d.dLU), LV = LaneStarts(c.lvF, d.dLV);
  const __m256i dU8 = EightSteps(d.dU), dV8 = EightSteps(d.dV), dLU8 = EightSteps(d.dLU), dLV8 = EightSteps(d.dLV);
  for (int i = 0; i < n; i += 8) {
    const __m256i s = StampEight<kCubic>(f, wt, U, V, LU, LV);
    if (n - i >= 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), s);
    } else {
      const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(out + i), keep, s);
    }
    U = _mm256_add_epi32(U, dU8), V = _mm256_add_epi32(V, dV8);
    LU = _mm256_add_epi32(LU, dLU8), LV = _mm256_add_epi32(LV, dLV8);
  }
}

// Cubic or bilinear sampling of the visits of a batch, given by their cursors.
template <bool kCubic>
LQ_AVX2 void LanesAvx2(const brush_detail::StampFrame& frame, const int32_t* u, const int32_t* v, const int32_t* lu,
                       const int32_t* lv, int n, uint32_t* out) {
  const brush_detail::StampFrame f = frame;
  const MitchellPairs& wt = MitchellPairTable();
  for (int i = 0; i < n; i += 8) {
    const __m256i U = _mm256_load_si256(reinterpret_cast<const __m256i*>(u + i));
    const __m256i V = _mm256_load_si256(reinterpret_cast<const __m256i*>(v + i));
    const __m256i LU = _mm256_load_si256(reinterpret_cast<const __m256i*>(lu + i));
    const __m256i LV = _mm256_load_si256(reinterpret_cast<const __m256i*>(lv + i));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), StampEight<kCubic>(f, wt, U, V, LU, LV));
  }
}

// Appends n visits of a run to the lanes at `at`: cursors from c on in steps
// d, columns from x on in `step`, all on row y. Writes whole groups of eight.
LQ_AVX2 void AppendRunAvx2(int32_t* u, int32_t* v, int32_t* lu, int32_t* lv, int32_t* xs, int32_t* ys, int at,
                           const brush_detail::StampCursor& c, const brush_detail::StampSteps& d, int x, int y,
                           int step, int n) {
  __m256i U = LaneStarts(c.uF, d.dU), V = LaneStarts(c.vF, d.dV);
  __m256i LU = LaneStarts(c.luF, d.dLU), LV = LaneStarts(c.lvF, d.dLV), X = LaneStarts(x, step);
  const __m256i dU8 = EightSteps(d.dU), dV8 = EightSteps(d.dV), dLU8 = EightSteps(d.dLU), dLV8 = EightSteps(d.dLV);
  const __m256i dX8 = EightSteps(step), Y = _mm256_set1_epi32(y);
  u += at, v += at, lu += at, lv += at, xs += at, ys += at;
  for (int i = 0; i < n; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + i), U);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), V);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lu + i), LU);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lv + i), LV);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(xs + i), X);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ys + i), Y);
    U = _mm256_add_epi32(U, dU8), V = _mm256_add_epi32(V, dV8);
    LU = _mm256_add_epi32(LU, dLU8), LV = _mm256_add_epi32(LV, dLV8), X = _mm256_add_epi32(X, dX8);
  }
}

// Stamp pixels px over the n pixels of row, eight at a time: s + d (255 - sa)
// / 255 as ScalePremul rounds it. Only pixels the stamp paints are stored, as
// one at a time would.
LQ_AVX2 void OverSpanAvx2(uint32_t* row, const uint32_t* px, int n) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), zero = _mm256_setzero_si256();
  const __m256i c255 = _mm256_set1_epi32(255);
  for (int i = 0; i < n; i += 8) {
    const __m256i inRun = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
    const __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int*>(px + i), inRun);
    const __m256i paint = _mm256_andnot_si256(_mm256_cmpeq_epi32(s, zero), inRun);
    if (_mm256_testz_si256(paint, paint)) continue;
    const __m256i d = _mm256_maskload_epi32(reinterpret_cast<const int*>(row + i), paint);
    const __m256i inv = _mm256_sub_epi32(c255, _mm256_srli_epi32(s, 24));
    _mm256_maskstore_epi32(reinterpret_cast<int*>(row + i), paint, _mm256_add_epi32(s, ScalePremul8(d, inv)));
  }
}
}  // namespace
#endif

// ---------------------------------------------------------------------------
// BrushTip

BrushTip::BrushTip(const Image& img) {
  if (!img) return;
  image_ = img;
  int count = img.MipLevelCount();
  levels_.resize(size_t(count));
  for (int k = 0; k < count; ++k) {
    Image lv = img.MipLevel(k);
    ConstPixelView v = lv.PeekPixels();
    Level& L = levels_[size_t(k)];
    L.width = v.width;
    L.height = v.height;
    L.stride = v.width + 2 * kPad;
    L.alpha.resize(size_t(L.stride) * size_t(v.height + 2 * kPad));
    for (int y = -kPad; y < v.height + kPad; ++y) {
      const uint32_t* src = v.row(std::clamp(y, 0, v.height - 1));
      uint8_t* dst = L.alpha.data() + size_t(y + kPad) * size_t(L.stride);
      // Replicated edges: sampling just outside the image reads its border.
      for (int x = -kPad; x < v.width + kPad; ++x) dst[x + kPad] = uint8_t(src[std::clamp(x, 0, v.width - 1)] >> 24);
    }
    // 4 x 4 maximum, separably: columns x - 1 .. x + 2, then rows y - 1 .. y + 2.
    const int rows = v.height + 2 * kPad;
    std::vector<uint8_t> across(L.alpha.size(), 0);
    L.reach.assign(L.alpha.size(), 0);
    for (int y = 0; y < rows; ++y) {
      const uint8_t* a = L.alpha.data() + size_t(y) * size_t(L.stride);
      uint8_t* o = across.data() + size_t(y) * size_t(L.stride);
      for (int x = 0; x < L.stride; ++x) {
        uint8_t m = 0;
        for (int t = std::max(0, x - 1); t <= std::min(L.stride - 1, x + 2); ++t) m = std::max(m, a[t]);
        o[x] = m;
      }
    }
    for (int y = 0; y < rows; ++y) {
      uint8_t* o = L.reach.data() + size_t(y) * size_t(L.stride);
      for (int x = 0; x < L.stride; ++x) {
        uint8_t m = 0;
        for (int t = std::max(0, y - 1); t <= std::min(rows - 1, y + 2); ++t)
          m = std::max(m, across[size_t(t) * size_t(L.stride) + size_t(x)]);
        o[x] = m;
      }
    }
    L.reachX0 = L.stride, L.reachX1 = -1, L.reachY0 = rows, L.reachY1 = -1;
    for (int y = 0; y < rows; ++y) {
      const uint8_t* o = L.reach.data() + size_t(y) * size_t(L.stride);
      for (int x = 0; x < L.stride; ++x)
        if (o[x]) {
          L.reachX0 = std::min(L.reachX0, x), L.reachX1 = std::max(L.reachX1, x);
          L.reachY0 = std::min(L.reachY0, y), L.reachY1 = std::max(L.reachY1, y);
        }
    }
    // Texel indices count from the level's first texel, not the padding.
    if (L.reachX1 < 0) {
      L.reachX0 = 0, L.reachX1 = -1, L.reachY0 = 0, L.reachY1 = -1;
    } else {
      L.reachX0 -= kPad, L.reachX1 -= kPad, L.reachY0 -= kPad, L.reachY1 -= kPad;
    }
    if (k == 0)
      for (int y = 0; y < v.height && !hasPaint_; ++y)
        for (int x = 0; x < v.width; ++x)
          if (v.row(y)[x] >> 24) {
            hasPaint_ = true;
            break;
          }
  }
}

// ---------------------------------------------------------------------------
// BrushStamp

BrushStamp::BrushStamp(const BrushTip& tip, TAlphaColor color, double cx, double cy, double angle, double width,
                       double height, float opacity, SamplingOptions sampling) {
  if (!tip || !tip.hasPaint()) return;
  if (!(width > 0 && height > 0 && width < kMaxStampSide && height < kMaxStampSide)) return;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(angle)) return;
  if (std::fabs(cx) > 1e8 || std::fabs(cy) > 1e8) return;
  premulColor_ = Premultiply(color);
  if ((premulColor_ >> 24) == 0) return;
  float op = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 0.0f;
  opacity256_ = int(std::lround(op * 256.0f));
  if (opacity256_ == 0) return;

  // Which level of detail: the canvas rule (nearest level by area scale) for
  // linear sampling, the smallest level still at least as large as the stamp
  // for cubic sampling, the full image otherwise.
  int level = 0;
  double scale = std::sqrt((width / tip.width()) * (height / tip.height()));
  if (sampling.useCubic) {
    kind_ = Kind::Cubic;
    if (scale < 1) level = int(std::floor(std::log2(1.0 / scale) + 1e-9));
  } else {
    kind_ = sampling.filter == FilterMode::Linear ? Kind::Bilinear : Kind::Nearest;
    if (sampling.mipmap != MipmapMode::None && scale > 0 && scale < 1) level = int(std::lround(std::log2(1.0 / scale)));
  }
  level = std::clamp(level, 0, tip.levelCount() - 1);
  level_ = &tip.level(level);
  kx_ = level_->width / width;
  ky_ = level_->height / height;
  w_ = width;
  h_ = height;

  double c = std::cos(angle), s = std::sin(angle);
  ux_ = c;
  uy_ = s;
  u0_ = -(c * cx + s * cy) + width / 2;
  vx_ = -s;
  vy_ = c;
  v0_ = s * cx - c * cy + height / 2;
  rux_ = std::fabs(ux_) < 1e-12 ? 0 : 1 / ux_;
  rvx_ = std::fabs(vx_) < 1e-12 ? 0 : 1 / vx_;

  // Device footprint of the rotated rectangle, plus half a pixel of edge coverage.
  double hx = width / 2, hy = height / 2;
  double ex = std::fabs(c) * hx + std::fabs(s) * hy, ey = std::fabs(s) * hx + std::fabs(c) * hy;
  bounds_ = {int(std::floor(cx - ex - 0.5)), int(std::floor(cy - ey - 0.5)), int(std::ceil(cx + ex + 0.5)),
             int(std::ceil(cy + ey + 0.5))};
  empty_ = bounds_.isEmpty();
}

bool BrushStamp::RowSpan(int y, int xlo, int xhi, int* xa, int* xb) const {
  // Columns whose pixel centre lies within half a pixel of the rectangle.
  double pyc = y + 0.5;
  double lo = -1e300, hi = 1e300;
  // Multiplying by the reciprocal instead of dividing may move a limit by a
  // few units in the last place, far less than the column of slack below.
  auto limit = [&](double k, double rk, double b, double lim0, double lim1) {
    // lim0 < k * t + b < lim1 for t = x + 0.5
    if (std::fabs(k) < 1e-12) {
      if (!(b > lim0 && b < lim1)) hi = -1e300;
      return;
    }
    double t0 = (lim0 - b) * rk, t1 = (lim1 - b) * rk;
    if (t0 > t1) std::swap(t0, t1);
    lo = std::max(lo, t0);
    hi = std::min(hi, t1);
  };
  limit(ux_, rux_, uy_ * pyc + u0_, -0.5, w_ + 0.5);
  limit(vx_, rvx_, vy_ * pyc + v0_, -0.5, h_ + 0.5);
  if (!(hi > lo)) return false;
  // One column of slack each side; the per-pixel coverage test is exact.
  double a = std::floor(lo - 0.5), b = std::ceil(hi - 0.5) + 1;
  int ia = a < xlo ? xlo : int(a);
  int ib = b > xhi ? xhi : int(b);
  if (ia >= ib) return false;
  *xa = ia;
  *xb = ib;
  return true;
}

template <BrushStamp::Kind K>
void BrushStamp::ScalarSpan(const Frame& f, const Cursor& at, const Steps& d, int n, uint32_t* out) {
  Cursor c = at;
  for (int i = 0; i < n; ++i, c.uF += d.dU, c.vF += d.dV, c.luF += d.dLU, c.lvF += d.dLV) out[i] = SampleAt<K>(f, c);
}

brush_detail::SpanKernel BrushStamp::SpanSampler() const {
#if LQ_BRUSH_AVX2
  if (kind_ != Kind::Nearest && brush_detail::HaveAvx2())
    return kind_ == Kind::Cubic ? &SpanAvx2<true> : &SpanAvx2<false>;
#endif
  switch (kind_) {
    case Kind::Nearest:
      return &ScalarSpan<Kind::Nearest>;
    case Kind::Bilinear:
      return &ScalarSpan<Kind::Bilinear>;
    case Kind::Cubic:
      break;
  }
  return &ScalarSpan<Kind::Cubic>;
}

bool BrushStamp::PaintRowLimits(brush_detail::RowLimits* out) const {
  // Nearly upright sides: the limits would not be linear enough to trust.
  if (std::fabs(ux_) < 1e-6 || std::fabs(vx_) < 1e-6) return false;
  const BrushTip::Level& L = *level_;
  if (L.reachX0 > L.reachX1 || L.reachY0 > L.reachY1 || !(kx_ > 0) || !(ky_ > 0)) return false;
  // The walk's fixed point strays from the exact coordinates by half a unit
  // of 2^-16 at the start of a row and at each column after it.
  const double stray = (bounds_.width() + 2) / 65536.0 + 1e-6;
  // The rectangle (edge coverage) and the brush's reach, in rectangle units.
  auto side = [&](double size, double k, int r0, int r1, int hiClamp, double* lo, double* hi) {
    *lo = -0.5, *hi = size + 0.5;
    if (r0 > -2) *lo = std::max(*lo, (r0 + 0.5) / k);
    if (r1 < hiClamp) *hi = std::min(*hi, (r1 + 1.5) / k);
    *lo -= stray * std::max(1.0, 1.0 / k);
    *hi += stray * std::max(1.0, 1.0 / k);
    return *hi > *lo;
  };
  double u0, u1, v0, v1;
  if (!side(w_, kx_, L.reachX0, L.reachX1, L.width, &u0, &u1)) return false;
  if (!side(h_, ky_, L.reachY0, L.reachY1, L.height, &v0, &v1)) return false;
  // u = ux t + uy yc + u0_ between the limits, t = x + 0.5.
  auto limits = [](double k, double ky, double k0, double lo, double hi, double* tlo, double* dtlo, double* thi,
                   double* dthi) {
    const double a = ((k > 0 ? lo : hi) - k0) / k, b = ((k > 0 ? hi : lo) - k0) / k, dy = -ky / k;
    *tlo = a, *dtlo = dy, *thi = b, *dthi = dy;
  };
  limits(ux_, uy_, u0_, u0, u1, &out->lo0, &out->dlo0, &out->hi0, &out->dhi0);
  limits(vx_, vy_, v0_, v0, v1, &out->lo1, &out->dlo1, &out->hi1, &out->dhi1);
  return true;
}

void BrushStamp::SampleBatches(const IRect& clip, int x0, int y0, int step,
                               void (*batch)(void* ctx, const brush_detail::StampBatch& b), void* ctx) const {
  if (empty_ || step < 1) return;
  IRect area = bounds_;
  if (!area.intersect(clip)) return;
  // Room for a whole group of eight past the last visit.
  struct Lanes {
    alignas(32) int32_t u[kBatchMax + 8], v[kBatchMax + 8], lu[kBatchMax + 8], lv[kBatchMax + 8];
    alignas(32) int32_t x[kBatchMax + 8], y[kBatchMax + 8];
    alignas(32) uint32_t px[kBatchMax + 8];
  };
  Lanes L;
  const Frame f = MakeFrame();
  const Steps d = WalkSteps(step);
#if LQ_BRUSH_AVX2
  const bool wide = kind_ != Kind::Nearest && brush_detail::HaveAvx2();
#else
  const bool wide = false;
#endif
  const brush_detail::SpanKernel sample = SpanSampler();
  int fill = 0;
  auto flush = [&] {
    if (fill == 0) return;
    const int whole = (fill + 7) & ~7;
    for (int i = fill; i < whole; ++i) L.u[i] = L.v[i] = L.lu[i] = L.lv[i] = L.x[i] = L.y[i] = 0;
#if LQ_BRUSH_AVX2
    if (wide) (kind_ == Kind::Cubic ? LanesAvx2<true> : LanesAvx2<false>)(f, L.u, L.v, L.lu, L.lv, whole, L.px);
#endif
    if (!wide) {
      // Visit by visit: each lane a run of one.
      for (int i = 0; i < fill; ++i) sample(f, Cursor{L.u[i], L.v[i], L.lu[i], L.lv[i]}, d, 1, L.px + i);
    }
    for (int i = fill; i < whole; ++i) L.px[i] = 0;
    batch(ctx, brush_detail::StampBatch{fill, L.x, L.y, L.px});
    fill = 0;
  };
  WalkRuns(area, x0, y0, step, [&](int y, int xa, int n, Cursor c) {
    while (n > 0) {
      const int m = std::min(n, kBatchMax - fill);
#if LQ_BRUSH_AVX2
      if (wide) AppendRunAvx2(L.u, L.v, L.lu, L.lv, L.x, L.y, fill, c, d, xa, y, step, m);
#endif
      if (!wide) {
        Cursor k = c;
        for (int i = 0; i < m; ++i, k.uF += d.dU, k.vF += d.dV, k.luF += d.dLU, k.lvF += d.dLV) {
          L.u[fill + i] = k.uF, L.v[fill + i] = k.vF, L.lu[fill + i] = k.luF, L.lv[fill + i] = k.lvF;
          L.x[fill + i] = xa + i * step, L.y[fill + i] = y;
        }
      }
      fill += m;
      c.uF += m * d.dU, c.vF += m * d.dV, c.luF += m * d.dLU, c.lvF += m * d.dLV;
      xa += m * step;
      n -= m;
      if (fill == kBatchMax) flush();
    }
  });
  flush();
}

uint32_t BrushStamp::PixelAt(int x, int y) const {
  uint32_t out = 0;
  ForEachPixel(IRect::MakeXYWH(x, y, 1, 1), x, y, 1, [&](int, int, uint32_t s) { out = s; });
  return out;
}

IRect BrushStamp::Draw(const PixelView& dst, const IRect& clip) const {
  if (empty_ || !dst) return {};
  IRect area = bounds_;
  if (!area.intersect(clip) || !area.intersect(IRect::MakeWH(dst.width, dst.height))) return {};
#if LQ_BRUSH_AVX2
  const bool wide = brush_detail::HaveAvx2();
#endif
  ForEachSpan(area, area.left, area.top, 1, [&](int y, int x, int n, const uint32_t* px) {
    uint32_t* row = dst.row(y) + x;
#if LQ_BRUSH_AVX2
    if (wide) return OverSpanAvx2(row, px, n);
#endif
    for (int i = 0; i < n; ++i) {
      const uint32_t s = px[i];
      if (!s) continue;
      const uint32_t sa = s >> 24;
      row[i] = sa == 255 ? s : s + MulPixel(row[i], 255 - sa);
    }
  });
  return area;
}

// ---------------------------------------------------------------------------
// ScratchSurface

ScratchSurface::ScratchSurface(int width, int height) {
  store_ = AllocPixels(width, height, true);
  if (!store_) throw std::bad_alloc();
  view_ = store_->view();
}

void ScratchSurface::MarkPainted(const IRect& r) {
  if (r.isEmpty()) return;
  if (dirty_.isEmpty()) {
    dirty_ = r;
  } else {
    dirty_.left = std::min(dirty_.left, r.left);
    dirty_.top = std::min(dirty_.top, r.top);
    dirty_.right = std::max(dirty_.right, r.right);
    dirty_.bottom = std::max(dirty_.bottom, r.bottom);
  }
  dirty_.intersect(IRect::MakeWH(view_.width, view_.height));
}

void ScratchSurface::Clear() {
  if (dirty_.isEmpty()) return;
  for (int y = dirty_.top; y < dirty_.bottom; ++y)
    std::memset(view_.row(y) + dirty_.left, 0, size_t(dirty_.width()) * 4);
  dirty_ = {};
}

std::unique_ptr<Surface> MakeWorkSurface(int width, int height) {
  auto s = Surface::MakeRaster(width, height);
  if (!s) throw std::bad_alloc();
  return s;
}

}  // namespace lq
