// One piece of work run on the thread pool while the run's own thread goes on
// with the next serial step, for pipelines of a serial producer and parallel
// work: the piece keeps the run context (cancellation checks, hand-offs and
// the run's random stream behave as on the run's thread), Wait() joins it and
// passes on what it threw, and leaving the scope without waiting cancels it
// and waits.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "engine/driver.h"
#include "engine/parallel.h"

#ifdef LQ_TSAN
#include <thread>
#else
#include <tbb/task_group.h>
#endif

namespace lq {

class AheadTask {
 public:
  AheadTask() : ctx_(CurrentRunShared()) {}
  ~AheadTask() {
    if (!pending_) return;
    try {
      Join(true);
    } catch (...) {
    }
  }
  AheadTask(const AheadTask&) = delete;
  AheadTask& operator=(const AheadTask&) = delete;

  bool pending() const { return pending_; }

  // Starts fn after the piece before it has ended.
  void Start(std::function<void()> fn) {
    Wait();
    pending_ = true;
    auto piece = [ctx = ctx_, fn = std::move(fn)] {
      RunScope scope(ctx);
      fn();
    };
#ifdef LQ_TSAN
    // The sanitizer cannot see into the thread pool: a plain thread.
    worker_ = std::thread([this, piece = std::move(piece)] {
      try {
        piece();
      } catch (...) {
        error_ = std::current_exception();
      }
    });
#else
    tasks_.run(std::move(piece));
#endif
  }

  // Joins the piece under way, if any (the caller's thread helps with it);
  // rethrows what it threw.
  void Wait() {
    if (pending_) Join(false);
  }

 private:
  void Join(bool cancel) {
    pending_ = false;
#ifdef LQ_TSAN
    (void)cancel;
    worker_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
#else
    if (cancel) tasks_.cancel();
    tasks_.wait();
#endif
  }

  std::shared_ptr<RunContext> ctx_;
#ifdef LQ_TSAN
  std::thread worker_;
  std::exception_ptr error_;
#else
  tbb::task_group tasks_;
#endif
  bool pending_ = false;
};

}  // namespace lq
