// The effect panel's behaviour: choosing an effect, the parameters, when a
// preview is computed, panning and zooming the preview, applying the effect.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "document/presets.h"
#include "engine/gfx/surface.h"
#include "resources/brush_loader.h"
#include "ui/main/effect_panel.h"
#include "ui/widgets/image_qt.h"
#include "ui/main/main_window.h"
#include "ui/main/preview_view.h"
#include "ui/main/save_dialog.h"
#include "ui/main/tools_panel.h"
#include "ui/widgets/ui_text.h"
#include "ui/main/view_math.h"

namespace lq::studio {

float MainWindow::previewZoom() const { return driver_->FPreviewZoomFactor; }

// An effect without a parameter set, or one that cannot be found, leaves everything unchanged.
void MainWindow::SelectEffect(int number) {
  TParameters* p = ParamsFor(params_, number);
  if (!p || !FindEffect(number)) return;
  selectedEffect_ = number;
  effectPanel_->ShowEffect(number, *p);
  toolsPanel_->SetSelectedEffect(number);
  StartUpdatePreviewTimer();
}

// Resets every effect's parameters, then shows the selected effect's defaults in the panel.
void MainWindow::ResetParameters() {
  InitializeParameters(params_);
  if (TParameters* p = ParamsFor(params_, selectedEffect_)) effectPanel_->ShowEffect(selectedEffect_, *p);
}

void MainWindow::StartUpdatePreviewTimer() {
  // A running timer keeps its rhythm: the first beat comes at most 500 ms later.
  if (!updatePreviewTimer_.isActive()) updatePreviewTimer_.start();
}

// With no source, the timer stops for good. While a slider is held, the tick just returns, so the
// timer keeps ticking and checks again. Otherwise slider i is written to parameter i+1 and a
// preview run starts, marked true.
void MainWindow::UpdatePreviewTimerTick() {
  if (!driver_->VIrSourceImage) {
    updatePreviewTimer_.stop();
    return;
  }
  if (effectPanel_->AnySliderDown()) return;
  updatePreviewTimer_.stop();
  auto v = effectPanel_->SliderValues();
  if (TParameters* p = ParamsFor(params_, selectedEffect_))
    for (int i = 0; i < 5; ++i) p->SetValue(i + 1, v[size_t(i)]);
  ++previewLaunches_;
  emit previewLaunched();
  driver_->ProcessEffect(selectedEffect_, v[0], v[1], v[2], v[3], v[4], true);
}

// Acts once per start: the timer stops itself, stale previews are dropped, and a new preview is
// scheduled.
void MainWindow::PreviewDebounceTick() {
  previewDebounceTimer_.stop();
  if (!driver_->VIrImage) return;
  // Running previews show the old region: make them stale. A full run is
  // not the preview's business and keeps going.
  driver_->InvalidatePreviews();
  StartUpdatePreviewTimer();
}

// The progress bar gets 101 only when nothing holds the picture and the brush is off.
// presetCountdown_ counts down one per tick, so 3 fades the icons on the third tick, and 0 leaves
// them alone.
void MainWindow::CleanUpTick() {
  if (!PictureBusy() && !driver_->ManualBrushMode.load()) driver_->UpdateProgressBar(101);
  if (presetCountdown_ > 0 && --presetCountdown_ == 0) {
    effectPanel_->presetLoadIcon()->StartFade();
    effectPanel_->presetSaveIcon()->StartFade();
  }
}

// Starts the full run, marked false. The tool rows and busyChanged are updated only when a run
// really started.
void MainWindow::ApplyEffect() {
  // The driver refuses while anything holds the picture, naming what does.
  auto v = effectPanel_->SliderValues();
  driver_->ProcessEffect(selectedEffect_, v[0], v[1], v[2], v[3], v[4], false);
  if (driver_->IsEffectRunning()) {
    UpdateToolRows();
    emit busyChanged();
  }
}

// Escape: the full run and any tool or script run, each through its own request.
void MainWindow::CancelRun() { driver_->CancelRuns(); }

// Counts every effect preview drawn.
void MainWindow::SetPreviewBitmap(const Image& img) {
  ++effectPreviewDraws_;
  effectPanel_->preview()->SetBitmap(ToQImage(img));
}

// The ring shows the driver's overall progress, and the text shows value.
void MainWindow::SetPreviewPercent(int value, bool visible) {
  PreviewView* pv = effectPanel_->preview();
  pv->SetRingPercent(driver_->ProgressPercent.load());
  pv->SetPercent(value, visible);
}

// sx and sy come back clamped from ClampPreviewRegion and are stored again, so a later pan starts
// from a valid spot. The plain region is drawn scaled into the square panel on white, and it stays
// until the effect preview replaces it.
void MainWindow::DrawZoomedPreview() {
  const Image& img = driver_->VIrImage;
  if (!img) return;
  int sx = driver_->PreviewStartX, sy = driver_->PreviewStartY;
  const double panel = PreviewView::kSize;
  QRectF region =
      ClampPreviewRegion(sx, sy, driver_->FPreviewZoomFactor, QSizeF(panel, panel), QSize(img.width(), img.height()));
  driver_->PreviewStartX = sx;
  driver_->PreviewStartY = sy;
  auto surface = Surface::MakeRaster(PreviewView::kSize, PreviewView::kSize);
  if (!surface) return;
  Canvas* c = surface->GetCanvas();
  c->Clear(0xFFFFFFFF);
  c->DrawImageRect(img, RectF{region.left(), region.top(), region.right(), region.bottom()},
                   RectF::MakeWH(panel, panel), SamplingOptions::High(), nullptr, SrcRectConstraint::Fast);
  effectPanel_->preview()->SetBitmap(ToQImage(surface->MakeImageSnapshot()));
}

// The zoom is clamped to its range. Running previews are dropped, the plain region is shown at
// once, and the debounce timer launches a new preview later.
void MainWindow::SetPreviewZoom(float zoom) {
  if (!driver_->VIrImage) return;
  driver_->FPreviewZoomFactor = std::clamp(zoom, kMinPreviewZoom, kMaxPreviewZoom);
  driver_->InvalidatePreviews();
  DrawZoomedPreview();
  previewDebounceTimer_.start();
  effectPanel_->preview()->zoomStrip()->SetZoomText(ZoomText(driver_->FPreviewZoomFactor));
}

void MainWindow::PreviewWheel(int delta) { SetPreviewZoom(PreviewWheelZoom(driver_->FPreviewZoomFactor, delta)); }

// The update timer is stopped, so no preview starts during the drag.
void MainWindow::PreviewPressed(QPointF pos) {
  // The preview being computed is for the region about to move; a full run
  // is left alone.
  driver_->InvalidatePreviews();
  updatePreviewTimer_.stop();
  previewLastPos_ = pos;
}

// Each move pans by the pointer's motion, converted through the zoom, and redraws the plain
// region. At most once every 201 ms, running previews are dropped and the debounce timer is
// restarted.
void MainWindow::PreviewDragged(QPointF pos) {
  const Image& img = driver_->VIrImage;
  if (!img) return;
  const float zoom = driver_->FPreviewZoomFactor;
  const double panel = PreviewView::kSize;
  driver_->PreviewStartX = PannedPreviewStart(driver_->PreviewStartX, pos.x() - previewLastPos_.x(), zoom, panel,
                                              img.width());
  driver_->PreviewStartY = PannedPreviewStart(driver_->PreviewStartY, pos.y() - previewLastPos_.y(), zoom, panel,
                                              img.height());
  previewLastPos_ = pos;
  DrawZoomedPreview();
  if (lastPanTime_.elapsed() >= 201) {
    lastPanTime_.restart();
    driver_->InvalidatePreviews();
    previewDebounceTimer_.start();
  }
}

// If a debounce is pending, it will schedule the preview itself. Otherwise the preview is
// scheduled now.
void MainWindow::PreviewReleased() {
  if (!previewDebounceTimer_.isActive()) StartUpdatePreviewTimer();
}

// More than one file can be chosen. The filter text is pairs of labels and patterns split by "|",
// which QtFilters turns into Qt filters.
void MainWindow::LoadCustomBrushes() {
  auto* dlg = new QFileDialog(this, Tr("Select brush files"));
  dlg->setObjectName("brushDialog");
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setFileMode(QFileDialog::ExistingFiles);
  dlg->setNameFilters(QtFilters("PNG and ZIP Files|*.png;*.zip|PNG Images|*.png|ZIP Archives|*.zip|All Files|*.*"));
  connect(dlg, &QFileDialog::filesSelected, this, [this](const QStringList& files) { UseCustomBrushes(files); });
  dlg->open();
}

// When nothing usable loads, the message is shown and nothing changes. Otherwise the atlas
// replaces the global brushes, and for effects 302, 303 and 304 it also becomes their own custom
// atlas. Only 304 stores the count.
bool MainWindow::UseCustomBrushes(const QStringList& files) {
  std::vector<std::string> names;
  for (const QString& f : files) names.push_back(QFile::encodeName(f).toStdString());
  BrushLoadResult r = LoadBrushesToRepository(names);
  EffectDriver& d = *driver_;
  if (r.count <= 0 || !r.atlas) {
    // Nothing usable: the working atlas and the flags stay as they were.
    ShowMessage(Tr(kBrushLoadError));
    return false;
  }
  d.Brushes = r.atlas;
  d.GlobalBrushCount = r.count;
  switch (selectedEffect_) {
    case 302:
      d.CustomBrushesOn302 = true;
      d.CustomBrushBitmap302 = r.atlas;
      break;
    case 303:
      d.CustomBrushesOn303 = true;
      d.CustomBrushBitmap303 = r.atlas;
      break;
    case 304:
      d.CustomBrushesOn304 = true;
      d.CustomBrushBitmap304 = r.atlas;
      d.CustomBrushCount304 = r.count;
      break;
    default: break;
  }
  StartUpdatePreviewTimer();
  return true;
}

// The preset icons are hidden before the dialog opens.
void MainWindow::LoadParameterFile() {
  effectPanel_->presetLoadIcon()->hide();
  effectPanel_->presetSaveIcon()->hide();
  auto* dlg = new QFileDialog(this, Tr("Load Parameters"));
  dlg->setObjectName("loadParametersDialog");
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setFileMode(QFileDialog::ExistingFile);
  dlg->setNameFilters(QtFilters(kPresetFilter));
  dlg->setDefaultSuffix("lqk");
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& f) { LoadParameters(f); });
  dlg->open();
}

