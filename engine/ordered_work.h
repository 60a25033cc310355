// Work items that overlap on a picture, run on every core the run is given
// with the result of running them one by one in index order.
//
// Each item names the grid cells it reads and writes (a rectangle of cells).
// An item waits for the latest earlier item on each of its cells and for
// nothing else, so items on disjoint cells run side by side while any two that
// share a cell keep their index order. The outcome depends on the items alone,
// never on the number of threads or on which thread takes which item.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/gfx/image.h"
#include "engine/parallel.h"

#ifndef LQ_TSAN
#include <tbb/task_arena.h>
#endif

namespace lq {

class OrderedWork {
 public:
  // A grid of gridW x gridH cells; forgets the items of the last batch.
  void Reset(int gridW, int gridH) {
    gridW_ = std::max(1, gridW);
    gridH_ = std::max(1, gridH);
    last_.assign(size_t(gridW_) * size_t(gridH_), -1);
    items_.clear();
    edges_.clear();
    pending_.clear();
    mark_.clear();
  }

  // Item number Count() covers the cells of `cells` (clamped to the grid; an
  // empty rectangle: the item does nothing and is never run). Items are added
  // in their order.
  void Add(IRect cells) {
    const int n = int(items_.size());
    items_.push_back(0);
    pending_.push_back(0);
    mark_.push_back(-1);
    if (!cells.intersect(IRect::MakeWH(gridW_, gridH_))) {
      items_.back() = -1;
      return;
    }
    for (int y = cells.top; y < cells.bottom; ++y)
      for (int x = cells.left; x < cells.right; ++x) {
        int& l = last_[size_t(y) * size_t(gridW_) + size_t(x)];
        if (l >= 0 && mark_[size_t(l)] != n) {
          mark_[size_t(l)] = n;
          edges_.push_back({l, n});
          ++pending_[size_t(n)];
        }
        l = n;
      }
  }

  int Count() const { return int(items_.size()); }

  // Threads the calling run may use.
  static int Workers() {
#ifdef LQ_TSAN
    return 2;
#else
    return std::max(1, tbb::this_task_arena::max_concurrency());
#endif
  }

  // Runs body(item, worker) for every item with cells, worker in
  // 0 .. Workers() - 1 (for per-thread scratch). The first exception of an
  // item stops the batch and reaches the caller.
  template <typename F>
  void Run(int workers, F&& body) {
    const int n = Count();
    // Successors of every item, grouped by item.
    std::vector<int> first(size_t(n) + 1, 0), succ(edges_.size());
    for (const Edge& e : edges_) ++first[size_t(e.from) + 1];
    for (int i = 0; i < n; ++i) first[size_t(i) + 1] += first[size_t(i)];
    {
      std::vector<int> fill(first.begin(), first.end() - 1);
      for (const Edge& e : edges_) succ[size_t(fill[size_t(e.from)]++)] = e.to;
    }
    std::deque<int> ready;
    int left = 0;
    for (int i = 0; i < n; ++i) {
      if (items_[size_t(i)] < 0) continue;
      ++left;
      if (pending_[size_t(i)] == 0) ready.push_back(i);
    }
    if (left == 0) return;
    std::mutex mu;
    std::condition_variable cv;
    bool failed = false;
    workers = std::clamp(workers, 1, left);
    ParallelFor(0, workers, 1, [&](int lo, int hi) {
      for (int worker = lo; worker < hi; ++worker) {
        std::unique_lock<std::mutex> lk(mu);
        for (;;) {
          // Waits only while another worker holds an item, which it will finish.
          cv.wait(lk, [&] { return failed || left == 0 || !ready.empty(); });
          if (failed || left == 0) break;
          const int item = ready.front();
          ready.pop_front();
          lk.unlock();
          try {
            body(item, worker);
          } catch (...) {
            lk.lock();
            failed = true;
            cv.notify_all();
            throw;
          }
          lk.lock();
          --left;
          bool woke = left == 0;
          for (int k = first[size_t(item)]; k < first[size_t(item) + 1]; ++k)
            if (--pending_[size_t(succ[size_t(k)])] == 0) {
              ready.push_back(succ[size_t(k)]);
              woke = true;
            }
          if (woke) cv.notify_all();
        }
      }
    });
  }

 private:
  struct Edge {
    int from, to;
  };
  int gridW_ = 1, gridH_ = 1;
  std::vector<int> last_;   // per cell, the latest item on it
  std::vector<int> items_;  // -1: no cells
  std::vector<Edge> edges_;
  std::vector<int> pending_;  // earlier items still to finish
  std::vector<int> mark_;     // the last item that counted this one as its predecessor
};

}  // namespace lq
