// Brushstrokes 2: a painter dragging loaded brushes along the contours.
//
// A flow field (direction and strength of the colour edges) comes first; with
// erase background on, a coarse underpainting is laid at half resolution;
// then 500 passes of strokes follow with a large, a medium and a small brush.
// A stroke is one brush mask stamped along a slowly curving path, carrying a
// small field of colours sampled from the photograph. In evaluation mode a
// stroke stays only when it brings the canvas closer to the photograph; the
// strokes aim preferentially at 32 x 32 blocks still far from it. Finally the
// canvas is sharpened and its saturation adjusted.
//
// Strokes paint opaque colour. The photograph is matched in straight colour,
// and a picture with transparency gets its alpha back at the end, with the
// colour premultiplied again, so no pixel ever carries colour above its alpha.
#include "effects/painting/brushstrokes2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define LQ_B2_AVX2 1
#define LQ_AVX2 __attribute__((target("avx2")))
#endif

#include "effects/painting/brushes/brushes.h"
#include "effects/painting/brushes/finishing.h"
#include "engine/cpu.h"
#include "engine/driver.h"
#include "engine/effect_registry.h"
#include "engine/ordered_work.h"
#include "engine/parallel.h"
#include "engine/random.h"
#include "engine/seed_mix.h"

namespace lq {

namespace {

constexpr int kPasses = 500;
constexpr int kBlock = 32;

struct TVectorInfo {
  int Length = 0;
  float Angle = 0;  // radians
};

// One brush mask and the pixels of it that carry paint, row by row in runs
// of neighbours.
struct TBrushMask {
  int W = 32, H = 32;
  std::vector<uint8_t> Alpha;
  struct Dot {
    int mx, my;
    uint32_t a;
  };
  std::vector<Dot> dots;
  // Per dot, in the order of `dots`: 255 - a and a in each colour lane (see
  // Spread); mx, my and mx + my + 1 as separate columns for vector loads.
  std::vector<uint64_t> invA, aLanes;
  std::vector<int32_t> mxs, mys, sums;
  struct Span {
    int my, mx0, count, first;  // dots first .. first + count - 1
  };
  std::vector<Span> spans;
  std::vector<uint64_t> rowBits;  // brushstrokes2_detail::MaskRowBits

  void Load(const Image& img) {
    ExtractBrushMask(img, Alpha, W, H);
    dots.clear();
    invA.clear();
    aLanes.clear();
    mxs.clear();
    mys.clear();
    sums.clear();
    spans.clear();
    for (int my = 0; my < H; ++my)
      for (int mx = 0; mx < W; ++mx) {
        const uint32_t a = Alpha[size_t(my) * W + mx];
        if (!a) continue;
        if (spans.empty() || spans.back().my != my || spans.back().mx0 + spans.back().count != mx)
          spans.push_back({my, mx, 0, int(dots.size())});
        ++spans.back().count;
        dots.push_back({mx, my, a});
        const uint64_t ia = 255 - a;
        invA.push_back(ia | (ia << 16) | (ia << 32));
        aLanes.push_back(uint64_t(a) | (uint64_t(a) << 16) | (uint64_t(a) << 32));
        mxs.push_back(mx);
        mys.push_back(my);
        sums.push_back(mx + my + 1);
      }
    rowBits = brushstrokes2_detail::MaskRowBits(Alpha.data(), W, H);
  }
};

inline int ChannelDiff(uint32_t p, uint32_t q) {
  return std::abs(int(GetR(p)) - int(GetR(q))) + std::abs(int(GetG(p)) - int(GetG(q))) +
         std::abs(int(GetB(p)) - int(GetB(q)));
}

// c made opaque with d added to each colour channel, clamped to 0..255.
inline uint32_t ShiftedOpaque(uint32_t c, int d) {
  return MakeColor(255, uint32_t(ClampByte(int(GetR(c)) + d)), uint32_t(ClampByte(int(GetG(c)) + d)),
                   uint32_t(ClampByte(int(GetB(c)) + d)));
}

// Colour channels in 16-bit lanes of one word, so that one multiplication
// treats all three: every product stays below 65536.
constexpr uint64_t kLanes = 0x000000FF00FF00FFull;
inline uint64_t Spread(uint32_t c) {
  return uint64_t(c & 0xFFu) | (uint64_t(c & 0xFF00u) << 8) | (uint64_t(c & 0xFF0000u) << 16);
}
inline uint32_t Pack(uint64_t v) {
  return uint32_t(v & 0xFFu) | uint32_t((v >> 8) & 0xFF00u) | uint32_t((v >> 16) & 0xFF0000u);
}
// Exact division by 255 in every lane (lanes hold at most 255 * 255).
inline uint64_t Div255(uint64_t t) { return ((t + 0x0000000100010001ull + ((t >> 8) & kLanes)) >> 8) & kLanes; }

// The mask pixel of alpha a laid with colour b over canvas pixel cv, the whole
// stamp at alpha a0: m = (cv (255 - a) + b a) / 255, then
// ((255 - a0) cv + a0 m) / 255 per channel; the result is opaque. `ba` is
// Spread(b) * a, the same for every stamp of a stroke.
inline uint32_t StrokeBlend(uint32_t cv, uint64_t ba, uint32_t a, uint32_t a0) {
  const uint64_t C = Spread(cv);
  const uint64_t M = Div255(C * (255 - a) + ba);
  return 0xFF000000u | Pack(Div255(C * (255 - a0) + M * a0));
}

// StrokeBlend of a run of n neighbouring canvas pixels with n consecutive
// dots of a mask.
inline void BlendRun(uint32_t* px, const uint64_t* ba, const uint64_t* inva, const TBrushMask::Dot* dots, int n,
                     uint32_t a0) {
  int k = 0;
#if defined(__SSE2__)
  // Two pixels per register, one channel per 16-bit lane; x / 255 is
  // (x * 0x8081) >> 23 for every x below 65536.
  const __m128i zero = _mm_setzero_si128();
  const __m128i vInvA0 = _mm_set1_epi16(short(255 - a0)), vA0 = _mm_set1_epi16(short(a0));
  const __m128i k8081 = _mm_set1_epi16(short(0x8081));
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  auto two = [&](__m128i c, const uint64_t* b, const uint64_t* ia) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ia))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m128i m = _mm_srli_epi16(_mm_mulhi_epu16(t, k8081), 7);
    const __m128i o = _mm_add_epi16(_mm_mullo_epi16(c, vInvA0), _mm_mullo_epi16(m, vA0));
    return _mm_srli_epi16(_mm_mulhi_epu16(o, k8081), 7);
  };
  for (; k + 4 <= n; k += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k));
    const __m128i lo = two(_mm_unpacklo_epi8(c, zero), ba + k, inva + k);
    const __m128i hi = two(_mm_unpackhi_epi8(c, zero), ba + k + 2, inva + k + 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + k), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
  }
#else
  (void)inva;
#endif
  for (; k < n; ++k) px[k] = StrokeBlend(px[k], ba[k], dots[k].a, a0);
}

#if LQ_B2_AVX2
// StrokeBlend of four pixels in 16-bit lanes with their Spread(b) * a and
// 255 - a; x / 255 is (x * 0x8081) >> 23 for every x below 65536.
LQ_AVX2 inline __m256i BlendFour(__m256i c, __m256i b, __m256i ia, __m256i vInvA0, __m256i vA0) {
  const __m256i k8081 = _mm256_set1_epi16(short(0x8081));
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c, ia), b);
  const __m256i m = _mm256_srli_epi16(_mm256_mulhi_epu16(t, k8081), 7);
  const __m256i o = _mm256_add_epi16(_mm256_mullo_epi16(c, vInvA0), _mm256_mullo_epi16(m, vA0));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(o, k8081), 7);
}

