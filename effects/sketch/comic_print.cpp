// Comic print: a four-colour halftone. The picture is separated into cyan,
// magenta, yellow and black; each separation is printed as round dots on its
// own rotated grid, the screens are multiplied onto white paper, and ink
// contours found by an edge detector with hysteresis are laid on top.
// Deterministic; no random numbers.
#include "effects/sketch/comic_print.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "effects/sketch/band_draw.h"
#include "engine/driver.h"
#include "engine/effect_registry.h"
#include "engine/gfx/filters.h"
#include "engine/gfx/surface.h"
#include "engine/parallel.h"
#include "engine/pixel.h"
#include "engine/random.h"

namespace lq {

namespace comic {

WindowSums::WindowSums(const uint16_t* plane, int w, int h, int r, int firstRow)
    : plane_(plane), w_(w), h_(h), r_(r), y_(firstRow), columns_(size_t(w), 0), prefix_(size_t(w) + 1, 0) {
  for (int y = std::max(0, y_ - r_); y <= std::min(h_ - 1, y_ + r_); ++y) AddRow(y, 1);
}

void WindowSums::AddRow(int y, int sign) {
  const uint16_t* row = plane_ + size_t(y) * size_t(w_);
  for (int x = 0; x < w_; ++x) columns_[size_t(x)] += sign * int32_t(row[x]);
}

void WindowSums::NextRow() {
  ++y_;
  if (y_ + r_ <= h_ - 1) AddRow(y_ + r_, 1);
  if (y_ - 1 - r_ >= 0) AddRow(y_ - 1 - r_, -1);
  prefixReady_ = false;
}

int64_t WindowSums::Sum(int x) {
  // Rows without a candidate edge pixel never need their prefix sums.
  if (!prefixReady_) {
    for (int i = 0; i < w_; ++i) prefix_[size_t(i) + 1] = prefix_[size_t(i)] + columns_[size_t(i)];
    prefixReady_ = true;
  }
  const int xa = std::max(0, x - r_), xb = std::min(w_ - 1, x + r_);
  return prefix_[size_t(xb) + 1] - prefix_[size_t(xa)];
}

}  // namespace comic

namespace {

struct Screen {
  double angle;
  uint32_t ink;  // opaque straight colour
};

// Indexed by separation: cyan, magenta, yellow, black.
const Screen kScreens[4] = {
    {M_PI / 12, MakeColor(255, 0, 200, 255)},
    {5 * M_PI / 12, MakeColor(255, 255, 0, 144)},
    {0.0, MakeColor(255, 255, 247, 0)},
    {M_PI / 4, MakeColor(255, 20, 20, 20)},
};
const int kPrintOrder[4] = {2, 0, 1, 3};

struct Dot {
  sketch::BandExtent extent;
  double x, y, r;
};

struct ComicRun {
  Surface* dest = nullptr;
  bool preview = false;
  int W = 0, H = 0;
  int c = 4;  // grid cell size
  double dmin = 0, dmax = 1, h = 2, I = 1;
  int F = 0;

  ConstPixelView source;  // the picture itself: its alpha goes back on at the end
  PixelView out;          // the halftone, then the result: the destination's pixels

  size_t At(int x, int y) const { return size_t(y) * size_t(W) + size_t(x); }
  uint32_t Alpha(int x, int y) const { return GetA(source.row(y)[x]); }

