// The busy state, tool runs on workers, and the overlay that shows side-tool
// panels.
#include <exception>
#include <new>

#include <QMenu>

#include "diag/log.h"
#include "engine/abort.h"
#include "script/image_ops.h"
#include "ui/tools/combine_panel.h"
#include "ui/tools/resize_panel.h"
#include "ui/main/main_window.h"
#include "ui/main/main_menu.h"
#include "ui/main/tools_panel.h"
#include "ui/main/workspace_view.h"
#include "ui/widgets/tool_overlay.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

unsigned MainWindow::BusyKinds() const {
  unsigned kinds = busyHeld_;
  if (driver_->IsEffectRunning()) kinds |= BusyFullRun;
  return kinds;
}

QString MainWindow::BusyName() const {
  if (busyHeld_ != BusyNone) return busyName_;
  int running = driver_->FCurrentEffectNumber.load();
  return running != -1 ? QString::fromStdString(GetEffectName(running)) : QString();
}

bool MainWindow::ClaimBusy(BusyKind kind, const QString& name) {
  if (kind == BusyNone || PictureBusy()) return false;
  busyHeld_ |= kind;
  busyName_ = name;
  UpdateToolRows();
  emit busyChanged();
  return true;
}

void MainWindow::ReleaseBusy(BusyKind kind) {
  if (!(busyHeld_ & kind)) return;
  busyHeld_ &= ~unsigned(kind);
  if (busyHeld_ == BusyNone) busyName_.clear();
  UpdateToolRows();
  emit busyChanged();
}

void MainWindow::UpdateToolRows() {
  // Rows of tools that change the picture are offered whenever there is one
  // and nothing else holds it; each such tool's row belongs here.
  const bool free = driver_->VIrImage && driver_->VIrSourceImage && !PictureBusy();
  for (ToolsPanel::Tool t : {ToolsPanel::Resize, ToolsPanel::AddTexture, ToolsPanel::AddFrame})
    toolsPanel_->tool(t)->setEnabled(free);
  toolsPanel_->manualBrushButton()->setEnabled(free && selectedEffect_ != -1);
}

void MainWindow::InstallImages(const Image& result, const Image& source, bool centre,
                               std::vector<uint8_t> resultData) {
  EffectDriver& d = *driver_;
  d.VIrImage = result;
  d.VIrSourceImage = source;
  SyncWorkspace();
  if (centre) workspace_->CenterImageInPaintBox();
  d.FHistory->Save(d.VIrImage, d.VIrSourceImage, std::move(resultData));
  StartUpdatePreviewTimer();
}

