/*
 * Lets a test act on a worker thread. HookedDispatcher gives an armed action one chance to run
 * before forwarding each Invoke or Post to the inner dispatcher. RoutineStartHook swaps a
 * routine's registered procedure for a wrapper that calls the test's callback first. The real
 * procedure and callback are held in file-level globals, so only one hook can be active at a time.
 */
#include "tests/support/hooks.h"

#include <utility>

namespace lq::test {

void HookedDispatcher::Invoke(const std::function<void()>& fn) {
  // Fired before forwarding, so the action runs before the hand-off reaches the UI thread.
  Fire(false);
  inner_.Invoke(fn);
}

void HookedDispatcher::Post(std::function<void()> fn) {
  Fire(true);
  inner_.Post(std::move(fn));
}

void HookedDispatcher::Arm(std::function<void()> action, bool reportsOnly) {
  action_ = std::move(action);
  fired_ = false;
  reportsOnly_ = reportsOnly;
  armed_ = true;
}

void HookedDispatcher::Fire(bool queued) {
  // Skipped on the UI thread, when unarmed, and for a blocking Invoke under reportsOnly. The
  // compare-exchange lets only one of several racing workers run the action.
  if (inner_.IsUiThread() || !armed_.load() || (reportsOnly_.load() && !queued)) return;
  bool expected = true;
  if (!armed_.compare_exchange_strong(expected, false)) return;
  action_();
  fired_ = true;
}

namespace {
std::atomic<TEffectProc> g_real{nullptr};
std::function<void()> g_onStart;
void StartHookedRoutine(const Image& s, Surface& d, int p1, int p2, int p3, int p4, int p5, bool preview) {
  if (g_onStart) g_onStart();
  g_real.load()(s, d, p1, p2, p3, p4, p5, preview);
}
}  // namespace

RoutineStartHook::RoutineStartHook(int number, std::function<void()> onStart)
    : number_(number), real_(FindEffectProc(number)) {
  g_real = real_;
  g_onStart = std::move(onStart);
  RegisterEffectProc(number, StartHookedRoutine);
}

RoutineStartHook::~RoutineStartHook() {
  // Puts back whatever was registered before, even a null procedure.
  RegisterEffectProc(number_, real_);
  g_onStart = nullptr;
}

}  // namespace lq::test