  void Report(int v) {
    if (preview)
      SafeUpdatePreview(dest, v);
    else
      SafeUpdateProgress(v);
  }
};

inline double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline double Clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// A Gaussian blur of a whole picture into new pixels of its size. Edges
// clamp, so the borders keep their full alpha and colour.
std::shared_ptr<PixelStore> Blurred(ConstPixelView src, float sigma) {
  auto out = AllocPixels(src.width, src.height, false);
  if (out) GaussianBlur(src, out->view(), sigma, sigma, TileMode::Clamp);
  return out;
}

// Ink shares of one pixel of the (soft) picture: cyan, magenta, yellow, black.
void SeparatePixel(uint32_t p, double I, uint8_t ink[4]) {
  const uint32_t a = GetA(p);
  if (a == 0) {
    ink[0] = ink[1] = ink[2] = ink[3] = 0;
    return;
  }
  double R = GetR(p), G = GetG(p), B = GetB(p);
  if (a < 255) {
    R = Clamp255(R * 255 / a);
    G = Clamp255(G * 255 / a);
    B = Clamp255(B * 255 / a);
  }
  double L = 0.299 * R + 0.587 * G + 0.114 * B;
  auto boost = [L](double v) { return Clamp255((L * 10000 + (v - L) * 14500) / 10000); };
  R = boost(R);
  G = boost(G);
  B = boost(B);
  double K = 1 - std::max(R, std::max(G, B)) / 255;
  if (K >= 0.999) {
    ink[0] = ink[1] = ink[2] = 0;
    ink[3] = 255;
    return;
  }
  // Part of the black is taken out of the colour inks (less so with
  // more colour intensity).
  double g = std::clamp(0.65 - I * 0.15, 0.25, 0.75);
  double k = K * g;
  double cmy[3] = {(1 - R / 255 - k) / (1 - k), (1 - G / 255 - k) / (1 - k), (1 - B / 255 - k) / (1 - k)};
  for (int j = 0; j < 3; ++j) {
    double v = cmy[j];
    if (I < 1)
      v *= I;
    else if (I > 1)
      v = std::min(1.0, v * I);
    ink[j] = uint8_t(Round(Clamp255(v * 255)));
  }
  ink[3] = uint8_t(Round(Clamp255(K * 255)));
}

// One screen's rotated grid over the picture: the cells u0..u1 by v0..v1.
struct Grid {
  double sn = 0, cs = 1;
  int u0 = 0, u1 = -1, v0 = 0, v1 = -1;

  Grid(const ComicRun& r, int s) {
    sn = std::sin(kScreens[s].angle);
    cs = std::cos(kScreens[s].angle);
    // Grid coordinates of the image corners bound the grid that covers it.
    double us[4], vs[4];
    const double cx[4] = {0, double(r.W), 0, double(r.W)}, cy[4] = {0, 0, double(r.H), double(r.H)};
    for (int k = 0; k < 4; ++k) {
      us[k] = (cx[k] * cs + cy[k] * sn) / r.c;
      vs[k] = (-cx[k] * sn + cy[k] * cs) / r.c;
    }
    u0 = int(std::floor(*std::min_element(us, us + 4))) - 1;
    u1 = int(std::ceil(*std::max_element(us, us + 4))) + 1;
    v0 = int(std::floor(*std::min_element(vs, vs + 4))) - 1;
    v1 = int(std::ceil(*std::max_element(vs, vs + 4))) + 1;
  }
  int Columns() const { return u1 - u0 + 1; }
  size_t Cells() const { return size_t(Columns()) * size_t(v1 - v0 + 1); }
};

constexpr int16_t kNoDot = -1;

// The ink share under every grid point of every screen, or kNoDot where the
// point lies off the picture or on transparent paper. Only these points are
// ever printed, so the soft picture need not outlive this step and no
// full-size ink planes are kept.
void SampleScreens(const ComicRun& r, ConstPixelView soft, std::vector<int16_t> (&samples)[4]) {
  const int W = r.W, H = r.H, c = r.c;
  for (int s = 0; s < 4; ++s) {
    if (r.I < 0.1 && s != 3) continue;
    const Grid g(r, s);
    samples[s].assign(g.Cells(), kNoDot);
    ParallelFor(g.v0, g.v1 + 1, 8, [&](int va, int vb) {
      for (int v = va; v < vb; ++v) {
        int16_t* out = &samples[s][size_t(v - g.v0) * size_t(g.Columns())];
        for (int u = g.u0; u <= g.u1; ++u) {
          const double px = u * c * g.cs - v * c * g.sn, py = u * c * g.sn + v * c * g.cs;
          int64_t ix = Round(px), iy = Round(py);
          if (ix < -c || ix >= W + c || iy < -c || iy >= H + c) continue;
          ix = std::clamp<int64_t>(ix, 0, W - 1);
          iy = std::clamp<int64_t>(iy, 0, H - 1);
          if (r.Alpha(int(ix), int(iy)) == 0) continue;
          uint8_t ink[4];
          SeparatePixel(soft.row(int(iy))[ix], r.I, ink);
          out[u - g.u0] = ink[s];
        }
      }
    });
  }
}

void PrintScreen(ComicRun& r, int j, const std::vector<int16_t>& samples, Surface& screen) {
  const int s = kPrintOrder[j];
  const int c = r.c;
  screen.GetCanvas()->Clear(0xFFFFFFFFu);
  const Grid g(r, s);
  const double sn = g.sn, cs = g.cs;
  const int u0 = g.u0, u1 = g.u1, v0 = g.v0, v1 = g.v1;
  const int64_t total = std::max<int64_t>(int64_t(u1 - u0 + 1) * (v1 - v0 + 1), 1);
  int64_t counter = 0;

  const uint32_t ink = kScreens[s].ink;
  // Dot radius by ink share t: h t^0.5625 keeps the dot's area close to the
  // ink share, a little below it in the highlights.
  double radius[256];
  for (int v = 0; v < 256; ++v) {
    const double t = v / 255.0;
    const double p = t > 0 ? std::pow(std::pow(t, 0.75), 0.75) : 0.0;
    radius[v] = std::max(r.h * r.dmax * p, r.h * r.dmin);
  }
  std::vector<Dot> dots;
  auto flush = [&] {
    sketch::DrawInBands(screen, dots, [ink](Canvas& canvas, const Dot& d) {
      Paint paint(ink);
      paint.antiAlias = true;
      paint.style = PaintStyle::Fill;
      canvas.DrawCircle(d.x, d.y, d.r, paint);
    });
    dots.clear();
  };

  for (int v = v0; v <= v1; ++v) {
    const int16_t* row = &samples[size_t(v - v0) * size_t(g.Columns())];
    for (int u = u0; u <= u1; ++u) {
      ++counter;
      const int16_t share = row[u - u0];
      if (share == kNoDot) continue;
      const double px = u * c * cs - v * c * sn, py = u * c * sn + v * c * cs;
      const double rad = radius[share];
      if (rad >= 0.4) dots.push_back({{float(py - rad - 2), float(py + rad + 2)}, px, py, rad});
    }
    if ((v & 15) == 0) {
      flush();
      r.Report(int(std::min<int64_t>(Round(22.0 * j + 22.0 * double(counter) / double(total)), 88)));
      CheckCancellation();
    }
  }
  flush();
}

// Sobel gradient of the grey picture at (x, y); the border keeps (0, 0).
struct Gradient {
  const uint8_t* grey;
  int W, H;

