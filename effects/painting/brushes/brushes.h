// Brush machinery shared by the painting effects.
//
//  - Brush atlases are cut into brush tips (`ExtractBrushCells`,
//    `ExtractFixedBrushCells`); a tip keeps its alpha at every mipmap level so
//    that stamping it thousands of times costs no allocation and no filtering.
//  - `ComputeBrushAngle` measures the long axis of a brush shape;
//    `ExtractBrushMask` turns a single brush image into an alpha array.
//  - `BrushStamp` / `StampBrush` draw one tinted, rotated, scaled brush; the
//    same prepared stamp can also be sampled without drawing it anywhere, which
//    is how the effects score candidate dabs cheaply.
//  - `BlendOverPremul`, `BrushColorDistance`, `ApplyImpastoRelief` are the
//    per-pixel steps of the effects that composite dabs themselves.
//  - `PrepareStartCanvas` makes the canvas a full run of a painting effect
//    starts from.
//
// Everything here is safe to use from several threads at once as long as each
// thread writes its own pixels; tips are read-only once built.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/gfx/image.h"
#include "engine/gfx/paint.h"
#include "engine/gfx/surface.h"
#include "engine/pixel.h"
#include "engine/random.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

namespace lq {

// Grid atlases: square cells of this side, this many per row, row-major.
constexpr int kBrushCell = 256;
constexpr int kBrushAtlasColumns = 8;

// ---------------------------------------------------------------------------
// Brush tips

// One brush image prepared for stamping: the image itself plus its alpha at
// every mipmap level (the same 2x box levels Image::MipLevel builds), each
// padded by replicated edges so that the samplers never test bounds.
// A default-constructed tip is "absent": it has no image and paints nothing.
class BrushTip {
 public:
  static constexpr int kPad = 3;  // enough for the 4 x 4 taps of the cubic filter

  struct Level {
    int width = 0, height = 0;
    int stride = 0;              // width + 2 kPad
    std::vector<uint8_t> alpha;  // (height + 2 kPad) rows of `stride` bytes
    // Largest alpha of the 4 x 4 texels (x - 1 .. x + 2, y - 1 .. y + 2): zero
    // where no filter footprint anchored at (x, y) can pick up paint, which
    // lets the samplers skip the empty parts of a brush cheaply.
    std::vector<uint8_t> reach;
    // The box of texel indices (x0..x1, y0..y1, inclusive, padding included)
    // outside which reach is zero; empty (x0 > x1) when it is zero everywhere.
    int reachX0 = 0, reachX1 = -1, reachY0 = 0, reachY1 = -1;
    // Alpha at (x, y); x and y may reach kPad texels beyond the level.
    const uint8_t* at(int x, int y) const {
      return alpha.data() + size_t(y + kPad) * size_t(stride) + size_t(x + kPad);
    }
    const uint8_t* reachAt(int x, int y) const {
      return reach.data() + size_t(y + kPad) * size_t(stride) + size_t(x + kPad);
    }
  };

  BrushTip() = default;
  explicit BrushTip(const Image& img);

  explicit operator bool() const { return bool(image_); }
  const Image& image() const { return image_; }
  int width() const { return image_ ? image_.width() : 0; }
  int height() const { return image_ ? image_.height() : 0; }
  // False when no pixel has any alpha: such a tip never leaves paint.
  bool hasPaint() const { return hasPaint_; }
  int levelCount() const { return int(levels_.size()); }
  const Level& level(int k) const { return levels_[size_t(k)]; }

