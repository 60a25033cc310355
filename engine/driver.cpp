/*
 * Runs effect routines for the hosting window. Effects register into a table by number, and a
 * thread-local context tells services which run is calling. ProcessEffect checks the request,
 * builds a RunContext with clamped parameters, takes the full-run claim under effectLock_ and
 * starts a worker thread. Worker reads shared state on the UI thread through RunOnUi, runs the
 * routine off it, applies the texture overlay and installs the result on the UI thread if the run
 * is still valid. Previews go stale when FPreviewGeneration rises; full runs answer to Cancel, and
 * tool and script runs to their own token.
 */
#include "engine/driver.h"

#include <array>
#include <chrono>
#include <vector>

#include "document/history.h"
#include "engine/catalogue.h"
#include "engine/parallel.h"
#include "engine/random.h"
#include "i18n/translate.h"
#include "resources/repository.h"

namespace lq {

// Shared by every run: the throttles below compare it with the current tick by unsigned
// subtraction, so a tick counter that wraps still gives the right difference.
std::atomic<uint32_t> LastUIUpdateTick{0};

// ---------------------------------------------------------------------------
// Routine table

namespace {
// Slots 0..999 by effect number, where null means unregistered; the atomics let registration and
// lookup meet without a lock.
std::array<std::atomic<TEffectProc>, 1000> g_procs{};
std::atomic<EffectDriver*> g_driver{nullptr};
// RunScope swaps this and restores the previous value, so scopes nest and a UI block returns the
// thread to its own context.
thread_local std::shared_ptr<RunContext> tls_ctx;

bool UsesBrushAtlas(int n) { return n == 302 || n == 303 || n == 304 || n == 307; }
}  // namespace

void RegisterEffectProc(int number, TEffectProc proc) {
  // Numbers outside 0..999 are dropped without notice, and registering a number again replaces the
  // earlier routine.
  if (number >= 0 && number < int(g_procs.size())) g_procs[size_t(number)] = proc;
}

TEffectProc FindEffectProc(int number) {
  if (number < 0 || number >= int(g_procs.size())) return nullptr;
  return g_procs[size_t(number)].load();
}

namespace {
std::vector<void (*)(EffectDriver&)>& DriverSetups() {
  // A function-local static is built on first use, so setups registered from other files' static
  // initialisers never find it unconstructed.
  static std::vector<void (*)(EffectDriver&)> setups;
  return setups;
}
}  // namespace

void RegisterDriverSetup(void (*setup)(EffectDriver&)) {
  if (setup) DriverSetups().push_back(setup);
}

// Dereferences the pointer unchecked, so SetDriver must have run first; code that may run without
// a driver uses DriverIfAny.
EffectDriver& Driver() { return *g_driver.load(); }
EffectDriver* DriverIfAny() { return g_driver.load(); }
void SetDriver(EffectDriver* d) { g_driver.store(d); }

RunContext* CurrentRun() { return tls_ctx.get(); }
std::shared_ptr<RunContext> CurrentRunShared() { return tls_ctx; }

// The previous context is moved out before the new one goes in, and the destructor moves it back.
// The run's random stream is bound when it has one, else whatever the thread already had.
RunScope::RunScope(std::shared_ptr<RunContext> ctx)
    : prev_(std::move(tls_ctx)), random_(ctx && ctx->random ? ctx->random : BoundRandomStream()) {
  tls_ctx = std::move(ctx);
}
RunScope::~RunScope() { tls_ctx = std::move(prev_); }

// ---------------------------------------------------------------------------
// Services

void RunOnUi(const std::function<void()>& fn) {
  // Copied before the hop so the block sees the caller's run: services called inside it then check
  // the right cancellation and generation.
  auto ctx = tls_ctx;
  UiDispatcher& ui = Driver().ui();
  // On the UI thread the block runs directly under the same context instead of being handed to
  // Invoke.
  if (ui.IsUiThread()) {
    RunScope scope(ctx);
    fn();
    return;
  }
  // fn is captured by reference, which holds because RunOnUi is the blocking hand-off and does not
  // return before the block ran.
  ui.Invoke([ctx, &fn] {
    RunScope scope(ctx);
    fn();
  });
}

void QueueOnUi(std::function<void()> fn) {
  auto ctx = tls_ctx;
  // Posting does not wait, so fn is moved into the block rather than referenced.
  Driver().ui().Post([ctx, fn = std::move(fn)] {
    RunScope scope(ctx);
    fn();
  });
}

void UpdateProgressBar(int value) {
  EffectDriver& d = Driver();
  // Off the UI thread the update is queued, not waited for, so a worker never stalls on the
  // progress display.
  if (d.ui().IsUiThread())
    d.UpdateProgressBar(value);
  else
    QueueOnUi([value] { Driver().UpdateProgressBar(value); });
}

bool IsEffectCancelled() {
  RunContext* ctx = tls_ctx.get();
  EffectDriver& d = Driver();
  // A preview counts as cancelled only once a newer launch or InvalidatePreviews raised the
  // generation; a run with its own token answers to it alone; anything else, threads without a
  // context included, reads the shared Cancel flag.
  if (ctx && ctx->kind == RunKind::Preview) return ctx->generation != d.FPreviewGeneration.load();
  if (ctx && ctx->cancel) return ctx->cancel->load();
  return d.Cancel.load();
}

bool ShowsWorkInProgress() {
  RunContext* ctx = tls_ctx.get();
  return ctx && ctx->kind == RunKind::Full && Driver().host().ShowsWorkInProgress();
}

namespace {
bool OnPreviewRun() {
  RunContext* ctx = tls_ctx.get();
  return ctx && ctx->kind == RunKind::Preview;
}
}  // namespace

void CheckCancellation() {
  if (!IsEffectCancelled()) return;
  // A preview never touches the progress display of full runs.
  if (!OnPreviewRun()) UpdateProgressBar(101);
  // UpdateProgressBar shows only 0..100, so 101 hides the bar before the routine is unwound.
  throw EAbort();
}

void SafeUpdateProgress(int value) {
  EffectDriver& d = Driver();
  // With the manual-brush panel open: at most one update per 150 ms, sent synchronously, and no
  // cancellation check at all.
  if (d.ManualBrushMode.load()) {
    uint32_t now = GetTickCount();
    if (uint32_t(now - LastUIUpdateTick.load()) > 150) {
      LastUIUpdateTick = now;
      RunOnUi([value] { Driver().UpdateProgressBar(value); });
    }
    return;
  }
  CheckCancellation();
  // Previews are checked for cancellation above but never touch the bar.
  if (OnPreviewRun()) return;
  uint32_t now = GetTickCount();
  // Values 1..100 within 50 ms of the last update are dropped; 0 and out-of-range values always
  // pass so the bar is shown or hidden reliably. With the last update at 1000 ms, 40 at 1030 is
  // skipped while 101 at 1030 goes through.
  if (uint32_t(now - LastUIUpdateTick.load()) <= 50 && value >= 1 && value <= 100) return;
  LastUIUpdateTick = now;
  UpdateProgressBar(value);
}

void SafeUpdatePreview(Surface* dest, int value) {
  EffectDriver& d = Driver();
  if (d.ManualBrushMode.load()) return;
  RunContext* ctx = tls_ctx.get();
  bool preview = ctx && ctx->kind == RunKind::Preview;
  // Returning without throwing lets the routine run on; Worker's validity check then discards its
  // result.
  if (preview && ctx->generation != d.FPreviewGeneration.load()) return;  // stale: finish quietly
  if (!preview && IsEffectCancelled()) throw EAbort();
  d.ProgressPercent = value;
  uint32_t now = GetTickCount();
  // Same 50 ms throttle, but 0, negatives and values above 100 always pass.
  if (uint32_t(now - LastUIUpdateTick.load()) > 50 || value > 100 || value <= 0) {
    LastUIUpdateTick = now;
    // Only previews own the preview panel; a full run's picture never goes there.
    if (dest && preview) {
      // Snapshot taken here so the queued block holds a fixed picture while the routine keeps
      // drawing on dest.
      Image snap = dest->MakeImageSnapshot();
      int gen = ctx->generation;
      QueueOnUi([snap, value, gen] {
        EffectDriver& dd = Driver();
        // Rechecked on the UI thread: a newer preview may launch between queueing and running.
        if (gen != dd.FPreviewGeneration.load()) return;
        EffectHost& h = dd.host();
        if (h.PreviewPanelHasBitmap()) h.SetPreviewBitmap(snap);
        h.SetPreviewPercent(value, value >= 1 && value <= 100);
      });
    }
  }
}

// ---------------------------------------------------------------------------
// Driver

struct EffectDriver::Run {
  // Shared with the worker thread and every block it hands to the UI thread.
  std::shared_ptr<RunContext> ctx;
  int p[5] = {0, 0, 0, 0, 0};
  TEffectProc proc = nullptr;
};

EffectDriver::EffectDriver(EffectHost& host) : host_(host) {
  // The embedded pictures by name; the working atlas starts as the impasto one.
  BuiltinImage = [](const std::string& name) { return Repository().Picture(name); };
  // The driver setups run after these defaults and may replace them.
  Brushes = Repository().Picture("DefaultBrushes");
  for (auto setup : DriverSetups()) setup(*this);
}

EffectDriver::~EffectDriver() {
  // Waits up to five seconds for workers; the process-wide pointer is cleared only when it still
  // points at this driver.
  Shutdown(5000);
  if (g_driver.load() == this) g_driver.store(nullptr);
}

void EffectDriver::UpdateProgressBar(int value) {
  // Nothing is shown while the host reports a running script.
  if (host_.ScriptRunning()) return;
  // The claim of a full run is released by that run's own end, never here:
  // stale previews and early finish reports must not end a running full run.
  if (value >= 0 && value <= 100)
    host_.ShowProgress(value);
  else
    host_.HideProgress();
}

void EffectDriver::UpdateDisplayImage(const Image& img, int progress) {
  RunContext* ctx = CurrentRun();
  bool show = !ManualBrushMode.load() && img;
  // Synchronous runs (scripts, batches, the manual brush) keep their host's image until they end.
  if (ctx && ctx->kind == RunKind::Synchronous) show = false;
  // A full run that no longer holds the claim, for example after RecordAbort released it, cannot
  // put its picture on the workspace.
  if (ctx && ctx->kind == RunKind::Full) {
    std::lock_guard<std::mutex> lk(effectLock_);
    if (claimRunId_ != ctx->runId) show = false;
  }
  if (show) {
    VIrImage = img;
    // Kept so RecordAbort can tell whether the picture on display is this run's work in progress.
    if (ctx) ctx->lastShownId = img.uniqueID();
    host_.RepaintWorkspace();
  }
  if (progress >= 0) UpdateProgressBar(progress);
}

Image EffectDriver::StartImage() {
  RunContext* ctx = CurrentRun();
  // Precedence: the run's own start image (batch workers), then the manual-brush override, then
  // the workspace image.
  if (ctx && ctx->startImage) return ctx->startImage;
  if (StartImageOverride) return StartImageOverride;
  return VIrImage;
}

void EffectDriver::ChooseBrushAtlas(int n, RunContext& ctx) {
  auto builtin = [this](const char* name) { return BuiltinImage ? BuiltinImage(name) : Image(); };
  switch (n) {
    case 302: Brushes = CustomBrushesOn302 ? CustomBrushBitmap302 : builtin("PastelBrushes"); break;
    case 303: Brushes = CustomBrushesOn303 ? CustomBrushBitmap303 : builtin("WatercolorBrushes"); break;
    case 304:
      if (CustomBrushesOn304) {
        GlobalBrushCount = CustomBrushCount304;
        Brushes = CustomBrushBitmap304;
      } else {
        // The built-in atlas is paired with a count of 40.
        GlobalBrushCount = 40;
        Brushes = builtin("DefaultBrushes");
      }
      break;
    case 307:
      // 307 switches to the built-in atlas only when 304's custom brushes are off, and leaves
      // GlobalBrushCount as it was.
      if (!CustomBrushesOn304) Brushes = builtin("DefaultBrushes");
      break;
    // Other numbers leave ctx untouched.
    default: return;
  }
  // The run keeps its own choice: a later launch may change the working atlas.
  ctx.brushes = Brushes;
  ctx.brushCount = GlobalBrushCount;
}

void EffectDriver::ProcessEffect(int n, int p1, int p2, int p3, int p4, int p5, bool preview) {
  if (shutDown_) return;
  if (!VIrImage) {
    host_.ShowMessage(Translate("No image loaded"));
    return;
  }
  auto run = std::make_shared<Run>();
  run->ctx = std::make_shared<RunContext>();
  RunContext& ctx = *run->ctx;
  ctx.kind = preview ? RunKind::Preview : RunKind::Full;
  ctx.effectNumber = n;
  ctx.random = BoundRandomStream();
  int ps[5] = {p1, p2, p3, p4, p5};
  // Clamped once here; the worker passes run->p on unchanged.
  for (int i = 0; i < 5; ++i) run->p[i] = ClampParam(ps[i]);
  {
    std::lock_guard<std::mutex> lk(effectLock_);
    // Ids start at 1, so a claimRunId_ of 0 means nobody holds the claim.
    ctx.runId = nextRunId_++;
    if (!preview) {
      // A full run is refused while another full run holds FCurrentEffectNumber or the host names
      // other work; previews are never refused.
      int running = FCurrentEffectNumber.load();
      std::string busy = running != -1 ? GetEffectName(running) : host_.BusyWith();
      if (running != -1 || !busy.empty()) {
        host_.ShowMessage(Translate("Please wait for ") + "\"" + busy + "\"" + Translate(" to finish processing."));
        return;
      }
      FCurrentEffectNumber = n;
      claimRunId_ = ctx.runId;
    }
  }
  // A full run starts with a fresh cancel request, cleared here at launch so an
  // Escape pressed right after Apply still counts. Previews leave it alone.
  if (!preview) Cancel = false;
  // fetch_add returns the old value, so adding 1 gives this preview's generation: with the counter
  // at 7 the run gets 8 and stays valid until a later launch or InvalidatePreviews makes it 9.
  // Full runs keep 0.
  ctx.generation = preview ? FPreviewGeneration.fetch_add(1) + 1 : 0;
  {
    std::lock_guard<std::mutex> lk(effectLock_);
    // Cleared at every launch: an AbortProcessing is seen by runs that reach their check before
    // the next launch.
    processingAborted_ = false;
  }
  // Joins finished threads so workers_ does not grow with every run.
  ReapWorkers();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lk(workersMu_);
  // done is set after Worker returns, so ReapWorkers joins only threads that are already
  // finishing.
  workers_.push_back({std::thread([this, run, done] {
                        Worker(run);
                        done->store(true);
                      }),
                      done});
}

void EffectDriver::ReleaseClaim(const Run& run) {
  std::lock_guard<std::mutex> lk(effectLock_);
  // Only the run holding the claim releases it, so a stale or refused run never frees another
  // run's claim.
  if (claimRunId_ == run.ctx->runId) {
    claimRunId_ = 0;
    FCurrentEffectNumber = -1;
  }
}

void EffectDriver::RecordAbort(Run& run, bool repaint) {
  // Only a picture this run put on display is worth a history state; an abort
  // before any work in progress keeps the redo branch intact.
  uint32_t shown = run.ctx->lastShownId;
  // Saved only when the workspace still shows exactly the picture this run displayed.
  if (shown != 0 && FHistory && VIrImage && VIrImage.uniqueID() == shown) FHistory->Save(VIrImage, VIrSourceImage);
  // Zeroed so a later RecordAbort for the same run saves nothing again.
  run.ctx->lastShownId = 0;
  ReleaseClaim(run);
  if (repaint) host_.RepaintWorkspace();
}

void EffectDriver::Worker(std::shared_ptr<Run> run) {
  RunScope scope(run->ctx);
  RunContext& ctx = *run->ctx;
  const bool preview = ctx.kind == RunKind::Preview;
  const int n = ctx.effectNumber;
  // Previews stay valid while their generation is current, full runs while Cancel is unset.
  auto valid = [&] {
    if (preview) return ctx.generation == FPreviewGeneration.load();
    return !Cancel.load();
  };
  // Stays Dropped unless a path below reports something else.
  EffectHost::Outcome outcome = EffectHost::Outcome::Dropped;
  Image local, result;
  std::unique_ptr<Surface> dest;
  double zoom = 1;
  int dispW = 0, dispH = 0;

  auto body = [&]() {
    // Read on the UI thread, where the workspace state lives; a full run keeps it to compare with
    // when installing its result.
    RunOnUi([&] {
      local = VIrSourceImage;
      if (!preview) ctx.sourceAtLaunch = local;
    });
    if (!local || !valid()) return;
    if (preview) {
      RunOnUi([&] {
        zoom = FPreviewZoomFactor > 0 ? FPreviewZoomFactor : 1.0f;
        dispW = int(Round(host_.PreviewPanelWidth()));
        dispH = int(Round(host_.PreviewPanelHeight()));
        // Keeps the pan origin inside the image for the zoomed window: a 1000-wide image with a
        // 225 panel at zoom 0.5 gives w0 450, so a PreviewStartX above 550 becomes 550.
        int w0 = int(Round(dispW / zoom)), h0 = int(Round(dispH / zoom));
        if (local.width() - w0 < PreviewStartX) PreviewStartX = std::max(0, local.width() - w0);
        if (local.height() - h0 < PreviewStartY) PreviewStartY = std::max(0, local.height() - h0);
        if (PreviewStartX < 0) PreviewStartX = 0;
        if (PreviewStartY < 0) PreviewStartY = 0;
      });
      if (ctx.generation != FPreviewGeneration.load()) return;
      int sx = PreviewStartX, sy = PreviewStartY;
      // The preview crops the source to the visible region; if the zoom window rounds below one
      // pixel it falls back to the panel size, then is trimmed at the image edge.
      int64_t w = std::min<int64_t>(Round(dispW / zoom), int64_t(local.width()) - sx);
      int64_t h = std::min<int64_t>(Round(dispH / zoom), int64_t(local.height()) - sy);
      if (w < 1) w = std::min(dispW, local.width());
      if (h < 1) h = std::min(dispH, local.height());
      if (sx + w > local.width()) w = local.width() - sx;
      if (sy + h > local.height()) h = local.height() - sy;
      if (w <= 0 || h <= 0) return;
      local = local.MakeSubset(IRect::MakeXYWH(sx, sy, int(w), int(h)));
      if (!local || !valid()) return;
      // The preview surface matches the cropped region; a full run's matches the whole source.
      dest = Surface::MakeRaster(int(w), int(h));
    } else {
      dest = Surface::MakeRaster(local.width(), local.height());
    }
    if (!dest || !valid()) return;
    run->proc = FindEffectProc(n);
    // An unregistered number ends the run with the outcome still Dropped.
    if (!run->proc) return;
    if (UsesBrushAtlas(n)) RunOnUi([&] { ChooseBrushAtlas(n, ctx); });
    {
      std::unique_lock<std::mutex> lk(effectLock_);
      // Last check before the routine: an AbortProcessing since launch skips it; a full run
      // records the abort, a preview just ends.
      if (processingAborted_) {
        lk.unlock();
        if (!preview) {
          RunOnUi([&] { RecordAbort(*run, true); });
          outcome = EffectHost::Outcome::Aborted;
        }
        return;
      }
    }
    // Runs on this worker; CheckCancellation inside it may throw EAbort, caught below.
    run->proc(local, *dest, run->p[0], run->p[1], run->p[2], run->p[3], run->p[4], preview);
    if (preview) {
      if (!valid()) return;
    } else if (IsEffectCancelled()) {
      RunOnUi([&] { RecordAbort(*run, true); });
      outcome = EffectHost::Outcome::Aborted;
      return;
    }
    // The surface is done with: its pixels become the result without a copy.
    result = dest->DetachImage();
    // The surface is dropped right after its pixels were detached from it.
    dest.reset();
    if (!result || !valid()) return;
    // The texture overlay and the history's encoding of a full-size result
    // are heavy: they run here, on the worker, with the settings read on the
    // UI thread; the UI thread only installs the finished result.
    Image texture;
    int strength = 0;
    float scale = 1;
    RunOnUi([&] {
      // The overlay applies only with the switch on and both a stored bitmap and a TextureStep
      // hook; settings are copied here and used off the UI thread.
      if (host_.TextureSwitchOn() && StoredTextureBitmap && TextureStep) {
        texture = StoredTextureBitmap;
        strength = int(Round(StoredTextureStrength));
        scale = StoredTextureScale;
      }
    });
    if (texture) result = TextureStep(result, texture, strength, scale);
    if (!result || !valid()) return;
    std::vector<uint8_t> encoded;
    // Encoded on the worker and moved into Save, so the UI thread only stores it.
    if (!preview && FHistory) encoded = TImageHistory::EncodeState(result);
    RunOnUi([&] {
      if (preview) {
        if (ctx.generation != FPreviewGeneration.load() || !host_.PreviewPanelHasBitmap()) return;
        auto panel = Surface::MakeRaster(dispW, dispH);
        if (!panel) return;
        Canvas* c = panel->GetCanvas();
        c->Clear(0xFFFFFFFF);
        // The cropped result is scaled to fill the whole panel over white.
        c->DrawImageRect(result, RectF::MakeWH(result.width(), result.height()), RectF::MakeWH(dispW, dispH),
                         SamplingOptions::High(), nullptr, SrcRectConstraint::Fast);
        host_.SetPreviewBitmap(panel->MakeImageSnapshot());
        outcome = EffectHost::Outcome::Succeeded;
      } else if (!Cancel.load()) {
        // The user may have opened or rotated another picture meanwhile: then
        // this result belongs to nothing on screen and is dropped.
        if (VIrSourceImage == ctx.sourceAtLaunch) {
          VIrImage = result;
          if (FHistory) FHistory->Save(VIrImage, VIrSourceImage, std::move(encoded));
          host_.RepaintWorkspace();
          outcome = EffectHost::Outcome::Succeeded;
        }
        // Released whether the result was installed or dropped for a changed source.
        ReleaseClaim(*run);
      } else {
        // Cancel arrived after the routine ended: nothing is installed; the claim is released in
        // the final block.
        outcome = EffectHost::Outcome::Aborted;
      }
    });
  };

  try {
    body();
  } catch (const EAbort&) {
    // EAbort from the routine or a service: a full run saves any work in progress it showed; a
    // failure of that hand-off is swallowed so the final block still runs.
    if (!preview) {
      try {
        RunOnUi([&] { RecordAbort(*run, false); });
      } catch (...) {
      }
      outcome = EffectHost::Outcome::Aborted;
    }
  } catch (...) {
    // Any other exception marks a full run Failed; previews end silently.
    if (!preview) outcome = EffectHost::Outcome::Failed;
  }
  if (!preview) {
    // A full run that ended without an outcome while Cancel is set is reported as Aborted.
    if (outcome == EffectHost::Outcome::Dropped && Cancel.load()) outcome = EffectHost::Outcome::Aborted;
    try {
      RunOnUi([&] {
        ReleaseClaim(*run);
        // 101 hides the bar before the host hears the outcome.
        UpdateProgressBar(101);
        host_.FullRunEnded(n, outcome);
      });
    } catch (...) {
      ReleaseClaim(*run);  // the UI has gone; do not leave the claim behind
    }
  }
}

void EffectDriver::ProcessEffectOnSurface(const Image& source, Surface& dest, int n, int p1, int p2, int p3, int p4,
                                          int p5, const Image& startImage) {
  // Runs on the calling thread with no claim, no preview handling and no validity checks;
  // parameters are clamped as in ProcessEffect, and exceptions from the routine reach the caller.
  auto ctx = std::make_shared<RunContext>();
  ctx->kind = RunKind::Synchronous;
  ctx->effectNumber = n;
  ctx->random = BoundRandomStream();
  ctx->startImage = startImage;
  // A tool or script run calling in keeps its own cancel request.
  if (RunContext* caller = CurrentRun()) ctx->cancel = caller->cancel;
  {
    std::lock_guard<std::mutex> lk(effectLock_);
    ctx->runId = nextRunId_++;
  }
  // Installed for the routine's length only; the caller's context returns when the scope ends.
  RunScope scope(ctx);
  TEffectProc proc = FindEffectProc(n);
  // An unknown number leaves dest untouched and reports nothing.
  if (!proc) return;
  if (UsesBrushAtlas(n)) RunOnUi([&] { ChooseBrushAtlas(n, *ctx); });
  proc(source, dest, ClampParam(p1), ClampParam(p2), ClampParam(p3), ClampParam(p4), ClampParam(p5), false);
}

bool EffectDriver::StartToolWorker(std::function<void()> fn) {
  if (shutDown_) return false;
  ReapWorkers();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lk(workersMu_);
  // The calling thread's random stream is captured here and bound inside the new thread.
  workers_.push_back({std::thread([fn = std::move(fn), done, random = BoundRandomStream()] {
                        RandomStreamScope stream(random);
                        fn();
                        done->store(true);
                      }),
                      done});
  return true;
}

EffectDriver::CancelToken EffectDriver::NewCancelToken() {
  // A token made after shutdown starts set, so a run started that late is cancelled at once.
  auto token = std::make_shared<std::atomic<bool>>(shutDown_);
  std::lock_guard<std::mutex> lk(tokensMu_);
  // Expired tokens are pruned on each new one, so the list holds little beyond the live ones.
  std::erase_if(tokens_, [](const std::weak_ptr<std::atomic<bool>>& t) { return t.expired(); });
  tokens_.push_back(token);
  return token;
}

void EffectDriver::CancelRuns() {
  // Sets the shared flag and every live token, reaching runs that answer to either.
  Cancel = true;
  std::lock_guard<std::mutex> lk(tokensMu_);
  for (auto& t : tokens_)
    if (auto live = t.lock()) *live = true;
}

void EffectDriver::AbortProcessing() {
  std::lock_guard<std::mutex> lk(effectLock_);
  processingAborted_ = true;
}

void EffectDriver::ReapWorkers() {
  std::lock_guard<std::mutex> lk(workersMu_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

int EffectDriver::ActiveWorkers() {
  std::lock_guard<std::mutex> lk(workersMu_);
  int n = 0;
  for (auto& w : workers_) n += w.done->load() ? 0 : 1;
  return n;
}

bool EffectDriver::WaitForWorkers(int timeoutMs) {
  auto start = std::chrono::steady_clock::now();
  while (ActiveWorkers() > 0) {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (timeoutMs >= 0 && elapsed >= timeoutMs) return false;
    // Pumps the UI for 5 ms between polls so workers blocked in RunOnUi can finish; a negative
    // timeout waits until every worker ended.
    ui().Pump(5);
  }
  ReapWorkers();
  return true;
}

bool EffectDriver::Shutdown(int timeoutMs) {
  if (shutDown_) return true;
  // Set first so ProcessEffect, StartToolWorker and new tokens refuse or cancel work during the
  // wait.
  shutDown_ = true;
  AbortProcessing();
  CancelRuns();
  InvalidatePreviews();
  // Abort, cancel and stale previews come before the wait so every kind of run is told to stop
  // first.
  bool ok = WaitForWorkers(timeoutMs);
  std::lock_guard<std::mutex> lk(workersMu_);
  for (auto& w : workers_) {
    // Finished threads are joined; those still running after the timeout are detached.
    if (w.done->load())
      w.thread.join();
    else
      w.thread.detach();
  }
  workers_.clear();
  return ok;
}

}  // namespace lq