  void At(int x, int y, int& gx, int& gy) const {
    if (x < 1 || y < 1 || x > W - 2 || y > H - 2) {
      gx = gy = 0;
      return;
    }
    const uint8_t* a = grey + size_t(y - 1) * size_t(W);
    const uint8_t* b = a + W;
    const uint8_t* d = b + W;
    gx = a[x + 1] + 2 * b[x + 1] + d[x + 1] - a[x - 1] - 2 * b[x - 1] - d[x - 1];
    gy = d[x - 1] + 2 * d[x] + d[x + 1] - a[x - 1] - 2 * a[x] - a[x + 1];
  }
  int Magnitude(int x, int y) const {
    int gx, gy;
    At(x, y, gx, gy);
    return std::abs(gx) + std::abs(gy);
  }
};

// Edge map of the blurred source, hysteresis with a minimum line length, and
// the ink it lays on the halftone. The gradient is recomputed from the grey
// picture where it is needed rather than kept for every pixel.
void Contours(ComicRun& r) {
  const int W = r.W, H = r.H, F = r.F, c = r.c;
  const size_t N = size_t(W) * size_t(H);

  // The planes of this step share one block: grey, classes, and the
  // magnitudes, whose place the line ink takes once they are done. One large
  // block goes straight back to the system when freed, where several
  // middling ones would leave the allocator keeping blocks of their size in
  // its heaps for whatever runs after the effect.
  std::unique_ptr<uint8_t[]> block(new uint8_t[4 * N]);
  uint8_t* const grey = block.get();
  uint8_t* const cls = grey + N;
  uint16_t* const mag = reinterpret_cast<uint16_t*>(cls + N);
  uint8_t* const ink = cls + N;
  {
    auto blurred = Blurred(r.source, float(F / 100.0 + 1));
    if (!blurred) throw std::bad_alloc();
    ConstPixelView bp = blurred->view();
    ParallelFor(0, H, 32, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const uint32_t* row = bp.row(y);
        for (int x = 0; x < W; ++x) {
          uint32_t p = row[x], a = GetA(p);
          int v;
          if (a == 0) {
            v = 0;
          } else if (a == 255) {
            v = int((299 * GetR(p) + 587 * GetG(p) + 114 * GetB(p)) / 1000);
          } else {
            double R = Clamp255(GetR(p) * 255.0 / a), G = Clamp255(GetG(p) * 255.0 / a),
                   B = Clamp255(GetB(p) * 255.0 / a);
            v = int(Round(0.299 * R + 0.587 * G + 0.114 * B));
          }
          grey[r.At(x, y)] = uint8_t(std::clamp(v, 0, 255));
        }
      }
    });
  }
  const Gradient grad{grey, W, H};
  CheckCancellation();