void MainWindow::SaveParameterFile() {
  effectPanel_->presetLoadIcon()->hide();
  effectPanel_->presetSaveIcon()->hide();
  auto* dlg = new QFileDialog(this, Tr("Save Parameters"));
  dlg->setObjectName("saveParametersDialog");
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setNameFilters(QtFilters(kPresetFilter));
  dlg->setDefaultSuffix("lqk");
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& f) { SaveParameters(f); });
  dlg->open();
}

// A failure shows the error text. A Missing result returns false with no message. On success, only
// the selected effect's sliders take the loaded values.
bool MainWindow::LoadParameters(const QString& fileName) {
  std::string error;
  PresetLoad r = lq::LoadParameters(QFile::encodeName(fileName).toStdString(), params_, &error);
  if (r == PresetLoad::Failed) {
    ShowMessage(Tr("Error loading parameters: ") + QString::fromStdString(error));
    return false;
  }
  if (r == PresetLoad::Missing) return false;
  // The sliders follow the selected effect's values; its labels stay until
  // an effect is picked again.
  if (TParameters* p = ParamsFor(params_, selectedEffect_))
    for (int i = 0; i < 5; ++i) effectPanel_->slider(i)->setValue(p->Value(i + 1));
  return true;
}

// Saves the parameters of every effect, not just the selected one, and confirms the save with a
// message.
bool MainWindow::SaveParameters(const QString& fileName) {
  std::string error;
  if (!lq::SaveParameters(QFile::encodeName(fileName).toStdString(), params_, &error)) {
    ShowMessage(Tr("Error saving parameters: ") + QString::fromStdString(error));
    return false;
  }
  ShowMessage(Tr("Parameters saved successfully!"));
  return true;
}

// Turns off only the selected effect's custom-brush flag. For any other effect it returns without
// scheduling a preview.
void MainWindow::ResetCustomBrushes() {
  switch (selectedEffect_) {
    case 302: driver_->CustomBrushesOn302 = false; break;
    case 303: driver_->CustomBrushesOn303 = false; break;
    case 304: driver_->CustomBrushesOn304 = false; break;
    default: return;
  }
  StartUpdatePreviewTimer();
}

}  // namespace lq::studio
