// The gallery strip in the window: fed by the history, its picks and drops.
#include <QMimeData>

#include <mutex>

#include "diag/log.h"
#include "ui/main/gallery/gallery_strip.h"
#include "ui/main/main_window.h"
#include "ui/main/workspace_view.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {

// The history may outlive the window (effects still running at shutdown) and
// may notify from any thread: it reaches the strip through this, which the
// window empties when it goes.
struct GallerySink {
  // Guards strip between the thread the history notifies from and the window's destruction
  // handler.
  std::mutex mu;
  // Null once the strip is destroyed. From then on, history notifications are dropped.
  GalleryStrip* strip = nullptr;
};

}  // namespace

// Needs workspace_ and history_ to exist already. The history callback and the destroyed handler
// share the sink through a shared_ptr, so the sink lives until both are gone.
void MainWindow::BuildGallery() {
  gallery_ = new GalleryStrip(workspace_, this);
  auto sink = std::make_shared<GallerySink>();
  sink->strip = gallery_;
  history_->OnImageSaved = [sink](const Image& display, const Image& source, bool isSourceChange) {
    std::lock_guard<std::mutex> lk(sink->mu);
    if (sink->strip) sink->strip->HistoryImageSaved(display, source, isSourceChange);
  };
  // The connection has no context object, so the lambda runs during the strip's own destruction.
  connect(gallery_, &QObject::destroyed, [sink] {
    std::lock_guard<std::mutex> lk(sink->mu);
    sink->strip = nullptr;
  });
  connect(gallery_, &GalleryStrip::setAsResult, this, &MainWindow::GallerySetAsResult);
  connect(gallery_, &GalleryStrip::setAsSource, this, &MainWindow::GallerySetAsSource);
  connect(gallery_, &GalleryStrip::failed, this, &MainWindow::ShowMessage);
  // Crop owns the bottom of the workspace while it runs.
  connect(workspace_, &WorkspaceView::cropEnded, gallery_, [this] { gallery_->SetStripVisible(true); });
  workspace_->acceptDrop = [this](const QMimeData* m) { return AcceptsWorkspaceDrop(m); };
  workspace_->onDrop = [this](const QMimeData* m) { WorkspaceDrop(m); };
}

// A stored item that differs in size from the source is fitted to the source's size, which keeps
// the result and the source the same size. With no source yet, the item becomes both. Returns
// false if loading or fitting gives no image.
bool MainWindow::GallerySetAsResult(uint64_t id) {
  EffectDriver& d = *driver_;
  if (PictureBusy()) return false;
  auto item = gallery_->store().Find(id);
  Image img = item ? item->Load() : Image();
  if (!img) return false;
  if (d.VIrSourceImage && (img.width() != d.VIrSourceImage.width() || img.height() != d.VIrSourceImage.height()))
    img = GalleryStore::FitImageToSize(img, d.VIrSourceImage.width(), d.VIrSourceImage.height());
  if (!img) return false;
  d.VIrImage = img;
  if (!d.VIrSourceImage) d.VIrSourceImage = img;
  SyncWorkspace();
  workspace_->CalculateBestFitAndCenter();
  if (workspace_->splitView()) workspace_->SetDividerToMiddle();
  d.FHistory->Save(d.VIrImage, d.VIrSourceImage);
  StartUpdatePreviewTimer();
  return true;
}

// Needs a result. The item is fitted to the result's size and becomes the source only, and the
// result stays as it is.
bool MainWindow::GallerySetAsSource(uint64_t id) {
  EffectDriver& d = *driver_;
  if (PictureBusy() || !d.VIrImage) return false;
  auto item = gallery_->store().Find(id);
  Image img = item ? item->Load() : Image();
  if (!img) return false;
  if (img.width() != d.VIrImage.width() || img.height() != d.VIrImage.height())
    img = GalleryStore::FitImageToSize(img, d.VIrImage.width(), d.VIrImage.height());
  if (!img) return false;
  d.VIrSourceImage = img;
  SyncWorkspace();
  d.FHistory->Save(d.VIrImage, d.VIrSourceImage);
  StartUpdatePreviewTimer();
  return true;
}

// With a picture present, the item goes to the combine overlay, and the return value says whether
// that overlay actually opened. With no picture, the item becomes both source and result.
bool MainWindow::DropGalleryItem(uint64_t id) {
  EffectDriver& d = *driver_;
  if (PictureBusy()) return false;
  auto item = gallery_->store().Find(id);
  Image img = item ? item->Load() : Image();
  if (!img) return false;
  if (d.VIrImage) {
    ShowCombineImagesFrame(img);
    return OverlayVisible();
  }
  d.VIrImage = img;
  d.VIrSourceImage = img;
  SyncWorkspace();
  workspace_->CalculateBestFitAndCenter();
  d.FHistory->Save(d.VIrImage, d.VIrSourceImage);
  StartUpdatePreviewTimer();
  return true;
}

// A gallery id takes precedence over file URLs. An id of 0 counts as none, and file drops are then
// judged by the file rules.
bool MainWindow::AcceptsWorkspaceDrop(const QMimeData* mime) const {
  if (GalleryStrip::IdFromMime(mime)) return !PictureBusy();
  return AcceptsDrop(mime);
}

void MainWindow::WorkspaceDrop(const QMimeData* mime) {
  if (uint64_t id = GalleryStrip::IdFromMime(mime)) {
    DropGalleryItem(id);
    return;
  }
  if (mime && mime->hasUrls()) DropFiles(mime->urls());
}

}  // namespace lq::studio