  // Sobel magnitudes, at most 8 x 255, so 16 bits hold them.
  std::memset(mag, 0, 2 * N);
  ParallelFor(1, H - 1, 32, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 1; x <= W - 2; ++x) mag[r.At(x, y)] = uint16_t(grad.Magnitude(x, y));
  });

  int hi;
  if (F > 50)
    hi = std::max(int(Round(200 - (F - 50) * 3.6)), 20);
  else
    hi = 800 - 12 * F;
  const int lo = hi * 3 / 10;

  // Non-maximum suppression across the edge, then strong and weak pixels,
  // each measured against the mean magnitude of its neighbourhood.
  enum : uint8_t { kNone = 0, kWeak = 1, kStrong = 2, kContour = 3, kVisited = 0x80 };
  std::memset(cls, kNone, N);
  const int R = std::max(c, 6);
  const double k1 = 3.5 - 0.02 * F, k2 = k1 * 0.5;
  ParallelFor(1, H - 1, 32, [&](int y0, int y1) {
    comic::WindowSums window(mag, W, H, R, y0);
    for (int y = y0; y < y1; ++y) {
      if (y > y0) window.NextRow();
      const int ya = std::max(0, y - R), yb = std::min(H - 1, y + R);
      for (int x = 1; x <= W - 2; ++x) {
        size_t i = r.At(x, y);
        int m = mag[i];
        if (m < lo) continue;
        int gx, gy;
        grad.At(x, y, gx, gy);
        int ax = std::abs(gx), ay = std::abs(gy);
        int dir;
        if (ax == 0) {
          dir = 2;
        } else if (ay == 0) {
          dir = 0;
        } else {
          int q = ay * 1000 / ax;
          if (q <= 413)
            dir = 0;
          else if (q >= 2415)
            dir = 2;
          else
            dir = gx * gy < 1 ? 1 : 3;
        }
        int m1, m2;
        switch (dir) {
          case 0: m1 = mag[r.At(x - 1, y)]; m2 = mag[r.At(x + 1, y)]; break;
          case 1: m1 = mag[r.At(x + 1, y - 1)]; m2 = mag[r.At(x - 1, y + 1)]; break;
          case 2: m1 = mag[r.At(x, y - 1)]; m2 = mag[r.At(x, y + 1)]; break;
          default: m1 = mag[r.At(x - 1, y - 1)]; m2 = mag[r.At(x + 1, y + 1)]; break;
        }
        if (m < m1 || m < m2) continue;
        const int s = m;
        const int xa = std::max(0, x - R), xb = std::min(W - 1, x + R);
        const int64_t sum = window.Sum(x);
        int64_t mu = sum / (int64_t(xb - xa + 1) * (yb - ya + 1));
        if (s >= hi && s >= Round(double(mu) * k1))
          cls[i] = kStrong;
        else if (s >= lo && s >= Round(double(mu) * k2))
          cls[i] = kWeak;
      }
    }
  });
  CheckCancellation();

  // Hysteresis: every 8-connected group of weak and strong pixels that holds
  // a strong one becomes a contour, unless it is shorter than the minimum.
  const int64_t minLen = std::max<int64_t>(Round(c * 0.6), 5);
  std::vector<int32_t> stack, comp;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      size_t start = r.At(x, y);
      if (cls[start] != kStrong) continue;
      stack.clear();
      comp.clear();
      cls[start] |= kVisited;
      stack.push_back(int32_t(start));
      while (!stack.empty()) {
        int32_t p = stack.back();
        stack.pop_back();
        comp.push_back(p);
        const int px = p % W, py = p / W;
        for (int dy = -1; dy <= 1; ++dy) {
          const int ny = py + dy;
          if (ny < 0 || ny >= H) continue;
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx;
            if ((dx == 0 && dy == 0) || nx < 0 || nx >= W) continue;
            size_t q = r.At(nx, ny);
            if (cls[q] == kWeak || cls[q] == kStrong) {
              cls[q] |= kVisited;
              stack.push_back(int32_t(q));
            }
          }
        }
      }
      const uint8_t to = int64_t(comp.size()) < minLen ? kNone : kContour;
      for (int32_t p : comp) cls[size_t(p)] = to;
    }
  }
  std::vector<int32_t>().swap(stack);
  std::vector<int32_t>().swap(comp);
  CheckCancellation();

  // Line width grows with the contour setting and the cell size; curved
  // stretches get a little more.
  const int b = F <= 25 ? 0 : int(std::min<int64_t>(Round((F - 20) / 20.0 * c / 9.0), 12));
  const int bmax = b + std::max(b / 2, 1);
  std::memset(ink, 0, N);
  auto raise = [&](int x, int y, int64_t v) {
    uint8_t& k = ink[r.At(x, y)];
    if (v > k) k = uint8_t(std::min<int64_t>(v, 255));
  };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      size_t i = r.At(x, y);
      if (cls[i] != kContour) continue;
      // A contour pixel is a kept maximum, so its suppressed magnitude is
      // its own.
      const int s = grad.Magnitude(x, y);
      const int D = int(std::min<int64_t>(F / 5 + int64_t(s) * 150 / std::max(hi, 1) + 30, 255));
      int t = b;
      if (b > 0 && s > 0) {
        int gx0, gy0;
        grad.At(x, y, gx0, gy0);
        int64_t sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
            int gx, gy;
            grad.At(nx, ny, gx, gy);
            sum += std::abs(gx - gx0) + std::abs(gy - gy0);
          }
        double kappa = double(sum) / double(std::max<int64_t>(9 * int64_t(s), 1));
        if (kappa > 0.35 && kappa < 1.5) t = int(std::min<int64_t>(b + Round((kappa - 0.35) * b * 1.5), bmax));
      }
      if (t > 0) {
        const int e = t + 1;
        for (int dy = -e; dy <= e; ++dy) {
          const int ny = y + dy;
          if (ny < 0 || ny >= H) continue;
          for (int dx = -e; dx <= e; ++dx) {
            const int nx = x + dx;
            if (nx < 0 || nx >= W) continue;
            double d = std::sqrt(double(dx * dx + dy * dy));
            if (d <= e) raise(nx, ny, Round(D * Clamp01(e - d)));
          }
        }
      } else {
        raise(x, y, D);
        const int64_t side = Round(D * 0.65), corner = Round(D * 0.3);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
            raise(nx, ny, (dx == 0 || dy == 0) ? side : corner);
          }
      }
    }
  }

  PixelView hv = r.out;
  ParallelFor(0, H, 32, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      uint32_t* row = hv.row(y);
      for (int x = 0; x < W; ++x) {
        size_t i = r.At(x, y);
        uint32_t k = ink[i];
        if (r.Alpha(x, y) == 0 || k == 0) continue;
        uint32_t p = row[x];
        auto dark = [k](uint32_t v) { return v * (255 - k) / 255; };
        row[x] = MakeColor(GetA(p), dark(GetR(p)), dark(GetG(p)), dark(GetB(p)));
      }
    }
  });
  r.Report(95);
}

}  // namespace

