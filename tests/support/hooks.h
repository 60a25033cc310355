// Letting a test act on a worker at a precise moment of a run, instead of
// reacting on the UI thread when it is already too late to matter.
#pragma once

#include <atomic>
#include <functional>

#include "engine/headless_host.h"

namespace lq::test {

// A dispatcher in front of the host's event loop that lets a test act at the
// exact moment a worker first hands something to the UI thread: the run has
// then demonstrably got somewhere, and the action is taken on the worker
// itself, before the hand-off is queued. A cancel set this way lands before
// the routine can take another step, let alone finish.
class HookedDispatcher : public UiDispatcher {
 public:
  explicit HookedDispatcher(EventLoopDispatcher& inner) : inner_(inner) {}
  bool IsUiThread() const override { return inner_.IsUiThread(); }
  void Invoke(const std::function<void()>& fn) override;
  void Post(std::function<void()> fn) override;
  void Pump(int ms) override { inner_.Pump(ms); }

  // The next hand-off from a worker runs `action` once. With reportsOnly,
  // only a queued hand-off counts: workers report progress and pictures by
  // queueing them, and wait only to read the UI thread's state.
  void Arm(std::function<void()> action, bool reportsOnly = false);
  bool Fired() const { return fired_.load(); }

 private:
  void Fire(bool queued);
  EventLoopDispatcher& inner_;
  std::function<void()> action_;
  std::atomic<bool> armed_{false}, fired_{false}, reportsOnly_{false};
};

// A headless host whose workers reach the UI thread through a HookedDispatcher.
class HookedHost : public HeadlessHost {
 public:
  HookedHost() : hooked(loop()) {}
  ~HookedHost() override { ShutdownDriver(); }
  UiDispatcher& Ui() override { return hooked; }
  HookedDispatcher hooked;
};

// While it lives, routine `number` calls onStart on its own thread before it
// starts, so a hook armed there counts only what the routine itself does,
// nothing the driver does before it. One at a time.
class RoutineStartHook {
 public:
  RoutineStartHook(int number, std::function<void()> onStart);
  ~RoutineStartHook();
  RoutineStartHook(const RoutineStartHook&) = delete;
  RoutineStartHook& operator=(const RoutineStartHook&) = delete;

 private:
  int number_;
  TEffectProc real_;
};

}  // namespace lq::test