 private:
  Image image_;
  std::vector<Level> levels_;
  bool hasPaint_ = false;
};

using BrushTable = std::vector<BrushTip>;

// Cuts a grid atlas into tips, keeping only usable cells: those whose centre
// column (x = 128) has alpha above 10 at one of the rows 64, 96, 128, 160,
// 192. Cells are taken in index order and stop at the first one that does not
// fit inside the atlas. An empty atlas gives an empty table.
BrushTable ExtractBrushCells(const Image& atlas);

// Cuts the first `count` cells of a grid atlas without any test and measures
// their orientation (ComputeBrushAngle). Cells outside the sheet are absent
// tips (they paint nothing); a cell partly outside keeps the part inside.
// The table stops after the sheet's last cell: indices beyond it are absent
// too, so a brush count larger than the sheet costs nothing.
void ExtractFixedBrushCells(const Image& sheet, int count, BrushTable& brushes, std::vector<float>& angles);

// Orientation of a brush shape in radians (y pointing down): the direction of
// the long axis of its alpha-weighted second moments. 0 for a brush without
// paint and for a perfectly round one.
float ComputeBrushAngle(const Image& brush);

// Alpha of every pixel of `img`, row-major (index y * W + x). Without an image
// the result is a 32 x 32 round mask fading from the centre.
void ExtractBrushMask(const Image& img, std::vector<uint8_t>& alpha, int& W, int& H);

// ---------------------------------------------------------------------------
// Stamping

namespace brush_detail {
// What a stamp's sampler reads for every pixel: the level's texels and reach,
// the rectangle's size and the tint, all in the fixed point of the walk.
struct StampFrame {
  const uint8_t* base = nullptr;   // alpha texel (0, 0)
  const uint8_t* reach = nullptr;  // reach at (0, 0)
  const int16_t* mitchell = nullptr;
  int stride = 0, lwMax = 0, lhMax = 0;
  int32_t wF = 0, hF = 0;  // rectangle size, 16.16
  uint32_t color = 0;      // premultiplied tint
  int opacity256 = 256;
};
// Where a visit samples: rectangle (u, v) and level texel coordinates, 16.16.
struct StampCursor {
  int32_t uF = 0, vF = 0, luF = 0, lvF = 0;
};
// How far the cursor moves from one visit to the next.
struct StampSteps {
  int32_t dU = 0, dV = 0, dLU = 0, dLV = 0;
};
// True where the processor runs the 8-lane AVX2 kernels.
bool HaveAvx2();
// Samples n visits from a cursor into out[0..n).
using SpanKernel = void (*)(const StampFrame& f, const StampCursor& c, const StampSteps& d, int n, uint32_t* out);
// Visits of a stamp walk: n of them, visit i at column x[i] of row y[i] with
// the stamp pixel px[i] (0 where the stamp leaves no paint). The arrays hold
// whole groups of eight: entries from n up to the next multiple of eight are
// zero.
struct StampBatch {
  int n = 0;
  const int32_t* x = nullptr;
  const int32_t* y = nullptr;
  const uint32_t* px = nullptr;
};
// Columns of a row that may hold paint, as two limits linear in the row's
// centre: lo = max(lo0 + dlo0 * yc, lo1 + dlo1 * yc), hi likewise with min,
// the visits being the pixel centres x + 0.5 strictly between them. Wider
// than the exact answer by a margin that covers the rounding of the samplers'
// fixed point; visits beyond the paint sample as 0.
struct RowLimits {
  double lo0 = 0, dlo0 = 0, lo1 = 0, dlo1 = 0;
  double hi0 = 0, dhi0 = 0, hi1 = 0, dhi1 = 0;
};
}  // namespace brush_detail

// One brush placement, prepared once and then drawn or sampled:
// the tip is tinted with `color` (straight ARGB; SrcIn: the brush keeps its
// alpha, takes the colour, and the colour's alpha scales it), rotated by
// `angle` radians about its centre (positive = clockwise on screen), its whole
// image mapped onto a width x height rectangle centred on (cx, cy), and the
// result scaled by `opacity`. Sampling: SamplingOptions::LinearMipNearest()
// (bilinear on the nearest mip level, the usual choice), Linear() (bilinear on
// the full image), High() (Mitchell cubic) or Low() (nearest texel). Pixels
// lying on the rectangle's border get partial, anti-aliased coverage.
//
// A prepared stamp is a small value: it refers to the tip, which must outlive
// it, and allocates nothing.
class BrushStamp {
 public:
  BrushStamp(const BrushTip& tip, TAlphaColor color, double cx, double cy, double angle, double width, double height,
             float opacity = 1.0f, SamplingOptions sampling = SamplingOptions::LinearMipNearest());

  // True when the stamp can leave no paint at all.
  bool isEmpty() const { return empty_; }
  // Device pixels that may receive paint (not clipped to any surface).
  IRect Bounds() const { return bounds_; }

  // The tinted, premultiplied stamp pixel at device pixel (x, y); 0 outside.
  uint32_t PixelAt(int x, int y) const;

  // Calls fn(x, y, pixel) for every pixel of `clip` with a non-transparent
  // stamp pixel, visiting only x = x0 + i * step and y = y0 + j * step.
  // This is exactly what drawing the stamp on a cleared surface and reading
  // it back at those pixels would give, without the surface.
  template <typename Fn>
  void ForEachPixel(const IRect& clip, int x0, int y0, int step, Fn&& fn) const;
  // The same walk, telling row(y, xa, xb) about each row before its pixels:
  // the row's visited columns are x0 + i * step within [xa, xb), xa being the
  // first. Returning false ends the walk there.
  template <typename RowFn, typename Fn>
  void ForEachPixel(const IRect& clip, int x0, int y0, int step, RowFn&& row, Fn&& fn) const;
  // The same pixels in runs along each row: span(y, x, n, px) for n visits
  // from column x on, px[i] being the stamp pixel at column x + i * step and
  // 0 where the stamp leaves no paint. A run holds at most kSpanMax visits; a
  // run is sampled several pixels at once where the processor can, for
  // exactly the values ForEachPixel gives.
  static constexpr int kSpanMax = 128;
  template <typename SpanFn>
  void ForEachSpan(const IRect& clip, int x0, int y0, int step, SpanFn&& span) const;
  // The same visits again, gathered across rows into batches of up to
  // kBatchMax and sampled a batch at a time, so that short rows still fill
  // whole vectors: batch(b) for each batch b (see StampBatch).
  static constexpr int kBatchMax = 512;
  template <typename BatchFn>
  void ForEachBatch(const IRect& clip, int x0, int y0, int step, BatchFn&& batch) const {
    auto call = [](void* ctx, const brush_detail::StampBatch& b) {
      (*static_cast<std::remove_reference_t<BatchFn>*>(ctx))(b);
    };
    SampleBatches(clip, x0, y0, step, call, &batch);
  }
  void SampleBatches(const IRect& clip, int x0, int y0, int step,
                     void (*batch)(void* ctx, const brush_detail::StampBatch& b), void* ctx) const;