LQ_AVX2 inline __m256i Load4(const uint64_t* q) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)); }
LQ_AVX2 inline __m256i Load4(const uint64_t* q, __m256i on) {
  return _mm256_maskload_epi64(reinterpret_cast<const long long*>(q), on);
}

// BlendRun eight pixels at a time.
LQ_AVX2 void BlendRunAvx2(uint32_t* px, const uint64_t* ba, const uint64_t* inva, int n, uint32_t a0) {
  const __m256i vInvA0 = _mm256_set1_epi16(short(255 - a0)), vA0 = _mm256_set1_epi16(short(a0));
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
  // Four pixels widen to one register in their order, matching the per-dot
  // words; packing two results interleaves their halves, which one permute
  // puts back.
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i c0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k)));
    const __m256i c1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k + 4)));
    const __m256i r0 = BlendFour(c0, Load4(ba + k), Load4(inva + k), vInvA0, vA0);
    const __m256i r1 = BlendFour(c1, Load4(ba + k + 4), Load4(inva + k + 4), vInvA0, vA0);
    const __m256i out = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + k), _mm256_or_si256(out, opaque));
  }
  if (k < n) {
    // The last one to seven pixels through masked loads: legacy SSE code
    // called from here would stall on the switch between the two.
    const __m256i on = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i rest64 = _mm256_set1_epi64x(n - k);
    const __m256i onA = _mm256_cmpgt_epi64(rest64, _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256i onB = _mm256_cmpgt_epi64(rest64, _mm256_setr_epi64x(4, 5, 6, 7));
    const __m256i c = _mm256_maskload_epi32(reinterpret_cast<const int*>(px + k), on);
    const __m256i r0 = BlendFour(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(c)), Load4(ba + k, onA),
                                 Load4(inva + k, onA), vInvA0, vA0);
    const __m256i r1 = BlendFour(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(c, 1)), Load4(ba + k + 4, onB),
                                 Load4(inva + k + 4, onB), vInvA0, vA0);
    const __m256i out = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(px + k), on, _mm256_or_si256(out, opaque));
  }
}

// out[k] = Spread(colour k) * a for eight dots: the colours' blue, green and
// red in 16-bit lanes times each dot's alpha (aLanes).
LQ_AVX2 inline void SpreadTimesAlpha8(__m256i colours, const uint64_t* aLanes, uint64_t* out) {
  const __m256i rgb = _mm256_and_si256(colours, _mm256_set1_epi32(0x00FFFFFF));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aLanes));
  const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aLanes + 4));
  const __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(rgb, zero), _mm256_permute2x128_si256(a0, a1, 0x20));
  const __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(rgb, zero), _mm256_permute2x128_si256(a0, a1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
}
#endif

inline void BlendRunAny(bool avx2, uint32_t* px, const uint64_t* ba, const uint64_t* inva, const TBrushMask::Dot* dots,
                        int n, uint32_t a0) {
#if LQ_B2_AVX2
  if (avx2) return BlendRunAvx2(px, ba, inva, n, a0);
#else
  (void)avx2;
#endif
  BlendRun(px, ba, inva, dots, n, a0);
}

// The colour jitter and the sample points of a stroke's load, and the jitter
// of an underpainting stroke, are drawn by position rather than in turn:
// word i of stream `seed` depends on the two alone, so that eight of them are
// worked out side by side. Each word gives two 16-bit draws.
inline uint32_t StreamWord(uint32_t seed, uint32_t i) { return MixSeed(seed + i * 0x9E3779B9u); }
// Random(n) from 16 random bits, n < 65536.
inline int Draw16(uint32_t u16, int n) { return int((u16 * uint32_t(n)) >> 16); }

#if LQ_B2_AVX2
// StreamWord of eight words whose seed + i * 0x9E3779B9 is x (MixSeed in
// each lane).
LQ_AVX2 inline __m256i MixWords8(__m256i x) {
  x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
  x = _mm256_mullo_epi32(x, _mm256_set1_epi32(0x7FEB352D));
  x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
  x = _mm256_mullo_epi32(x, _mm256_set1_epi32(int(0x846CA68Bu)));
  return _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
}
// Draw16 of both halves of eight words at once: the low half times the low
// half of n, the high half times the high half of n.
LQ_AVX2 inline __m256i Draw16Pairs8(__m256i words, __m256i n) { return _mm256_mulhi_epu16(words, n); }
// Lanes where v (below 32768) is a multiple of 3: v / 3 is (v * 21846) >> 16
// there.
LQ_AVX2 inline __m256i MultipleOf3x8(__m256i v) {
  const __m256i q = _mm256_mulhi_epu16(v, _mm256_set1_epi32(21846));
  return _mm256_cmpeq_epi32(v, _mm256_add_epi32(q, _mm256_add_epi32(q, q)));
}
// The sum of four 64-bit lanes.
LQ_AVX2 inline int64_t SumLanes(__m256i v) {
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return int64_t(_mm_cvtsi128_si64(t)) + int64_t(_mm_extract_epi64(t, 1));
}

// The low byte of each lane in its three colour bytes.
LQ_AVX2 inline __m256i InColourBytes8(__m256i v) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128, 0, 0, 0, -128,
                                          4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128);
  return _mm256_shuffle_epi8(v, spread);
}
#endif

