// Oil Pastel: randomly rotated pastel-stick marks. Each of 1001 iterations,
// with a mark size falling from the largest to the smallest, looks for places
// where the canvas differs most from the photograph, tries a few marks there
// and keeps the best one when it improves the canvas enough.
#include "effects/painting/oil_pastel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "effects/painting/brushes/brushes.h"
#include "engine/driver.h"
#include "engine/effect_registry.h"
#include "engine/parallel.h"
#include "engine/random.h"

namespace lq {

namespace {

constexpr int kReliefStrength = 35;

// Bands of rows a large try is scored in, for the cores to share.
constexpr int kTryBands = 4;
// Below this many visits for all the tries of a mark together, handing bands
// to another core costs more than it saves (the preview's marks stay below).
constexpr int64_t kBandedVisits = 16384;

// One try of a mark: its draws, its stamp (none for an unusable brush) and
// its gain over each band of the window.
struct TTry {
  int kb = 0, drawn = 0;
  double angle = 0;
  std::optional<BrushStamp> stamp;
  int64_t gain[kTryBands] = {};
  int64_t Gain() const {
    int64_t sum = 0;
    for (int64_t g : gain) sum += g;
    return sum;
  }
};

struct TOilPastelRun {
  const Image* Source = nullptr;
  Surface* Dest = nullptr;
  bool Preview = false;
  bool DoClear = false;
  int w = 0, h = 0;
  int Smin = 0, Smax = 0, Iter = 1, Q = 1, N0 = 25;
  float op = 1.0f;
  double rho = 1.0;
  ConstPixelView src;  // source rows
  PixelView canvas;    // Dest's pixels
  int S = 0, C = 0;    // scratch side and centre
  std::shared_ptr<const BrushTable> Tips;
  const BrushTable* PrecomputedBrushes = nullptr;  // *Tips
  Image TempImg;
  std::vector<TTry> tries;  // the current mark's, kept between marks
};

// Per-iteration values.
struct TMarkStep {
  int t = 0, size = 0, lo = 0, hi = 0, M = 1, st = 1;
};

// The usable tips of an atlas. Previews follow one another with the same
// atlas, so the last atlas's tips are kept rather than cut out again each run;
// holding the atlas keeps its identity from being reused by another image.
std::shared_ptr<const BrushTable> PastelTips(const Image& atlas) {
  static std::mutex lock;
  static Image lastAtlas;
  static std::shared_ptr<const BrushTable> lastTips;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (lastTips && atlas == lastAtlas) return lastTips;
  }
  auto tips = std::make_shared<const BrushTable>(ExtractBrushCells(atlas));
  std::lock_guard<std::mutex> hold(lock);
  lastAtlas = atlas;
  lastTips = tips;
  return tips;
}

inline int64_t MarkError(const TOilPastelRun& r, int x, int y) {
  return BrushColorDistance(r.src.at(x, y), r.canvas.at(x, y));
}

// BrushColorDistance(p, a) - BrushColorDistance(p, b): what painting b over a
// gains at a pixel of the picture p.
inline int DistanceGain(uint32_t p, uint32_t a, uint32_t b) {
#if defined(__SSE2__) && defined(__x86_64__)
  // Sums of absolute byte differences, each pixel followed by its alpha again
  // so that alpha counts twice.
  auto lane = [](uint32_t c) { return int64_t(uint64_t(c) | (uint64_t(c >> 24) << 32)); };
  const __m128i sums = _mm_sad_epu8(_mm_set1_epi64x(lane(p)), _mm_set_epi64x(lane(b), lane(a)));
  return _mm_cvtsi128_si32(sums) - _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
#else
  return BrushColorDistance(p, a) - BrushColorDistance(p, b);
#endif
}

// What painting a batch of stamp visits gains. pic and cur are the picture's
// and the canvas's pixel at (left, top), their rows picRow and curRow bytes
// apart.
struct TGainArea {
  const uint32_t* pic = nullptr;
  const uint32_t* cur = nullptr;
  size_t picRow = 0, curRow = 0;
  int left = 0, top = 0;
};

int64_t BatchGainScalar(const TGainArea& a, const brush_detail::StampBatch& b, bool doClear, int penalty) {
  int64_t gain = 0;
  for (int i = 0; i < b.n; ++i) {
    const uint32_t s = b.px[i];
    if (!s) continue;
    const size_t dy = size_t(b.y[i] - a.top), dx = size_t(b.x[i] - a.left);
    const uint32_t c = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(a.cur) + dy * a.curRow)[dx];
    const uint32_t p = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(a.pic) + dy * a.picRow)[dx];
    if (doClear || p != c)
      gain += DistanceGain(p, c, BlendOverPremul(s, c));
    else
      gain -= penalty;  // an untouched matching pixel of the picture painted over
  }
  return gain;
}