  // Composites the stamp over `dst` (source-over) inside `clip`; returns the
  // rectangle it may have changed (empty when nothing).
  IRect Draw(const PixelView& dst, const IRect& clip) const;
  IRect Draw(const PixelView& dst) const { return Draw(dst, IRect::MakeWH(dst.width, dst.height)); }

 private:
  enum class Kind { Nearest, Bilinear, Cubic };
  using Frame = brush_detail::StampFrame;
  using Cursor = brush_detail::StampCursor;
  using Steps = brush_detail::StampSteps;
  Frame MakeFrame() const;
  template <Kind K>
  static uint32_t SampleAt(const Frame& f, const Cursor& c);
  // Calls body(y, xa, xb, c, d, xs, xe) for each row with visits: xa, xb as
  // ForEachPixel's row function gets them, then the visits that may find
  // paint, xs, xs + step, ... below xe, starting at cursor c (null when none).
  template <Kind K, typename Body>
  void Rows(const IRect& area, int x0, int y0, int step, Body& body) const;
  // Calls runs(y, xa, n, c) for the visits of each row that may find paint:
  // n of them from column xa on, the first at cursor c.
  template <typename RunsFn>
  void WalkRuns(const IRect& area, int x0, int y0, int step, RunsFn&& runs) const;
  template <Kind K, typename RowFn, typename Fn>
  void Scan(const IRect& area, int x0, int y0, int step, RowFn& row, Fn& fn) const;
  template <typename RowFn, typename Fn>
  void Dispatch(const IRect& area, int x0, int y0, int step, RowFn& row, Fn& fn) const;
  template <Kind K>
  static void ScalarSpan(const Frame& f, const Cursor& c, const Steps& d, int n, uint32_t* out);
  // The fastest sampler of this stamp's kind on this processor.
  brush_detail::SpanKernel SpanSampler() const;
  // The paint's columns of every row, or false when a side of the rectangle
  // or of the brush's reach runs along the rows (the walk then narrows each
  // row on its own).
  bool PaintRowLimits(brush_detail::RowLimits* limits) const;
  // The fixed-point walk's start at column x of row y and its steps.
  Steps WalkSteps(int step) const;
  Cursor WalkStart(int x, int y, const Steps& columnSteps) const;
  bool RowSpan(int y, int xlo, int xhi, int* xa, int* xb) const;
  static uint32_t MulPixel(uint32_t p, uint32_t k);

  const BrushTip::Level* level_ = nullptr;
  Kind kind_ = Kind::Bilinear;
  bool empty_ = true;
  IRect bounds_;
  uint32_t premulColor_ = 0;
  int opacity256_ = 256;
  // Device pixel centre -> rectangle-local coordinates (device units):
  // u = ux * px + uy * py + u0, v = vx * px + vy * py + v0.
  double ux_ = 0, uy_ = 0, u0_ = 0, vx_ = 0, vy_ = 0, v0_ = 0;
  double rux_ = 0, rvx_ = 0;  // 1 / ux_, 1 / vx_ (0 when too small to divide by)
  double w_ = 0, h_ = 0;    // rectangle size
  double kx_ = 1, ky_ = 1;  // rectangle units -> texels of the chosen level
};

// Draws one stamp of a square brush of side `size` onto dst and returns the
// rectangle it may have changed. The hot path of every painting effect.
inline IRect StampBrush(const PixelView& dst, const BrushTip& tip, TAlphaColor color, double cx, double cy,
                        double angle, double size, float opacity = 1.0f,
                        SamplingOptions sampling = SamplingOptions::LinearMipNearest()) {
  return BrushStamp(tip, color, cx, cy, angle, size, size, opacity, sampling).Draw(dst);
}

// A work surface that remembers the part painted since it was last cleared,
// so that clearing it costs what was painted, not its whole area.
class ScratchSurface {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  ScratchSurface(int width, int height);
  const PixelView& view() const { return view_; }
  int width() const { return view_.width; }
  int height() const { return view_.height; }
  void MarkPainted(const IRect& r);
  IRect painted() const { return dirty_; }
  // Back to fully transparent.
  void Clear();
  // Draws a stamp and records what it touched.
  IRect Stamp(const BrushStamp& stamp) {
    IRect r = stamp.Draw(view_);
    MarkPainted(r);
    return r;
  }