bool MainWindow::StartToolRun(const QString& name, ToolWork work, std::function<void(bool)> onDone) {
  EffectDriver& d = *driver_;
  if (closing_ || !work) return false;
  if (!d.VIrImage || !d.VIrSourceImage) {
    ShowMessage(Tr("No image loaded"));
    return false;
  }
  if (PictureBusy()) {
    ShowMessage(Tr("Please wait for ") + "\"" + BusyName() + "\"" + Tr(" to finish processing."));
    return false;
  }
  ClaimBusy(BusyToolWorker, name);

  auto ctx = std::make_shared<RunContext>();
  ctx->kind = RunKind::Synchronous;
  ctx->cancel = d.NewCancelToken();
  const Image startResult = d.VIrImage, startSource = d.VIrSourceImage;
  const std::string logName = name.toStdString();

  // The last step, on the UI thread: install or drop, then release the picture.
  auto finish = [this, startResult, startSource, logName, onDone](ToolOutcome out, bool cancelled) {
    EffectDriver& dd = *driver_;
    bool installed = false;
    if (!cancelled && !out.error.isEmpty()) {
      Log("  " + logName + ": failed: " + out.error.toStdString());
      ShowMessage(out.error);
    } else if (!cancelled && out.result && out.source) {
      if (dd.VIrImage == startResult && dd.VIrSourceImage == startSource) {
        InstallImages(out.result, out.source, !out.keepView, std::move(out.resultData));
        installed = true;
      } else {
        // The pictures changed under the worker: its result belongs to
        // nothing on screen any more.
        ++toolRunsDropped_;
        Log("  " + logName + ": result dropped, the pictures changed while it ran");
      }
    }
    dd.UpdateProgressBar(101);
    ReleaseBusy(BusyToolWorker);
    Log("<<< " + logName + " done");
    if (onDone) onDone(installed);
  };

  Log(">>> " + logName + " begin");
  const bool started = d.StartToolWorker([ctx, work, startResult, startSource, finish, logName] {
    RunScope scope(ctx);
    ToolOutcome out;
    bool cancelled = false;
    try {
      out = work(startResult, startSource);
      cancelled = ctx->cancel->load();
    } catch (const EAbort&) {
      cancelled = true;
    } catch (const std::bad_alloc&) {
      out = ToolOutcome();
      out.error = Tr("Not enough memory for ") + QString::fromStdString(logName);
    } catch (const std::exception& e) {
      out = ToolOutcome();
      out.error = Tr("Error: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
      out = ToolOutcome();
      out.error = Tr("Error: ") + QString::fromStdString(logName);
    }
    try {
      RunOnUi([&] { finish(std::move(out), cancelled); });
    } catch (...) {
      // The window has gone: nothing is left to install into.
    }
  });
  if (!started) {
    ReleaseBusy(BusyToolWorker);
    return false;
  }
  return true;
}

bool MainWindow::ShowOverlay(QWidget* panel) {
  if (!panel) return false;
  if (closing_) {
    panel->deleteLater();
    return false;
  }
  // A menu left open would sit above the overlay.
  menu_->hide();
  return overlay_->ShowPanel(panel);
}

void MainWindow::CloseOverlay() { overlay_->ClosePanel(); }

bool MainWindow::OverlayVisible() const { return overlay_->isOpen(); }

// --- Resize ---

void MainWindow::ShowResizeFrame() {
  if (PictureBusy() || OverlayVisible() || !driver_->VIrSourceImage || !driver_->VIrImage) return;
  auto* panel = new ResizePanel;
  panel->SetInitialSize(driver_->VIrSourceImage.width(), driver_->VIrSourceImage.height());
  connect(panel, &ResizePanel::confirmed, this, [this](int w, int h) {
    CloseOverlay();
    DoResizeImage(w, h);
  });
  connect(panel, &ResizePanel::cancelled, this, &MainWindow::CloseOverlay);
  if (ShowOverlay(panel)) panel->FocusPercentBox();
}

bool MainWindow::DoResizeImage(int width, int height) {
  EffectDriver& d = *driver_;
  if (width <= 0 || height <= 0 || !d.VIrSourceImage || !d.VIrImage || PictureBusy()) return false;
  // The size it already has: nothing to resample, no history step.
  if (width == d.VIrSourceImage.width() && height == d.VIrSourceImage.height() && width == d.VIrImage.width() &&
      height == d.VIrImage.height())
    return false;
  // Refused before any work when the engine cannot hold a picture this size.
  if (!IsValidSize(width, height)) {
    ShowMessage(Tr("Error: ") + QString::fromStdString("Could not create " + std::to_string(width) + "x" +
                                                       std::to_string(height) + " surface"));
    return false;
  }
  ++resizeRunsStarted_;
  return StartToolRun(Tr("Resize"), [width, height](const Image& result, const Image& source) {
    ToolOutcome out;
    try {
      // Large sizes take a while: show how far it got; Escape stops it.
      SafeUpdateProgress(1);
      out.source = ResizeImage(source, width, height);
      SafeUpdateProgress(50);
      out.result = result == source ? out.source : ResizeImage(result, width, height);
      SafeUpdateProgress(100);
    } catch (const EImageOpError& e) {
      // Memory for a picture this size could not be had: nothing changes.
      out = ToolOutcome();
      out.error = Tr("Error: ") + QString::fromStdString(e.what());
    }
    return out;
  });
}

// --- Combine ---

void MainWindow::CombineMIClick() {
  menu_->hide();
  ShowCombineImagesFrame(driver_->VIrSourceImage);
}

void MainWindow::ShowCombineImagesFrame(const Image& blendImage) {
  if (!driver_->VIrImage) {
    ShowMessage(Tr("No base image loaded."));
    return;
  }
  if (!blendImage) {
    ShowMessage(Tr("No blend image selected."));
    return;
  }
  if (PictureBusy() || OverlayVisible()) return;
  auto* panel = new CombinePanel;
  panel->SetImages(driver_->VIrImage, blendImage);
  connect(panel, &CombinePanel::applied, this, [this](const Image& combination, const Image& base) {
    CloseOverlay();
    // Only onto the picture it was made from, and never while work holds it.
    if (PictureBusy() || driver_->VIrImage != base) {
      Log("  Combine: result dropped, the picture changed while the panel was open");
      return;
    }
    // Same size as before: the view stays where it was.
    InstallImages(combination, driver_->VIrSourceImage, false);
  });
  connect(panel, &CombinePanel::cancelled, this, &MainWindow::CloseOverlay);
  connect(panel, &CombinePanel::failed, this, &MainWindow::ShowMessage);
  ShowOverlay(panel);
}

}  // namespace lq::studio