// A number in [0, 1) that depends on seed and i alone (splitmix64 finaliser):
// pixels and strokes draw their own numbers, whatever thread takes them.
inline double HashUnit(uint32_t seed, uint64_t i) {
  uint64_t z = ((uint64_t(seed) << 32) | seed) + (i + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return double(uint32_t(z >> 32)) * (1.0 / 4294967296.0);
}
inline uint32_t HashSeed(uint32_t seed, uint64_t i) { return uint32_t(HashUnit(seed, i) * 4294967296.0); }

// Scratch of one thread laying strokes.
struct TStrokeScratch {
  // Top-left corner of every stamp of the stroke.
  std::vector<IPoint> steps;
  // Undo of one stroke: the canvas under its box as it was (rows from the
  // box's left edge rounded down to 8 pixels), and one bit per pixel the
  // stroke touched.
  std::vector<uint32_t> before;
  std::vector<uint64_t> touched;
  // Per block under the box: the error of its touched pixels before and after.
  std::vector<int64_t> blockBefore, blockAfter;
  // The brush's load: per dot of the current mask, Spread(colour) * alpha.
  std::vector<uint64_t> colourBuffer;
  int sinceCheck = 0;
};

struct TOllivanderRun {
  Surface* Dest = nullptr;
  bool Preview = false;
  int w = 0, h = 0;
  bool HasAlpha = false, DoClear = false, E = false;
  int P3 = 0, P5 = 0;
  TBrushstrokes2Settings st;
  // The photograph in straight colour: the source's own pixels when opaque,
  // else an unpremultiplied copy.
  std::vector<uint32_t> straight;
  const uint32_t* src = nullptr;
  size_t srcStride = 0;  // in pixels
  PixelView canvas;      // Dest's pixels
  bool avx2 = false;      // the AVX2 kernels run
  // Random angles of the flow field where it has no clear edge.
  uint32_t flowSeed = 0;
  TBrushMask masks[3];
  const TBrushMask* mask = nullptr;
  // Blocks.
  int G = 1, Hb = 1;
  std::vector<int64_t> blockError, cumWeight;
  std::vector<int> rejections;
  // The run's own stream: one seed per stroke and per underpainting cell,
  // each of which then draws from private streams.
  BandRandom rnd;

  uint32_t Src(int x, int y) const { return src[size_t(y) * srcStride + size_t(x)]; }
  const uint32_t* SrcRow(int y) const { return src + size_t(y) * srcStride; }
  bool Inside(int x, int y) const { return x >= 0 && x < w && y >= 0 && y < h; }
  bool Interior(int x, int y) const { return x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2; }
  // The flow field at one pixel, worked out where it is asked for (strokes
  // ask at their centres only): zero on the picture's border. The angle,
  // with its arc tangent, only when `angle` asks for it (most strokes of the
  // late passes are dropped on their strength alone).
  TVectorInfo Flow(int x, int y, bool angle = true) const {
    if (!Interior(x, y)) return {};
    const uint32_t* up = SrcRow(y - 1);
    const uint32_t* mid = SrcRow(y);
    const uint32_t* dn = SrcRow(y + 1);
    int gx = 0, gy = 0;
    for (int sh = 16; sh >= 0; sh -= 8) {  // R, then G, then B
      auto C = [sh](uint32_t p) { return int((p >> sh) & 255u); };
      const int TL = C(up[x - 1]), T = C(up[x]), TR = C(up[x + 1]);
      const int L = C(mid[x - 1]), R = C(mid[x + 1]);
      const int BL = C(dn[x - 1]), B = C(dn[x]), BR = C(dn[x + 1]);
      const int cy = (3 * TL + 10 * T + 3 * TR) - (3 * BL + 10 * B + 3 * BR);
      const int cx = (3 * TL + 10 * L + 3 * BL) - (3 * TR + 10 * R + 3 * BR);
      if (sh == 16 || std::abs(cx) > std::abs(gx)) gx = cx;
      if (sh == 16 || std::abs(cy) > std::abs(gy)) gy = cy;
    }
    const int L = (std::abs(gx) + std::abs(gy)) / 32;  // at most 2 x 16 x 255 / 32 = 255
    if (!angle) return {L, 0};
    // Across the gradient: along the contour. Without a clear edge, any way.
    const float a = L > 4 ? float(std::atan2(double(gy), double(gx)) + 1.5707)
                          : float(HashUnit(flowSeed, size_t(y) * size_t(w) + size_t(x)) * 6.28);
    return {L, a};
  }
  // Pixels under a transparent part of the photograph are never painted.
  bool Paintable(int x, int y) const { return !HasAlpha || (Src(x, y) >> 24) != 0; }
};

void Report(TOllivanderRun& r, int progress) {
  if (r.Preview)
    SafeUpdatePreview(r.Dest, progress);
  else
    SafeUpdateProgress(progress);
}

// Cells of a kBlock grid under a pixel rectangle.
IRect BlocksOf(const IRect& box) {
  if (box.isEmpty()) return {};
  return {box.left / kBlock, box.top / kBlock, (box.right - 1) / kBlock + 1, (box.bottom - 1) / kBlock + 1};
}

// ---------------------------------------------------------------------------
// Underpainting

// One cell's stroke: its own stream for the path and one for the colour
// jitter, so that its place is known before it is painted.
struct TUnderCell {
  int cx = 0, cy = 0;
  double theta = 0, drift = 0;
  uint32_t a0 = 0, c = 0;
  int n = -1;  // stamps - 1; -1: the cell is skipped
};

TUnderCell PlanCell(const TOllivanderRun& r, int i, int j, uint32_t seed, int w2, int h2, std::vector<IPoint>* steps,
                    IRect* box) {
  const int w = r.w, h = r.h;
  const TBrushMask& m = r.masks[0];
  const int W = m.W, H = m.H;
  BandRandom rnd(seed);
  TUnderCell k;
  k.cx = 40 * j;
  k.cy = 40 * i;
  const int fx = std::clamp((W / 2 + k.cx) * 2, 1, w - 2), fy = std::clamp((H / 2 + k.cy) * 2, 1, h - 2);
  k.theta = r.Interior(fx, fy) ? double(r.Flow(fx, fy).Angle) : rnd.Unit() * 6.28;
  k.drift = rnd.Unit() * 0.005 - 0.0025;
  k.a0 = uint32_t(std::clamp(rnd(r.P5 / 10) + 15, 0, 255));
  k.c = r.Src(std::clamp((W / 2 + k.cx) * 2, 0, w - 1), std::clamp((H / 2 + k.cy) * 2, 0, h - 1));
  if (box) *box = {};
  if (r.HasAlpha && (k.c >> 24) == 0) return k;
  k.n = rnd((w2 + h2) / 128) + rnd(20) + 10;
  double theta = k.theta, drift = k.drift;
  int left = w2, top = h2, right = 0, bottom = 0;
  if (steps) steps->clear();
  for (int s = 0; s <= k.n; ++s) {
    const int tx = k.cx + int(std::floor(s * std::cos(theta))), ty = k.cy + int(std::floor(s * std::sin(theta)));
    if (rnd(100) > 74) drift += rnd.Unit() * 0.003 - 0.0015;
    theta += drift;
    if (steps) steps->push_back({tx, ty});
    left = std::min(left, tx);
    top = std::min(top, ty);
    right = std::max(right, tx + W);
    bottom = std::max(bottom, ty + H);
  }
  if (box) {
    *box = {left, top, right, bottom};
    if (!box->intersect(IRect::MakeWH(w2, h2))) *box = {};
  }
  return k;
}

// The loads of n neighbouring dots of the large mask, first..first + n - 1,
// in one stamp of an underpainting cell of colour c: the cell's colour,
// mostly a little lighter (+15), now and then a little darker (0 .. -9), one
// word of the cell's stream (from word ctr on) per dot. Spread(load) * a into
// out.
#if LQ_B2_AVX2
LQ_AVX2 int UnderLoadsAvx2(const TBrushMask& m, size_t first, uint32_t c, uint32_t seed, uint32_t ctr, int n,
                           uint64_t* out) {
  constexpr uint32_t G = 0x9E3779B9u;
  __m256i x = _mm256_add_epi32(_mm256_set1_epi32(int(seed + ctr * G)),
                               _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(int(G))));
  const __m256i step = _mm256_set1_epi32(int(8 * G));
  const __m256i colour = _mm256_set1_epi32(int(c));
  const __m256i lighter = _mm256_adds_epu8(colour, _mm256_set1_epi32(0x000F0F0F));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), ten = _mm256_set1_epi32(10 << 16);
  int k = 0;
  for (; k + 8 <= n; k += 8, x = _mm256_add_epi32(x, step)) {
    const __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&m.sums[first + size_t(k)]));
    const __m256i d = Draw16Pairs8(MixWords8(x), _mm256_or_si256(sums, ten));
    const __m256i darker = MultipleOf3x8(_mm256_and_si256(d, low16));
    const __m256i by = InColourBytes8(_mm256_srli_epi32(d, 16));
    SpreadTimesAlpha8(_mm256_blendv_epi8(lighter, _mm256_subs_epu8(colour, by), darker), &m.aLanes[first + size_t(k)],
                      out + k);
  }
  return k;
}
#endif

void UnderLoads(bool avx2, const TBrushMask& m, size_t first, uint32_t c, uint32_t seed, uint32_t ctr, int n,
                uint64_t* out) {
  int k = 0;
#if LQ_B2_AVX2
  if (avx2) k = UnderLoadsAvx2(m, first, c, seed, ctr, n, out);
#else
  (void)avx2;
#endif
  for (; k < n; ++k) {
    const size_t i = first + size_t(k);
    const uint32_t h = StreamWord(seed, ctr + uint32_t(k));
    const int d = Draw16(h & 0xFFFFu, m.sums[i]) % 3 != 0 ? 15 : -Draw16(h >> 16, 10);
    out[k] = Spread(ShiftedOpaque(c, d)) * m.dots[i].a;
  }
}