 private:
  std::shared_ptr<PixelStore> store_;
  PixelView view_;
  IRect dirty_;
};

// A raster surface, or std::bad_alloc: effects must not carry on without one.
std::unique_ptr<Surface> MakeWorkSurface(int width, int height);

// ---------------------------------------------------------------------------
// Per-pixel steps

// The four channels of p times k / 255, rounded: a premultiplied pixel at
// k / 255 of its strength.
inline uint32_t ScalePremul(uint32_t p, uint32_t k) {
  uint32_t rb = (p & 0x00FF00FFu) * k + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t ag = ((p >> 8) & 0x00FF00FFu) * k + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// Software "over" of premultiplied pixels with the engine's integer rounding
// (t + t / 128) / 256 for the division by 255. A fully transparent source
// leaves the destination, an opaque one replaces it.
inline TAlphaColor BlendOverPremul(TAlphaColor s, TAlphaColor d) {
  uint32_t sa = s >> 24;
  if (sa == 255) return s;
  if (sa == 0) return d;
  const uint32_t inv = 255 - sa;
  // Two channels per word in 16-bit lanes (blue and red, green and alpha);
  // no step carries out of its lane: t <= 255 * 254, t + t / 128 < 65536.
  uint32_t rb = (d & 0x00FF00FFu) * inv;
  uint32_t ag = ((d >> 8) & 0x00FF00FFu) * inv;
  rb = (((rb + ((rb >> 7) & 0x01FF01FFu)) >> 8) & 0x00FF00FFu) + (s & 0x00FF00FFu);
  ag = (((ag + ((ag >> 7) & 0x01FF01FFu)) >> 8) & 0x00FF00FFu) + ((s >> 8) & 0x00FF00FFu);
  // Lanes above 255 (only invalid premultiplied input gets there) saturate.
  rb |= ((rb >> 8) & 0x00010001u) * 255u;
  ag |= ((ag >> 8) & 0x00010001u) * 255u;
  return (rb & 0x00FF00FFu) | ((ag & 0x00FF00FFu) << 8);
}

// Distance of two premultiplied pixels used to score dabs:
// 2 |dA| + |dR| + |dG| + |dB|.
inline int BrushColorDistance(TAlphaColor a, TAlphaColor b) {
#if defined(__SSE2__) && defined(__x86_64__)
  // One sum of absolute byte differences, alpha appended a second time.
  auto lane = [](uint32_t c) { return int64_t(uint64_t(c) | (uint64_t(c >> 24) << 32)); };
  return _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi64_si128(lane(a)), _mm_cvtsi64_si128(lane(b))));
#else
  auto ad = [](uint32_t x, uint32_t y) { return x > y ? int(x - y) : int(y - x); };
  return 2 * ad(GetA(a), GetA(b)) + ad(GetR(a), GetR(b)) + ad(GetG(a), GetG(b)) + ad(GetB(a), GetB(b));
#endif
}

// Relief shading of a dab freshly drawn on a scratch surface whose centre is
// (C, C): edges facing left or down are lightened, edges facing right or up
// darkened, most strongly near the centre (diamond fall-off of reach
// a / 2 + a / 4). K is the strength; only rows and columns lo..hi are shaded.
// Only colour channels change, so the result stays validly premultiplied.
// `painted` may name the part of the scratch that holds paint (as
// ScratchSurface::painted() does): pixels outside it have no alpha to shade.
void ApplyImpastoRelief(const PixelView& scratch, int C, int a, int K, int lo, int hi,
                        const IRect& painted = IRect{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30});

// The canvas a full run of a painting effect starts from, drawn on `dest`.
// With "erase background" on: opaque white when every pixel of `source` is
// opaque, else transparent. Off: the start image of the run (the picture on
// display, or the region image of the manual brush) drawn unscaled at (0, 0)
// over a transparent canvas; when there is none, `dest` is left as it is.
// Returns the erase-background setting (the effects' DoClear).
bool PrepareStartCanvas(Surface& dest, const Image& source);

// Painting routines write the destination's pixels at the picture's
// coordinates: a destination of another size is refused (std::invalid_argument)
// before anything is touched.
void RequireDestOfSourceSize(const Image& source, Surface& dest);

// Copies source into dest unchanged (dest cleared to transparent first where
// the sizes differ).
void CopySourceToDest(const Image& source, Surface& dest);

