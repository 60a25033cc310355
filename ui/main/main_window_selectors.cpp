// The texture and frame selectors: opening them over the window and
// committing what they choose.
#include <QApplication>
#include <QPointer>
#include <exception>
#include <new>

#include "diag/log.h"
#include "effects/overlay/texture_overlay.h"
#include "effects/painting/brushstrokes_frame.h"
#include "ui/main/main_window.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/frame_selector/frame_selector.h"
#include "ui/tools/texture_selector/texture_selector.h"
#include "ui/tools/tool_choices.h"
#include "ui/widgets/tool_overlay.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

// The texture panel opens only when both pictures exist, no work holds the picture and no other
// panel is up. It reports back through signals; applying keeps the panel open, since nothing here
// closes the overlay.
void MainWindow::ShowTextureSelectorFrame() {
  EffectDriver& d = *driver_;
  if (!d.VIrImage || !d.VIrSourceImage || PictureBusy() || OverlayVisible()) return;
  // The panel has no parent: ShowOverlay hands it to the overlay, or schedules its deletion if the
  // window is closing. The apply button gets focus only when the panel was actually shown.
  auto* panel = new TextureSelector(d, *choices_, nullptr);
  connect(panel, &TextureSelector::textureSelected, this, &MainWindow::OnTextureSelectorFrameSelected);
  connect(panel, &TextureSelector::closeRequested, this, &MainWindow::CloseOverlay);
  connect(panel, &TextureSelector::messageRequested, this, &MainWindow::ShowMessage);
  if (ShowOverlay(panel)) panel->applyButton()->setFocus();
}

// Texturing runs on the UI thread, so the wait cursor stands in for progress. A bad_alloc becomes
// an empty image, which is reported as a memory failure.
void MainWindow::OnTextureSelectorFrameSelected(const Image& texture, int strength, float scale) {
  EffectDriver& d = *driver_;
  if (!d.VIrImage || !d.VIrSourceImage || PictureBusy()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Image textured;
  try {
    textured = ApplyCustomTexture(d.VIrImage, texture, strength, scale);
  } catch (const std::bad_alloc&) {
    textured = Image();
  }
  QApplication::restoreOverrideCursor();
  // An empty result shows the memory message. A result identical to the current picture returns
  // silently, so no history step is recorded.
  if (!textured || textured == d.VIrImage) {
    if (!textured) ShowMessage(Tr("Not enough memory for ") + Tr("Add texture"));
    return;
  }
  // The source picture is untouched: only the result is replaced, then the view is synced and the
  // pair is saved to history.
  d.VIrImage = textured;
  SyncWorkspace();
  d.FHistory->Save(d.VIrImage, d.VIrSourceImage);
}

void MainWindow::ShowFrameSelectorFrame() {
  EffectDriver& d = *driver_;
  if (!d.VIrImage || !d.VIrSourceImage || PictureBusy() || OverlayVisible()) return;
  auto* panel = new FrameSelector(d, *choices_, nullptr);
  connect(panel, &FrameSelector::frameSelected, this, [this](const Image& frame, int margin, TAlphaColor color) {
    // The chosen frame is parked in the shared choices, and only margin and colour travel in the
    // queued call. ApplySelectedFrame therefore reads whatever frame is stored when it finally
    // runs.
    choices_->FrameImage = frame;
    // Later, on a clean stack: the panel that raised this is hiding itself.
    QMetaObject::invokeMethod(
        this, [this, margin, color] { ApplySelectedFrame(margin, color); }, Qt::QueuedConnection);
  });
  // The brushstrokes frame goes its own way, through ApplyBrushstrokesFrame rather than the worker
  // path below.
  connect(panel, &FrameSelector::brushstrokesFrameRequested, this, &MainWindow::ApplyBrushstrokesFrame);
  connect(panel, &FrameSelector::closeRequested, this, &MainWindow::CloseOverlay);
  connect(panel, &FrameSelector::messageRequested, this, &MainWindow::ShowMessage);
  if (ShowOverlay(panel)) panel->applyButton()->setFocus();
}

// Every exit closes the overlay. Early exits close it directly; a started run closes it in its
// onDone callback.
void MainWindow::ApplySelectedFrame(int margin, TAlphaColor color) {
  EffectDriver& d = *driver_;
  const Image frame = choices_->FrameImage;
  if (!frame || !d.VIrImage || !d.VIrSourceImage) {
    CloseOverlay();
    return;
  }
  // Sizes the engine cannot hold are refused here, before any worker starts.
  const std::string why = FramePicturesError(d.VIrImage, d.VIrSourceImage, frame, margin);
  if (!why.empty()) {
    Log("  ApplySelectedFrame: " + why);
    CloseOverlay();
    // rfind with position 0 is a prefix test. Only errors beginning "Could not create" become the
    // memory message; any other error text is shown after "Error: ".
    ShowMessage(why.rfind("Could not create", 0) == 0 ? Tr("Memory error before thread.")
                                                      : Tr("Error: ") + QString::fromStdString(why));
    return;
  }
  // A set frameComposer replaces the default. The default reports progress from 1 to 100 around
  // FramePictures.
  auto compose = frameComposer;
  if (!compose)
    compose = [](const Image& r, const Image& s, const Image& f, int m, TAlphaColor c) {
      // The title bar shows the progress while the pair is framed.
      SafeUpdateProgress(1);
      FramedPictures out = FramePictures(r, s, f, m, c, [](int v) { SafeUpdateProgress(v); });
      SafeUpdateProgress(100);
      return out;
    };
  // The frame, margin and colour are copied into the work, so the worker never touches choices_. A
  // non-empty error string replaces the pair with an error outcome.
  auto work = [compose, frame, margin, color](const Image& result, const Image& source) {
    ToolOutcome out;
    FramedPictures f = compose(result, source, frame, margin, color);
    if (!f.error.empty()) {
      out.error = Tr("Error: ") + QString::fromStdString(f.error);
    } else {
      out.result = f.result;
      out.source = f.source;
    }
    return out;
  };
  // The overlay stays up while the worker frames the pictures; whatever
  // happens to the run, it closes.
  const bool started = StartToolRun(Tr("Add a frame"), work, [this](bool installed) {
    CloseOverlay();
    if (installed) FitToWorkspace();
  });
  // When StartToolRun refuses (closing, no pictures, busy, or the worker failed to start), onDone
  // never runs. The overlay must be closed here instead.
  if (!started) CloseOverlay();
}

// The overlay closes first. If the frame starts, the tool rows and busy signal are refreshed at
// once and again when it ends.
void MainWindow::ApplyBrushstrokesFrame(TAlphaColor color, int width) {
  CloseOverlay();
  // The frame holds the picture through its run claim until it ends.
  QPointer<MainWindow> self(this);
  // The completion may arrive after the window is gone. The QPointer turns that case into a no-op.
  const bool started = AddBrushstrokesFrame(color, width, FrameSelector::kBrushSize, [self](bool replaced) {
    if (!self) return;
    if (replaced) self->FitToWorkspace();
    self->UpdateToolRows();
    emit self->busyChanged();
  });
  if (started) {
    UpdateToolRows();
    emit busyChanged();
  }
}

}  // namespace lq::studio
