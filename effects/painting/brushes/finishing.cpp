// Finishing steps shared by the painting effects.
#include "effects/painting/brushes/finishing.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "effects/painting/brushes/brushes.h"
#include "engine/cpu.h"
#include "engine/driver.h"
#include "engine/gfx/filters.h"
#include "engine/parallel.h"
#include "engine/random.h"

namespace lq {

// Read with relaxed order each time SmoothBlock8 picks a block routine; while it is true, the
// smoothing uses the baseline block even on AVX2 CPUs. The vibrance row checks only UseAvx2 and
// ignores this flag.
std::atomic<bool> g_finishingAvx2Disabled{false};

namespace {


// These steps also serve tools that run outside any effect run.
bool Cancelled() { return DriverIfAny() && IsEffectCancelled(); }

// Row bands of [0, h) across cores; stops between bands once the run is cancelled.
template <typename F>
void ForRows(int h, int grain, F&& body) {
  // The cancellation test runs only at the start of each band, so a band that has begun is not
  // interrupted by it; the next band throws EAbort instead.
  ParallelFor(0, h, grain, [&](int lo, int hi) {
    if (Cancelled()) throw EAbort();
    body(lo, hi);
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Similarity smoothing

namespace {

// Pixels of the pass' input and of the guide (the input itself without one).
struct SmoothPlanes {
  // Both strides count pixels, not bytes, so at() and gat() index the uint32_t pointers directly.
  // When there is no separate guide, guide points at the same plane as in.
  const uint32_t* in = nullptr;
  size_t inStride = 0;  // in pixels
  const uint32_t* guide = nullptr;
  size_t guideStride = 0;
  // R is the window radius, so a window has (2R+1) squared taps. thr2 is the squared RGB distance
  // limit, compared against dr*dr+dg*dg+db*db.
  int w = 0, h = 0, R = 0, thr2 = 0;
  const uint32_t* at(int x, int y) const { return in + size_t(y) * inStride + size_t(x); }
  const uint32_t* gat(int x, int y) const { return guide + size_t(y) * guideStride + size_t(x); }
};

// Mean of the visible 3 x 3 neighbours, or the pixel itself when none is:
// what a pixel becomes when no neighbour qualifies.
uint32_t NeighbourMean(const SmoothPlanes& P, int x, int y) {
  // The window is clipped at the picture edges, so a corner pixel averages at most 4 pixels and an
  // edge pixel at most 6. The centre pixel counts too, and fully transparent pixels are skipped.
  int n = 0, ar = 0, ag = 0, ab = 0;
  for (int dy = std::max(-1, -y); dy <= std::min(1, P.h - 1 - y); ++dy)
    for (int dx = std::max(-1, -x); dx <= std::min(1, P.w - 1 - x); ++dx) {
      uint32_t p = *P.at(x + dx, y + dy);
      if ((p >> 24) == 0) continue;
      ++n;
      ar += int(GetR(p));
      ag += int(GetG(p));
      ab += int(GetB(p));
    }
  uint32_t c = *P.at(x, y);
  if (n == 0) return c;
  // The alpha stays the pixel's own; only the colour channels are averaged.
  return MakeColor(GetA(c), uint32_t(ar / n), uint32_t(ag / n), uint32_t(ab / n));
}

// Colour from more opaque neighbours must not exceed the pixel's own alpha.
inline uint32_t KeepPremul(uint32_t a, int r, int g, int b) {
  int ai = int(a);
  // Example: alpha 128 with a computed red of 200 gives red 128, so no channel exceeds its alpha,
  // as premultiplied colour requires.
  return MakeColor(a, uint32_t(std::clamp(r, 0, ai)), uint32_t(std::clamp(g, 0, ai)), uint32_t(std::clamp(b, 0, ai)));
}

// Adds half the divisor before truncating, so non-negative quotients round half up: 7/2 gives 4
// and 5/3 gives 2.
inline int RoundedDiv(int64_t num, int64_t den) { return int((num + den / 2) / den); }

// Integer weights (the spatial Gaussian in 1/4096): one pixel, any position.
uint32_t SmoothPixelInt(const SmoothPlanes& P, const int32_t* spatial, int x, int y) {
  const uint32_t c = *P.at(x, y);
  // Fully transparent pixels pass through unchanged.
  if ((c >> 24) == 0) return c;
  const int R = P.R, side = 2 * R + 1;
  const uint32_t g = *P.gat(x, y);
  const int gr = int(GetR(g)), gg = int(GetG(g)), gb = int(GetB(g));
  int64_t sw = 0, sr = 0, sg = 0, sb = 0;
  // Similarity is judged on the guide, while the averaged colour comes from the input. A neighbour
  // counts only if its guide colour lies within thr2 of the centre's guide colour and its input
  // pixel is not fully transparent.
  for (int dy = std::max(-R, -y); dy <= std::min(R, P.h - 1 - y); ++dy) {
    const uint32_t* q = P.at(x, y + dy);
    const uint32_t* gq = P.gat(x, y + dy);
    // sp points at the centre column of the kernel row for this dy, so sp[dx] also works for
    // negative dx. With R = 2 and dy = -1, sp is spatial + 7, the middle of the second row of
    // five.
    const int32_t* sp = spatial + (dy + R) * side + R;
    for (int dx = std::max(-R, -x); dx <= std::min(R, P.w - 1 - x); ++dx) {
      const uint32_t p = q[dx], gp = gq[dx];
      const int dr = gr - int(GetR(gp)), dg = gg - int(GetG(gp)), db = gb - int(GetB(gp));
      if (dr * dr + dg * dg + db * db > P.thr2 || (p >> 24) == 0) continue;
      sw += sp[dx];
      sr += sp[dx] * int(GetR(p));
      sg += sp[dx] * int(GetG(p));
      sb += sp[dx] * int(GetB(p));
    }
  }
  if (sw == 0) return NeighbourMean(P, x, y);
  return KeepPremul(c >> 24, RoundedDiv(sr, sw), RoundedDiv(sg, sw), RoundedDiv(sb, sw));
}

// These are GCC vector types of eight 32-bit lanes in 256 bits, so arithmetic and comparisons act
// lane by lane. A lane comparison yields all ones (-1) when true and 0 when false.
typedef int32_t V8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));

// Eight neighbouring output pixels at once (x .. x + 7, all taps inside the
// picture): every lane sees the same spatial weight at each tap, so the work
// is the same arithmetic as SmoothPixelInt, eight lanes wide.
__attribute__((always_inline)) inline void SmoothBlock8Body(const SmoothPlanes& P, const int32_t* spatial, int x, int y,
                                                            uint32_t* out) {
  const int R = P.R, side = 2 * R + 1;
  U8 g;
  std::memcpy(&g, P.gat(x, y), sizeof g);
  // Unpacks the guide pixel of each of the eight output positions into per-lane red, green and
  // blue.
  const V8 gr = V8((g >> 16) & 255u), gg = V8((g >> 8) & 255u), gb = V8(g & 255u);
  V8 sw = {}, sr = {}, sg = {}, sb = {};
  // Adding the scalar to a zero vector broadcasts thr2 into every lane.
  const V8 thr = V8{} + P.thr2;
  for (int dy = std::max(-R, -y); dy <= std::min(R, P.h - 1 - y); ++dy) {
    const uint32_t* q = P.at(x, y + dy);
    const uint32_t* gq = P.gat(x, y + dy);
    const int32_t* sp = spatial + (dy + R) * side + R;
    // Unlike the scalar path, dx is not clipped here. The caller must keep x - R >= 0 and x + 7 +
    // R < w, which SmoothRowsInt does; rows are still clipped through dy.
    for (int dx = -R; dx <= R; ++dx) {
      U8 p, gp;
      std::memcpy(&p, q + dx, sizeof p);
      std::memcpy(&gp, gq + dx, sizeof gp);
      const V8 dr = gr - V8((gp >> 16) & 255u), dg = gg - V8((gp >> 8) & 255u), db = gb - V8(gp & 255u);
      const V8 d2 = dr * dr + dg * dg + db * db;
      // Both comparisons give all-ones lanes where true, so the AND is all ones only for taps that
      // pass the colour test and are not transparent. ANDing that mask with the weight gives
      // either the weight or 0.
      const V8 m = (d2 <= thr) & ((p >> 24) != 0u);
      const V8 wv = m & sp[dx];
      sw += wv;
      sr += wv * V8((p >> 16) & 255u);
      sg += wv * V8((p >> 8) & 255u);
      sb += wv * V8(p & 255u);
    }
  }
  // The ending matches SmoothPixelInt pixel by pixel: transparent pixels are copied, empty sums
  // fall back to the neighbour mean, and the rest are rounded and held under their alpha.
  for (int i = 0; i < 8; ++i) {
    const uint32_t c = *P.at(x + i, y);
    if ((c >> 24) == 0)
      out[i] = c;
    else if (sw[i] == 0)
      out[i] = NeighbourMean(P, x + i, y);
    else
      out[i] = KeepPremul(c >> 24, RoundedDiv(sr[i], sw[i]), RoundedDiv(sg[i], sw[i]), RoundedDiv(sb[i], sw[i]));
  }
}

// The same block compiled for the baseline and for AVX2, chosen once by a
// run-time CPU check (an explicit pointer rather than an ifunc, which would be
// resolved before sanitizer runtimes start).
using SmoothBlockFn = void (*)(const SmoothPlanes&, const int32_t*, int, int, uint32_t*);
// Both wrappers inline the same body; the target attribute lets the compiler emit AVX2
// instructions only in the second one.
void SmoothBlock8Base(const SmoothPlanes& P, const int32_t* spatial, int x, int y, uint32_t* out) {
  SmoothBlock8Body(P, spatial, x, y, out);
}
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SmoothBlock8Avx2(const SmoothPlanes& P, const int32_t* spatial, int x, int y,
                                                      uint32_t* out) {
  SmoothBlock8Body(P, spatial, x, y, out);
}
#endif
// The routine is chosen anew on each call, that is once per band of rows in SmoothRowsInt, so a
// change of the disable flag takes effect at the next band.
SmoothBlockFn SmoothBlock8() {
#if defined(__x86_64__) || defined(__i386__)
  if (UseAvx2() && !g_finishingAvx2Disabled.load(std::memory_order_relaxed)) return &SmoothBlock8Avx2;
#endif
  return &SmoothBlock8Base;
}

// Each output row splits into three parts: a left strip of R pixels done one at a time with
// clipped windows, a middle run of eight-pixel blocks whose windows fit horizontally, and a right
// tail again done one at a time. Example: w = 100 and R = 3 give single pixels 0 to 2, blocks
// starting at 3, 11 … 83 that cover 3 to 90, and single pixels 91 to 99.
void SmoothRowsInt(const SmoothPlanes& P, const int32_t* spatial, int y0, int y1, uint32_t* out, size_t outStride) {
  const SmoothBlockFn block = SmoothBlock8();
  const int R = P.R;
  for (int y = y0; y < y1; ++y) {
    uint32_t* o = out + size_t(y) * outStride;
    int x = 0;
    for (; x < std::min(R, P.w); ++x) o[x] = SmoothPixelInt(P, spatial, x, y);
    // 32-bit lane sums hold up to radius 20.
    if (R <= 20)
      for (; x + 8 <= P.w - R; x += 8) block(P, spatial, x, y, o + x);
    // At radius 20 a window has 41 × 41 = 1681 taps. Even with every weight at the 4096 maximum
    // and a channel of 255, the sum is about 1.76e9, under 2^31. With R above 20 the block loop is
    // skipped and this loop does the rest of the row with 64-bit sums.
    for (; x < P.w; ++x) o[x] = SmoothPixelInt(P, spatial, x, y);
  }
}

// With range weights: floating point, one pixel at a time.
void SmoothRowsRange(const SmoothPlanes& P, const float* spatial, const float* range, int y0, int y1, uint32_t* out,
                     size_t outStride) {
  const int R = P.R, side = 2 * R + 1;
  for (int y = y0; y < y1; ++y) {
    uint32_t* o = out + size_t(y) * outStride;
    for (int x = 0; x < P.w; ++x) {
      const uint32_t c = *P.at(x, y);
      if ((c >> 24) == 0) {
        o[x] = c;
        continue;
      }
      const uint32_t g = *P.gat(x, y);
      const int gr = int(GetR(g)), gg = int(GetG(g)), gb = int(GetB(g));
      float sw = 0, sr = 0, sg = 0, sb = 0;
      for (int dy = std::max(-R, -y); dy <= std::min(R, P.h - 1 - y); ++dy) {
        const uint32_t* q = P.at(x, y + dy);
        const uint32_t* gq = P.gat(x, y + dy);
        const float* sp = spatial + (dy + R) * side + R;
        for (int dx = std::max(-R, -x); dx <= std::min(R, P.w - 1 - x); ++dx) {
          const uint32_t p = q[dx], gp = gq[dx];
          const int dr = gr - int(GetR(gp)), dg = gg - int(GetG(gp)), db = gb - int(GetB(gp));
          if (dr * dr + dg * dg + db * db > P.thr2 || (p >> 24) == 0) continue;
          // The weight is the spatial weight times range[k], where k is the largest single-channel
          // guide difference. k lies in 0..255, so it always falls inside the 256-entry table, and
          // the hard thr2 cut still applies first.
          const float wgt = sp[dx] * range[std::max({std::abs(dr), std::abs(dg), std::abs(db)})];
          sw += wgt;
          sr += wgt * float(GetR(p));
          sg += wgt * float(GetG(p));
          sb += wgt * float(GetB(p));
        }
      }
      // Sums below 0.001 count as empty, so pixels whose range weights are all near zero take the
      // 3 × 3 neighbour mean instead of being divided by a tiny total.
      if (sw > 0.001f)
        o[x] = KeepPremul(c >> 24, RoundInt(sr / sw), RoundInt(sg / sw), RoundInt(sb / sw));
      else
        o[x] = NeighbourMean(P, x, y);
    }
  }
}

}  // namespace

void SimilaritySmoothSurface_MT(const PixelView& surface, const Image& guide, int Radius, int ColourThreshold,
                                int Iterations, bool UseRange, float SigmaS, float SigmaR, int Threads,
                                const std::function<void(float)>& progress) {
  if (!surface || Iterations <= 0) return;
  const int w = surface.width, h = surface.height;
  // Radius is clamped to 0..64; with R = 0 each window is the pixel alone.
  const int R = std::clamp(Radius, 0, 64);
  // The surface itself is the first buffer: odd passes read it, even passes
  // write it back.
  const bool aligned = surface.rowBytes % 4 == 0;
  std::vector<uint32_t> A, B(size_t(w) * size_t(h));
  uint32_t* a = surface.base;
  size_t aStride = surface.rowBytes / 4;
  if (!aligned) {
    A.resize(B.size());
    for (int y = 0; y < h; ++y) std::memcpy(&A[size_t(y) * w], surface.row(y), size_t(w) * 4);
    a = A.data();
    aStride = size_t(w);
  }
  ConstPixelView gv;
  // A guide is used only when it matches the surface size and has whole-pixel rows. Otherwise each
  // pass is guided by its own input, so later passes compare colours that are already smoothed.
  if (guide && guide.width() == w && guide.height() == h && guide.PeekPixels().rowBytes % 4 == 0)
    gv = guide.PeekPixels();

  float sigmaS = SigmaS;
  // The spatial sigma is raised to at least R / 2.5, and never below 0.5. With R = 10 and SigmaS =
  // 2 it becomes 4, so the outermost taps still weigh about 0.04.
  if (sigmaS < R / 2.5f) sigmaS = std::max(0.5f, R / 2.5f);
  const int side = 2 * R + 1;
  std::vector<float> spatial(size_t(side) * side);
  std::vector<int32_t> spatialInt(spatial.size());
  for (int dy = -R; dy <= R; ++dy)
    for (int dx = -R; dx <= R; ++dx) {
      size_t i = size_t((dy + R) * side + dx + R);
      spatial[i] = float(std::exp(-0.5 * (dx * dx + dy * dy) / (double(sigmaS) * sigmaS)));
      // Integer weights are in units of 1/4096: the centre tap is exactly 4096, and taps whose
      // Gaussian falls below about 1/8192 round to 0.
      spatialInt[i] = int32_t(std::lround(double(spatial[i]) * 4096));
    }
  // The threshold is capped at 1000 before squaring. Any threshold above the largest possible RGB
  // distance, about 442, admits every tap.
  const int thr2 = std::min(ColourThreshold, 1000) * std::min(ColourThreshold, 1000);
  std::vector<float> range(256, 1.0f);

  auto run = [&] {
    for (int n = 1; n <= Iterations; ++n) {
      // Progress reports the fraction of passes begun, so with 4 iterations it receives 0.25
      // before the first pass and 1.0 before the last.
      if (progress) progress(float(n) / float(Iterations));
      if (UseRange) {
        // The range sigma widens by 20% per pass: pass 1 uses SigmaR and pass 3 uses 1.4 × SigmaR,
        // so later passes tolerate larger colour steps. The shared table is rebuilt between
        // passes, before any worker reads it.
        double sr = double(SigmaR) * ((n - 1) * 0.2 + 1);
        for (int k = 0; k < 256; ++k) range[size_t(k)] = float(std::exp(-double(k) * k / (2 * sr * sr)));
      }
      SmoothPlanes P;
      P.in = (n % 2 == 1) ? a : B.data();
      P.inStride = (n % 2 == 1) ? aStride : size_t(w);
      P.guide = gv ? gv.base : P.in;
      P.guideStride = gv ? gv.rowBytes / 4 : P.inStride;
      P.w = w;
      P.h = h;
      P.R = R;
      P.thr2 = thr2;
      uint32_t* out = (n % 2 == 1) ? B.data() : a;
      const size_t outStride = (n % 2 == 1) ? size_t(w) : aStride;
      // In every pass, bands read only P.in and the guide and write only out, which is a different
      // buffer, so no band sees another band's results.
      ForRows(h, 8, [&](int y0, int y1) {
        if (UseRange)
          SmoothRowsRange(P, spatial.data(), range.data(), y0, y1, out, outStride);
        else
          SmoothRowsInt(P, spatialInt.data(), y0, y1, out, outStride);
      });
    }
  };
  // With Threads > 0 the passes run inside a TBB arena of that many slots, which limits the TBB
  // work started within it; otherwise they use the calling context's concurrency.
  if (Threads > 0) {
    tbb::task_arena arena(Threads);
    arena.execute(run);
  } else {
    run();
  }
  // After an odd count the result sits in B and is copied back. After an even count it is already
  // in the surface, unless the surface was packed into A, which is then copied back. Example:
  // Iterations = 3 runs first→B, B→first, first→B.
  if (Iterations % 2 == 1)
    for (int y = 0; y < h; ++y) std::memcpy(surface.row(y), &B[size_t(y) * w], size_t(w) * 4);
  else if (!aligned)
    for (int y = 0; y < h; ++y) std::memcpy(surface.row(y), &A[size_t(y) * w], size_t(w) * 4);
}

// ---------------------------------------------------------------------------
// Vibrance, sharpening, edge strokes

namespace {

struct VibranceParams {
  // Each percentage is clamped and scaled: vibrance, saturation and contrast to -1..1, and skin
  // protection and mix to 0..1.
  double v, s, c, skin, mix;
  VibranceParams(int Vibrance, int Saturation, int Contrast, int SkinProtect, int Mix)
      : v(std::clamp(Vibrance, -100, 100) / 100.0),
        s(std::clamp(Saturation, -100, 100) / 100.0),
        c(std::clamp(Contrast, -100, 100) / 100.0),
        skin(std::clamp(SkinProtect, 0, 100) / 100.0),
        mix(std::clamp(Mix, 0, 100) / 100.0) {}
};

// One pixel of the colour pop; every pixel on its own. Always inlined, so
// that the AVX2 row below uses it without switching instruction sets.
[[gnu::always_inline]] inline uint32_t VibrancePixel(uint32_t px, const VibranceParams& q) {
  const double v = q.v, s = q.s, c = q.c, skin = q.skin, mix = q.mix;
  const uint32_t A = px >> 24;
  double ch[3] = {double(GetR(px)), double(GetG(px)), double(GetB(px))};
  // Channels are un-premultiplied to 0..1. Opaque and fully transparent pixels are divided by 255,
  // and a transparent pixel's result is multiplied by its alpha of 0 again at the end.
  for (double& x : ch) x = (A > 0 && A < 255) ? x / A : x / 255.0;
  const double r = ch[0], g = ch[1], b = ch[2];
  const double L = 0.299 * r + 0.587 * g + 0.114 * b;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), sat = mx - mn;
  // k = (1 - sat)^1.5 is 1 for grey and 0 for fully saturated colour, so vibrance acts most on
  // dull pixels. Example: v = 0.5, s = 0 and a grey pixel give f = 2, while a pixel with sat = 1
  // keeps f = 1.
  const double k0 = std::max(0.0, 1 - sat), k = k0 * std::sqrt(k0);
  // A saturation of -1 zeroes the factor, so every channel collapses to the contrast-adjusted
  // luma.
  double f = (2 * v * k + 1) * std::max(0.0, s + 1);
  // Contrast stretches luma around 0.5 by a gain of 0.8c + 1: c = 1 maps L = 0.7 to 0.86, and c =
  // -1 maps it to 0.54.
  const double Lc = c != 0 ? (L - 0.5) * (0.8 * c + 1) + 0.5 : L;
  if (skin > 0) {
    double H = 0;
    if (sat > 0) {
      if (mx == r)
        H = 60 * (g - b) / sat;
      else if (mx == g)
        H = 60 * ((b - r) / sat + 2);
      else
        H = 60 * ((r - g) / sat + 4);
      if (H < 0) H += 360;
    }
    // Measures the hue distance to 35 degrees, wrapping around 360. The weight (1 - dh/30)^2 is 1
    // at 35, 0.25 at 50 and 0 from 65 on, and at full protection it pulls f 70% of the way back
    // toward 1.
    double dh = std::fabs(H - 35);
    if (dh > 180) dh = 360 - dh;
    double wt = std::max(0.0, 1 - dh / 30);
    wt *= wt;
    f = (f - 1) * (1 - 0.7 * skin * wt) + 1;
  }
  uint32_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    // Each channel's distance from luma is scaled by f around the new luma Lc. Mix then blends
    // that result with the untouched channel before the channel is premultiplied by A again.
    double n = std::clamp(Lc + f * (ch[i] - L), 0.0, 1.0);
    double oc = std::clamp((1 - mix) * ch[i] + mix * n, 0.0, 1.0);
    uint32_t byte = uint32_t(RoundInt(255 * oc));
    if (A < 255) byte = byte * A / 255;
    bytes[i] = byte;
  }
  return MakeColor(A, bytes[0], bytes[1], bytes[2]);
}

#if defined(__x86_64__)
// VibrancePixel of four opaque pixels at a time in double lanes, with the same
// operations in the same order, so the same bytes; other pixels one by one.
__attribute__((target("avx2"))) void VibranceRowAvx2(const uint32_t* in, uint32_t* out, int w,
                                                     const VibranceParams& q) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), by255 = _mm256_set1_pd(255.0);
  const __m256d v2 = _mm256_set1_pd(2 * q.v), sPlus = _mm256_set1_pd(std::max(0.0, q.s + 1));
  const __m256d cGain = _mm256_set1_pd(0.8 * q.c + 1), half = _mm256_set1_pd(0.5);
  const __m256d skinGain = _mm256_set1_pd(0.7 * q.skin), mixIn = _mm256_set1_pd(1 - q.mix), mix = _mm256_set1_pd(q.mix);
  const __m128i byteMask = _mm_set1_epi32(255);
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    // The lanes are used only when all four pixels have alpha 255, since only then are all 16 mask
    // bits set. Any other group goes through VibrancePixel one pixel at a time.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(p, 24), byteMask)) != 0xFFFF) {
      for (int j = x; j < x + 4; ++j) out[j] = VibrancePixel(in[j], q);
      continue;
    }
    // Dividing by 255 matches the scalar path for opaque pixels, which keeps the output bytes
    // identical.
    const __m256d r = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(p, 16), byteMask)), by255);
    const __m256d g = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(p, 8), byteMask)), by255);
    const __m256d b = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_and_si128(p, byteMask)), by255);
    const __m256d L = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.299), r),
                                                  _mm256_mul_pd(_mm256_set1_pd(0.587), g)),
                                    _mm256_mul_pd(_mm256_set1_pd(0.114), b));
    const __m256d mx = _mm256_max_pd(_mm256_max_pd(r, g), b), mn = _mm256_min_pd(_mm256_min_pd(r, g), b);
    const __m256d sat = _mm256_sub_pd(mx, mn);
    const __m256d k0 = _mm256_max_pd(zero, _mm256_sub_pd(one, sat));
    const __m256d k = _mm256_mul_pd(k0, _mm256_sqrt_pd(k0));
    __m256d f = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(v2, k), one), sPlus);
    const __m256d Lc = q.c != 0 ? _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(L, half), cGain), half) : L;
    if (q.skin > 0) {
      const __m256d sixty = _mm256_set1_pd(60);
      // For grey lanes sat is 0, and these divisions give infinities or NaN. The blend against sat
      // > 0 below replaces H with 0 there, as the scalar path does.
      const __m256d hr = _mm256_div_pd(_mm256_mul_pd(sixty, _mm256_sub_pd(g, b)), sat);
      const __m256d hg = _mm256_mul_pd(sixty, _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(b, r), sat), _mm256_set1_pd(2)));
      const __m256d hb = _mm256_mul_pd(sixty, _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(r, g), sat), _mm256_set1_pd(4)));
      // Red is tested last so that it takes priority over green, and green over blue, which
      // matches the scalar if-chain.
      __m256d H = _mm256_blendv_pd(hb, hg, _mm256_cmp_pd(mx, g, _CMP_EQ_OQ));
      H = _mm256_blendv_pd(H, hr, _mm256_cmp_pd(mx, r, _CMP_EQ_OQ));
      H = _mm256_blendv_pd(H, _mm256_add_pd(H, _mm256_set1_pd(360)), _mm256_cmp_pd(H, zero, _CMP_LT_OQ));
      H = _mm256_blendv_pd(zero, H, _mm256_cmp_pd(sat, zero, _CMP_GT_OQ));
      // Clearing the sign bit gives |H - 35|.
      __m256d dh = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(H, _mm256_set1_pd(35)));
      dh = _mm256_blendv_pd(dh, _mm256_sub_pd(_mm256_set1_pd(360), dh), _mm256_cmp_pd(dh, _mm256_set1_pd(180), _CMP_GT_OQ));
      __m256d wt = _mm256_max_pd(zero, _mm256_sub_pd(one, _mm256_div_pd(dh, _mm256_set1_pd(30))));
      wt = _mm256_mul_pd(wt, wt);
      f = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(f, one), _mm256_sub_pd(one, _mm256_mul_pd(skinGain, wt))), one);
    }
    __m128i bytes[3];
    const __m256d ch[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
      const __m256d n = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(Lc, _mm256_mul_pd(f, _mm256_sub_pd(ch[i], L))), zero), one);
      const __m256d oc =
          _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(_mm256_mul_pd(mixIn, ch[i]), _mm256_mul_pd(mix, n)), zero), one);
      bytes[i] = _mm256_cvtpd_epi32(_mm256_mul_pd(by255, oc));  // to nearest even, as RoundInt
    }
    // The alpha is written as 255 directly, since only fully opaque groups reach this point.
    const __m128i px = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(int(0xFF000000u)), _mm_slli_epi32(bytes[0], 16)),
                                    _mm_or_si128(_mm_slli_epi32(bytes[1], 8), bytes[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), px);
  }
  for (; x < w; ++x) out[x] = VibrancePixel(in[x], q);
}
#endif