// Ends a run that cannot paint (a picture too small for the effect's sizes,
// no usable brush): the picture stays as it was and the run reports 101, so
// nothing blank or transparent is ever committed as a result.
void FinishUnpainted(const Image& source, Surface& dest, bool preview);

// The brush atlas of the current run and the number of cells 304 takes, as
// the driver chose them at launch. Later launches change the driver's working
// atlas, so routines read the run's own choice, never the shared fields.
Image RunBrushAtlas(int* brushCount = nullptr);

// Hands work-in-progress pictures of a run to the UI thread, never queueing a
// second one while the first has not been shown: a slow or blocked UI thread
// must not pile up full-size snapshots. Called on the UI thread itself (a run
// the UI thread executes directly) it shows the picture at once.
class WorkInProgressDisplay {
 public:
  // True when a picture should be taken now: only full runs show their work,
  // nothing may be pending, and snapshots of large pictures are spaced so
  // that taking them never costs more than a tenth of the run.
  bool Ready();
  // UpdateDisplayImage(img, progress) on the UI thread. A final picture is
  // always handed over; others are dropped while one is pending or once the
  // run is cancelled.
  void Show(const Image& img, int progress, bool final = false);
  // The final picture of `dest` with progress 101; a host that shows no work
  // in progress gets the progress alone, without a snapshot.
  void ShowFinal(Surface& dest);

 private:
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
  uint32_t readyAt_ = 0, lastShown_ = 0, minInterval_ = 0;
};

// ---------------------------------------------------------------------------
// Random numbers for parallel bands

// A private stream of the engine's generator for one worker: same numbers
// kind as Random(N) / Random(), seeded from the shared generator, without the
// contention of every band stepping the one shared word.
class BandRandom {
 public:
  BandRandom() : state_(RandomStep()) {}
  explicit BandRandom(uint32_t seed) : state_(seed) {}
  int32_t operator()(int32_t n) {
    uint64_t s = Step();
    return static_cast<int32_t>((s * static_cast<uint32_t>(n < 0 ? 0 : n)) >> 32);
  }
  double Unit() { return static_cast<double>(Step()) * (1.0 / 4294967296.0); }
  // The word after the draws so far, to hand back to the shared generator.
  uint32_t state() const { return state_; }
  uint32_t Step() { return state_ = state_ * 134775813u + 1u; }

 private:
  uint32_t state_;
};

// ---------------------------------------------------------------------------
// Inline parts of BrushStamp

inline uint32_t BrushStamp::MulPixel(uint32_t p, uint32_t k) { return ScalePremul(p, k); }

namespace brush_detail {
// Mitchell-Netravali (B = C = 1/3) weights for 256 sub-texel phases, 4 taps
// each, scaled so that every row sums to 1024.
const int16_t* MitchellTable();

// std::lround for |x| < 2^52, without the library call: the integer part is
// exact, and so is the fraction left over.
inline int64_t RoundHalfAway(double x) {
  int64_t i = int64_t(x);
  double f = x - double(i);
  return i + (f >= 0.5) - (f <= -0.5);
}

// Narrows the steps first..last (inclusive) of a walk whose fixed-point
// coordinate is c0 + i * dc to those whose texel index (c >> 16, clamped to
// lo..hi as the samplers clamp it) lies within r0..r1.
inline __attribute__((always_inline)) void ClipSteps(int64_t c0, int64_t dc, int r0, int r1, int lo, int hi, int64_t& first, int64_t& last) {
  if (r0 > r1) {
    first = 1, last = 0;
    return;
  }
  // A box reaching the clamped edge takes everything beyond it too.
  const int64_t minC = r0 <= lo ? INT64_MIN / 4 : int64_t(r0) << 16;
  const int64_t maxC = r1 >= hi ? INT64_MAX / 4 : (int64_t(r1 + 1) << 16) - 1;
  // Floor and ceiling of a / b through a double division, much cheaper than
  // a 64-bit integer one: the quotient of integers below 2^31 lies at least
  // 2^-31 from any integer it is not, far more than its rounding error while
  // |a / b| < 2^20; beyond that it is far outside first..last either way.
  auto floorDiv = [](int64_t a, int64_t b) {
    const double q = double(a) / double(b);
    const int64_t t = int64_t(q);
    return t - (q < double(t));
  };
  auto ceilDiv = [](int64_t a, int64_t b) {
    const double q = double(a) / double(b);
    const int64_t t = int64_t(q);
    return t + (q > double(t));
  };
  if (dc == 0) {
    if (c0 < minC || c0 > maxC) first = 1, last = 0;
    return;
  }
  // minC <= c0 + i * dc <= maxC
  int64_t a, b;
  if (dc > 0) {
    a = minC == INT64_MIN / 4 ? first : ceilDiv(minC - c0, dc);
    b = maxC == INT64_MAX / 4 ? last : floorDiv(maxC - c0, dc);
  } else {
    a = maxC == INT64_MAX / 4 ? first : ceilDiv(maxC - c0, dc);
    b = minC == INT64_MIN / 4 ? last : floorDiv(minC - c0, dc);
  }
  first = std::max(first, a);
  last = std::min(last, b);
}

// sum over j of wy[j] * (sum over i of wx[i] * p[j * stride + i]), i, j = 0..3,
// in exact integer arithmetic.
inline int Cubic4x4(const uint8_t* p, int stride, const int16_t* wx, const int16_t* wy) {
#if defined(__SSE2__)
  uint32_t r[4];
  for (int j = 0; j < 4; ++j) std::memcpy(&r[j], p + j * stride, 4);
  const __m128i texels = _mm_set_epi32(int(r[3]), int(r[2]), int(r[1]), int(r[0]));
  const __m128i zero = _mm_setzero_si128();
  __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wx));
  w = _mm_unpacklo_epi64(w, w);
  // Rows 0 and 1, rows 2 and 3: two partial sums of each row.
  const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(texels, zero), w);
  const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(texels, zero), w);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  alignas(16) int32_t rows[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(rows), _mm_add_epi32(even, odd));
  return wy[0] * rows[0] + wy[1] * rows[1] + wy[2] * rows[2] + wy[3] * rows[3];
