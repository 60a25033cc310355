// Pencil Sketch 2: straight grey pencil lines on white paper. Every line is
// the best of many random candidates along the local edge direction, scored
// on its own pixels by how much closer it brings the drawing to the grey
// photograph; strong edges are darkened afterwards and the photograph's
// colours can tint the result.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "effects/sketch/sketch_support.h"
#include "effects/sketch/pencil_sketches.h"
#include "engine/effect_registry.h"
#include "engine/ordered_work.h"
#include "engine/parallel.h"
#include "engine/pixel.h"
#include "engine/random.h"
#include "engine/seed_mix.h"

namespace lq {

std::atomic<bool> g_pencil2ShowFromStart{false};

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kFlatAngleA = 2.7415926f;
constexpr float kFlatAngleB = 2.6415927f;
constexpr int kMaxLinePoints = 2001;

// The drawing is grey and opaque wherever lines may go, so one tone byte
// stands for each of its pixels; it sits beside the target grey level because
// the candidate search reads both together.
struct Cell {
  uint8_t grey;  // target grey level
  uint8_t tone;  // drawing tone; 255 where the drawing is transparent
};

// How the half sine and cosine of a pixel follow from its angle.
enum : uint32_t {
  kFromAngle = 0,  // cos(a) / 2, sin(a) / 2
  kBorder = 1,     // flat cosine, sine 0
  kFlatA = 2,      // flat cosine, sine of kFlatAngleA
  kFlatB = 3,      // flat cosine, sine of kFlatAngleB
};

// A pixel's direction across the gradient (0..pi) and what the drawing uses
// of the gradient's size m = |gx| + |gy| (at most 2 x 256 x 255): a line's
// length bonus, min(m / 2500, 40), and the darkening of strong edges,
// m / 1800 (at most 72). Six bytes a pixel: the field is read at random
// places all over the picture.
struct __attribute__((packed)) Grad {
  float a;
  uint16_t info;  // kind << 13 | length bonus << 7 | darkening; bit 15: see BuildGradient

  static constexpr Grad Make(uint32_t kind, int m, float angle) {
    return {angle, uint16_t(kind << 13 | uint32_t(std::min(m / 2500, 40)) << 7 | uint32_t(m / 1800))};
  }
  int lengthBonus() const { return (info >> 7) & 63; }
  int darkening() const { return info & 127; }
  uint32_t kind() const { return uint32_t(info >> 13) & 3u; }
  // The kind, in place of whatever the high bits held.
  void SetKind(uint32_t k) { info = uint16_t((info & 0x1FFFu) | k << 13); }
};
static_assert(sizeof(Grad) == 6);
constexpr Grad kBorderGrad = Grad::Make(kBorder, 0, kFlatAngleB);  // m = 0, the flat angle and sine 0

struct Pencil6State {
  int W = 0, H = 0;
  int Lmin = 0, Lmax = 0, N0 = 0, Q = 0;
  bool Preview = false;
  bool transparent = false;  // the first pixels decided it
  bool hasBlank = false;     // some pixel is (almost) fully transparent
  // Cells and blank flags are kept in tiles of 8 x 4 pixels, one cache line of
  // cells each: a candidate line in any direction then touches a few lines
  // instead of one per row.
  int tilesX = 0;
  LargeBuffer<Cell> cells;
  LargeBuffer<uint8_t> blank;  // source alpha below 10: no ink goes there
  LargeBuffer<Grad> grad;      // row-major
  double flatHalfCos = 0, flatHalfSinA = 0, flatHalfSinB = 0;

  size_t idx(int x, int y) const {
    return ((size_t(y >> 2) * size_t(tilesX) + size_t(x >> 3)) << 5) + size_t((y & 3) << 3) + size_t(x & 7);
  }
  bool Blank(size_t i) const { return hasBlank && blank[i]; }
  const Grad& g(int x, int y) const { return grad[size_t(y) * size_t(W) + size_t(x)]; }

  void HalfCosSin(const Grad& gr, double* c, double* s) const {
    switch (gr.kind()) {
      case kBorder: *c = flatHalfCos; *s = 0; return;
      case kFlatA: *c = flatHalfCos; *s = flatHalfSinA; return;
      case kFlatB: *c = flatHalfCos; *s = flatHalfSinB; return;
      default: {
        double a = gr.a;
        *c = std::cos(a) / 2;
        *s = std::sin(a) / 2;
      }
    }
  }