void Underpaint(TOllivanderRun& r) {
  const int w = r.w, h = r.h;
  int w2 = w / 2, h2 = h / 2, scale = 2;
  if (w2 < 10 || h2 < 10) {
    w2 = w;
    h2 = h;
    scale = 1;
  }
  std::vector<uint32_t> U(size_t(w2) * size_t(h2), 0xFFFFFFFFu);
  const TBrushMask& m = r.masks[0];
  const int rowsOfCells = h2 / 40, colsOfCells = w2 / 40;
  const int cells = (rowsOfCells + 1) * (colsOfCells + 1);
  // Cells are painted in rows, left to right; overlapping strokes keep that
  // order, the others go side by side.
  std::vector<uint32_t> seeds(static_cast<size_t>(cells));
  for (uint32_t& s : seeds) s = uint32_t(r.rnd.Unit() * 4294967296.0);
  std::vector<IRect> boxes(static_cast<size_t>(cells));
  ParallelFor(0, cells, 16, [&](int lo, int hi) {
    for (int q = lo; q < hi; ++q)
      PlanCell(r, q / (colsOfCells + 1), q % (colsOfCells + 1), seeds[size_t(q)], w2, h2, nullptr, &boxes[size_t(q)]);
  });
  CheckCancellation();
  Report(r, 8);
  OrderedWork order;
  order.Reset((w2 + kBlock - 1) / kBlock, (h2 + kBlock - 1) / kBlock);
  for (const IRect& b : boxes) order.Add(BlocksOf(b));
  const int workers = OrderedWork::Workers();
  std::vector<std::vector<IPoint>> steps(static_cast<size_t>(workers));
  std::vector<int> since(static_cast<size_t>(workers), 0);
  std::vector<std::vector<uint64_t>> loads(static_cast<size_t>(workers));
  std::vector<std::vector<uint32_t>> keep(static_cast<size_t>(workers));
  order.Run(workers, [&](int q, int worker) {
    if (++since[size_t(worker)] % 8 == 0) CheckCancellation();
    std::vector<IPoint>& path = steps[size_t(worker)];
    const uint32_t seed = seeds[size_t(q)];
    const TUnderCell k = PlanCell(r, q / (colsOfCells + 1), q % (colsOfCells + 1), seed, w2, h2, &path, nullptr);
    if (k.n < 0) return;
    const uint32_t jseed = HashSeed(seed, 1);
    const uint32_t dots = uint32_t(m.dots.size());
    std::vector<uint64_t>& ba = loads[size_t(worker)];
    std::vector<uint32_t>& kept = keep[size_t(worker)];
    ba.resize(size_t(m.W));
    kept.resize(size_t(m.W));
    const uint32_t a0 = k.a0;
    for (size_t si = 0; si < path.size(); ++si) {
      const int tx = path[si].x, ty = path[si].y;
      for (const TBrushMask::Span& sp : m.spans) {
        const int Y = ty + sp.my;
        if (Y < 0 || Y >= h2) continue;
        const int xa = std::max(0, tx + sp.mx0), xb = std::min(w2, tx + sp.mx0 + sp.count);
        if (xa >= xb) continue;
        const size_t i = size_t(sp.first + xa - tx - sp.mx0);
        UnderLoads(r.avx2, m, i, k.c, jseed, uint32_t(si) * dots + uint32_t(i), xb - xa, ba.data());
        uint32_t* row = &U[size_t(Y) * size_t(w2)] + xa;
        if (r.HasAlpha) std::copy(row, row + (xb - xa), kept.begin());
        BlendRunAny(r.avx2, row, ba.data(), &m.invA[i], &m.dots[i], xb - xa, a0);
        if (r.HasAlpha) {
          // Pixels over transparent parts of the photograph stay white.
          const uint32_t* srow = r.SrcRow(std::min(Y * scale, h - 1));
          for (int X = xa; X < xb; ++X)
            if ((srow[std::min(X * scale, w - 1)] >> 24) == 0) row[X - xa] = kept[size_t(X - xa)];
        }
      }
    }
  });
  CheckCancellation();
  Report(r, 20);
  Image under = Image::MakeFromPixels(w2, h2, std::move(U), true);
  r.Dest->GetCanvas()->DrawImageRect(under, RectF::MakeWH(w, h), SamplingOptions::LinearMipNearest());
}

// ---------------------------------------------------------------------------
// Blocks

#if LQ_B2_AVX2
// Adds each whole block's part of a row of an opaque picture to its error;
// the columns done.
LQ_AVX2 int BlockErrorsOfRowAvx2(const uint32_t* canvas, const uint32_t* src, int w, int64_t* errors) {
  const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
  int x = 0;
  for (; x + kBlock <= w; x += kBlock) {
    __m256i acc = _mm256_setzero_si256();
    for (int g = 0; g < kBlock; g += 8) {
      const __m256i c = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(canvas + x + g)), rgb);
      const __m256i s = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x + g)), rgb);
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(c, s));
    }
    errors[x / kBlock] += SumLanes(acc);
  }
  return x;
}
#endif

void ComputeBlockErrors(TOllivanderRun& r) {
  std::fill(r.rejections.begin(), r.rejections.end(), 0);
  // One block row per task: every sum is the same whatever thread adds it.
  ParallelFor(0, r.Hb, 1, [&](int lo, int hi) {
    for (int by = lo; by < hi; ++by) {
      int64_t* row = &r.blockError[size_t(by) * size_t(r.G)];
      std::fill(row, row + r.G, 0);
      for (int y = by * kBlock; y < std::min(r.h, (by + 1) * kBlock); ++y) {
        const uint32_t* c = r.canvas.row(y);
        const uint32_t* s = r.SrcRow(y);
        int x = 0;
#if LQ_B2_AVX2
        if (r.avx2 && !r.HasAlpha) x = BlockErrorsOfRowAvx2(c, s, r.w, row);
#endif
        for (; x < r.w; ++x)
          if (r.Paintable(x, y)) row[x / kBlock] += ChannelDiff(c[x], s[x]);
      }
    }
  });
}

void ComputeWeights(TOllivanderRun& r) {
  int64_t total = 0;
  for (size_t b = 0; b < r.blockError.size(); ++b) {
    int64_t wgt = r.blockError[b];
    if (r.rejections[b] > 20) wgt /= r.rejections[b] / 20 + 1;  // stop insisting where strokes keep failing
    total += std::max<int64_t>(1, wgt);
    r.cumWeight[b] = total;
  }
}

int PickBlock(const TOllivanderRun& r, BandRandom& rnd) {
  const int64_t total = r.cumWeight.empty() ? 0 : r.cumWeight.back();
  if (total <= 0) return rnd(r.G * r.Hb);
  const int64_t t = Trunc(rnd.Unit() * double(total));
  return int(std::lower_bound(r.cumWeight.begin(), r.cumWeight.end(), t) - r.cumWeight.begin());
}

size_t BlockOf(const TOllivanderRun& r, int x, int y) { return size_t(y / kBlock) * size_t(r.G) + size_t(x / kBlock); }

// ---------------------------------------------------------------------------
// Strokes
//
// A pass's strokes are placed by the block weights of the pass, which no
// stroke changes, and each draws its numbers from streams of its own: where a
// stroke goes is known before any stroke is laid. Strokes are then laid in
// their order wherever their blocks meet (a stroke reads and writes the
// canvas, the errors and rejections of the blocks under its box only), and
// side by side elsewhere.

// What the stroke's path stream decides: where it goes, its stamps in
// `steps`; painted false when a filter drops it.
struct TStrokeWay {
  bool painted = false;
  int x0 = 0, y0 = 0, cx = 0, cy = 0;
  bool centreInside = false;
  int bias = 0;
  uint32_t a0 = 0;
  IRect box;  // the stamps' pixels in the picture
};