void ComicPrintHalftone(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview) {
  if (!Source) return;
  ComicRun r;
  r.dest = &Dest;
  r.preview = Preview;
  r.W = Source.width();
  r.H = Source.height();
  const int W = r.W, H = r.H;
  if (W <= 1 || H <= 1) return;
  CheckCancellation();
  r.c = int(Round(P1 * 0.36)) + 4;
  r.dmax = P3 / 100.0;
  r.dmin = std::min(P2 / 100.0, r.dmax);
  r.h = r.c / 2.0;
  r.I = P4 / 50.0;
  r.F = P5;

  // The picture is read in place; a copy only when its pixels are not at hand.
  std::shared_ptr<PixelStore> copy;
  r.source = Source.PeekPixels();
  if (!r.source || r.source.width != W || r.source.height != H) {
    copy = AllocPixels(W, H, false);
    if (!copy) throw std::bad_alloc();
    PixelView cv = copy->view();
    if (!Source.ReadPixels(ImageInfo::Make(W, H), cv.base, cv.rowBytes, 0, 0)) return;
    r.source = cv;
  }

  // Soft copy: large cells print from a blurred picture so that one dot
  // stands for its whole cell.
  CheckCancellation();
  std::vector<int16_t> samples[4];
  {
    std::shared_ptr<PixelStore> soft;
    ConstPixelView softView = r.source;
    if (r.c >= 9) {
      soft = Blurred(r.source, float(r.c / 6.0));
      if (!soft) throw std::bad_alloc();
      softView = soft->view();
    }
    SampleScreens(r, softView, samples);
  }

  CheckCancellation();
  auto paper = Surface::MakeRaster(W, H);
  auto screenStore = AllocPixels(W, H, false);
  // A failure, not an empty picture.
  if (!paper || !screenStore) throw std::bad_alloc();
  // The screen is drawn on, then read as an image once per separation; the
  // image shares its pixels, and is gone before the next screen is drawn.
  PixelView screenView = screenStore->view();
  auto screen = Surface::MakeRasterDirect(ImageInfo::Make(W, H), screenView.base, screenView.rowBytes);
  if (!screen) throw std::bad_alloc();
  paper->GetCanvas()->Clear(0xFFFFFFFFu);
  Paint multiply;
  multiply.blendMode = BlendMode::Multiply;
  const bool showWork = !Preview && ShowsWorkInProgress();
  for (int j = 0; j < 4; ++j) {
    const int s = kPrintOrder[j];
    if (r.I < 0.1 && s != 3) continue;
    CheckCancellation();
    PrintScreen(r, j, samples[s], *screen);
    std::vector<int16_t>().swap(samples[s]);
    screen->Flush();
    paper->GetCanvas()->DrawImage(Image::MakeFromStore(screenStore), 0, 0, SamplingOptions::Low(), &multiply);
    if (showWork) {
      Image snap = paper->MakeImageSnapshot();
      QueueOnUi([snap] {
        if (!Driver().Cancel.load()) Driver().UpdateDisplayImage(snap, -1);
      });
    }
  }
  screen.reset();
  screenStore.reset();

  // Soften the dot edges a touch, as ink spreads on paper; the softened
  // paper is the halftone result, made where the result goes.
  std::shared_ptr<PixelStore> own;
  Dest.Flush();
  r.out = Dest.PeekPixels();
  const bool inDest = r.out && r.out.width == W && r.out.height == H;
  if (!inDest) {
    own = AllocPixels(W, H, false);
    if (!own) throw std::bad_alloc();
    r.out = own->view();
  }
  paper->Flush();
  GaussianBlur(paper->PeekPixels(), r.out, 0.4f, 0.4f, TileMode::Clamp);
  paper.reset();
  CheckCancellation();

  if (r.F > 0) Contours(r);

  CheckCancellation();
  // The source's alpha goes back on, premultiplied.
  PixelView hv = r.out;
  ParallelFor(0, H, 32, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      uint32_t* row = hv.row(y);
      for (int x = 0; x < W; ++x) {
        const uint32_t a = r.Alpha(x, y);
        const uint32_t p = row[x];
        if (a == 0)
          row[x] = 0;
        else if (a < 255)
          row[x] = MakeColor(a, GetR(p) * a / 255, GetG(p) * a / 255, GetB(p) * a / 255);
        else
          row[x] = MakeColor(255, GetR(p), GetG(p), GetB(p));
      }
    }
  });
  if (!inDest) {
    Canvas* canvas = Dest.GetCanvas();
    canvas->Clear(0x00000000u);
    canvas->DrawImage(Image::MakeFromStore(std::move(own)), 0, 0, SamplingOptions::Low());
  }

  if (Preview) {
    LastUIUpdateTick = 0;
    SafeUpdatePreview(&Dest, 101);
  } else {
    SafeUpdateProgress(101);
  }
}

LQ_REGISTER_EFFECT(203, ComicPrintHalftone)

}  // namespace lq