  // The drawing as engine pixels: grey and opaque, transparent where the
  // transparent source had (almost) nothing.
  void Expand(PixelView out) const {
    ParallelFor(0, out.height, 64, [&](int lo, int hi) {
      for (int y = lo; y < hi; ++y) {
        uint32_t* o = out.row(y);
        for (int x = 0; x < out.width; ++x) {
          size_t i = idx(x, y);
          if (transparent && Blank(i)) {
            o[x] = 0;
          } else {
            uint32_t t = cells[i].tone;
            o[x] = MakeColor(255, t, t, t);
          }
        }
      }
    });
  }

  Image Snapshot() const {
    auto store = AllocPixels(W, H, false);
    if (!store) return {};
    Expand(store->view());
    return Image::MakeFromStore(std::move(store));
  }
};

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Cell indices of the points from (x1, y1) to (x2, y2), both ends included.
// Returns the count.
int BresenhamLine(const Pencil6State& s, int x1, int y1, int x2, int y2, uint32_t* pts) {
  int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  if (dx > 2000 || -dy > 2000) return 0;
  int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int err = dx + dy, n = 0;
  int x = x1, y = y1;
  for (;;) {
    size_t i = s.idx(x, y);
    __builtin_prefetch(&s.cells[i]);  // the trial reads every point right after
    pts[n++] = uint32_t(i);
    if (x == x2 && y == y2) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  return n;
}

// Gradient and direction of every pixel. Flat places take one of two angles
// at random, one draw each in row order; bands of rows run side by side, each
// starting the generator where the draws of the rows above it leave it, so
// the same seed gives the same drawing on any number of cores.
bool BuildGradient(Pencil6State& s) {
  const int W = s.W, H = s.H;
  // Every pixel, the border included, is written by the bands below, so the
  // field's memory is first touched on every core rather than filled on one.
  // A flat place (m <= 3000) is marked with bit 15 and, until its angle is
  // drawn, kind kFlatA where m = 0.
  constexpr uint16_t kFlatPending = 0x8000;
  if (!s.grad.Allocate(size_t(W) * size_t(H))) return false;
  constexpr int kBand = 16;
  const int bands = (H - 2 + kBand - 1) / kBand;
  std::vector<uint64_t> flat(size_t(bands) + 1, 0);  // then: draws before each band
  ParallelFor(0, bands, 1, [&](int lo, int hi) {
    auto p = [&](int x, int yy) { return int(s.cells[s.idx(x, yy)].grey); };
    for (int b = lo; b < hi; ++b) {
      CheckCancellation();
      uint64_t count = 0;
      const int y0 = 1 + b * kBand, y1 = std::min(H - 1, y0 + kBand);
      if (b == 0) std::fill_n(&s.grad[0], size_t(W), kBorderGrad);
      if (b == bands - 1) std::fill_n(&s.grad[size_t(H - 1) * size_t(W)], size_t(W), kBorderGrad);
      for (int y = y0; y < y1; ++y) {
        Grad* gr = &s.grad[size_t(y) * size_t(W)];
        gr[0] = gr[W - 1] = kBorderGrad;
        for (int x = 1; x < W - 1; ++x) {
          int ul = p(x - 1, y - 1), u = p(x, y - 1), ur = p(x + 1, y - 1);
          int l = p(x - 1, y), r = p(x + 1, y);
          int dl = p(x - 1, y + 1), d = p(x, y + 1), dr = p(x + 1, y + 1);
          int gx = 47 * ul + 162 * l + 47 * dl - 47 * ur - 162 * r - 47 * dr;
          int gy = 47 * ul + 162 * u + 47 * ur - 47 * dl - 162 * d - 47 * dr;
          int m = std::abs(gx) + std::abs(gy);
          if (m > 3000) {
            float a = float(std::atan2(double(gy), double(gx)) + 1.5707);
            if (a < 0) a = float(double(a) + 2 * kPi);
            if (a > kPi) a = float(double(a) - kPi);
            gr[x] = Grad::Make(kFromAngle, m, a);
          } else {
            gr[x] = Grad::Make(m == 0 ? kFlatA : kFromAngle, m, 0.0f);  // its angle is drawn below
            gr[x].info = uint16_t(gr[x].info | kFlatPending);
            ++count;
          }
        }
      }
      flat[size_t(b) + 1] = count;
    }
  });
  for (int b = 0; b < bands; ++b) flat[size_t(b) + 1] += flat[size_t(b)];
  const uint32_t start = RandSeed.load();
  ParallelFor(0, bands, 1, [&](int lo, int hi) {
    for (int b = lo; b < hi; ++b) {
      uint32_t state = RandomJump(start, flat[size_t(b)]);
      const int y0 = 1 + b * kBand, y1 = std::min(H - 1, y0 + kBand);
      for (int y = y0; y < y1; ++y) {
        Grad* gr = &s.grad[size_t(y) * size_t(W)];
        for (int x = 1; x < W - 1; ++x) {
          if (!(gr[x].info & kFlatPending)) continue;
          const bool zero = gr[x].kind() == kFlatA;  // m = 0
          state = state * 134775813u + 1u;  // Random(100)
          const bool first = int((uint64_t(state) * 100u) >> 32) <= 50;
          // Perfectly flat places all share one angle; their sine stays that
          // of the angle drawn here.
          uint32_t kind = kFromAngle;
          if (zero) kind = first ? kFlatA : kFlatB;
          gr[x].a = zero ? kFlatAngleB : (first ? kFlatAngleA : kFlatAngleB);
          gr[x].SetKind(kind);
        }
      }
    }
  });
  RandSeed.store(RandomJump(start, flat[size_t(bands)]));
  return true;
}

// The engine's generator on a word of one line's own, drawing as Random(N)
// does.
struct LineRandom {
  uint32_t state;
  int operator()(int n) {
    state = state * 134775813u + 1u;
    return int((uint64_t(state) * uint32_t(n)) >> 32);
  }
};

// The cell index of the start point that `rnd` draws after `skip` further
// draws: a line's stream is known ahead, so that point's memory can be asked
// for before it is tried.
size_t PointAhead(const Pencil6State& s, LineRandom rnd, int skip, int* x, int* y) {
  for (int k = 0; k < skip; ++k) rnd(1);
  *x = rnd(s.W - 2) + 1;
  *y = rnd(s.H - 2) + 1;
  return s.idx(*x, *y);
}

// A line's seed from one step of the run's generator. Consecutive states of
// the generator start streams that are the same numbers shifted by one, so
// the state is spread over the whole word first (a one-to-one mix): the lines
// then start far apart in the generator's cycle.
uint32_t LineSeed(uint32_t state) { return MixSeed(state); }

// One line to place: its own stream, and the iteration's rules.
struct LineJob {
  uint32_t seed;
  int w, T, stallLimit;
};

// What the search settled on: score B < 0 and the tone t to draw the `n`
// points with, or B = 0 when no candidate improves the drawing.
struct LineChoice {
  int B = 0, t = 0, n = 0;
  bool fits = true;  // false: the points did not fit the space given
};

// Tiles of the drawing a search read, in the order read, neighbours merged.
struct ReadLog {
  std::vector<uint32_t> tiles;
  void Add(size_t cell) {
    const uint32_t t = uint32_t(cell >> 5);
    if (tiles.empty() || tiles.back() != t) tiles.push_back(t);
  }
};

// The best of a line's candidates against the drawing as it stands. With a
// log, every tile whose tones the search read is noted: if none of them
// changes, the search comes out the same when run again.
LineChoice SearchLine(const Pencil6State& s, const LineJob& job, uint32_t* pts, uint32_t* best, int bestCap,
                      ReadLog* log) {
  const int W = s.W, H = s.H, w = job.w;
  LineRandom rnd{job.seed};
  LineChoice out;
  int stall = 0;
  for (int attempt = 0; attempt <= job.T; ++attempt) {
    // a. A start point, favouring places where the drawing is still off.
    int x, y;
    size_t ci;
    for (;;) {
      x = rnd(W - 2) + 1;
      y = rnd(H - 2) + 1;
      ci = s.idx(x, y);
      // Fetch the gradient alongside the cell: a kept point reads it next.
      __builtin_prefetch(&s.g(x, y));
      if (w > 4) {
        // Should this point be refused, the next one is three draws on:
        // its cell is fetched while this one is read.
        int nx, ny;
        __builtin_prefetch(&s.cells[PointAhead(s, rnd, 1, &nx, &ny)]);
      }
      if (log) log->Add(ci);
      const Cell c = s.cells[ci];
      int d = s.Blank(ci) ? 0 : std::abs(int(c.grey) - int(c.tone));
      int r = rnd(5 * w);
      if (d >= r || w <= 4) break;
    }
    {
      // The next attempt's first point follows this one's two length draws:
      // its cell and gradient are fetched while this attempt works.
      int nx, ny;
      __builtin_prefetch(&s.cells[PointAhead(s, rnd, 2, &nx, &ny)]);
      __builtin_prefetch(&s.g(nx, ny));
    }
    const Cell c0 = s.cells[ci];
    // b.
    const int t = (int(c0.grey) + 2 * int(c0.tone)) / 3;
    // c.
    const Grad& g0 = s.g(x, y);
    int L = rnd(s.Lmax / 2 - w + 100) / 3;
    L += rnd(g0.lengthBonus());
    L += s.Lmin + 3;
    L = std::min(L, s.Lmax);
    // d. Shorter where the direction turns along the line.
    double hc, hs;
    s.HalfCosSin(g0, &hc, &hs);
    int fx = ClampInt(x + RoundInt(L * hc), 0, W - 1);
    int fy = ClampInt(y + RoundInt(L * hs), 0, H - 1);
    double diff = std::fabs(double(g0.a) - double(s.g(fx, fy).a));
    if (diff > kPi) diff = 2 * kPi - diff;
    if (diff > 1.05) L = std::max(L / 3, 1);
    // e.
    int dx = RoundInt(L * hc), dy = RoundInt(L * hs);
    int n = BresenhamLine(s, ClampInt(x - dx, 0, W - 1), ClampInt(y - dy, 0, H - 1), ClampInt(x + dx, 0, W - 1),
                          ClampInt(y + dy, 0, H - 1), pts);
    // f, g. Try the line on its own pixels and score the change.
    int score = 0;
    for (int k = 0; k < n; ++k) {
      if (s.Blank(pts[k])) continue;
      if (log) log->Add(pts[k]);
      const Cell c = s.cells[pts[k]];
      int fade = n == 1 ? 0 : ClampByte(std::abs(k - n / 2) * 384 / (n - 1));
      int nt = ((255 - fade) * t + fade * int(c.tone)) / 255;
      score += std::abs(nt - int(c.grey)) - std::abs(int(c.tone) - int(c.grey));
    }
    if (score < out.B) {
      out.B = score;
      out.t = t;
      out.n = n;
      out.fits = n <= bestCap;
      if (out.fits) std::copy(pts, pts + n, best);
      stall = 0;
    }
    if (++stall >= job.stallLimit) {
      if (out.B < 0) break;
      stall = 0;
    }
  }
  return out;
}

// Draws a chosen line for good.
void DrawLine(Pencil6State& s, const LineChoice& line, const uint32_t* pts) {
  const int n = line.n;
  for (int k = 0; k < n; ++k) {
    if (s.Blank(pts[k])) continue;
    Cell& c = s.cells[pts[k]];
    int fade = n == 1 ? 64 : ClampByte(std::abs(k - n / 2) * 384 / (n - 1) + 64);
    c.tone = uint8_t(((255 - fade) * line.t + fade * int(c.tone)) / 255);
  }
}

// Lines searched side by side per batch. Each search reads some seventy
// tiles spread over the picture; a search that read a tile an earlier line of
// its batch drew on is done again, so the share done again grows with the
// batch over the picture's tile count: one line per 4096 tiles keeps it near
// one in forty. Pictures too small for a batch worth sharing, and runs on one
// core, go one line at a time.
int BatchLines(const Pencil6State& s, int requested) {
  if (requested >= 0) return requested;
  if (OrderedWork::Workers() < 2) return 0;
  const size_t lines = (s.cells.size() >> 5) / 4096;
  return lines < 8 ? 0 : int(std::min<size_t>(256, lines));
}

void RunLines(Pencil6State& s, Pencil6Trace* trace) {
  const int W = s.W, H = s.H;
  int maxi = s.N0;
  if (!s.Preview) maxi = int(Round(double(W) * double(H) / 40000.0 * s.N0)) + 1;

  std::vector<uint32_t> pts(kMaxLinePoints), best(kMaxLinePoints);
  // Shared with the display blocks, which may run after this routine ended:
  // they read the iteration when they run, and at most one waits at a time so
  // a busy UI thread never collects a backlog of full-size copies.
  struct DisplayState {
    std::atomic<int> i{0};
    std::atomic<bool> pending{false};
  };
  auto shared = std::make_shared<DisplayState>();
  RunContext* ctx = CurrentRun();
  // Synchronous runs (scripts, batches) never show work in progress.
  const bool showImages = !s.Preview && !(ctx && ctx->kind == RunKind::Synchronous) &&
                          !(ctx && ctx->kind == RunKind::Full && !Driver().host().ShowsWorkInProgress());
  // A snapshot costs time in proportion to the picture, and the lines of a
  // larger picture take longer too: at a fixed cadence the copies would grow
  // with the square of the size. Waiting twenty times what the last copy
  // took keeps them a small share of the run at any size.
  uint32_t displayInterval = 200;
  uint32_t lastDisplay = GetTickCount();
  if (g_pencil2ShowFromStart.load()) lastDisplay -= displayInterval + 1;

  // Start of iteration i, with the drawing as the lines before it left it.
  auto beginIteration = [&](int i) {
    CheckCancellation();
    shared->i.store(i);
    if (trace) trace->iterations++;
    // A preview's block would show nothing, so none is made.
    if (!s.Preview && uint32_t(GetTickCount() - lastDisplay) > displayInterval) {
      lastDisplay = GetTickCount();
      if (!shared->pending.exchange(true)) {
        // An immutable copy: the drawing keeps changing meanwhile.
        Image snap = showImages ? s.Snapshot() : Image();
        displayInterval = std::max<uint32_t>(200, 20 * uint32_t(GetTickCount() - lastDisplay));
        QueueOnUi([snap, shared, maxi] {
          shared->pending = false;
          int progress = int(int64_t(shared->i.load()) * 100 / maxi + 1);
          if (snap)
            Driver().UpdateDisplayImage(snap, progress);
          else
            UpdateProgressBar(progress);
        });
      }
    }
  };
  // The lines of iteration i, each with a seed drawn in line order from the
  // run's generator.
  auto addJobs = [&](int i, std::vector<LineJob>& jobs) {
    // 64-bit: a very large picture runs beyond 2^31 / 100 iterations.
    const int w = int(int64_t(i) * 100 / maxi);
    const int K = w <= 5 ? 26 : int(int64_t(i) * 4 / maxi) + 1;
    int T = s.Q <= 127 ? (110 - w) / ((128 - s.Q) / 25 + 1) : (110 - w) * ((s.Q - 127) / 15 + 1);
    if (w < 5) T /= 4;
    const int stallLimit = T / 20 + 5;
    for (int line = 0; line < K; ++line) jobs.push_back({LineSeed(RandomStep()), w, T, stallLimit});
    return K;
  };
  auto place = [&](const LineChoice& line, const uint32_t* points) {
    if (line.B >= 0) return;
    DrawLine(s, line, points);
    if (trace) trace->linesDrawn++;
  };

  const int batch = BatchLines(s, trace ? trace->batchLines : -1);
  std::vector<LineJob> jobs;
  if (batch <= 0) {
    for (int i = 0; i <= maxi; ++i) {
      beginIteration(i);
      jobs.clear();
      addJobs(i, jobs);
      for (const LineJob& job : jobs) place(SearchLine(s, job, pts.data(), best.data(), kMaxLinePoints, nullptr), best.data());
    }
    return;
  }

  // Batches: every line searched side by side against the drawing as the
  // batch found it, then drawn in line order; a line whose search read a
  // tile that an earlier line of the batch drew on is searched again there.
  // The drawing comes out as if the lines went one by one.
  const int slot = std::min(kMaxLinePoints, s.Lmax + 2);  // a line's points at most, with room
  std::vector<int> firstLine;  // per iteration of the batch, its first line
  std::vector<LineChoice> chosen;
  std::vector<uint32_t> points;
  std::vector<ReadLog> logs;
  std::vector<uint64_t> drawn((s.cells.size() >> 5) / 64 + 1, 0);  // tiles drawn on in this batch
  std::vector<uint32_t> drawnTiles;
  for (int i0 = 0; i0 <= maxi;) {
    jobs.clear();
    firstLine.clear();
    int i1 = i0;
    while (i1 <= maxi && int(jobs.size()) < batch) {
      firstLine.push_back(int(jobs.size()));
      addJobs(i1++, jobs);
    }
    firstLine.push_back(int(jobs.size()));
    const int n = int(jobs.size());
    chosen.assign(size_t(n), LineChoice{});
    points.resize(size_t(n) * size_t(slot));
    if (logs.size() < size_t(n)) logs.resize(size_t(n));
    ParallelFor(0, n, std::max(1, n / 16), [&](int lo, int hi) {
      std::vector<uint32_t> trial(kMaxLinePoints);
      for (int k = lo; k < hi; ++k) {
        logs[size_t(k)].tiles.clear();
        chosen[size_t(k)] = SearchLine(s, jobs[size_t(k)], trial.data(), &points[size_t(k) * size_t(slot)], slot,
                                       &logs[size_t(k)]);
      }
    });
    for (int it = 0; it < i1 - i0; ++it) {
      beginIteration(i0 + it);
      for (int k = firstLine[size_t(it)]; k < firstLine[size_t(it) + 1]; ++k) {
        // The searches ran on other cores: fetch what the lines ahead will
        // touch while this one is checked and drawn.
        if (k + 2 < n) {
          const LineChoice& ahead = chosen[size_t(k) + 2];
          if (ahead.B < 0 && ahead.fits)
            for (int p = 0; p < ahead.n; p += 4) __builtin_prefetch(&s.cells[points[size_t(k + 2) * size_t(slot) + size_t(p)]], 1);
          const std::vector<uint32_t>& next = logs[size_t(k) + 2].tiles;
          for (size_t p = 0; p < next.size(); p += 16) __builtin_prefetch(&next[p]);
        }
        LineChoice line = chosen[size_t(k)];
        const uint32_t* linePoints = &points[size_t(k) * size_t(slot)];
        bool again = !line.fits;
        if (!again && !drawnTiles.empty())
          for (uint32_t t : logs[size_t(k)].tiles)
            if (drawn[t >> 6] >> (t & 63) & 1) {
              again = true;
              break;
            }
        if (again) {
          line = SearchLine(s, jobs[size_t(k)], pts.data(), best.data(), kMaxLinePoints, nullptr);
          linePoints = best.data();
          if (trace) trace->linesSearchedAgain++;
        }
        place(line, linePoints);
        if (line.B < 0 && k + 1 < n)
          for (int p = 0; p < line.n; ++p) {
            const uint32_t t = linePoints[p] >> 5;
            uint64_t& word = drawn[t >> 6];
            const uint64_t bit = uint64_t(1) << (t & 63);
            if (!(word & bit)) {
              word |= bit;
              drawnTiles.push_back(t);
            }
          }
      }
    }
    for (uint32_t t : drawnTiles) drawn[t >> 6] = 0;
    drawnTiles.clear();
    i0 = i1;
  }
}

}  // namespace

void Pencil6Traced(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                   Pencil6Trace* trace) {
  CheckCancellation();
  if (!Source) return;
  Pencil6State s;
  s.Preview = Preview;
  s.Q = int(Round(P5 * 2.5));
  s.Lmax = P2 + 5;
  s.Lmin = std::min(P1, s.Lmax);
  s.N0 = P3 * 20 + 100;
  ConstPixelView src = Source.PeekPixels();
  if (!src || src.width <= 0 || src.height <= 0 || !IsValidSize(src.width, src.height)) return;
  const int W = src.width, H = src.height;
  s.W = W;
  s.H = H;
  PixelView dest = Dest.PeekPixels();
  if (!dest) return;

  // 2. A source counts as transparent when its first pixels already are.
  {
    int64_t probe = std::min<int64_t>(2001, int64_t(W) * H), seen = 0;
    for (int y = 0; y < H && seen < probe && !s.transparent; ++y)
      for (int x = 0; x < W && seen < probe; ++x, ++seen)
        if (GetA(src.at(x, y)) < 250) {
          s.transparent = true;
          break;
        }
  }
  for (int y = 0; y < H && !s.hasBlank; ++y) {
    const uint32_t* row = src.row(y);
    for (int x = 0; x < W; ++x)
      if (GetA(row[x]) < 10) {
        s.hasBlank = true;
        break;
      }
  }
  s.tilesX = (W + 7) / 8;
  const size_t cellCount = size_t(s.tilesX) * size_t((H + 3) / 4) * 32;
  if (!s.cells.Allocate(cellCount)) return;
  if (s.hasBlank && !s.blank.Allocate(cellCount)) return;
  ParallelFor(0, H, 64, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) {
      const uint32_t* row = src.row(y);
      for (int x = 0; x < W; ++x) {
        uint32_t p = row[x], a = GetA(p);
        size_t i = s.idx(x, y);
        s.cells[i].grey = a < 11 ? 255 : uint8_t((3 * GetR(p) + 6 * GetG(p) + GetB(p)) / 10);
        s.cells[i].tone = 255;  // white paper, or transparent (tone 255 as well)
        if (s.hasBlank) s.blank[i] = a < 10;
      }
    }
  });
  s.flatHalfCos = std::cos(2.641592653589793) / 2;
  s.flatHalfSinA = std::sin(double(kFlatAngleA)) / 2;
  s.flatHalfSinB = std::sin(double(kFlatAngleB)) / 2;

  // Random start points need at least one interior pixel each way; narrower
  // pictures stay blank paper.
  const bool lines = W >= 3 && H >= 3;
  if (trace) trace->linePhase = lines;
  if (lines) {
    // 3.
    if (!BuildGradient(s)) return;
    // 4, 5.
    RunLines(s, trace);
  } else {
    if (!s.grad.Fill(size_t(W) * size_t(H), kBorderGrad)) return;
  }

  // 6. Darker strokes on strong edges.
  ParallelFor(0, H, 64, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) {
      const Grad* g = &s.grad[size_t(y) * size_t(W)];
      for (int x = 0; x < W; ++x) {
        size_t i = s.idx(x, y);
        Cell& c = s.cells[i];
        if (!s.Blank(i) && 3 * int(c.tone) < 540) c.tone = uint8_t(std::max(0, int(c.tone) - g[x].darkening()));
      }
    }
  });

  // The gradient is done with: the output needs its memory.
  s.grad.Release();

  // 7. Output.
  const bool full = !Preview;
  Image drawing;
  // Copies for the display only where a display shows them (scripts and the
  // command line keep no work in progress).
  const bool shown = full && ShowsWorkInProgress();
  if (shown) {
    drawing = s.Snapshot();
    if (!drawing) return;
  }
  // A caller's surface of another size keeps only the drawing, clipped.
  if (dest.width != W || dest.height != H) Dest.GetCanvas()->Clear(0);
  dest.width = std::min(dest.width, W);
  dest.height = std::min(dest.height, H);
  s.Expand(dest);
  Image tinted;
  if (P4 > 0) {
    Paint paint;
    paint.blendMode = BlendMode::Color;
    paint.setAlpha(int(Round(P4 / 100.0 * 255)));
    Dest.GetCanvas()->DrawImage(Source, 0, 0, SamplingOptions::High(), &paint);
    Dest.Flush();
    if (shown) tinted = Dest.MakeImageSnapshot();
  }
  if (full) {
    RunOnUi([&] {
      EffectDriver& d = Driver();
      d.UpdateDisplayImage(drawing, -1);
      d.UpdateProgressBar(101);
      if (tinted) d.UpdateDisplayImage(tinted, -1);
      d.host().RepaintWorkspace();
    });
  }
}

void Pencil6(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview) {
  Pencil6Traced(Source, Dest, P1, P2, P3, P4, P5, Preview, nullptr);
}

LQ_REGISTER_EFFECT(101, Pencil6)

}  // namespace lq