TStrokeWay PlanStroke(const TOllivanderRun& r, int c, bool evaluate, uint32_t seed, std::vector<IPoint>& steps) {
  const int w = r.w, h = r.h;
  const TBrushMask& m = *r.mask;
  const int W = m.W, H = m.H;
  BandRandom rnd(seed);
  TStrokeWay way;

  // Placement: mostly inside a block chosen by its error, else anywhere.
  int x0, y0;
  bool fromBlock = rnd(100) < 90;
  if (fromBlock) {
    const int b = PickBlock(r, rnd);
    x0 = kBlock * (b % r.G) + rnd(kBlock) - W / 2;
    y0 = kBlock * (b / r.G) + rnd(kBlock) - H / 2;
  } else {
    x0 = rnd(w - 1) - W / 2;
    y0 = rnd(h - 1) - H / 2;
  }
  const int cx = x0 + W / 2, cy = y0 + H / 2;
  const bool centreInside = r.Inside(cx, cy);
  TVectorInfo flow = r.Flow(cx, cy, false);
  // Later passes leave flat areas alone: they follow the edges.
  if (fromBlock) {
    if (c > 50 && centreInside && flow.Length < rnd(c / 8)) return way;
  } else {
    if (rnd(290) < r.st.Rj) return way;
    if (c > 50 && (!centreInside || flow.Length < rnd(c / 4))) return way;
  }

  if (r.Interior(cx, cy)) flow = r.Flow(cx, cy);
  double theta = r.Interior(cx, cy) ? double(flow.Angle) : rnd.Unit() * 6.28;
  way.bias = rnd(100) < 70 ? -50 : 100;
  double drift = rnd.Unit() * 0.009 - 0.0045;
  const int L = Brushstrokes2StrokeLength(r.st.Ls, centreInside ? flow.Length : 0,
                                          centreInside ? rnd((kPasses - c) / r.st.Ls) : 0, centreInside);
  way.a0 = uint32_t(std::clamp(rnd(r.P5 / 2 + c / 30) + r.P5 / 8, 1, 255));

  // The walk: the stamps' places.
  steps.clear();
  int left = w, top = h, right = 0, bottom = 0;
  for (int s = 0; s <= L; ++s) {
    const int tx = x0 + int(std::floor(s * std::cos(theta))), ty = y0 + int(std::floor(s * std::sin(theta)));
    if (evaluate) {
      if (rnd(100) > 80) drift += rnd.Unit() * 0.003 - 0.0015;
    } else if (rnd(100) > 85) {
      drift += rnd.Unit() * 0.002 - 0.001;
    }
    theta += drift;
    steps.push_back({tx, ty});
    left = std::min(left, tx);
    top = std::min(top, ty);
    right = std::max(right, tx + W);
    bottom = std::max(bottom, ty + H);
  }
  way.box = {left, top, right, bottom};
  if (!way.box.intersect(IRect::MakeWH(w, h))) return way;  // nothing touched: neither kept nor undone
  way.painted = true;
  way.x0 = x0;
  way.y0 = y0;
  way.cx = cx;
  way.cy = cy;
  way.centreInside = centreInside;
  return way;
}

// What a stroke's load depends on besides its draws.
struct TLoadRule {
  int x0 = 0, y0 = 0;    // the mask's top-left corner at the first stamp
  int ccx = 0, ccy = 0;  // the stroke's centre, clamped to the picture
  int bias = 0, centreLimit = 0, P3 = 0;
};

// The colour dot number i, mask pixel (mx, my), is loaded with: mostly a
// little lighter (+25), now and then a little darker (0 .. -19), taken at the
// stroke's centre or around where the pixel starts (mask pixels starting
// outside the picture take the nearest picture colours: they may enter it
// along the path). Three words of the stroke's stream per dot.
uint32_t LoadColour(const TOllivanderRun& r, const TLoadRule& q, uint32_t seed, uint32_t i, int mx, int my) {
  const uint32_t h0 = StreamWord(seed, 3 * i), h1 = StreamWord(seed, 3 * i + 1), h2 = StreamWord(seed, 3 * i + 2);
  const int jitter = Draw16(h0 & 0xFFFFu, mx + my + 1) % 3 != 0 ? 25 : -Draw16(h0 >> 16, 20);
  int sx = q.ccx, sy = q.ccy;
  if (Draw16(h1 & 0xFFFFu, 150) + q.bias >= q.centreLimit) {
    const bool wide = Draw16(h1 >> 16, 100) < q.P3;
    sx = q.x0 + mx + (wide ? Draw16(h2 & 0xFFFFu, 7) - 3 : Draw16(h2 & 0xFFFFu, 3) - 1);
    sy = q.y0 + my + (wide ? Draw16(h2 >> 16, 7) - 3 : Draw16(h2 >> 16, 3) - 1);
  }
  const uint32_t p = r.Src(std::clamp(sx, 0, r.w - 1), std::clamp(sy, 0, r.h - 1));
  return ShiftedOpaque(p, jitter);
}

#if LQ_B2_AVX2
// LoadColour for eight dots at a time, times each dot's alpha, into out; the
// dots it did (a multiple of eight, or none where the photograph's rows are
// too far apart for 32-bit offsets).
LQ_AVX2 size_t FillLoadsAvx2(const TOllivanderRun& r, const TBrushMask& m, const TLoadRule& q, uint32_t seed,
                             uint64_t* out) {
  const size_t n = m.dots.size();
  // Every sample lies between these rows.
  const int yb = std::clamp(q.y0 - 3, 0, r.h - 1);
  const int ye = std::clamp(std::max(q.ccy, q.y0 + m.H + 3), 0, r.h - 1);
  if (int64_t(ye - yb + 1) * int64_t(r.srcStride) >= int64_t(INT32_MAX)) return 0;
  const int* base = reinterpret_cast<const int*>(r.src + size_t(yb) * r.srcStride);
  constexpr uint32_t G = 0x9E3779B9u;
  // seed + (3 i + k) G for the dots' three words k = 0, 1, 2.
  __m256i x = _mm256_add_epi32(_mm256_set1_epi32(int(seed)), _mm256_mullo_epi32(_mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21),
                                                                             _mm256_set1_epi32(int(G))));
  const __m256i step = _mm256_set1_epi32(int(24 * G)), g1 = _mm256_set1_epi32(int(G)), g2 = _mm256_set1_epi32(int(2 * G));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), zero = _mm256_setzero_si256();
  const __m256i vx0 = _mm256_set1_epi32(q.x0), vy0 = _mm256_set1_epi32(q.y0);
  const __m256i centreColour = _mm256_set1_epi32(int(r.Src(q.ccx, q.ccy)));
  const __m256i wMax = _mm256_set1_epi32(r.w - 1), hMax = _mm256_set1_epi32(r.h - 1), vyb = _mm256_set1_epi32(yb);
  const __m256i stride = _mm256_set1_epi32(int(r.srcStride));
  const __m256i limit = _mm256_set1_epi32(q.centreLimit), bias = _mm256_set1_epi32(q.bias);
  const __m256i p3 = _mm256_set1_epi32(q.P3);
  const __m256i n20 = _mm256_set1_epi32(20 << 16), n150_100 = _mm256_set1_epi32(150 | (100 << 16));
  const __m256i n7 = _mm256_set1_epi32(7 | (7 << 16)), n3 = _mm256_set1_epi32(3 | (3 << 16));
  const __m256i lighter = _mm256_set1_epi32(0x00191919);
  size_t i = 0;
  for (; i + 8 <= n; i += 8, x = _mm256_add_epi32(x, step)) {
    const __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&m.sums[i]));
    const __m256i d0 = Draw16Pairs8(MixWords8(x), _mm256_or_si256(sums, n20));
    const __m256i d1 = Draw16Pairs8(MixWords8(_mm256_add_epi32(x, g1)), n150_100);
    const __m256i h2 = MixWords8(_mm256_add_epi32(x, g2));
    const __m256i darker = MultipleOf3x8(_mm256_and_si256(d0, low16));
    const __m256i centre = _mm256_cmpgt_epi32(limit, _mm256_add_epi32(_mm256_and_si256(d1, low16), bias));
    const __m256i wide = _mm256_cmpgt_epi32(p3, _mm256_srli_epi32(d1, 16));
    // Offsets -3 .. 3 where wide, else -1 .. 1.
    const __m256i off = _mm256_blendv_epi8(_mm256_sub_epi16(Draw16Pairs8(h2, n3), _mm256_set1_epi32(1 | (1 << 16))),
                                           _mm256_sub_epi16(Draw16Pairs8(h2, n7), _mm256_set1_epi32(3 | (3 << 16))), wide);
    const __m256i dx = _mm256_srai_epi32(_mm256_slli_epi32(off, 16), 16), dy = _mm256_srai_epi32(off, 16);
    const __m256i X = _mm256_add_epi32(vx0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&m.mxs[i])));
    const __m256i Y = _mm256_add_epi32(vy0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&m.mys[i])));
    const __m256i sx = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(X, dx), zero), wMax);
    const __m256i sy = _mm256_sub_epi32(_mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(Y, dy), zero), hMax), vyb);
    // Most dots of most strokes take the centre's colour: only the others
    // are fetched.
    const __m256i p = _mm256_mask_i32gather_epi32(centreColour, base, _mm256_add_epi32(_mm256_mullo_epi32(sy, stride), sx),
                                                  _mm256_andnot_si256(centre, _mm256_set1_epi32(-1)), 4);
    const __m256i load = _mm256_blendv_epi8(_mm256_adds_epu8(p, lighter),
                                            _mm256_subs_epu8(p, InColourBytes8(_mm256_srli_epi32(d0, 16))), darker);
    SpreadTimesAlpha8(load, &m.aLanes[i], out + i);
  }
  return i;
}

