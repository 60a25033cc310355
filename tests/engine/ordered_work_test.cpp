#include "engine/ordered_work.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "engine/abort.h"

using namespace lq;

namespace {

// Items of random rectangles on a small grid, many of them overlapping; each
// appends its number to the log of every cell it covers, without locking.
struct Scene {
  int gw = 12, gh = 9;
  std::vector<IRect> cells;
  explicit Scene(int count) {
    uint32_t s = 12345;
    auto next = [&](int n) {
      s = s * 1664525u + 1013904223u;
      return int((uint64_t(s >> 8) * uint64_t(n)) >> 24);
    };
    for (int i = 0; i < count; ++i) {
      const int x = next(gw + 2) - 1, y = next(gh + 2) - 1;
      if (i % 17 == 5)
        cells.push_back({});  // nothing to do: never run
      else
        cells.push_back({x, y, x + 1 + next(3), y + 1 + next(3)});
    }
  }
};

std::vector<std::vector<int>> RunScene(const Scene& sc, int threads) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
  tbb::task_arena arena(threads);
  std::vector<std::vector<int>> logs(size_t(sc.gw) * size_t(sc.gh));
  arena.execute([&] {
    OrderedWork order;
    order.Reset(sc.gw, sc.gh);
    for (const IRect& r : sc.cells) order.Add(r);
    std::atomic<int> running{0};
    order.Run(std::max(threads, OrderedWork::Workers()), [&](int item, int worker) {
      EXPECT_GE(worker, 0);
      running.fetch_add(1);
      IRect r = sc.cells[size_t(item)];
      ASSERT_TRUE(r.intersect(IRect::MakeWH(sc.gw, sc.gh)));
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) logs[size_t(y) * size_t(sc.gw) + size_t(x)].push_back(item);
      running.fetch_sub(1);
    });
  });
  return logs;
}

}  // namespace

// Every item with cells runs once; on every cell the items follow their
// order; and the logs are the same on one thread as on several.
TEST(OrderedWork, ItemsSharingACellKeepTheirOrderOnAnyNumberOfThreads) {
  const Scene sc(3000);
  const auto one = RunScene(sc, 1);
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    const auto many = RunScene(sc, threads);
    EXPECT_EQ(many, one);
  }
  std::vector<int> runs(sc.cells.size(), 0);
  for (const auto& log : one) {
    for (size_t k = 1; k < log.size(); ++k) EXPECT_LT(log[k - 1], log[k]);
    for (size_t k = 0; k < log.size(); ++k)
      if (k == 0 || log[k] != log[k - 1]) ++runs[size_t(log[k])];
  }
  for (size_t i = 0; i < sc.cells.size(); ++i) {
    IRect r = sc.cells[i];
    const bool inside = r.intersect(IRect::MakeWH(sc.gw, sc.gh));
    EXPECT_EQ(runs[i] > 0, inside) << i;
  }
}

// An item that throws stops the batch; the exception reaches the caller and
// no worker is left waiting.
TEST(OrderedWork, AnExceptionStopsTheBatch) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 4);
  tbb::task_arena arena(4);
  arena.execute([&] {
    OrderedWork order;
    order.Reset(4, 4);
    for (int i = 0; i < 400; ++i) order.Add({i % 4, (i / 4) % 4, i % 4 + 1, (i / 4) % 4 + 1});
    std::atomic<int> ran{0};
    EXPECT_THROW(order.Run(4,
                           [&](int item, int) {
                             ran.fetch_add(1);
                             if (item == 100) throw EAbort();
                           }),
                 EAbort);
    EXPECT_LT(ran.load(), 400);
  });
}