#if defined(__x86_64__)
// The same, eight visits at a time: the blend in 16-bit lanes as
// BlendOverPremul does it, the distances as sums of absolute byte differences
// (alpha a second time through a copy holding only the alpha bytes). Byte
// offsets within the area must fit 31 bits.
__attribute__((target("avx2"))) int64_t BatchGainAvx2(const TGainArea& a, const brush_detail::StampBatch& b,
                                                      bool doClear, int penalty) {
  const __m256i zero = _mm256_setzero_si256(), pairs = _mm256_set1_epi32(0x00FF00FF);
  const __m256i carry = _mm256_set1_epi32(0x01FF01FF), ones = _mm256_set1_epi32(0x00010001);
  const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u)), c255 = _mm256_set1_epi32(255);
  const __m256i left = _mm256_set1_epi32(a.left), top = _mm256_set1_epi32(a.top);
  const __m256i picRow = _mm256_set1_epi32(int32_t(a.picRow)), curRow = _mm256_set1_epi32(int32_t(a.curRow));
  const int* pic = reinterpret_cast<const int*>(a.pic);
  const int* cur = reinterpret_cast<const int*>(a.cur);
  __m256i sums = zero;
  int64_t matching = 0;
  for (int i = 0; i < b.n; i += 8) {
    // Entries past the last visit hold 0: no paint, nothing read.
    const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.px + i));
    __m256i live = _mm256_xor_si256(_mm256_cmpeq_epi32(s, zero), _mm256_set1_epi32(-1));
    if (_mm256_testz_si256(live, live)) continue;
    const __m256i xs = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.x + i));
    const __m256i ys = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.y + i));
    const __m256i dx = _mm256_slli_epi32(_mm256_sub_epi32(xs, left), 2), dy = _mm256_sub_epi32(ys, top);
    const __m256i c =
        _mm256_mask_i32gather_epi32(zero, cur, _mm256_add_epi32(_mm256_mullo_epi32(dy, curRow), dx), live, 1);
    const __m256i p =
        _mm256_mask_i32gather_epi32(zero, pic, _mm256_add_epi32(_mm256_mullo_epi32(dy, picRow), dx), live, 1);
    if (!doClear) {
      const __m256i same = _mm256_and_si256(live, _mm256_cmpeq_epi32(p, c));
      matching += __builtin_popcount(uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(same))));
      live = _mm256_andnot_si256(same, live);
    }
    // s over c.
    const __m256i inv = _mm256_sub_epi32(c255, _mm256_srli_epi32(s, 24));
    const __m256i inv2 = _mm256_or_si256(inv, _mm256_slli_epi32(inv, 16));
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(c, pairs), inv2);
    __m256i ag = _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(c, 8), pairs), inv2);
    rb = _mm256_add_epi32(
        _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(rb, _mm256_and_si256(_mm256_srli_epi32(rb, 7), carry)), 8),
                         pairs),
        _mm256_and_si256(s, pairs));
    ag = _mm256_add_epi32(
        _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(ag, _mm256_and_si256(_mm256_srli_epi32(ag, 7), carry)), 8),
                         pairs),
        _mm256_and_si256(_mm256_srli_epi32(s, 8), pairs));
    // Lanes above 255 saturate.
    const __m256i rbOver = _mm256_and_si256(_mm256_srli_epi32(rb, 8), ones);
    const __m256i agOver = _mm256_and_si256(_mm256_srli_epi32(ag, 8), ones);
    rb = _mm256_or_si256(rb, _mm256_sub_epi32(_mm256_slli_epi32(rbOver, 8), rbOver));
    ag = _mm256_or_si256(ag, _mm256_sub_epi32(_mm256_slli_epi32(agOver, 8), agOver));
    __m256i bl = _mm256_or_si256(_mm256_and_si256(rb, pairs), _mm256_slli_epi32(_mm256_and_si256(ag, pairs), 8));
    // Opaque stamp pixels replace the canvas; lanes without paint gain nothing.
    bl = _mm256_blendv_epi8(bl, s, _mm256_cmpeq_epi32(inv, zero));
    bl = _mm256_blendv_epi8(c, bl, live);
    const __m256i pa = _mm256_and_si256(p, alpha);
    const __m256i before = _mm256_add_epi64(_mm256_sad_epu8(p, c), _mm256_sad_epu8(pa, _mm256_and_si256(c, alpha)));
    const __m256i after = _mm256_add_epi64(_mm256_sad_epu8(p, bl), _mm256_sad_epu8(pa, _mm256_and_si256(bl, alpha)));
    sums = _mm256_add_epi64(sums, _mm256_sub_epi64(before, after));
  }
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] - matching * penalty;
}
#endif