// The error of the touched pixels (one bit each in s.touched) before and
// after the stroke, per block of the box, eight pixels at a time.
LQ_AVX2 void ErrorsUnderAvx2(const TOllivanderRun& r, TStrokeScratch& s, const IRect& box, int left8, int cstride,
                             int words, int bxa, int bya, int nbx) {
  const __m256i sel = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
  for (int y = box.top; y < box.bottom; ++y) {
    const uint8_t* bits = reinterpret_cast<const uint8_t*>(&s.touched[size_t(y - box.top) * size_t(words)]);
    const uint32_t* old = &s.before[size_t(y - box.top) * size_t(cstride)];
    const uint32_t* now = r.canvas.row(y);
    const uint32_t* src = r.SrcRow(y);
    int64_t* bb = &s.blockBefore[size_t(y / kBlock - bya) * size_t(nbx)];
    int64_t* ba = &s.blockAfter[size_t(y / kBlock - bya) * size_t(nbx)];
    for (int bx = box.left / kBlock; bx * kBlock < box.right; ++bx) {
      __m256i accB = _mm256_setzero_si256(), accA = _mm256_setzero_si256();
      int64_t tailB = 0, tailA = 0;
      const int end = std::min(box.right, (bx + 1) * kBlock);
      for (int gx = std::max(left8, bx * kBlock); gx < end; gx += 8) {
        const uint32_t b8 = bits[(gx - left8) >> 3];
        if (!b8) continue;
        if (gx + 8 > r.w) {  // the picture's last pixels: no whole eight to load
          for (int j = 0; j < 8 && gx + j < end; ++j)
            if (b8 >> j & 1) {
              tailB += ChannelDiff(old[gx + j - left8], src[gx + j]);
              tailA += ChannelDiff(now[gx + j], src[gx + j]);
            }
          continue;
        }
        const __m256i on = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(b8)), sel), sel);
        const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + gx));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + (gx - left8)));
        const __m256i nw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(now + gx));
        const __m256i s3 = _mm256_and_si256(sp, rgb);
        accB = _mm256_add_epi64(accB, _mm256_sad_epu8(_mm256_and_si256(_mm256_blendv_epi8(sp, o, on), rgb), s3));
        accA = _mm256_add_epi64(accA, _mm256_sad_epu8(_mm256_and_si256(_mm256_blendv_epi8(sp, nw, on), rgb), s3));
      }
      bb[bx - bxa] += SumLanes(accB) + tailB;
      ba[bx - bxa] += SumLanes(accA) + tailA;
    }
  }
}
#endif

// ErrorsUnderAvx2 one touched pixel at a time.
void ErrorsUnder(const TOllivanderRun& r, TStrokeScratch& s, const IRect& box, int left8, int cstride, int words,
                 int bxa, int bya, int nbx) {
  for (int y = box.top; y < box.bottom; ++y) {
    const uint64_t* bits = &s.touched[size_t(y - box.top) * size_t(words)];
    const uint32_t* old = &s.before[size_t(y - box.top) * size_t(cstride)];
    const uint32_t* now = r.canvas.row(y);
    const uint32_t* src = r.SrcRow(y);
    int64_t* bb = &s.blockBefore[size_t(y / kBlock - bya) * size_t(nbx)];
    int64_t* ba = &s.blockAfter[size_t(y / kBlock - bya) * size_t(nbx)];
    for (int k = 0; k < words; ++k)
      for (uint64_t b = bits[k]; b; b &= b - 1) {
        const int j = 64 * k + __builtin_ctzll(b), X = left8 + j;
        bb[X / kBlock - bxa] += ChannelDiff(old[j], src[X]);
        ba[X / kBlock - bxa] += ChannelDiff(now[X], src[X]);
      }
  }
}