// The colour pop of one row, in place or not.
void VibranceRow(const uint32_t* in, uint32_t* out, int w, const VibranceParams& q) {
#if defined(__x86_64__)
  if (UseAvx2()) return VibranceRowAvx2(in, out, w, q);
#endif
  for (int x = 0; x < w; ++x) out[x] = VibrancePixel(in[x], q);
}

}  // namespace

void VibrancePop(const Image& image, Surface& target, int Vibrance, int Saturation, int Contrast, int SkinProtect,
                 int Mix) {
  if (!image) return;
  const VibranceParams q(Vibrance, Saturation, Contrast, SkinProtect, Mix);
  ConstPixelView src = image.PeekPixels();
  // The image may be a snapshot of the target: compute into a buffer first.
  const int w = src.width, h = src.height;
  // Rows are computed in parallel into a buffer of the image's size. CopySourceToDest then places
  // it at the target's top-left, unscaled, and clears any target pixels outside it.
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  ForRows(h, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint32_t* row = src.row(y);
      uint32_t* o = &out[size_t(y) * w];
      VibranceRow(row, o, w, q);
    }
  });
  CopySourceToDest(Image::MakeFromPixels(w, h, std::move(out)), target);
}

// Works on the pixels directly: each row is passed to VibranceRow as both input and output, and
// every pixel, including each four-pixel AVX2 load, is read before its result is stored.
void VibrancePopInPlace(const PixelView& target, int Vibrance, int Saturation, int Contrast, int SkinProtect, int Mix) {
  if (!target) return;
  const VibranceParams q(Vibrance, Saturation, Contrast, SkinProtect, Mix);
  ForRows(target.height, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      uint32_t* row = target.row(y);
      VibranceRow(row, row, target.width, q);
    }
  });
}