#else
  int acc = 0;
  for (int j = 0; j < 4; ++j, p += stride)
    acc += wy[j] * (wx[0] * p[0] + wx[1] * p[1] + wx[2] * p[2] + wx[3] * p[3]);
  return acc;
#endif
}
}  // namespace brush_detail

inline BrushStamp::Steps BrushStamp::WalkSteps(int step) const {
  // Per-column increments; every row starts from the stamp's left bound, so a
  // pixel gets the same value whatever the clip or the visiting step.
  constexpr double kFix = 65536.0;
  using brush_detail::RoundHalfAway;
  const int32_t dU1 = int32_t(RoundHalfAway(ux_ * kFix)), dV1 = int32_t(RoundHalfAway(vx_ * kFix));
  const int32_t dLU1 = int32_t(RoundHalfAway(ux_ * kx_ * kFix)), dLV1 = int32_t(RoundHalfAway(vx_ * ky_ * kFix));
  return Steps{dU1 * step, dV1 * step, dLU1 * step, dLV1 * step};
}

// columnSteps: WalkSteps(1).
inline BrushStamp::Cursor BrushStamp::WalkStart(int x, int y, const Steps& d) const {
  constexpr double kFix = 65536.0;
  using brush_detail::RoundHalfAway;
  const double pxc = bounds_.left + 0.5, pyc = y + 0.5;
  const double u = ux_ * pxc + uy_ * pyc + u0_, v = vx_ * pxc + vy_ * pyc + v0_;
  const int32_t n = x - bounds_.left;
  Cursor c;
  c.uF = int32_t(RoundHalfAway(u * kFix)) + n * d.dU;
  c.vF = int32_t(RoundHalfAway(v * kFix)) + n * d.dV;
  c.luF = int32_t(RoundHalfAway((u * kx_ - 0.5) * kFix)) + n * d.dLU;
  c.lvF = int32_t(RoundHalfAway((v * ky_ - 0.5) * kFix)) + n * d.dLV;
  return c;
}

inline BrushStamp::Frame BrushStamp::MakeFrame() const {
  const BrushTip::Level& L = *level_;
  Frame f;
  f.base = L.at(0, 0);
  f.reach = L.reachAt(0, 0);
  f.mitchell = kind_ == Kind::Cubic ? brush_detail::MitchellTable() : nullptr;
  f.stride = L.stride;
  f.lwMax = L.width;
  f.lhMax = L.height;
  f.wF = int32_t(w_ * 65536.0);
  f.hF = int32_t(h_ * 65536.0);
  f.color = premulColor_;
  f.opacity256 = opacity256_;
  return f;
}

