// Workspace commands: split view, crop, rotation, swap, undo and redo.
#include "ui/main/image_ops.h"
#include "ui/main/gallery/gallery_strip.h"
#include "ui/main/main_window.h"
#include "ui/main/tool_bar.h"
#include "ui/main/workspace_view.h"

namespace lq::studio {

void MainWindow::SetSplitView(bool on) {
  // Split needs a picture. The toolbar mirrors the workspace's actual state, so asking for split
  // with no picture leaves the button off.
  workspace_->SetSplitView(on && driver_->VIrImage);
  toolBar_->SetSplitState(workspace_->splitView());
}

void MainWindow::ToggleSplitView() {
  if (!driver_->VIrImage) return;
  SetSplitView(!workspace_->splitView());
}

void MainWindow::ZoomTo100() {
  if (!driver_->VIrImage) return;
  workspace_->FullSizeAndCenter();
}

void MainWindow::FitToWorkspace() {
  if (driver_->VIrImage) workspace_->CalculateBestFitAndCenter();
}

void MainWindow::StartCrop() {
  if (PictureBusy() || !driver_->VIrImage) return;
  toolBar_->SetSplitState(false);
  workspace_->BeginCrop();
  // The gallery strip hides only if BeginCrop actually entered crop mode.
  if (workspace_->cropping()) gallery_->SetStripVisible(false);
}

bool MainWindow::ApplyCropRect(const QRect& r) {
  EffectDriver& d = *driver_;
  if (PictureBusy() || !d.VIrImage || !d.VIrSourceImage || r.isEmpty()) return false;
  IRect ir = IRect::MakeXYWH(r.x(), r.y(), r.width(), r.height());
  IRect bounds = IRect::MakeWH(d.VIrSourceImage.width(), d.VIrSourceImage.height());
  // The rectangle is clipped to the source bounds: (-10,-10,50,50) on a 100x100 source becomes
  // (0,0,40,40). A rectangle wholly outside fails.
  if (!ir.intersect(bounds)) return false;
  Image source = d.VIrSourceImage.MakeSubset(ir);
  Image result = d.VIrImage.MakeSubset(ir);
  if (!source || !result) return false;
  d.VIrSourceImage = source;
  d.VIrImage = result;
  SyncWorkspace();
  workspace_->CenterImageInPaintBox();
  d.FHistory->Save(d.VIrImage, d.VIrSourceImage);
  return true;
}

bool MainWindow::RotateImage(bool clockwise) {
  EffectDriver& d = *driver_;
  // Refused during a full run: its result belongs to the picture it started on.
  if (PictureBusy() || !d.VIrImage || !d.VIrSourceImage) return false;
  Image result = RotateImage90(d.VIrImage, clockwise);
  // When both pictures are the same image, it is rotated once and shared.
  Image source = d.VIrSourceImage == d.VIrImage ? result : RotateImage90(d.VIrSourceImage, clockwise);
  if (!result || !source) return false;
  d.VIrImage = result;
  d.VIrSourceImage = source;
  SyncWorkspace();
  workspace_->CenterImageInPaintBox();
  d.FHistory->Save(d.VIrImage, d.VIrSourceImage);
  return true;
}

bool MainWindow::SwapImages() {
  EffectDriver& d = *driver_;
  if (PictureBusy() || !d.VIrImage || !d.VIrSourceImage) return false;
  // A swap records no history step and keeps the view where it is.
  std::swap(d.VIrImage, d.VIrSourceImage);
  SyncWorkspace();
  return true;
}

void MainWindow::Undo() {
  if (PictureBusy()) return;
  Image display, source;
  // Undo and redo restore both pictures from history_, add no entry of their own and recentre the
  // view. Both do nothing while work holds the picture.
  if (!history_->Undo(display, source)) return;
  driver_->VIrImage = display;
  driver_->VIrSourceImage = source;
  SyncWorkspace();
  workspace_->CenterImageInPaintBox();
}

void MainWindow::Redo() {
  if (PictureBusy()) return;
  Image display, source;
  if (!history_->Redo(display, source)) return;
  driver_->VIrImage = display;
  driver_->VIrSourceImage = source;
  SyncWorkspace();
  workspace_->CenterImageInPaintBox();
}

}  // namespace lq::studio