// Lays the stroke of `seed` that PlanStroke placed at `way`, its stamps'
// corners in `steps`.
void LayStroke(TOllivanderRun& r, const TStrokeWay& way, const std::vector<IPoint>& steps, bool evaluate, uint32_t seed,
               TStrokeScratch& s) {
  if (!way.painted) return;
  const int w = r.w, h = r.h;
  const TBrushMask& m = *r.mask;
  const int W = m.W, H = m.H;
  const int x0 = way.x0, y0 = way.y0, cx = way.cx, cy = way.cy;
  const uint32_t a0 = way.a0;

  // The stroke lands anywhere: ask for its part of the photograph at once
  // rather than wait for it line by line.
  {
    const int xa = std::clamp(x0 - 3, 0, w - 1), xb = std::clamp(x0 + W + 3, 0, w - 1);
    for (int y = std::max(0, y0 - 3); y <= std::min(h - 1, y0 + H + 3); ++y) {
      const uint32_t* row = r.SrcRow(y);
      for (int x = xa; x <= xb + 15; x += 16) __builtin_prefetch(row + std::min(x, xb));
    }
  }
  // The colours the brush is loaded with, one per painted mask pixel.
  const TLoadRule q{x0, y0, std::clamp(cx, 0, w - 1), std::clamp(cy, 0, h - 1), way.bias, r.P3 / 5 + 80, r.P3};
  const uint32_t loadSeed = HashSeed(seed, 1);
  const size_t dots = m.dots.size();
  s.colourBuffer.resize(dots);
  size_t i = 0;
#if LQ_B2_AVX2
  if (r.avx2) i = FillLoadsAvx2(r, m, q, loadSeed, s.colourBuffer.data());
#endif
  for (; i < dots; ++i)
    s.colourBuffer[i] = Spread(LoadColour(r, q, loadSeed, uint32_t(i), m.dots[i].mx, m.dots[i].my)) * m.dots[i].a;

  const IRect& box = way.box;
  for (int y = box.top; y < box.bottom; ++y) {
    const uint32_t* row = r.canvas.row(y);
    for (int x = box.left; x < box.right + 15; x += 16) __builtin_prefetch(row + std::min(x, box.right - 1), 1);
  }
  // What the stroke may have to give back: the canvas under its box, and
  // which pixels of it the stroke covers.
  const bool undo = evaluate || r.HasAlpha;
  const int left8 = box.left & ~7;
  const int cw = box.right - left8, cstride = (cw + 7) & ~7, words = (cw + 63) / 64, rows = box.height();
  if (undo) {
    s.before.resize(size_t(cstride) * size_t(rows));
    for (int y = box.top; y < box.bottom; ++y)
      std::memcpy(&s.before[size_t(y - box.top) * size_t(cstride)], r.canvas.row(y) + left8, size_t(cw) * 4);
    s.touched.assign(size_t(words) * size_t(rows), 0);
    brushstrokes2_detail::CoverStamps(m.rowBits.data(), W, H, steps.data(), steps.size(), box, left8,
                                      s.touched.data(), words);
  }
  for (const IPoint& st : steps) {
    const int tx = st.x, ty = st.y;
    if (tx >= w || ty >= h || tx + W <= 0 || ty + H <= 0) continue;
    for (const TBrushMask::Span& sp : m.spans) {
      const int Y = ty + sp.my;
      if (Y < 0 || Y >= h) continue;
      const int xa = std::max(0, tx + sp.mx0), xb = std::min(w, tx + sp.mx0 + sp.count);
      if (xa >= xb) continue;
      const size_t k = size_t(sp.first + xa - (tx + sp.mx0));
      BlendRunAny(r.avx2, r.canvas.row(Y) + xa, &s.colourBuffer[k], &m.invA[k], &m.dots[k], xb - xa, a0);
    }
  }
  if (r.HasAlpha) {
    // Pixels under transparent parts of the photograph stay as they were,
    // and were never touched.
    for (int y = box.top; y < box.bottom; ++y) {
      uint64_t* bits = &s.touched[size_t(y - box.top) * size_t(words)];
      const uint32_t* old = &s.before[size_t(y - box.top) * size_t(cstride)];
      uint32_t* row = r.canvas.row(y);
      const uint32_t* src = r.SrcRow(y);
      for (int k = 0; k < words; ++k)
        for (uint64_t b = bits[k]; b; b &= b - 1) {
          const int j = 64 * k + __builtin_ctzll(b);
          if ((src[left8 + j] >> 24) != 0) continue;
          row[left8 + j] = old[j];
          bits[k] &= ~(uint64_t(1) << (j & 63));
        }
    }
  }
  if (!evaluate) return;
  if (std::none_of(s.touched.begin(), s.touched.end(), [](uint64_t b) { return b != 0; }))
    return;  // nothing touched: neither kept nor undone

  // Keep the stroke only when it brings the canvas closer to the photograph.
  const int bxa = box.left / kBlock, bya = box.top / kBlock;
  const int nbx = (box.right - 1) / kBlock - bxa + 1, nby = (box.bottom - 1) / kBlock - bya + 1;
  s.blockBefore.assign(size_t(nbx) * size_t(nby), 0);
  s.blockAfter.assign(size_t(nbx) * size_t(nby), 0);
#if LQ_B2_AVX2
  if (r.avx2)
    ErrorsUnderAvx2(r, s, box, left8, cstride, words, bxa, bya, nbx);
  else
#endif
    ErrorsUnder(r, s, box, left8, cstride, words, bxa, bya, nbx);
  int64_t before = 0, after = 0;
  for (size_t b = 0; b < s.blockBefore.size(); ++b) {
    before += 32 * s.blockBefore[b];
    after += 32 * s.blockAfter[b];
  }
  const size_t centreBlock = way.centreInside ? BlockOf(r, cx, cy) : 0;
  if (double(after) * double(r.st.Fa) >= double(before)) {
    for (int y = box.top; y < box.bottom; ++y)
      std::memcpy(r.canvas.row(y) + box.left, &s.before[size_t(y - box.top) * size_t(cstride) + size_t(box.left - left8)],
                  size_t(box.width()) * 4);
    if (way.centreInside) ++r.rejections[centreBlock];
  } else {
    // A block's error always sums its pixels' errors, so it never falls
    // below zero; the floor only guards that.
    for (int by = 0; by < nby; ++by)
      for (int bx = 0; bx < nbx; ++bx) {
        const size_t b = size_t(by) * size_t(nbx) + size_t(bx);
        int64_t& e = r.blockError[size_t(bya + by) * size_t(r.G) + size_t(bxa + bx)];
        e = std::max<int64_t>(0, e + s.blockAfter[b] - s.blockBefore[b]);
      }
    if (way.centreInside) r.rejections[centreBlock] = 0;
  }
}

// One pass of strokes: seeds in order from the run's stream, places side by
// side, then the strokes in dependency order.
// The places of a batch of strokes, kept from planning to laying.
struct TPassPlans {
  std::vector<uint32_t> seeds;
  std::vector<TStrokeWay> ways;
  std::vector<std::vector<IPoint>> steps;
};

void StrokePass(TOllivanderRun& r, int c, std::vector<TStrokeScratch>& scratch, OrderedWork& order, TPassPlans& plans) {
  const int64_t N = Brushstrokes2StrokesInPass(r.w, r.h, r.st.D, c);
  const bool evaluate = r.E;
  // Passes are long on large pictures: a batch of strokes at a time keeps the
  // bookkeeping small.
  constexpr int64_t kBatch = 1 << 16;
  constexpr int kSmallPass = 48;
  std::vector<uint32_t>& seeds = plans.seeds;
  for (int64_t first = 0; first < N; first += kBatch) {
    const int n = int(std::min(kBatch, N - first));
    seeds.resize(size_t(n));
    for (uint32_t& s : seeds) s = uint32_t(r.rnd.Unit() * 4294967296.0);
    if (n < kSmallPass) {
      // Previews: too few strokes to share; their order is the same.
      TStrokeScratch& s = scratch[0];
      for (int k = 0; k < n; ++k) {
        if (++s.sinceCheck % 25 == 0) CheckCancellation();
        const TStrokeWay way = PlanStroke(r, c, evaluate, seeds[size_t(k)], s.steps);
        LayStroke(r, way, s.steps, evaluate, seeds[size_t(k)], s);
      }
      continue;
    }
    plans.ways.resize(size_t(n));
    if (plans.steps.size() < size_t(n)) plans.steps.resize(size_t(n));
    ParallelFor(0, n, 64, [&](int lo, int hi) {
      for (int k = lo; k < hi; ++k)
        plans.ways[size_t(k)] = PlanStroke(r, c, evaluate, seeds[size_t(k)], plans.steps[size_t(k)]);
    });
    CheckCancellation();
    order.Reset(r.G, r.Hb);
    for (const TStrokeWay& way : plans.ways) order.Add(way.painted ? BlocksOf(way.box) : IRect{});
    order.Run(int(scratch.size()), [&](int k, int worker) {
      TStrokeScratch& s = scratch[size_t(worker)];
      if (++s.sinceCheck % 25 == 0) CheckCancellation();
      LayStroke(r, plans.ways[size_t(k)], plans.steps[size_t(k)], evaluate, seeds[size_t(k)], s);
    });
  }
}

// The photograph's alpha back on the opaque canvas, colour premultiplied.
void RestoreAlpha(TOllivanderRun& r) {
  ParallelFor(0, r.h, 32, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) {
      uint32_t* row = r.canvas.row(y);
      const uint32_t* s = r.SrcRow(y);
      for (int x = 0; x < r.w; ++x) {
        const uint32_t a = s[x] >> 24;
        if (a == 255) continue;
        const uint32_t straight = Unpremultiply(row[x]);
        row[x] = Premultiply((straight & 0x00FFFFFFu) | (a << 24));
      }
    }
  });
}

}  // namespace

