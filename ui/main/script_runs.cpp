#include "ui/main/script_runs.h"

#include <algorithm>
#include <exception>

#include "diag/log.h"
#include "engine/random.h"
#include "script/parser.h"
#include "ui/main/effect_panel.h"
#include "ui/main/main_window.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/tool_choices.h"
#include "ui/widgets/ui_text.h"
#include "ui/windows/script_editor.h"

namespace lq::studio {

namespace {

// The driver's erase-background switch, and a resize handed to the window.
class StudioScriptHost : public TDriverScriptHost {
 public:
  explicit StudioScriptHost(ScriptRuns::ResizeFn onResize) : onResize_(std::move(onResize)) {}
  void TakeResizedImage(const Image& img) override {
    if (onResize_) RunOnUi([&] { onResize_(img); });
  }

 private:
  ScriptRuns::ResizeFn onResize_;
};

}  // namespace

ScriptRuns::ScriptRuns(MainWindow& window) : QObject(&window), w_(window) {}

void ScriptRuns::ShowScriptEditor() {
  if (!w_.driver().VIrImage || w_.closing()) return;
  MakeEditor();
  editor_->ShowOver(&w_);
}

bool ScriptRuns::OpenScriptFile(const QString& path) {
  if (w_.closing()) return false;
  MakeEditor();
  editor_->ShowOver(&w_);
  // A file that cannot be read says why in the editor's status line.
  return editor_->OpenScript(path);
}

void ScriptRuns::MakeEditor() {
  if (!editor_) {
    editor_ = new ScriptEditor(&w_);
    editor_->settingsSource = [this] {
      ScriptEditorSettings s;
      s.effectNumber = w_.selectedEffect();
      s.p = w_.effectPanel()->SliderValues();
      const EffectDriver& d = w_.driver();
      const SideToolChoices& c = w_.sideToolChoices();
      // A run's #0 is the chosen item and the built-in ones follow it, so a
      // built-in choice keeps its list number; a loaded one is only #0.
      if (c.Texture.StoredTextureSettingsValid) {
        s.textureStrength = int(Round(d.StoredTextureStrength));
        s.textureScale = d.StoredTextureScale;
        s.textureNumber = d.StoredTextureBitmap && !c.Texture.StoredTextureIsCustom
                              ? std::max(0, c.Texture.StoredTextureNumber)
                              : 0;
      }
      if (c.Frame.StoredSettingsValid) {
        s.frameSize = int(Round(c.Frame.StoredFrameSize));
        s.frameColor = c.Frame.StoredFrameColor;
        s.frameNumber =
            StoredFrameImage() && !c.Frame.StoredFrameIsCustom ? std::max(0, c.Frame.StoredFrameNumber) : 0;
      }
      return s;
    };
    connect(editor_, &ScriptEditor::runRequested, this, &ScriptRuns::RunScriptOnCurrentImage);
    connect(editor_, &ScriptEditor::cancelRequested, this, &ScriptRuns::CancelRun);
    connect(editor_, &ScriptEditor::runFinished, this, [this](const QString&) {
      if (w_.driver().VIrImage) w_.workspace()->CenterImageInPaintBox();
    });
  }
}

TScriptContext ScriptRuns::BuildScriptContext(const std::vector<TScriptCommand>& script) const {
  const EffectDriver& d = w_.driver();
  const TFrameSettings& frame = w_.sideToolChoices().Frame;
  // Without a chosen frame, #0 is the first built-in one.
  return lq::BuildScriptContext(StoredFrameImage(), frame.StoredFrameSize, frame.StoredFrameColor,
                                d.StoredTextureBitmap, d.StoredTextureStrength, d.StoredTextureScale,
                                ScriptNeeds(script));
}

Image ScriptRuns::StoredFrameImage() const {
  SideToolChoices& c = w_.sideToolChoices();
  // The selector remembers its choice even when closed without applying it.
  if (c.Frame.StoredSettingsValid) {
    const int at = FindStoredEntry(c.FrameList, QString::fromStdString(c.Frame.StoredFrameName),
                                   c.Frame.StoredFrameNumber, c.Frame.StoredFrameIsCustom);
    if (at >= 0) {
      Image img = c.FrameList.image(at);
      if (img) return img;
    }
  }
  return c.FrameImage;
}

void ScriptRuns::CancelRun() {
  if (token_) token_->store(true);
}

void ScriptRuns::Finish(const QString& error) {
  if (editor_) editor_->FinishRun(error);
  emit runEnded(error);
}

void ScriptRuns::RunScriptOnCurrentImage(const QString& text) {
  EffectDriver& d = w_.driver();
  // Every refusal still answers the editor, so it never stays "Running...".
  if (w_.closing()) return Finish(Tr("Cancelled by user"));
  if (!d.VIrImage || !d.VIrSourceImage) return Finish(Tr("No image loaded"));
  if (running() || w_.PictureBusy())
    return Finish(Tr("Please wait for ") + "\"" + w_.BusyName() + "\"" + Tr(" to finish processing."));
  const TScriptParseResult parsed = ParseScript(SplitScriptText(text.toStdString()));
  if (!parsed.Ok) return Finish(QString::fromStdString(parsed.Errors.front()));
  if (parsed.Commands.empty()) return Finish(Tr("Script is empty"));
  if (!w_.ClaimBusy(BusyScript, Tr("Script")))
    return Finish(Tr("Please wait for ") + "\"" + w_.BusyName() + "\"" + Tr(" to finish processing."));

  const Image startResult = d.VIrImage, startSource = d.VIrSourceImage;
  auto shown = std::make_shared<Image>(startResult);  // what the window shows for this run
  token_ = d.NewCancelToken();
  Log(">>> Script run begin");

  auto onStep = [this](int step, int total, const QString& name) {
    if (editor_ && editor_->isVisible()) editor_->UpdateProgress(step, total, name);
  };
  // A resize shows at once; the final install or a restore settles it.
  auto onResize = [this, shown](const Image& img) {
    EffectDriver& dd = w_.driver();
    if (dd.VIrImage != *shown) return;
    dd.VIrImage = img;
    *shown = img;
    w_.RepaintWorkspace();
  };
  auto onEnd = [this, startResult, startSource, shown](const Image& result, const QString& error) {
    EffectDriver& dd = w_.driver();
    token_.reset();
    const bool ours = dd.VIrImage == *shown && dd.VIrSourceImage == startSource;
    if (ours && result && error.isEmpty()) {
      w_.InstallImages(result, startSource);
    } else if (ours && *shown != startResult) {
      // A failed or cancelled run leaves the picture as it was, not at a
      // resized intermediate the history knows nothing of.
      dd.VIrImage = startResult;
      w_.RepaintWorkspace();
    }
    w_.ReleaseBusy(BusyScript);
    Log("<<< Script run done");
    Finish(error);
  };
  if (!StartScriptWorker(parsed.Commands, startSource, startResult, BuildScriptContext(parsed.Commands), token_,
                         onStep, onResize, onEnd)) {
    token_.reset();
    w_.ReleaseBusy(BusyScript);
    Finish(Tr("Cancelled by user"));
  }
}

bool ScriptRuns::StartScriptWorker(const std::vector<TScriptCommand>& script, const Image& source,
                                   const Image& working, const TScriptContext& context,
                                   EffectDriver::CancelToken cancel, StepFn onStep, ResizeFn onResize, EndFn onEnd) {
  auto ctx = std::make_shared<RunContext>();
  ctx->kind = RunKind::Synchronous;
  ctx->cancel = cancel;
  return w_.driver().StartToolWorker([=] {
    RunScope scope(ctx);
    Image out;
    std::string error;
    try {
      StudioScriptHost host(onResize);
      TScriptEngine engine(&host);
      engine.OnCancel = [cancel] { return cancel && cancel->load(); };
      if (onStep)
        engine.OnProgress = [&onStep](int step, int total, const std::string& name) {
          // The worker waits until the step is on show.
          RunOnUi([&] { onStep(step, total, QString::fromStdString(name)); });
        };
      out = engine.Run(script, source, working, context, error);
    } catch (const std::exception& e) {
      out = Image();
      error = e.what();
    } catch (...) {
      out = Image();
      error = "Script run failed";
    }
    if (!out && error.empty()) error = "Script run failed";
    try {
      RunOnUi([&] { onEnd(out, QString::fromStdString(error)); });
    } catch (...) {
      // The window has gone: nothing is left to report to.
    }
  });
}

}  // namespace lq::studio
