// The manual brush in the window: opening and closing its layer over the
// workspace, and each finished stroke's application as one history step.
#include <QKeyEvent>

#include "diag/log.h"
#include "engine/gfx/surface.h"
#include "ui/main/effect_panel.h"
#include "ui/main/gallery/gallery_strip.h"
#include "ui/main/main_window.h"
#include "ui/main/tools_panel.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/manual_brush/brush_layer.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

BrushLayer* MainWindow::manualBrush() const { return brush_; }

bool MainWindow::ManualBrushApplying() const { return brush_ && brush_->applying(); }

void MainWindow::ShowManualBrushFrame() {
  if (brush_ || OverlayVisible() || !driver_->VIrImage || selectedEffect_ == -1) return;
  if (!brushSettings_) brushSettings_ = std::make_shared<ManualBrushSettings>();
  if (gallery_->expanded()) gallery_->SetExpanded(false);
  gallery_->SetStripVisible(false);
  auto* layer = new BrushLayer(workspace_, *brushSettings_);
  brush_ = layer;
  layer->view = [this] {
    BrushView v;
    v.zoom = workspace_->zoomFactor();
    v.pan = workspace_->panOffset();
    return v;
  };
  layer->panBy = [this](QPointF d) {
    ViewPlacement v = workspace_->placement();
    v.pan += d;
    workspace_->SetPlacement(v);
  };
  layer->wheelAt = [this](QPointF at, int delta) { workspace_->WheelZoomAt(at, delta); };
  layer->Reinitialise(QSize(driver_->VIrImage.width(), driver_->VIrImage.height()));
  connect(layer, &BrushLayer::strokeFinished, this, &MainWindow::ApplyManualBrushEffect);
  connect(layer, &BrushLayer::strokeMissed, this, &MainWindow::CloseManualBrushFrame, Qt::QueuedConnection);
  connect(layer, &BrushLayer::closeRequested, this, &MainWindow::CloseManualBrushFrame);
  connect(workspace_, &WorkspaceView::zoomChanged, layer, [layer] { layer->update(); });
  // Strokes belong to the picture they were drawn on: any other picture
  // (rotate, crop, swap, paste, open, undo) starts them again.
  connect(this, &MainWindow::imageChanged, layer, [this, layer] {
    if (layer->applying()) return;
    const Image& img = driver_->VIrImage;
    layer->Reinitialise(img ? QSize(img.width(), img.height()) : QSize());
  });
  driver_->ManualBrushMode = true;
  layer->show();
  layer->raise();
}

void MainWindow::CloseManualBrushFrame() {
  if (!brush_) return;
  BrushLayer* layer = brush_;
  // The application still running is cancelled; its hand-off finds no layer.
  if (layer->applying()) driver_->CancelRuns();
  *brushSettings_ = layer->settings();
  brush_ = nullptr;
  layer->hide();
  layer->deleteLater();
  driver_->ManualBrushMode = false;
  gallery_->SetStripVisible(!workspace_->cropping());
}

void MainWindow::ApplyManualBrushEffect() {
  BrushLayer* layer = brush_;
  if (!layer) return;
  EffectDriver& d = *driver_;
  const BrushMask& mask = layer->mask();
  const QSize size = mask.imageSize();
  if (!d.VIrImage || !d.VIrSourceImage || size != QSize(d.VIrImage.width(), d.VIrImage.height()) ||
      size != QSize(d.VIrSourceImage.width(), d.VIrSourceImage.height())) {
    layer->Reinitialise(d.VIrImage ? QSize(d.VIrImage.width(), d.VIrImage.height()) : QSize());
    return;
  }
  const QRect region = BrushMask::GrowRegion(mask.maskBounds(), size);
  if (region.isEmpty()) {
    layer->EndApplying();
    QMetaObject::invokeMethod(this, &MainWindow::CloseManualBrushFrame, Qt::QueuedConnection);
    return;
  }
  const QImage maskRegion = mask.mask().copy(region);
  const int effect = selectedEffect_;
  const std::array<int, 5> p = effectPanel_->SliderValues();
  const double opacity = layer->opacity();
  const bool texture = TextureSwitchOn() && d.StoredTextureBitmap && d.TextureStep;
  const Image textureBitmap = d.StoredTextureBitmap;
  const int textureStrength = int(std::lround(d.StoredTextureStrength));
  const float textureScale = d.StoredTextureScale;
  auto textureStep = d.TextureStep;
  EffectDriver* driver = &d;
  QPointer<BrushLayer> guard(layer);
  ++brushApplications_;

  auto work = [=](const Image& result, const Image& source) {
    ToolOutcome out;
    const IRect r = IRect::MakeXYWH(region.x(), region.y(), region.width(), region.height());
    Image s = source.MakeSubset(r);
    if (!s) return out;
    Image e = s;  // no effect: the source photograph is painted back
    if (effect != -1) {
      auto dest = Surface::MakeRaster(s.width(), s.height());
      dest->GetCanvas()->DrawImage(s, 0, 0);
      // The region's own start image: painting effects paint over the
      // current result there, never over a picture another run set up.
      driver->ProcessEffectOnSurface(s, *dest, effect, p[0], p[1], p[2], p[3], p[4], result.MakeSubset(r));
      CheckCancellation();
      e = dest->MakeImageSnapshot();
    }
    if (texture) e = textureStep(e, textureBitmap, textureStrength, textureScale);
    out.result = BrushMask::Compose(result, e, maskRegion, region.topLeft(), opacity);
    out.source = source;
    out.keepView = true;
    out.resultData = TImageHistory::EncodeState(out.result);
    return out;
  };
  // However the run ends (installed, dropped, cancelled, failed), the layer
  // that asked -- if it is still open -- takes strokes again.
  const bool started = StartToolRun(Tr("Manual brush"), work, [guard](bool) {
    if (guard) guard->EndApplying();
  });
  if (!started && guard) guard->EndApplying();
}

}  // namespace lq::studio