namespace brushstrokes2_detail {

std::vector<uint64_t> MaskRowBits(const uint8_t* alpha, int W, int H) {
  const int words = MaskWords(W);
  std::vector<uint64_t> bits(size_t(words) * size_t(std::max(0, H)), 0);
  for (int my = 0; my < H; ++my)
    for (int mx = 0; mx < W; ++mx)
      if (alpha[size_t(my) * size_t(W) + size_t(mx)]) bits[size_t(my) * words + mx / 64] |= uint64_t(1) << (mx % 64);
  return bits;
}

namespace {
// Bits pos .. pos + 63 of a row of n words (pos may be negative; bits outside
// the row are clear).
inline uint64_t BitsAt(const uint64_t* row, int n, int pos) {
  if (pos >= 64 * n || pos <= -64) return 0;
  if (pos < 0) return row[0] << (-pos);
  const int q = pos >> 6, r = pos & 63;
  uint64_t v = row[q] >> r;
  if (r != 0 && q + 1 < n) v |= row[q + 1] << (64 - r);
  return v;
}
}  // namespace

void CoverStamps(const uint64_t* maskBits, int W, int H, const IPoint* steps, size_t n, const IRect& box, int left,
                 uint64_t* bits, int words) {
  const int mw = MaskWords(W);
  const int width = box.right - left;  // columns the bit rows stand for
  if (width <= 0 || box.isEmpty()) return;
  for (size_t k = 0; k < n; ++k) {
    const int tx = steps[k].x, ty = steps[k].y;
    const int o = tx - left;  // the mask's left edge in the bit rows
    if (o >= width || o + W <= 0) continue;
    const int ya = std::max(ty, box.top), yb = std::min(ty + H, box.bottom);
    const int q0 = std::max(0, o) / 64, q1 = std::min(words - 1, (o + W - 1) / 64);
    for (int Y = ya; Y < yb; ++Y) {
      const uint64_t* mrow = maskBits + size_t(Y - ty) * size_t(mw);
      uint64_t* row = bits + size_t(Y - box.top) * size_t(words);
      for (int q = q0; q <= q1; ++q) row[q] |= BitsAt(mrow, mw, 64 * q - o);
    }
  }
  // Nothing at or beyond the box's right edge: that is off the picture.
  const int full = width / 64;
  for (int y = box.top; y < box.bottom; ++y) {
    uint64_t* row = bits + size_t(y - box.top) * size_t(words);
    for (int q = full; q < words; ++q)
      row[q] &= q == full ? (uint64_t(1) << (width % 64)) - 1 : 0;
  }
}

}  // namespace brushstrokes2_detail

TBrushstrokes2Settings Brushstrokes2Settings(int P1, int P2, int P3, int P4, int /*P5*/) {
  TBrushstrokes2Settings s;
  s.Ls = std::max(1, 28 - P1 / 10);
  s.D = (2 * P2) / 25 + 1;
  s.Rj = 255 - 2 * P2;
  s.Fa = float(P3) / 256.0f + 1.0f;
  s.s = std::clamp(2 * P4 - 100, -100, 100);
  return s;
}

int64_t Brushstrokes2StrokesInPass(int w, int h, int D, int c) {
  const int64_t k = c >= 400 ? 12 : 1;
  return (int64_t(w) * h * D / 48400) * k + 1;
}

int Brushstrokes2StrokeLength(int Ls, int length, int r, bool centreInside) {
  if (!centreInside) return 10;
  return std::clamp(r + length * 2 / std::max(1, Ls), 8, 150);
}

void Ollivander(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview) {
  if (!Source || !Dest.GetCanvas()) return;
  CheckCancellation();
  RequireDestOfSourceSize(Source, Dest);
  TOllivanderRun r;
  r.Dest = &Dest;
  r.Preview = Preview;
  r.w = Source.width();
  r.h = Source.height();
  if (r.w <= 9 || r.h <= 9) {
    FinishUnpainted(Source, Dest, Preview);
    return;
  }
  {
    const ConstPixelView sv = Source.PeekPixels();
    for (int y = 0; y < r.h && !r.HasAlpha; ++y) {
      const uint32_t* row = sv.row(y);
      r.HasAlpha = std::any_of(row, row + r.w, [](uint32_t p) { return (p >> 24) != 255; });
    }
    if (r.HasAlpha || sv.rowBytes % 4 != 0) {
      r.straight.resize(size_t(r.w) * size_t(r.h));
      Source.ReadPixels(ImageInfo::Make(r.w, r.h, AlphaType::Unpremul), r.straight.data(), size_t(r.w) * 4, 0, 0);
      r.src = r.straight.data();
      r.srcStride = size_t(r.w);
    } else {
      // Opaque: straight and premultiplied colour are the same.
      r.src = sv.base;
      r.srcStride = sv.rowBytes / 4;
    }
  }
  r.P3 = P3;
  r.P5 = P5;
  r.avx2 = UseAvx2();
  r.st = Brushstrokes2Settings(P1, P2, P3, P4, P5);
  CheckCancellation();

  WorkInProgressDisplay display;
  if (Preview) {
    Dest.GetCanvas()->Clear(0);
    r.DoClear = true;
  } else {
    r.DoClear = PrepareStartCanvas(Dest, Source);
  }
  r.E = !r.DoClear;
  r.canvas = Dest.PeekPixels();

  // The flow field's random angles follow from the run's stream.
  r.flowSeed = uint32_t(r.rnd.Unit() * 4294967296.0);
  Report(r, 5);
  Image brush[3];
  RunOnUi([&] {
    EffectDriver& d = Driver();
    if (!d.BuiltinImage) return;
    brush[0] = d.BuiltinImage("PaintBrushSim");
    brush[1] = d.BuiltinImage("PaintBrushSim2");
    brush[2] = d.BuiltinImage("PaintBrushSim3");
  });
  for (int k = 0; k < 3; ++k) r.masks[k].Load(brush[k]);
  r.mask = &r.masks[0];

  if (r.DoClear) {
    Underpaint(r);
    if (!Preview && display.Ready()) display.Show(Dest.MakeImageSnapshot(), -1);
  }

  r.G = (r.w + kBlock - 1) / kBlock;
  r.Hb = (r.h + kBlock - 1) / kBlock;
  const size_t blocks = size_t(r.G) * size_t(r.Hb);
  r.blockError.assign(blocks, 0);
  r.cumWeight.assign(blocks, 0);
  r.rejections.assign(blocks, 0);
  ComputeBlockErrors(r);

  std::vector<TStrokeScratch> scratch(size_t(OrderedWork::Workers()));
  OrderedWork order;
  TPassPlans plans;
  for (int c = 0; c < kPasses; ++c) {
    CheckCancellation();
    if (c == 50) r.mask = &r.masks[1];
    if (c == 400) r.mask = &r.masks[2];
    if (r.DoClear && c == 15) r.E = true;
    if (c == 5 || c == 10 || c == 15 || c == 50 || c == 200 || c == 400) ComputeBlockErrors(r);
    ComputeWeights(r);
    if (c % 5 == 0) {
      const int p = int(Round(c * 80.0 / kPasses)) + 20;
      if (Preview) {
        SafeUpdatePreview(&Dest, p);
      } else {
        SafeUpdateProgress(p);
        if (c % 10 == 0 && display.Ready()) display.Show(Dest.MakeImageSnapshot(), -1);
      }
    }
    StrokePass(r, c, scratch, order, plans);
  }
  scratch.clear();
  order = OrderedWork();

  CheckCancellation();
  SharpenSurface(Image(), Dest, r.DoClear ? 40 : 10);
  if (r.st.s != 0) VibrancePopInPlace(Dest.PeekPixels(), 0, r.st.s, 0, 0, 100);
  if (r.HasAlpha) RestoreAlpha(r);
  if (!Preview) {
    SafeUpdateProgress(101);
  } else {
    LastUIUpdateTick = 0;
    SafeUpdatePreview(&Dest, 101);
  }
}

LQ_REGISTER_EFFECT(305, Ollivander)

}  // namespace lq