void MarkAttempt(TOilPastelRun& r, ScratchSurface& scratch, const TMarkStep& k) {
  CheckCancellation();
  const int w = r.w, h = r.h, size = k.size;

  // The attempt's draws come from a private copy of the generator, handed
  // back when they are done: the same numbers in the same order, without a
  // shared atomic step for each.
  BandRandom rng(RandSeed.load());

  // Position search: the sample with the largest error around a few candidates.
  int s3 = std::max(1, size / 3);
  int nCand = std::clamp(k.M / 10, 1, 15);
  int64_t best = -1;
  int bx = 0, by = 0;
  bool found = false, done = false;
  for (int cnd = 0; cnd < nCand && !done; ++cnd) {
    int cx = rng(w - 20) + 10;
    int cy = rng(h - 20) + 10;
    for (int smp = 0; smp < 10; ++smp) {
      int px = cx + rng(64) - 32;
      int py = cy + rng(64) - 32;
      if (!(px > 0 && px < w - 1 && py > 0 && py < h - 1)) continue;
      if ((r.src.at(px, py) >> 24) <= 9) continue;
      int64_t e = MarkError(r, px, py);
      uint32_t cv = r.canvas.at(px, py);
      if (r.DoClear && k.t > 800 && GetR(cv) > 230 && GetG(cv) > 230 && GetB(cv) > 230) e *= 50;  // blank paper
      if (e > 20) {
        const int dx[4] = {-s3, s3, -s3, s3}, dy[4] = {-s3, -s3, s3, s3};
        for (int d = 0; d < 4; ++d) {
          int qx = px + dx[d], qy = py + dy[d];
          if (qx >= 0 && qx < w && qy >= 0 && qy < h) e += MarkError(r, qx, qy);
        }
      }
      if (e > best) {
        best = e;
        bx = px;
        by = py;
        found = true;
        if (e > 2000) {
          done = true;
          break;
        }
      }
    }
  }
  if (!found) {
    RandSeed.store(rng.state());
    return;
  }

  // Tries: a random brush at a random angle, scored on every st-th pixel.
  int T = size < 15 ? 1 : r.Q / 15 + 1;
  int64_t G = 20LL * size * size;
  int64_t bestScore = -2147483647;
  int bestBrush = -1;
  double bestAngle = 0;
  const TAlphaColor colour = Unpremultiply(r.src.at(bx, by));
  const int nBrushes = int(r.PrecomputedBrushes->size());
  const int penalty = size > 39 ? 35 : (size > 14 ? 15 : 5);
  // Scratch window lo..hi around the centre C, in image coordinates.
  const IRect window = {bx + k.lo - r.C, by + k.lo - r.C, bx + k.hi - r.C + 1, by + k.hi - r.C + 1};
  IRect clip = window;
  clip.intersect(IRect::MakeWH(w, h));
  const int64_t st2 = int64_t(k.st) * k.st;
  const bool doClear = r.DoClear;

  // The tries' brushes and angles come from a copy of the generator, so that
  // all of them can be scored at once; the generator then moves on by what
  // the tries up to the deciding one drew, as if they had run one by one.
  std::vector<TTry>& tries = r.tries;
  tries.clear();
  BandRandom ahead = rng;
  int drawn = 0;
  for (int tr = 0; tr < T; ++tr) {
    TTry t;
    t.kb = ahead(nBrushes);
    ++drawn;
    if (t.kb >= 0 && t.kb < nBrushes && (*r.PrecomputedBrushes)[size_t(t.kb)]) {
      t.angle = ahead(360) * std::numbers::pi / 180.0;
      ++drawn;
      t.stamp.emplace((*r.PrecomputedBrushes)[size_t(t.kb)], colour, bx, by, t.angle, size, size, r.op,
                      SamplingOptions::High());
    }
    t.drawn = drawn;
    tries.push_back(std::move(t));
  }
  CheckCancellation();

  // The window's pixels, for the gains of the tries' visits.
  TGainArea gainArea;
  gainArea.left = clip.left, gainArea.top = clip.top;
  gainArea.pic = r.src.row(clip.top) + clip.left;
  gainArea.cur = r.canvas.row(clip.top) + clip.left;
  gainArea.picRow = r.src.rowBytes, gainArea.curRow = r.canvas.rowBytes;
  auto batchGain = &BatchGainScalar;
#if defined(__x86_64__)
  constexpr size_t kWideSpan = size_t(1) << 31;
  if (brush_detail::HaveAvx2() && size_t(clip.height()) * std::max(gainArea.picRow, gainArea.curRow) < kWideSpan)
    batchGain = &BatchGainAvx2;
#endif
  // Gain of one try over the rows top..bottom - 1 of the window.
  auto score = [&](const BrushStamp& stamp, int top, int bottom) {
    IRect rows = clip;
    rows.top = std::max(rows.top, top);
    rows.bottom = std::min(rows.bottom, bottom);
    int64_t gain = 0;
    stamp.ForEachBatch(rows, window.left, window.top, k.st, [&](const brush_detail::StampBatch& b) {
      gain += batchGain(gainArea, b, doClear, penalty);
    });
    return gain;
  };
  // Large marks: every try in bands of rows across the cores. The gains are
  // integers, so the bands add up to exactly the whole.
  const int64_t visits =
      int64_t(T) * ((clip.width() + k.st - 1) / k.st) * int64_t((clip.height() + k.st - 1) / k.st);
  if (T > 1 && size >= 30 && visits >= kBandedVisits) {
    const int height = clip.height();
    ParallelFor(0, kTryBands * T, 1, [&](int lo, int hi) {
      for (int i = lo; i < hi; ++i) {
        TTry& t = tries[size_t(i / kTryBands)];
        const int band = i % kTryBands;
        if (t.stamp)
          t.gain[band] = score(*t.stamp, clip.top + height * band / kTryBands,
                               clip.top + height * (band + 1) / kTryBands);
      }
    });
  } else {
    for (TTry& t : tries)
      if (t.stamp) t.gain[0] = score(*t.stamp, clip.top, clip.bottom);
  }

  int used = T;
  for (int tr = 0; tr < T; ++tr) {
    const TTry& t = tries[size_t(tr)];
    if (!t.stamp) continue;
    int64_t score = st2 * t.Gain();
    if (score > bestScore) {
      bestScore = score;
      bestBrush = t.kb;
      bestAngle = t.angle;
      if (score > G) {
        used = tr + 1;
        break;
      }
    }
  }
  for (int i = 0; i < tries[size_t(used - 1)].drawn; ++i) rng.Step();
  RandSeed.store(rng.state());
  if (bestBrush < 0) return;

  int64_t A = k.t < 501 ? Round(double(size) * size * 1.1 * (k.t / 500.0 * 3 + 2)) : Round(double(size) * size * 2.5);
  if (!r.DoClear) A /= 2;
  if (!(A < bestScore)) return;

  // Accepted: draw on the scratch, shade the relief, composite onto the canvas.
  scratch.Clear();
  scratch.Stamp(BrushStamp((*r.PrecomputedBrushes)[size_t(bestBrush)], colour, r.C, r.C, bestAngle, size, size, r.op,
                           SamplingOptions::High()));
  if (size > 29) ApplyImpastoRelief(scratch.view(), r.C, size, kReliefStrength, k.lo + 1, k.hi - 1, scratch.painted());
  IRect area = scratch.painted();
  if (!area.intersect({k.lo, k.lo, k.hi + 1, k.hi + 1})) return;
  const PixelView& sv = scratch.view();
  for (int row = area.top; row < area.bottom; ++row) {
    int y = by + row - r.C;
    if (y < 0 || y >= h) continue;
    const uint32_t* srow = sv.row(row);
    uint32_t* crow = r.canvas.row(y);
    for (int col = area.left; col < area.right; ++col) {
      uint32_t s = srow[col];
      if ((s >> 24) == 0) continue;
      int x = bx + col - r.C;
      if (x < 0 || x >= w) continue;
      crow[x] = BlendOverPremul(s, crow[x]);
    }
  }
}

}  // namespace

