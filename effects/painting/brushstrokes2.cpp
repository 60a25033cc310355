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
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/painting/brushes/brushes.h"
#include "effects/painting/brushes/finishing.h"
#include "engine/driver.h"
#include "engine/effect_registry.h"
#include "engine/ordered_work.h"
#include "engine/parallel.h"
#include "engine/random.h"

namespace lq {

namespace {

constexpr int kPasses = 500;
constexpr int kBlock = 32;

struct TVectorInfo {
  int Length = 0;
  float Angle = 0;  // radians
};

struct TTouchedPixel {
  int X = 0, Y = 0;
  TAlphaColor OldColor = 0;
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
  std::vector<uint64_t> invA;  // per dot, 255 - a in each colour lane (see Spread)
  struct Span {
    int my, mx0, count, first;  // dots first .. first + count - 1
  };
  std::vector<Span> spans;

  void Load(const Image& img) {
    ExtractBrushMask(img, Alpha, W, H);
    dots.clear();
    invA.clear();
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
      }
  }
};

inline int ChannelDiff(uint32_t p, uint32_t q) {
  return std::abs(int(GetR(p)) - int(GetR(q))) + std::abs(int(GetG(p)) - int(GetG(q))) +
         std::abs(int(GetB(p)) - int(GetB(q)));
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
  // Undo of one stroke in evaluation mode: the pixels it touched, flagged
  // over the stroke's bounding box, and their colours before it.
  std::vector<uint8_t> touched;
  std::vector<TTouchedPixel> touchedList;  // never more than the box holds
  size_t touchedCount = 0;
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
  // ask at their centres only): zero on the picture's border.
  TVectorInfo Flow(int x, int y) const {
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
    // Across the gradient: along the contour. Without a clear edge, any way.
    const float angle = L > 4 ? float(std::atan2(double(gy), double(gx)) + 1.5707)
                              : float(HashUnit(flowSeed, size_t(y) * size_t(w) + size_t(x)) * 6.28);
    return {L, angle};
  }
  // Pixels under a transparent part of the photograph are never painted.
  bool Paintable(int x, int y) const { return !HasAlpha || (Src(x, y) >> 24) != 0; }
};

// First touch of a pixel by the current stroke: remember its colour.
[[gnu::always_inline]] inline void Touch(TStrokeScratch& s, uint8_t& flag, int X, int Y, uint32_t old) {
  flag = 1;
  s.touchedList[s.touchedCount++] = {X, Y, old};
}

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
  order.Run(workers, [&](int q, int worker) {
    if (++since[size_t(worker)] % 8 == 0) CheckCancellation();
    std::vector<IPoint>& path = steps[size_t(worker)];
    const uint32_t seed = seeds[size_t(q)];
    const TUnderCell k = PlanCell(r, q / (colsOfCells + 1), q % (colsOfCells + 1), seed, w2, h2, &path, nullptr);
    if (k.n < 0) return;
    const uint32_t c = k.c;
    // The cell's colour, mostly a little lighter (+15), now and then a
    // little darker (0 .. -9).
    uint64_t shade[11];
    for (int t = 0; t < 11; ++t) {
      const int d = t == 0 ? 15 : -(t - 1);
      shade[t] = Spread(MakeColor(255, uint32_t(ClampByte(int(GetR(c)) + d)), uint32_t(ClampByte(int(GetG(c)) + d)),
                                  uint32_t(ClampByte(int(GetB(c)) + d))));
    }
    BandRandom jitter(HashSeed(seed, 1));
    const uint32_t a0 = k.a0;
    for (const IPoint& st : path) {
      const int tx = st.x, ty = st.y;
      for (const TBrushMask::Span& sp : m.spans) {
        const int Y = ty + sp.my;
        if (Y < 0 || Y >= h2) continue;
        const int xa = std::max(0, tx + sp.mx0), xb = std::min(w2, tx + sp.mx0 + sp.count);
        uint32_t* row = &U[size_t(Y) * size_t(w2)];
        const uint32_t* srow = r.SrcRow(std::min(Y * scale, h - 1));
        for (int X = xa; X < xb; ++X) {
          if (r.HasAlpha && (srow[std::min(X * scale, w - 1)] >> 24) == 0) continue;
          const TBrushMask::Dot& d = m.dots[size_t(sp.first + X - tx - sp.mx0)];
          const int t = jitter(d.mx + d.my + 1) % 3 != 0 ? 0 : 1 + jitter(10);
          row[X] = StrokeBlend(row[X], shade[t] * d.a, d.a, a0);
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
        for (int x = 0; x < r.w; ++x)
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
  const TVectorInfo flow = r.Flow(cx, cy);
  // Later passes leave flat areas alone: they follow the edges.
  if (fromBlock) {
    if (c > 50 && centreInside && flow.Length < rnd(c / 8)) return way;
  } else {
    if (rnd(290) < r.st.Rj) return way;
    if (c > 50 && (!centreInside || flow.Length < rnd(c / 4))) return way;
  }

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

void LayStroke(TOllivanderRun& r, int c, bool evaluate, uint32_t seed, TStrokeScratch& s) {
  const TStrokeWay way = PlanStroke(r, c, evaluate, seed, s.steps);
  if (!way.painted) return;
  const int w = r.w, h = r.h;
  const TBrushMask& m = *r.mask;
  const int W = m.W, H = m.H;
  const int x0 = way.x0, y0 = way.y0, cx = way.cx, cy = way.cy;
  const uint32_t a0 = way.a0;

  // The colours the brush is loaded with, one per painted mask pixel, from
  // around where that pixel starts (mask pixels starting outside the picture
  // take the nearest picture colours: they may enter it along the path).
  BandRandom rnd(HashSeed(seed, 1));
  const int ccx = std::clamp(cx, 0, w - 1), ccy = std::clamp(cy, 0, h - 1);
  // The stroke lands anywhere: ask for its part of the photograph at once
  // rather than wait for it line by line.
  {
    const int xa = std::clamp(x0 - 3, 0, w - 1), xb = std::clamp(x0 + W + 3, 0, w - 1);
    for (int y = std::max(0, y0 - 3); y <= std::min(h - 1, y0 + H + 3); ++y) {
      const uint32_t* row = r.SrcRow(y);
      for (int x = xa; x <= xb + 15; x += 16) __builtin_prefetch(row + std::min(x, xb));
    }
  }
  const int centreLimit = r.P3 / 5 + 80;
  s.colourBuffer.resize(m.dots.size());
  for (size_t i = 0; i < m.dots.size(); ++i) {
    const TBrushMask::Dot& d = m.dots[i];
    const int X = x0 + d.mx, Y = y0 + d.my;
    const int jitter = rnd(d.mx + d.my + 1) % 3 != 0 ? 25 : -rnd(20);
    int sx, sy;
    if (rnd(150) + way.bias < centreLimit) {
      sx = ccx;
      sy = ccy;
    } else if (rnd(100) < r.P3) {
      sx = X + rnd(7) - 3;
      sy = Y + rnd(7) - 3;
    } else {
      sx = X + rnd(3) - 1;
      sy = Y + rnd(3) - 1;
    }
    const uint32_t p = r.Src(std::clamp(sx, 0, w - 1), std::clamp(sy, 0, h - 1));
    const uint32_t load = MakeColor(255, uint32_t(ClampByte(int(GetR(p)) + jitter)),
                                    uint32_t(ClampByte(int(GetG(p)) + jitter)), uint32_t(ClampByte(int(GetB(p)) + jitter)));
    s.colourBuffer[i] = Spread(load) * d.a;
  }

  const IRect& box = way.box;
  const int bw = box.width();
  for (int y = box.top; y < box.bottom; ++y) {
    const uint32_t* row = r.canvas.row(y);
    for (int x = box.left; x < box.right + 15; x += 16) __builtin_prefetch(row + std::min(x, box.right - 1), 1);
  }
  if (evaluate) {
    const size_t area = size_t(bw) * size_t(box.height());
    s.touched.assign(area, 0);
    if (s.touchedList.size() < area) s.touchedList.resize(area);
    s.touchedCount = 0;
  }
  for (const IPoint& st : s.steps) {
    const int tx = st.x, ty = st.y;
    if (tx >= w || ty >= h || tx + W <= 0 || ty + H <= 0) continue;
    for (const TBrushMask::Span& sp : m.spans) {
      const int Y = ty + sp.my;
      if (Y < 0 || Y >= h) continue;
      const int xa = std::max(0, tx + sp.mx0), xb = std::min(w, tx + sp.mx0 + sp.count);
      uint32_t* row = r.canvas.row(Y);
      // Flags of this row, indexed by image column.
      uint8_t* trow = evaluate ? s.touched.data() + size_t(Y - box.top) * size_t(bw) - box.left : nullptr;
      const int i0 = sp.first - (tx + sp.mx0);  // dot index of column X is i0 + X
      if (r.HasAlpha) {
        // Pixels under transparent parts of the photograph stay as they are.
        const uint32_t* srow = r.SrcRow(Y);
        for (int X = xa; X < xb; ++X) {
          if ((srow[X] >> 24) == 0) continue;
          if (evaluate && !trow[X]) Touch(s, trow[X], X, Y, row[X]);
          const size_t i = size_t(i0 + X);
          row[X] = StrokeBlend(row[X], s.colourBuffer[i], m.dots[i].a, a0);
        }
        continue;
      }
      if (evaluate) {
        // Most pixels were touched by the previous stamp already.
        int X = xa;
        for (; X + 8 <= xb; X += 8) {
          uint64_t flags;
          std::memcpy(&flags, trow + X, 8);
          if (flags == 0x0101010101010101ull) continue;  // flags are 0 or 1
          for (int j = X; j < X + 8; ++j)
            if (!trow[j]) Touch(s, trow[j], j, Y, row[j]);
        }
        for (; X < xb; ++X)
          if (!trow[X]) Touch(s, trow[X], X, Y, row[X]);
      }
      const size_t i = size_t(i0 + xa);
      BlendRun(row + xa, &s.colourBuffer[i], &m.invA[i], &m.dots[i], xb - xa, a0);
    }
  }
  if (!evaluate || s.touchedCount == 0) return;

  // Keep the stroke only when it brings the canvas closer to the photograph.
  const std::span<const TTouchedPixel> touchedPixels(s.touchedList.data(), s.touchedCount);
  int64_t before = 0, after = 0;
  for (const TTouchedPixel& t : touchedPixels) {
    const uint32_t sp = r.Src(t.X, t.Y);
    before += 32 * ChannelDiff(t.OldColor, sp);
    after += 32 * ChannelDiff(r.canvas.row(t.Y)[t.X], sp);
  }
  const size_t centreBlock = way.centreInside ? BlockOf(r, cx, cy) : 0;
  if (double(after) * double(r.st.Fa) >= double(before)) {
    for (const TTouchedPixel& t : touchedPixels) r.canvas.row(t.Y)[t.X] = t.OldColor;
    if (way.centreInside) ++r.rejections[centreBlock];
  } else {
    for (const TTouchedPixel& t : touchedPixels) {
      const uint32_t sp = r.Src(t.X, t.Y);
      int64_t& e = r.blockError[BlockOf(r, t.X, t.Y)];
      e += ChannelDiff(r.canvas.row(t.Y)[t.X], sp) - ChannelDiff(t.OldColor, sp);
      if (e < 0) e = 0;
    }
    if (way.centreInside) r.rejections[centreBlock] = 0;
  }
}

// One pass of strokes: seeds in order from the run's stream, places side by
// side, then the strokes in dependency order.
void StrokePass(TOllivanderRun& r, int c, std::vector<TStrokeScratch>& scratch, OrderedWork& order) {
  const int64_t N = Brushstrokes2StrokesInPass(r.w, r.h, r.st.D, c);
  const bool evaluate = r.E;
  // Passes are long on large pictures: a batch of strokes at a time keeps the
  // bookkeeping small.
  constexpr int64_t kBatch = 1 << 16;
  constexpr int kSmallPass = 48;
  std::vector<uint32_t> seeds;
  std::vector<IRect> boxes;
  for (int64_t first = 0; first < N; first += kBatch) {
    const int n = int(std::min(kBatch, N - first));
    seeds.resize(size_t(n));
    for (uint32_t& s : seeds) s = uint32_t(r.rnd.Unit() * 4294967296.0);
    if (n < kSmallPass) {
      // Previews: too few strokes to share; their order is the same.
      for (int k = 0; k < n; ++k) {
        if (++scratch[0].sinceCheck % 25 == 0) CheckCancellation();
        LayStroke(r, c, evaluate, seeds[size_t(k)], scratch[0]);
      }
      continue;
    }
    boxes.assign(size_t(n), IRect{});
    ParallelFor(0, n, 64, [&](int lo, int hi) {
      std::vector<IPoint> steps;
      for (int k = lo; k < hi; ++k) {
        const TStrokeWay way = PlanStroke(r, c, evaluate, seeds[size_t(k)], steps);
        if (way.painted) boxes[size_t(k)] = way.box;
      }
    });
    CheckCancellation();
    order.Reset(r.G, r.Hb);
    for (const IRect& b : boxes) order.Add(BlocksOf(b));
    order.Run(int(scratch.size()), [&](int k, int worker) {
      TStrokeScratch& s = scratch[size_t(worker)];
      if (++s.sinceCheck % 25 == 0) CheckCancellation();
      LayStroke(r, c, evaluate, seeds[size_t(k)], s);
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
    StrokePass(r, c, scratch, order);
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