void SharpenSurface(const Image& source, Surface& target, int Amount) {
  const float k = float(std::clamp(Amount, 0, 100)) / 100.0f;
  // The kernel sums to 1 for any k, so flat areas keep their colour. Amount 50 gives 3 in the
  // centre and -0.5 on each of the four sides.
  const std::array<float, 9> kernel = {0, -k, 0, -k, 4 * k + 1, -k, 0, -k, 0};
  PixelView t = target.PeekPixels();
  if (!source) {
    // Without a source, the target is sharpened from its own pixels, and only when the amount is
    // above zero.
    if (k > 0) Convolve3x3(t, t, kernel, 1, 0, {1, 1}, TileMode::Clamp, false);
    return;
  }
  if (source.width() == t.width && source.height() == t.height) {
    // With a source of the target's size, even Amount 0 runs the convolution, which then reduces
    // to a plain copy.
    Convolve3x3(source.PeekPixels(), t, kernel, 1, 0, {1, 1}, TileMode::Clamp, false);
    return;
  }
  // A source of another size is filtered at its own size and then copied to the target's top-left,
  // unscaled, with the rest cleared.
  auto tmp = MakeWorkSurface(source.width(), source.height());
  Convolve3x3(source.PeekPixels(), tmp->PeekPixels(), kernel, 1, 0, {1, 1}, TileMode::Clamp, false);
  CopySourceToDest(tmp->MakeImageSnapshot(), target);
}