// The stamp pixel at one visit, 0 where it leaves no paint.
template <BrushStamp::Kind K>
inline __attribute__((always_inline)) uint32_t BrushStamp::SampleAt(const Frame& f, const Cursor& c) {
  const int stride = f.stride, lwMax = f.lwMax, lhMax = f.lhMax;
  // Coverage of the rectangle's edges, 0..256.
  int32_t du = (c.uF < f.wF - c.uF ? c.uF : f.wF - c.uF) + 0x8000;
  int32_t dv = (c.vF < f.hF - c.vF ? c.vF : f.hF - c.vF) + 0x8000;
  if (du <= 0 || dv <= 0) return 0;
  int cov = 256;
  if (du < 0x10000 || dv < 0x10000) {
    int cu = du >= 0x10000 ? 256 : du >> 8, cv = dv >= 0x10000 ? 256 : dv >> 8;
    cov = (cu * cv + 128) >> 8;
    if (cov == 0) return 0;
  }
  int a16;  // sampled alpha, 0..255 << 8
  if constexpr (K == Kind::Nearest) {
    int ix = (c.luF + 0x8000) >> 16, iy = (c.lvF + 0x8000) >> 16;
    ix = ix < 0 ? 0 : (ix >= lwMax ? lwMax - 1 : ix);
    iy = iy < 0 ? 0 : (iy >= lhMax ? lhMax - 1 : iy);
    a16 = int(f.base[iy * stride + ix]) << 8;
  } else {
    // Bilinear and cubic: the cell and fractions, held inside the tip's margin.
    int ix = c.luF >> 16, iy = c.lvF >> 16;
    int fx = (c.luF >> 8) & 255, fy = (c.lvF >> 8) & 255;
    if (ix < -2) ix = -2, fx = 0;
    if (ix > lwMax) ix = lwMax, fx = 0;
    if (iy < -2) iy = -2, fy = 0;
    if (iy > lhMax) iy = lhMax, fy = 0;
    if (f.reach[iy * stride + ix] == 0) return 0;
    if constexpr (K == Kind::Bilinear) {
      const uint8_t* p = f.base + iy * stride + ix;
      int top = p[0] * (256 - fx) + p[1] * fx;
      int bot = p[stride] * (256 - fx) + p[stride + 1] * fx;
      a16 = (top * (256 - fy) + bot * fy + 128) >> 8;
    } else {
      const int16_t* wx = f.mitchell + 4 * fx;
      const int16_t* wy = f.mitchell + 4 * fy;
      int acc = brush_detail::Cubic4x4(f.base + (iy - 1) * stride + (ix - 1), stride, wx, wy);
      acc = (acc + (1 << 11)) >> 12;  // 1024 * 1024 scale -> 256
      a16 = acc < 0 ? 0 : (acc > 65280 ? 65280 : acc);
    }
  }
  if (a16 == 0) return 0;
  uint32_t covOp = uint32_t(cov * f.opacity256 + 128) >> 8;  // 0..256
  uint32_t k = (uint32_t(a16) * covOp + 32768) >> 16;        // 0..255
  if (k == 0) return 0;
  uint32_t s = k == 255 ? f.color : MulPixel(f.color, k);
  return (s >> 24) == 0 ? 0 : s;
}

template <BrushStamp::Kind K, typename Body>
void BrushStamp::Rows(const IRect& area, int x0, int y0, int step, Body& body) const {
  const BrushTip::Level& L = *level_;
  const int lwMax = L.width, lhMax = L.height;
  const Steps d = WalkSteps(step), d1 = WalkSteps(1);

  int yStart = area.top + ((y0 - area.top) % step + step) % step;
  for (int y = yStart; y < area.bottom; y += step) {
    int xa, xb;
    if (!RowSpan(y, area.left, area.right, &xa, &xb)) continue;
    // First visited column of the span.
    xa += ((x0 - xa) % step + step) % step;
    if (xa >= xb) continue;
    const int rowA = xa, rowB = xb;
    Cursor c = WalkStart(xa, y, d1);
    if constexpr (K != Kind::Nearest) {
      // Visits whose texel lies outside the box of nonzero reach find nothing:
      // start at the first one inside and stop after the last.
      int64_t first = 0, last = (xb - 1 - xa) / step;
      brush_detail::ClipSteps(c.luF, d.dLU, L.reachX0, L.reachX1, -2, lwMax, first, last);
      brush_detail::ClipSteps(c.lvF, d.dLV, L.reachY0, L.reachY1, -2, lhMax, first, last);
      if (first > last) {
        if (!body(y, rowA, rowB, static_cast<const Cursor*>(nullptr), d, 0, 0)) return;
        continue;
      }
      const int32_t skip = int32_t(first);
      c.uF += skip * d.dU;
      c.vF += skip * d.dV;
      c.luF += skip * d.dLU;
      c.lvF += skip * d.dLV;
      xb = std::min<int64_t>(xb, xa + (last + 1) * step);
      xa += skip * step;
    }
    if (!body(y, rowA, rowB, &c, d, xa, xb)) return;
  }
}

template <BrushStamp::Kind K, typename RowFn, typename Fn>
void BrushStamp::Scan(const IRect& area, int x0, int y0, int step, RowFn& row, Fn& fn) const {
  const Frame f = MakeFrame();
  auto body = [&](int y, int rowA, int rowB, const Cursor* at, const Steps& d, int xa, int xb) {
    if (!row(y, rowA, rowB)) return false;
    if (!at) return true;
    Cursor c = *at;
    for (int x = xa; x < xb; x += step, c.uF += d.dU, c.vF += d.dV, c.luF += d.dLU, c.lvF += d.dLV) {
      const uint32_t s = SampleAt<K>(f, c);
      if (s) fn(x, y, s);
    }
    return true;
  };
  Rows<K>(area, x0, y0, step, body);
}

