// Watercolor: many translucent star-shaped washes. Each wash starts at a seed
// pixel, sends spokes out until the photograph's colour changes too much,
// joins the spoke ends into a polygon and fills it with the seed's colour.
// Washes shrink as the run advances; the painting is then smoothed, given a
// gentle colour pop, dark edge strokes and a light sharpening.
#include "effects/painting/watercolor.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>

#ifndef LQ_TSAN
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

#include "effects/painting/brushes/brushes.h"
#include "effects/painting/brushes/finishing.h"
#include "engine/driver.h"
#include "engine/effect_registry.h"
#include "engine/gfx/path.h"
#include "engine/ordered_work.h"
#include "engine/parallel.h"
#include "engine/random.h"

namespace lq {

TWatercolorSettings WatercolorSettings(int w, int h, int P1, int P2, int P3, int P4, bool preview, bool paintOver) {
  TWatercolorSettings s;
  s.K = P2 > 5 ? P2 / 2 : 3;
  s.g = std::clamp(float(P2) / 100.0f, 0.0f, 1.0f);
  if (w >= 2049 && h >= 2049) s.SizeFactor = std::min(5.0, double(w) * double(h) / 4194304.0);
  s.R0 = (0.02 * P3 * P3 + 0.2 * P3) * s.SizeFactor;
  int64_t count = preview ? std::max<int64_t>(50, Round(std::sqrt(double(w) * double(h)) * 0.2 * (P1 + 1)))
                          : Round(500.0 * (P1 + 1));
  s.ShapeCount = int(Round(double(count) * s.SizeFactor));
  s.T = int(Round(140 - 80 * double(s.g)));
  if (paintOver) s.T = s.T > 29 ? s.T / 2 : 15;
  s.sigma = 0.8f - 0.5f * s.g;
  s.op = float(std::clamp(P4, 0, 100)) / 100.0f;
  return s;
}

void SmoothRayLengths(std::vector<int>& L, int K, float sigma) {
  if (K <= 0 || int(L.size()) < K) return;
  float wt[7], sum = 0;
  for (int t = -3; t <= 3; ++t) {
    wt[t + 3] = float(std::exp(-0.5 * (t / double(sigma)) * (t / double(sigma))));
    sum += wt[t + 3];
  }
  std::vector<int> old(L.begin(), L.begin() + K);
  for (int k = 0; k < K; ++k) {
    double acc = 0;
    for (int t = -3; t <= 3; ++t) acc += double(wt[t + 3]) * old[size_t(((k + t) % K + K) % K)];
    L[size_t(k)] = RoundInt(acc / sum);
  }
}

namespace {

constexpr int kRayPrefetch = 12;

struct TWatercolorRun {
  bool Preview = false;
  int ShapeCount = 0;
  int i = 0;
  int w = 0, h = 0;
  Surface* Dest = nullptr;
  bool DoClear = false;
  TAlphaColor BackgroundColor = 0;
  std::vector<uint32_t> WorkBuf;  // the canvas in paint-over mode
  Image SnapImg;
  int CurrentProgress = 0;
};

// More than one pixel in a thousand not opaque.
bool HasTransparency(const ConstPixelView& v) {
  const int64_t limit = int64_t(v.width) * v.height / 1000;
  int64_t count = 0;
  for (int y = 0; y < v.height; ++y) {
    const uint32_t* row = v.row(y);
    for (int x = 0; x < v.width; ++x) count += (row[x] >> 24) != 255;
    if (count > limit) return true;
  }
  return false;
}

Image ImageOfBuffer(const std::vector<uint32_t>& buf, int w, int h) {
  return Image::MakeFromPixels(w, h, std::vector<uint32_t>(buf));
}

// Washes at least this many pixels large are filled in bands of kFillRows
// rows across cores. Every pixel's coverage follows from the shape alone, so
// the bands give the pixels of one fill (a test holds this).
constexpr int kFillRows = 64;
constexpr double kBandedFillArea = 128.0 * 128.0;
// Spokes are cast side by side when they may be this long.
constexpr int kParallelRayReach = 96;

// Paint-over: the canvas' distance to the photograph over the wash's box
// before and after compositing the wash (scratch pixels). Rows go in groups
// across cores; the group sums are added in order.
struct WashSums {
  int64_t before = 0, after = 0;
};
constexpr int kGroupRows = 16;
int GroupGrain(int x0, int x1, int groups) { return (x1 - x0 + 1) * kGroupRows >= 65536 ? 1 : groups; }

WashSums CompareWash(const PixelView& sc, const PixelView& canvas, const ConstPixelView& src, int x0, int y0, int x1,
                     int y1) {
  const int groups = (y1 - y0) / kGroupRows + 1;
  std::vector<WashSums> part(static_cast<size_t>(groups));
  ParallelFor(0, groups, GroupGrain(x0, x1, groups), [&](int lo, int hi) {
    for (int g = lo; g < hi; ++g) {
      int64_t before = 0, after = 0;
      for (int y = y0 + kGroupRows * g; y <= std::min(y1, y0 + kGroupRows * g + kGroupRows - 1); ++y) {
        const uint32_t* srow = sc.row(y);
        const uint32_t* wrow = canvas.row(y);
        const uint32_t* prow = src.row(y);
        for (int x = x0; x <= x1; ++x) {
          uint32_t sp = srow[x];
          uint32_t a = sp >> 24;
          if (a == 0) continue;
          uint32_t W = wrow[x], Pp = prow[x];
          for (int sh = 0; sh < 24; sh += 8) {
            int wc = int((W >> sh) & 255), pc = int((Pp >> sh) & 255);
            int m = int((sp >> sh) & 255) + wc * int(255 - a) / 255;
            before += std::abs(wc - pc);
            after += std::abs(m - pc);
          }
        }
      }
      part[size_t(g)] = {before, after};
    }
  });
  WashSums total;
  for (const WashSums& p : part) {
    total.before += p.before;
    total.after += p.after;
  }
  return total;
}

// Paint-over: composites the wash (scratch pixels) onto the canvas over its box.
void CommitWash(const PixelView& sc, const PixelView& canvas, int x0, int y0, int x1, int y1) {
  const int groups = (y1 - y0) / kGroupRows + 1;
  ParallelFor(0, groups, GroupGrain(x0, x1, groups), [&](int lo, int hi) {
    for (int y = y0 + kGroupRows * lo; y <= std::min(y1, y0 + kGroupRows * hi - 1); ++y) {
      const uint32_t* srow = sc.row(y);
      uint32_t* wrow = canvas.row(y);
      for (int x = x0; x <= x1; ++x) {
        uint32_t sp = srow[x];
        uint32_t a = sp >> 24;
        if (a == 0) continue;
        uint32_t W = wrow[x], out = 0;
        for (int sh = 0; sh < 24; sh += 8) {
          int m = int((sp >> sh) & 255) + int((W >> sh) & 255) * int(255 - a) / 255;
          out |= uint32_t(std::clamp(m, 0, 255)) << sh;
        }
        int na = std::clamp(int(W >> 24) * int(255 - a) / 255 + int(a), 0, 255);
        wrow[x] = out | (uint32_t(na) << 24);
      }
    }
  });
}

// Runs f, in which this thread waits for bands, without taking up unrelated
// work meanwhile (the filling task, which must stay free for another thread).
template <typename F>
void Isolated(F&& f) {
#ifdef LQ_TSAN
  f();
#else
  tbb::this_task_arena::isolate(std::forward<F>(f));
#endif
}

// The rows a wash may touch and, for a large one, its bands of kFillRows rows
// (none: one plain fill).
struct WashRows {
  int y0 = 0, y1 = 0, bands = 0;
};
WashRows RowsOfWash(int height, double left, double top, double right, double bottom) {
  WashRows r;
  r.y0 = std::max(0, int(std::floor(top)) - 1);
  r.y1 = std::min(height, int(std::ceil(bottom)) + 2);
  if (r.y1 > r.y0 && (right - left) * (r.y1 - r.y0) >= kBandedFillArea && r.y1 - r.y0 >= 2 * kFillRows)
    r.bands = (r.y1 - r.y0 + kFillRows - 1) / kFillRows;
  return r;
}

// Rows ya .. yb - 1 of a fill, drawn on a surface of their own over those rows
// (so that threads never share one).
void FillRowRange(const PixelView& view, const Path& poly, const Paint& paint, int ya, int yb) {
  auto band = Surface::MakeRasterDirect(ImageInfo::Make(view.width, yb - ya), view.row(ya), view.rowBytes);
  if (!band) return;
  Canvas* c = band->GetCanvas();
  c->Translate(0, -ya);
  c->DrawPath(poly, paint);
}

// Band b of a wash.
void FillBand(const PixelView& view, const Path& poly, const Paint& paint, const WashRows& rows, int b) {
  const int ya = rows.y0 + b * kFillRows;
  FillRowRange(view, poly, paint, ya, std::min(rows.y1, ya + kFillRows));
}

// The bands of one wash, each taken once by whichever thread comes first: the
// cores of the filling task, and the planner when it would otherwise wait for
// the wash.
class SharedBands {
 public:
  explicit SharedBands(int count) : count_(count) {}
  SharedBands(const SharedBands&) = delete;
  SharedBands& operator=(const SharedBands&) = delete;