void DrawEdgeStrokes(const Image& source, Surface& out, int Threshold, int Strength, int LengthFactor) {
  // A threshold or length factor below 1 falls back to 24 and 60, and strength is held to 0..255.
  if (Threshold < 1) Threshold = 24;
  Strength = std::clamp(Strength, 0, 255);
  if (LengthFactor < 1) LengthFactor = 60;
  out.GetCanvas()->Clear(0);
  if (!source) return;
  const int w = source.width(), h = source.height();
  if (w <= 2 || h <= 2) return;
  ConstPixelView src = source.PeekPixels();
  const bool hasT = HasAnyTranslucentPixel(src);

  // Strokes go straight into the output's pixels when it has the picture's
  // size, else into a buffer copied there at the end.
  PixelView ov = out.PeekPixels();
  const bool direct = ov && ov.width == w && ov.height == h;
  // The background is opaque white, or transparent when the source has any translucent pixel.
  std::vector<uint32_t> buf(direct ? 0 : size_t(w) * size_t(h), hasT ? 0u : 0xFFFFFFFFu);
  if (direct)
    for (int y = 0; y < h; ++y) std::fill(ov.row(y), ov.row(y) + w, hasT ? 0u : 0xFFFFFFFFu);
  auto pixel = [&](int x, int y) -> uint32_t& { return direct ? ov.row(y)[x] : buf[size_t(y) * w + x]; };
  std::vector<uint8_t> lum(size_t(w) * size_t(h));
  ForRows(h, 32, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint32_t* row = src.row(y);
      for (int x = 0; x < w; ++x) {
        uint32_t p = row[x];
        // Luma comes from the premultiplied channels with weights 30/59/11, truncated to a byte.
        lum[size_t(y) * w + x] = uint8_t((59 * GetG(p) + 30 * GetR(p) + 11 * GetB(p)) / 100);
      }
    }
  });
  auto Y = [&](int x, int y) { return int(lum[size_t(y) * w + x]); };
  // reach lowers every stroke's darkening: Strength 0 gives 37, 150 gives 0, and 255 gives -26,
  // which raises the darkening instead.
  const int reach = (150 - Strength) / 4;
  auto mark = [&](int px, int py, int amount) {
    if (px < 0 || px >= w || py < 0 || py >= h) return;
    uint32_t& p = pixel(px, py);
    // In a translucent picture an untouched transparent pixel first becomes opaque white, and
    // every marked pixel ends up opaque.
    if (hasT && (p >> 24) == 0) p = 0xFFFFFFFFu;
    uint32_t r = uint32_t(std::max(0, int(GetR(p)) - amount));
    uint32_t g = uint32_t(std::max(0, int(GetG(p)) - amount));
    uint32_t b = uint32_t(std::max(0, int(GetB(p)) - amount));
    p = MakeColor(hasT ? 255u : GetA(p), r, g, b);
  };
  // A stroke darkens every pixel it passes by clamped subtraction, so the
  // strokes over a pixel give the same colour in any order. Strokes reach at
  // most `span` rows above and below their pixel: bands at least twice that
  // high, drawn even ones first, then odd ones, never share a pixel with a
  // band drawn at the same time.
  const int span = LengthFactor * (255 >> 2) / 50;
  // span is the longest possible stroke, since mag is at most 255 and so mag >> 2 is at most 63.
  // LengthFactor 60 gives a span of 75 and bands of 151 rows.
  const int bandRows = std::max(32, 2 * span + 1);
  // Bands cover rows 1 to h - 2, the rows that have both neighbours; bands is their count, rounded
  // up.
  const int bands = (h - 2 + bandRows - 1) / bandRows;
  auto strokeRows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      // Cancellation is checked every 64 rows inside a band, because these loops call ParallelFor
      // directly rather than ForRows.
      if ((y & 63) == 0 && Cancelled()) throw EAbort();
      for (int x = 1; x <= w - 2; ++x) {
        int TL = Y(x - 1, y - 1), T = Y(x, y - 1), TR = Y(x + 1, y - 1);
        int L = Y(x - 1, y), Rr = Y(x + 1, y);
        int BL = Y(x - 1, y + 1), B = Y(x, y + 1), BR = Y(x + 1, y + 1);
        // These are Sobel gradients on luma, divided by 4, and mag is the mean of their absolute
        // values. Pixels below the threshold, and those whose two gradient magnitudes differ by at
        // most 1, draw no stroke.
        int gx = std::clamp((TL + 2 * L + BL - TR - 2 * Rr - BR) / 4, -255, 255);
        int gy = std::clamp((TL + 2 * T + TR - BL - 2 * B - BR) / 4, -255, 255);
        int mag = (std::abs(gx) + std::abs(gy)) >> 1;
        if (mag < Threshold || std::abs(std::abs(gx) - std::abs(gy)) <= 1) continue;
        // The stroke runs across the gradient, that is along the edge. gx = 0 gives an angle near
        // pi, a horizontal stroke; the constants approximate pi/2 and pi.
        double theta = gx != 0 ? std::atan(double(gy) / gx) + 1.5707 : 3.14159;
        double ct = std::cos(theta), st = std::sin(theta);
        // Example: LengthFactor 60, mag 100 and Strength 100 give 30 steps and a reach of 12. The
        // darkening starts at 48 and falls by 1 per step to 18 at the far ends; a larger reach can
        // end the stroke early through the break.
        int steps = LengthFactor * (mag >> 2) / 50;
        for (int j = 0; j <= steps; ++j) {
          int amount = LengthFactor * (mag >> 1) / 50 - j - reach;
          if (amount < 1) break;
          // Each step marks two pixels mirrored about the edge pixel, with offsets floored toward
          // negative infinity; marks that fall off the picture are dropped.
          int dx = int(std::floor(j * ct)), dy = int(std::floor(j * st));
          mark(x - dx, y - dy, amount);
          mark(x + dx, y + dy, amount);
        }
      }
    }
  };
  // Example with 5 bands: the even pass draws bands 0, 2 and 4, which is (5 + 1) / 2 = 3 bands, in
  // parallel; the odd pass then draws bands 1 and 3.
  for (int parity = 0; parity < 2; ++parity)
    ParallelFor(0, (bands + 1 - parity) / 2, 1, [&](int lo, int hi) {
      for (int k = lo; k < hi; ++k) {
        // Band index 2k + parity starts that many times bandRows below row 1, and the last band
        // stops at h - 1.
        const int y0 = 1 + (2 * k + parity) * bandRows;
        strokeRows(y0, std::min(h - 1, y0 + bandRows));
      }
    });
  // An output of another size gets the buffer at its top-left, unscaled, with the rest cleared.
  if (!direct) CopySourceToDest(Image::MakeFromPixels(w, h, std::move(buf)), out);
}

void EdgeStrokeOverlay(const Image& source, Surface& target, int Threshold, int Strength, int LengthFactor, int Mode,
                       int Opacity) {
  if (!source) return;
  float alpha = float(std::clamp(Opacity, 0, 100)) / 100.0f;
  if (alpha <= 0) return;  // nothing would show
  // The layer has the source's size and is drawn at the target's origin, so the strokes line up
  // with the picture unscaled.
  auto layer = MakeWorkSurface(source.width(), source.height());
  DrawEdgeStrokes(source, *layer, Threshold, Strength, LengthFactor);
  Paint p;
  // Mode 1 darkens, Mode 2 overlays, and any other value multiplies the stroke layer onto the
  // target.
  p.blendMode = Mode == 1 ? BlendMode::Darken : (Mode == 2 ? BlendMode::Overlay : BlendMode::Multiply);
  // Opacity 0..100 becomes the blend's alpha of 0..1.
  p.setAlphaf(alpha);
  // The layer is not needed afterwards: its pixels become the image, uncopied.
  target.GetCanvas()->DrawImage(layer->DetachImage(), 0, 0, SamplingOptions::Low(), &p);
}

}  // namespace lq