TPastelSizes OilPastelSizes(int P1, int P2, bool doClear) {
  int p1 = P1;
  if (p1 >= P2) p1 = P2 - 5;
  p1 = std::max(0, p1);
  TPastelSizes s;
  s.Smin = 4 * p1 + 3;
  s.Smax = 4 * P2 + 3;
  if (!doClear) s.Smax = (2 * s.Smax) / 3;
  s.Smin = std::min(s.Smin, s.Smax);
  return s;
}

int OilPastelExtraPasses(int size) {
  if (size >= 50 || size < 1) return 0;
  return std::clamp(((2 * (14000 / (size * size))) / 3 - 1) / 5, 0, 50);
}

void NewRandomStrokes_BestOfN(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                              bool Preview) {
  CheckCancellation();
  // Runs started at different times differ.
  RandSeed = uint32_t(WallClockMilliseconds() % 1000);

  TOilPastelRun r;
  r.Source = &Source;
  r.Dest = &Dest;
  r.Preview = Preview;
  r.Iter = std::max(1, P3);
  r.Q = std::max(1, P4);
  r.N0 = 25 * r.Q;
  r.op = std::max(0.1f, float(P5) / 100.0f);

  if (!Source) return;
  RequireDestOfSourceSize(Source, Dest);
  r.w = Source.width();
  r.h = Source.height();
  if (r.w <= 99 || r.h <= 99) {
    FinishUnpainted(Source, Dest, Preview);
    return;
  }

  if (Preview) {
    // The preview region's share of the picture: a preview paints as densely as the full run.
    int64_t full = 0;
    RunOnUi([&] {
      const Image& s = Driver().VIrSourceImage;
      if (s) full = int64_t(s.width()) * s.height();
    });
    if (full > 0) r.rho = double(int64_t(r.w) * r.h) / double(full);
  }

  r.src = Source.PeekPixels();
  if (Preview) {
    Dest.GetCanvas()->Clear(0);
    r.DoClear = true;
  } else {
    r.DoClear = PrepareStartCanvas(Dest, Source);
  }
  const TPastelSizes sizes = OilPastelSizes(P1, P2, r.DoClear);
  r.Smin = sizes.Smin;
  r.Smax = sizes.Smax;
  r.canvas = Dest.PeekPixels();

  int Sx = std::min(r.Smax, std::min(r.w / 2, r.h / 2));
  r.S = std::max<int>(370, int(Round(1.6 * Sx)) + 20);
  r.C = r.S / 2;
  ScratchSurface scratch(r.S, r.S);

  r.Tips = PastelTips(RunBrushAtlas());
  r.PrecomputedBrushes = r.Tips.get();
  if (r.PrecomputedBrushes->empty()) {
    // No usable brush (a custom atlas whose brushes all miss the probe rows):
    // keep the picture rather than commit a blank page.
    FinishUnpainted(Source, Dest, Preview);
    return;
  }

  const int halfMin = std::min(r.w / 2, r.h / 2);
  WorkInProgressDisplay display;
  for (int t = 1000; t >= 0; --t) {
    CheckCancellation();
    TMarkStep k;
    k.t = t;
    int size;
    if (t < 951) {
      float u = float(t) / 950.0f;
      float v = u * u * u * u;
      size = int(Round(double(r.Smax - r.Smin + 1) * v)) + r.Smin;
      int j = int(Round(0.2 * size));
      size = size + Random(j > 0 ? j : 1) - int(Round(0.1 * size));
    } else {
      size = r.Smax;
    }
    size = std::min(std::max(size, r.Smin), halfMin);
    k.size = size;
    int half = int(Round(0.75 * size)) + 4;
    k.lo = std::max(1, r.C - half);
    k.hi = std::min(r.S - 2, r.C + half);

    int M = 2 * r.N0;
    if (0.75 * r.Smax > size) M = r.N0;
    if (0.5 * r.Smax > size) M /= 3;
    if (0.25 * r.Smax > size) M /= 2;
    k.M = std::max(1, M);
    k.st = size < 31 ? 1 : (size < 61 ? 2 : 4);
    const int E = OilPastelExtraPasses(size);
    int L = r.Iter;
    if (size > 30) L = std::max(1, r.Iter / 2);
    if (size > 60) L = std::max(1, L / 3);

    for (int loop = 0; loop <= L; ++loop) {
      if (Preview && r.rho < 1 && Random() > 2 * r.rho) continue;
      for (int e = 0; e <= E; ++e) MarkAttempt(r, scratch, k);
      CheckCancellation();
    }

    if ((t + 10) % 50 == 0) {
      CheckCancellation();
      int p = (1000 - t) / 10;
      if (!Preview) {
        SafeUpdateProgress(p);
        if ((t + 10) % 100 == 0 && display.Ready()) {
          Dest.Flush();
          r.TempImg = Dest.MakeImageSnapshot();
          CheckCancellation();
          display.Show(r.TempImg, -1);
        }
      } else {
        SafeUpdatePreview(&Dest, p);
      }
    }
  }
  if (!Preview) {
    SafeUpdateProgress(101);
  } else {
    LastUIUpdateTick = 0;
    SafeUpdatePreview(&Dest, 101);
  }
}

LQ_REGISTER_EFFECT(302, NewRandomStrokes_BestOfN)

}  // namespace lq