template <typename RowFn, typename Fn>
void BrushStamp::Dispatch(const IRect& area, int x0, int y0, int step, RowFn& row, Fn& fn) const {
  switch (kind_) {
    case Kind::Nearest:
      Scan<Kind::Nearest>(area, x0, y0, step, row, fn);
      break;
    case Kind::Bilinear:
      Scan<Kind::Bilinear>(area, x0, y0, step, row, fn);
      break;
    case Kind::Cubic:
      Scan<Kind::Cubic>(area, x0, y0, step, row, fn);
      break;
  }
}

template <typename Fn>
void BrushStamp::ForEachPixel(const IRect& clip, int x0, int y0, int step, Fn&& fn) const {
  // Without a row function nothing ends the walk early: the runs of each row
  // are sampled several pixels at once.
  ForEachSpan(clip, x0, y0, step, [&](int y, int x, int n, const uint32_t* px) {
    for (int i = 0; i < n; ++i)
      if (px[i]) fn(x + i * step, y, px[i]);
  });
}

template <typename RowFn, typename Fn>
void BrushStamp::ForEachPixel(const IRect& clip, int x0, int y0, int step, RowFn&& row, Fn&& fn) const {
  if (empty_ || step < 1) return;
  IRect area = bounds_;
  if (!area.intersect(clip)) return;
  Dispatch(area, x0, y0, step, row, fn);
}

template <typename RunsFn>
void BrushStamp::WalkRuns(const IRect& area, int x0, int y0, int step, RunsFn&& runs) const {
  const Steps d1 = WalkSteps(1);
  brush_detail::RowLimits lim;
  if (kind_ != Kind::Nearest && PaintRowLimits(&lim)) {
    // Each row's columns from limits linear in the row: no division per row.
    const int yStart = area.top + ((y0 - area.top) % step + step) % step;
    const int xPhase = ((x0 % step) + step) % step;
    const bool pow2 = (step & (step - 1)) == 0;
    const double left = area.left - 2.0, right = area.right + 2.0;
    for (int y = yStart; y < area.bottom; y += step) {
      const double yc = y + 0.5;
      const double lo = std::max(std::max(lim.lo0 + lim.dlo0 * yc, lim.lo1 + lim.dlo1 * yc), left);
      const double hi = std::min(std::min(lim.hi0 + lim.dhi0 * yc, lim.hi1 + lim.dhi1 * yc), right);
      if (!(hi > lo)) continue;
      // Centres strictly between the limits, a column of slack each side
      // (and up to one more where truncation stands in for floor and ceil).
      const double a = lo - 0.5, b = hi - 0.5;
      int xa = std::max(area.left, int(a) - (a < 0));
      const int xb = std::min(area.right, int(b) + 2);
      xa += pow2 ? (xPhase - xa) & (step - 1) : ((xPhase - xa) % step + step) % step;
      if (xa >= xb) continue;
      runs(y, xa, (xb - xa + step - 1) / step, WalkStart(xa, y, d1));
    }
    return;
  }
  auto body = [&](int y, int, int, const Cursor* at, const Steps&, int xa, int xb) {
    if (at) runs(y, xa, (xb - xa + step - 1) / step, *at);
    return true;
  };
  switch (kind_) {
    case Kind::Nearest:
      Rows<Kind::Nearest>(area, x0, y0, step, body);
      break;
    case Kind::Bilinear:
      Rows<Kind::Bilinear>(area, x0, y0, step, body);
      break;
    case Kind::Cubic:
      Rows<Kind::Cubic>(area, x0, y0, step, body);
      break;
  }
}

template <typename SpanFn>
void BrushStamp::ForEachSpan(const IRect& clip, int x0, int y0, int step, SpanFn&& span) const {
  if (empty_ || step < 1) return;
  IRect area = bounds_;
  if (!area.intersect(clip)) return;
  alignas(32) uint32_t px[kSpanMax];
  const Frame f = MakeFrame();
  const brush_detail::SpanKernel sample = SpanSampler();
  const Steps d = WalkSteps(step);
  // Runs of at most kSpanMax visits.
  WalkRuns(area, x0, y0, step, [&](int y, int xa, int n, Cursor c) {
    while (n > 0) {
      const int m = std::min(n, kSpanMax);
      sample(f, c, d, m, px);
      span(y, xa, m, static_cast<const uint32_t*>(px));
      c.uF += m * d.dU, c.vF += m * d.dV, c.luF += m * d.dLU, c.lvF += m * d.dLV;
      xa += m * step;
      n -= m;
    }
  });
}

}  // namespace lq