  bool Open() const { return next_.load(std::memory_order_relaxed) < count_; }

  // Fills bands (fill(b)) until none is left to take; at most `most`.
  template <typename F>
  void Take(F&& fill, int most = INT_MAX) {
    for (int n = 0; n < most; ++n) {
      const int b = next_.fetch_add(1);
      if (b >= count_) return;
      try {
        fill(b);
      } catch (...) {
        Finish();
        throw;
      }
      Finish();
    }
  }

  // Returns once every band is filled.
  void WaitAll() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return done_ == count_; });
  }

 private:
  void Finish() {
    std::lock_guard<std::mutex> lk(mu_);
    if (++done_ == count_) cv_.notify_all();
  }

  const int count_;
  std::atomic<int> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int done_ = 0;
};

struct WashJob {
  Path poly;
  TAlphaColor color = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  double factor = 1;  // paint-over: how much closer the wash must bring the canvas
  IRect reach;        // pixels the wash may change
  WashRows rows;                        // straight onto the canvas: its rows
  std::shared_ptr<SharedBands> bands;  // and the bands of a large one
};

// Washes are laid on the canvas in their order wherever they overlap, by
// whichever thread gets to them: filling tasks beside the thread that plans
// the next washes, or the planner itself when it needs a canvas pixel that a
// waiting wash covers, or when it is too far ahead. A wash whose pixels meet
// no earlier wash still waiting may be laid before or beside those: no pixel
// can tell. Every pixel therefore passes through the states of laying the
// washes one after the other, and every seed sees the canvas it would see then.
class WashQueue {
 public:
  using Runner = std::function<void(const WashJob&)>;
  // side: washes on disjoint pixels may be laid side by side (not when they
  // share scratch pixels). help: fills bands of a wash another thread lays.
  WashQueue(Runner run, Runner help, bool side)
      : run_(std::move(run)),
        help_(std::move(help)),
        ctx_(CurrentRunShared()),
        planner_(std::this_thread::get_id()),
        side_(side) {
#ifndef LQ_TSAN
    maxTasks_ = side ? std::max(1, tbb::this_task_arena::max_concurrency() - 1) : 1;
#endif
  }
  ~WashQueue() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
#ifndef LQ_TSAN
    tg_.wait();
#endif
  }
  WashQueue(const WashQueue&) = delete;
  WashQueue& operator=(const WashQueue&) = delete;

  void Push(WashJob&& job) {
    std::unique_lock<std::mutex> lk(mu_);
    auto e = std::make_shared<Entry>();
    e->reach = job.reach;
    e->replay = int64_t(job.reach.width()) * job.reach.height() >= kReplayArea;
    e->job = std::make_shared<const WashJob>(std::move(job));
    queue_.push_back(std::move(e));
    ++pushed_;
#ifdef LQ_TSAN
    Help(lk, pushed_);
#else
    Spawn();
    if (int(queue_.size()) > kAhead) Help(lk, pushed_ - kAhead / 2);
#endif
  }

  // Returns once every wash covering (x, y) is on the canvas.
  void Settle(int x, int y) {
    std::unique_lock<std::mutex> lk(mu_);
    while (Covering(x, y)) Step(lk);
  }

  // The pixel (x, y) of `canvas` as it will be once every pushed wash is laid,
  // for washes laid straight onto the canvas: large washes not yet started
  // are replayed onto the pixel's present value by replay(value, wash, x, y),
  // in their order, so the planner need not wait for them. Washes being laid
  // over the pixel right now are waited for, and small ones, cheaper to lay
  // than to replay, are laid.
  template <typename Replay>
  uint32_t PixelOnceLaid(const PixelView& canvas, int x, int y, Replay&& replay) {
    std::unique_lock<std::mutex> lk(mu_);
    auto mustLay = [&] {
      for (const auto& e : queue_)
        if (e->state != kLaid && (e->state == kLaying || !e->replay) && Covers(e->reach, x, y)) return true;
      return false;
    };
    while (mustLay()) Step(lk);
    // No wash being laid touches the pixel, and none starts while the lock is
    // held; the washes laid over it are the first of those covering it, and
    // the others are all large.
    uint32_t v = canvas.at(x, y);
    replays_.clear();
    for (const auto& e : queue_)
      if (e->state == kQueued && Covers(e->reach, x, y)) replays_.push_back(e->job);
    lk.unlock();
    for (const auto& job : replays_) v = replay(v, *job, x, y);
    replays_.clear();
    return v;
  }

  // Returns once every wash is on the canvas.
  void Drain() {
    std::unique_lock<std::mutex> lk(mu_);
    Help(lk, pushed_);
  }

  // The first failure of a wash, for the planner to raise.
  void RaiseError() {
    std::lock_guard<std::mutex> lk(mu_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr int kAhead = 16;
  // How many waiting washes a wash that may go early is checked against.
  static constexpr int kLookAhead = 16;
  enum State { kQueued, kLaying, kLaid };
  // Washes at least this many pixels large are replayed rather than laid
  // when the planner needs one of their pixels.
  static constexpr int64_t kReplayArea = 64 * 64;
  struct Entry {
    std::shared_ptr<const WashJob> job;
    IRect reach;
    bool replay = false;
    State state = kQueued;
  };

  static bool Covers(const IRect& b, int x, int y) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; }
  static bool Meet(const IRect& a, const IRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  }

  // With the lock held: a wash not yet laid covers (x, y).
  bool Covering(int x, int y) const {
    for (const auto& e : queue_)
      if (e->state != kLaid && Covers(e->reach, x, y)) return true;
    return false;
  }

  // With the lock held: a wash that may be laid now, i.e. one whose pixels
  // meet no earlier wash still waiting or being laid.
  Entry* Ready() {
    IRect before[kLookAhead];
    int n = 0;
    for (const auto& e : queue_) {
      if (e->state == kLaid) continue;
      if (e->state == kQueued) {
        bool free = true;
        for (int k = 0; k < n && free; ++k) free = !Meet(before[k], e->reach);
        if (free) return e.get();
      }
      if (!side_ || n == kLookAhead) return nullptr;
      before[n++] = e->reach;
    }
    return nullptr;
  }

  // Until the first `count` washes are laid.
  void Help(std::unique_lock<std::mutex>& lk, int64_t count) {
    while (pushed_ - int64_t(queue_.size()) < count) Step(lk);
  }

  // With the lock held, one step towards what the caller waits for: lays a
  // wash that may go now, or fills bands of one being laid, or waits for a
  // change.
  void Step(std::unique_lock<std::mutex>& lk) {
    if (Entry* e = Ready()) {
      RunOne(lk, *e);
      return;
    }
    for (const auto& e : queue_)
      if (e->state == kLaying && e->job->bands && e->job->bands->Open()) {
        std::shared_ptr<const WashJob> job = e->job;
        lk.unlock();
        help_(*job);
        lk.lock();
        return;
      }
    cv_.wait(lk);
  }

  // With the lock held: lays `e` on this thread.
  void RunOne(std::unique_lock<std::mutex>& lk, Entry& e) {
    e.state = kLaying;
    std::shared_ptr<const WashJob> job = e.job;
    lk.unlock();
    std::exception_ptr error;
    try {
      Isolated([&] { run_(*job); });
    } catch (...) {
      error = std::current_exception();
    }
    lk.lock();
    e.state = kLaid;
    while (!queue_.empty() && queue_.front()->state == kLaid) queue_.pop_front();
    cv_.notify_all();
    if (error && !error_) error_ = error;
#ifndef LQ_TSAN
    Spawn();
#endif
  }

#ifndef LQ_TSAN
  // With the lock held: filling tasks for the washes that may go now.
  void Spawn() {
    if (stop_ || tasks_ >= maxTasks_ || !Ready()) return;
    ++tasks_;
    tg_.run([this] { Task(); });
  }
  // Lays washes that may go. It never waits: it may run on a thread that is
  // itself inside a wash (a band of a large fill), and whoever lays a wash
  // spawns a task for the rest when it is done.
  void Task() {
    std::unique_lock<std::mutex> lk(mu_);
    // The planner meets the task while it waits inside its own bands: it
    // leaves it, lays washes only when it needs them, and spawns another.
    if (std::this_thread::get_id() == planner_) {
      --tasks_;
      return;
    }
    lk.unlock();
    RunScope scope(ctx_);
    lk.lock();
    while (!stop_)
      if (Entry* e = Ready()) {
        RunOne(lk, *e);
      } else {
        break;
      }
    --tasks_;
  }
  tbb::task_group tg_;
  int tasks_ = 0, maxTasks_ = 1;
#endif

  Runner run_, help_;
  std::shared_ptr<RunContext> ctx_;
  std::thread::id planner_;
  const bool side_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Entry>> queue_;  // from the first wash not yet laid, in order
  std::vector<std::shared_ptr<const WashJob>> replays_;  // the planner's, while it replays
  int64_t pushed_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace

void WatercolorFillWash(Canvas* whole, const PixelView& view, const Path& poly, const Paint& paint, double left,
                        double top, double right, double bottom) {
  const WashRows rows = RowsOfWash(view.height, left, top, right, bottom);
  if (rows.y1 <= rows.y0) return;
  if (rows.bands == 0) {
    whole->DrawPath(poly, paint);
    return;
  }
  ParallelFor(0, rows.bands, 1, [&](int lo, int hi) {
    for (int b = lo; b < hi; ++b) FillBand(view, poly, paint, rows, b);
  });
}

void CentralSpokeEffect(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview) {
  CheckCancellation();
  if (!Source) return;
  RequireDestOfSourceSize(Source, Dest);
  TWatercolorRun r;
  r.Preview = Preview;
  r.Dest = &Dest;
  r.w = Source.width();
  r.h = Source.height();
  const int w = r.w, h = r.h;
  const ConstPixelView src = Source.PeekPixels();
  const bool hasT = HasTransparency(src);
  r.BackgroundColor = hasT ? 0x00000000u : 0xFFFFFFFFu;

  // Start canvas.
  if (Preview) {
    Dest.GetCanvas()->Clear(0xFFFFFFFF);
    r.DoClear = true;
  } else {
    Image start;
    RunOnUi([&] {
      r.DoClear = Driver().FEraseBdChecked.load();
      if (!r.DoClear) start = Driver().StartImage();
    });
    if (r.DoClear) {
      Dest.GetCanvas()->Clear(r.BackgroundColor);
    } else {
      r.WorkBuf.assign(size_t(w) * size_t(h), 0);
      if (start) {
        ConstPixelView sv = start.PeekPixels();
        int cw = std::min(w, sv.width), chh = std::min(h, sv.height);
        for (int y = 0; y < chh; ++y) std::memcpy(&r.WorkBuf[size_t(y) * w], sv.row(y), size_t(cw) * 4);
      }
    }
  }
  const bool direct = r.DoClear;
  const TWatercolorSettings s = WatercolorSettings(w, h, P1, P2, P3, P4, Preview, !direct);
  r.ShapeCount = std::max(1, s.ShapeCount);
  const int K = s.K;
  const double step = 2 * std::numbers::pi / K;
  // Pixel offsets of every spoke step from its seed pixel. A spoke starts at the
  // seed's centre, so the offsets depend on the seed only through the parity
  // of its coordinates (round half to even), hence two tables per axis.
  const int maxB = int(Round((s.R0 + 0.5) * 8)) + 1;
  const int maxLen = maxB + maxB / 4 + 1;
  std::vector<int32_t> offX[2], offY[2];
  for (int par = 0; par < 2; ++par) {
    offX[par].resize(size_t(K) * size_t(maxLen));
    offY[par].resize(size_t(K) * size_t(maxLen));
    for (int k = 0; k < K; ++k) {
      const double c = std::cos(k * step), sn = std::sin(k * step);
      for (int rr = 0; rr < maxLen; ++rr) {
        offX[par][size_t(k) * maxLen + rr] = int32_t(Round(par + 0.5 + rr * c) - par);
        offY[par][size_t(k) * maxLen + rr] = int32_t(Round(par + 0.5 + rr * sn) - par);
      }
    }
  }
  Paint paint;
  paint.style = PaintStyle::Fill;
  paint.antiAlias = true;
  Randomize();

  PixelView canvas = direct ? Dest.PeekPixels() : PixelView{r.WorkBuf.data(), size_t(w) * 4, w, h};
  std::unique_ptr<Surface> scratch;
  if (!direct) scratch = MakeWorkSurface(w, h);
  IRect scratchUsed;  // part of the scratch painted by the last wash
  std::vector<int> L(static_cast<size_t>(K)), budget(static_cast<size_t>(K));
  uint32_t lastUpdate = GetTickCount();
  WorkInProgressDisplay display;

  // Lays one wash on the canvas.
  const Paint washPaint = paint;
  auto lay = [&](const WashJob& job) {
    Paint p = washPaint;
    p.color = job.color;
    if (direct) {
      if (job.rows.y1 <= job.rows.y0) return;
      if (!job.bands) {
        FillRowRange(canvas, job.poly, p, job.rows.y0, job.rows.y1);
        return;
      }
      // The planner may take some of the bands meanwhile.
      ParallelFor(0, job.rows.bands, 1, [&](int lo, int hi) {
        job.bands->Take([&](int b) { FillBand(canvas, job.poly, p, job.rows, b); }, hi - lo);
      });
      job.bands->WaitAll();
      return;
    }
    // Paint-over: keep the wash only if it brings the canvas closer to the photograph.
    const int x0 = job.reach.left, y0 = job.reach.top, x1 = job.reach.right - 1, y1 = job.reach.bottom - 1;
    PixelView sc = scratch->PeekPixels();
    for (int y = scratchUsed.top; y < scratchUsed.bottom; ++y)
      std::memset(sc.row(y) + scratchUsed.left, 0, size_t(scratchUsed.width()) * 4);
    WatercolorFillWash(scratch->GetCanvas(), sc, job.poly, p, job.left, job.top, job.right, job.bottom);
    scratchUsed = job.reach;
    const WashSums sums = CompareWash(sc, canvas, src, x0, y0, x1, y1);
    if (sums.before > 0 && double(sums.before) > double(sums.after) * job.factor) CommitWash(sc, canvas, x0, y0, x1, y1);
  };
  // The planner's share of a large wash being laid straight onto the canvas.
  auto help = [&](const WashJob& job) {
    Paint p = washPaint;
    p.color = job.color;
    job.bands->Take([&](int b) { FillBand(canvas, job.poly, p, job.rows, b); });
  };
  WashQueue queue(lay, help, direct);
  // On a canvas painted straight onto, with more than one thread, the seed
  // tries see the washes still queued by replaying them onto single pixels
  // (one row of one fill gives the pixels of that row of the whole fill), so
  // the planner runs ahead of the filling. One thread lays them in turn.
  std::vector<uint32_t> replayRow;
  std::unique_ptr<Surface> replaySurface;
  if (direct && OrderedWork::Workers() > 1) {
    replayRow.assign(size_t(w), 0);
    replaySurface = Surface::MakeRasterDirect(ImageInfo::Make(w, 1), replayRow.data(), size_t(w) * 4);
    if (!replaySurface) replayRow.clear();
  }
  auto replay = [&](uint32_t before, const WashJob& job, int x, int y) {
    replayRow[size_t(x)] = before;
    Canvas* c = replaySurface->GetCanvas();
    c->ResetMatrix();
    c->Translate(0, -y);
    Paint p = washPaint;
    p.color = job.color;
    c->DrawPath(job.poly, p);
    return replayRow[size_t(x)];
  };

  for (r.i = 1; r.i <= r.ShapeCount; ++r.i) {
    CheckCancellation();
    const int i = r.i, SC = r.ShapeCount;
    const int washes = int(std::max<int64_t>(0, Round(double(i - SC / 2) * 8 / SC))) + 1;
    for (int wash = 0; wash < washes; ++wash) {
      CheckCancellation();
      const int B = int(Round((s.R0 + 0.5) * 8 * (SC - i) / SC)) + 1;

      // Seed: the try where the canvas differs most from the photograph.
      int bestD = -1, sx = 0, sy = 0;
      for (int t = 0; t < 8; ++t) {
        int x = Random(w);
        int y = Random(h);
        uint32_t C;
        if (replayRow.empty()) {
          queue.Settle(x, y);
          C = canvas.at(x, y);
        } else {
          C = queue.PixelOnceLaid(canvas, x, y, replay);
        }
        uint32_t S = src.at(x, y);
        int d = RedmeanDistance(S, C);
        if (t == 0 || d > bestD) {
          bestD = d;
          sx = x;
          sy = y;
        }
        if (direct && C == 0xFFFFFFFFu && S != 0xFFFFFFFFu && (!hasT || (S >> 24) >= 10)) {
          sx = x;
          sy = y;
          break;
        }
      }
      const uint32_t S = src.at(sx, sy);
      if (!(hasT && (S >> 24) < 10)) {
        // Spokes grow until the colour budget is spent.
        const double cx = sx + 0.5, cy = sy + 0.5;
        // Every spoke's budget is drawn first, in spoke order; the spokes
        // themselves only read the photograph.
        for (int k = 0; k < K; ++k) budget[size_t(k)] = B + Random(B) / 4;
        auto castSpoke = [&](int k) {
          int b = budget[size_t(k)];
          const int maxSteps = std::min(b, maxLen - 1);
          const int32_t* ox = offX[sx & 1].data() + size_t(k) * maxLen;
          const int32_t* oy = offY[sy & 1].data() + size_t(k) * maxLen;
          int len = 1;
          for (int rr = 1; rr <= maxSteps; ++rr) {
            const int px = sx + ox[rr], py = sy + oy[rr];
            if (unsigned(px) >= unsigned(w) || unsigned(py) >= unsigned(h)) break;
            // Steps across rows miss the cache; ask for the pixels a little ahead.
            if (rr + kRayPrefetch <= maxSteps) {
              const int qx = std::clamp(sx + ox[rr + kRayPrefetch], 0, w - 1);
              const int qy = std::clamp(sy + oy[rr + kRayPrefetch], 0, h - 1);
              __builtin_prefetch(src.row(qy) + qx);
            }
            uint32_t P = src.at(px, py);
            if (hasT && (P >> 24) < 10) {
              b /= 2;
              if (s.g > 0.6f) break;
            } else {
              int d = RedmeanDistance(P, S);
              if (d > s.T) {
                b = s.g > 0.8f ? b / 2 : b * 3 / 4;
                b -= RoundInt(d / 8.0);
              } else {
                int q = RoundInt(d / 16.0);
                b -= q > 0 ? q : 1;
              }
            }
            b -= 1;
            if (b < 1) break;
            len = rr;
          }
          L[size_t(k)] = len;
        };
        if (B >= kParallelRayReach) {
          Isolated([&] {
            ParallelFor(0, K, 2, [&](int lo, int hi) {
              for (int k = lo; k < hi; ++k) castSpoke(k);
            });
          });
        } else {
          for (int k = 0; k < K; ++k) castSpoke(k);
        }
        if (K > 4) SmoothRayLengths(L, K, s.sigma);

        Path poly;
        double left = cx + L[0], right = left, top = cy, bottom = cy;
        poly.MoveTo(cx + L[0], cy);
        for (int j = 1; j <= K; ++j) {
          double px = cx + L[size_t(j % K)] * std::cos(j * step), py = cy + L[size_t(j % K)] * std::sin(j * step);
          poly.LineTo(px, py);
          left = std::min(left, px);
          right = std::max(right, px);
          top = std::min(top, py);
          bottom = std::max(bottom, py);
        }
        poly.Close();
        uint32_t alpha = hasT ? uint32_t(Round((S >> 24) * double(s.op))) : uint32_t(Round(double(s.op) * 255));
        paint.color = (Unpremultiply(S) & 0x00FFFFFFu) | (std::min(alpha, 255u) << 24);

        WashJob job;
        job.color = paint.color;
        job.left = left;
        job.top = top;
        job.right = right;
        job.bottom = bottom;
        if (direct) {
          job.reach = {int(std::floor(left)) - 2, int(std::floor(top)) - 2, int(std::ceil(right)) + 2,
                       int(std::ceil(bottom)) + 2};
          if (job.reach.intersect(IRect::MakeWH(w, h))) {
            job.rows = RowsOfWash(h, left, top, right, bottom);
            if (job.rows.bands > 0) job.bands = std::make_shared<SharedBands>(job.rows.bands);
            job.poly = std::move(poly);
            queue.Push(std::move(job));
          }
        } else {
          int x0 = std::max(0, int(std::floor(left))), y0 = std::max(0, int(std::floor(top)));
          int x1 = std::min(w - 1, int(std::ceil(right))), y1 = std::min(h - 1, int(std::ceil(bottom)));
          if (x0 <= x1 && y0 <= y1) {
            int minL = *std::min_element(L.begin(), L.end()), maxL = *std::max_element(L.begin(), L.end());
            double spread = maxL > 0 ? 1 - double(minL) / maxL : 0;
            job.factor = std::max(1.0, 1.7 - 0.4 * spread);
            job.reach = {x0, y0, x1 + 1, y1 + 1};
            job.poly = std::move(poly);
            queue.Push(std::move(job));
          }
        }
      }

      // Progress and work in progress.
      if (Preview) {
        if (i % std::max(1, SC / 20) == 0) {
          queue.Drain();
          SafeUpdatePreview(&Dest, int(Round(double(i) / SC * 75)));
        }
      } else if (uint32_t(GetTickCount() - lastUpdate) > 200) {
        lastUpdate = GetTickCount();
        r.CurrentProgress = int(Round(double(i) / SC * 75));
        if (display.Ready()) {
          queue.Drain();
          r.SnapImg = direct ? Dest.MakeImageSnapshot() : ImageOfBuffer(r.WorkBuf, w, h);
          display.Show(r.SnapImg, r.CurrentProgress);
        } else {
          UpdateProgressBar(r.CurrentProgress);
        }
        CheckCancellation();
      }
    }
  }

  queue.Drain();
  queue.RaiseError();

  // Finishing.
  CheckCancellation();
  if (!direct) {
    PixelView d = Dest.PeekPixels();
    for (int y = 0; y < h; ++y) std::memcpy(d.row(y), &r.WorkBuf[size_t(y) * w], size_t(w) * 4);
    std::vector<uint32_t>().swap(r.WorkBuf);
    scratch.reset();
  }
  CheckCancellation();
  SimilaritySmoothSurface_MT(Dest.PeekPixels(), Image(), 5, 30, 3, false, 1.2f, 5.0f, 0, [&](float f) {
    int v = 75 + int(Round(15 * double(f)));
    if (Preview)
      SafeUpdatePreview(&Dest, v);
    else
      UpdateProgressBar(v);
  });
  CheckCancellation();
  if (Preview) SafeUpdatePreview(&Dest, 92);
  VibrancePopInPlace(Dest.PeekPixels(), 8, 5, 2, 40, 70);
  CheckCancellation();
  if (Preview) SafeUpdatePreview(&Dest, 95);
  EdgeStrokeOverlay(Source, Dest, 5, 230, 10, 0, P5);
  CheckCancellation();
  if (Preview) SafeUpdatePreview(&Dest, 98);
  SharpenSurface(Image(), Dest, r.DoClear ? 40 : 10);
  if (Preview) {
    LastUIUpdateTick = 0;
    SafeUpdatePreview(&Dest, 101);
  } else {
    UpdateProgressBar(101);
  }
}

LQ_REGISTER_EFFECT(300, CentralSpokeEffect)

}  // namespace lq
