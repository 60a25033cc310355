// Pictures in and out of the window: open dialog, command line, drag and
// drop, the built-in photograph, save dialog, clipboard.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>

#include <cstring>
#include <exception>
#include <vector>

#include "document/codec.h"
#include "document/imagefile.h"
#include "engine/gfx/surface.h"
#include "ui/main/effect_panel.h"
#include "ui/widgets/image_qt.h"
#include "ui/main/main_window.h"
#include "ui/main/preview_view.h"
#include "ui/main/save_dialog.h"
#include "ui/widgets/ui_text.h"
#include "ui/main/workspace_view.h"

namespace lq::studio {

namespace {

// Converts the Qt file name to the local 8-bit encoding that Qt uses for file-system calls, so the
// codec gets a path the operating system can open even when the name has non-ASCII characters.
std::string LocalPath(const QString& fileName) { return QFile::encodeName(fileName).toStdString(); }

// The photograph the program carries ("Default Image").
Image BuiltinPhoto(EffectDriver& d) { return d.BuiltinImage ? d.BuiltinImage("DefaultImage") : Image(); }

}  // namespace


// Returns at once while the picture is busy. The dialog is non-modal and deletes itself when
// closed, and the load runs when fileSelected fires. An exception thrown while loading becomes a
// message here instead of leaving through the Qt event loop.
void MainWindow::LoadImageFile() {
  if (PictureBusy()) return;
  auto* dlg = new QFileDialog(this, Tr("Select image file"));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName("openDialog");
  dlg->setFileMode(QFileDialog::ExistingFile);
  dlg->setAcceptMode(QFileDialog::AcceptOpen);
  dlg->setNameFilters(QtFilters(kOpenFilter));
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& file) {
    try {
      LoadLargeImage(file);
    } catch (const std::exception& e) {
      ShowMessage(Tr("Error loading image: ") + QString::fromLocal8Bit(e.what()));
    }
  });
  dlg->open();
}

// The shared last step after a picture is installed. It runs after the driver's images are set, so
// the history step records the new source and result pair, and then a preview is scheduled.
void MainWindow::RecordAndShow() {
  SyncWorkspace();
  driver_->FHistory->Save(driver_->VIrImage, driver_->VIrSourceImage);
  StartUpdatePreviewTimer();
}

// Returns false while busy or when the file gives no image. On success the zoom goes back to 1,
// the name and metadata are replaced, the split view is turned off, one image becomes both source
// and result, and the preview region is placed near the picture's centre.
bool MainWindow::LoadLargeImage(const QString& fileName) {
  if (PictureBusy()) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string message;
  LoadedImage loaded = ReadImageFileWithMetadata(LocalPath(fileName), &message);
  const Image img = loaded.image;
  for (const std::string& w : loaded.warnings) qWarning("%s: %s", qUtf8Printable(fileName), w.c_str());
  if (!img) {
    QApplication::restoreOverrideCursor();
    // Nothing changes: the name, the preview zoom and the split view stay as
    // they were with the picture still shown.
    ShowMessage(Tr("Failed to load image: ") + fileName);
    return false;
  }
  // The zoom is set before DrawZoomedPreview, which clamps the region with this factor.
  driver_->FPreviewZoomFactor = 1;
  sourceFileName_ = fileName;
  sourceMetadata_ = std::move(loaded.metadata);
  SetSplitView(false);
  driver_->VIrSourceImage = img;
  driver_->VIrImage = img;
  workspace_->SetImages(img, img);
  workspace_->FullSizeAndCenter();
  // For example, a 1000×800 picture starts the preview at (400, 300). DrawZoomedPreview then
  // clamps the start so that it stays inside the image.
  driver_->PreviewStartX = img.width() / 2 - 100;
  driver_->PreviewStartY = img.height() / 2 - 100;
  DrawZoomedPreview();
  effectPanel_->preview()->zoomStrip()->SetZoomText(ZoomText(1));
  RecordAndShow();
  QApplication::restoreOverrideCursor();
  return true;
}

// Installs the photograph the driver carries. The file name and metadata are cleared, so the save
// dialog starts without a name and a save writes no metadata. After the history step, the view is
// refitted and the divider is centred.
bool MainWindow::LoadLargeImageFromTImage() {
  if (PictureBusy()) return false;
  Image img = BuiltinPhoto(*driver_);
  if (!img) {
    ShowMessage("Failed to create Skia image from DefaultImage.Bitmap");
    return false;
  }
  sourceFileName_.clear();
  sourceMetadata_ = {};
  SetSplitView(false);
  driver_->FPreviewZoomFactor = 1;
  driver_->VIrSourceImage = img;
  driver_->VIrImage = img;
  workspace_->SetImages(img, img);
  workspace_->FullSizeAndCenter();
  driver_->PreviewStartX = img.width() / 2 - 110;
  driver_->PreviewStartY = img.height() / 2 - 110;
  DrawZoomedPreview();
  effectPanel_->preview()->zoomStrip()->SetZoomText(ZoomText(1));
  RecordAndShow();
  workspace_->CalculateBestFitAndCenter();
  workspace_->SetDividerToMiddle();
  return true;
}

// Does nothing without a result. The dialog is seeded with the source file's name, and writing
// happens only when a file is chosen.
void MainWindow::SaveImageFile() {
  if (!driver_->VIrImage) return;
  QFileDialog* dlg = MakeSaveDialog(this, sourceFileName_);
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& file) { SaveImageTo(file); });
  dlg->open();
}

// Writes the current result, not the source. The metadata is passed by pointer to a member, so it
// stays valid for the whole write. On failure the writer's error text is shown and false is
// returned.
bool MainWindow::SaveImageTo(const QString& fileName) {
  if (!driver_->VIrImage) return false;
  std::string error;
  // The source photograph's camera, date, place and credits go along.
  SaveOptions options;
  options.metadata = &sourceMetadata_;
  if (!WriteImageFile(driver_->VIrImage, LocalPath(fileName), &error, options)) {
    ShowMessage(Tr("Error saving image: ") + QString::fromStdString(error));
    return false;
  }
  return true;
}

void MainWindow::CopyToClipboard() {
  if (!driver_->VIrImage) return;
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return;
  // A copy of its own: the clipboard may keep it after the picture changes.
  cb->setImage(ToQImage(driver_->VIrImage).copy());
}

// Returns false while busy, when the clipboard has no image, or when nothing decodes. On success
// the file name and metadata are cleared, because the pasted picture has neither.
bool MainWindow::PasteFromClipboard() {
  if (PictureBusy()) return false;
  QClipboard* cb = QGuiApplication::clipboard();
  const QMimeData* mime = cb ? cb->mimeData() : nullptr;
  if (!mime || !mime->hasImage()) return false;
  // An encoded picture goes through the decoder the files use, so its colour
  // profile is honoured; otherwise what Qt made of it.
  Image source;
  // The types are tried in this order, and the first one that has bytes and decodes wins.
  for (const char* type : {"image/png", "image/jpeg", "image/webp", "image/tiff"}) {
    const QByteArray bytes = mime->data(type);
    if (!bytes.isEmpty() &&
        (source = DecodeImage(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()))))
      break;
  }
  if (!source) source = FromQImage(qvariant_cast<QImage>(mime->imageData()));
  if (!source) return false;
  // Two separate, equal images: the source and the result.
  const ConstPixelView v = source.PeekPixels();
  // The pixels are copied row by row into a tightly packed buffer of width×height 32-bit values,
  // because a row of the peeked view may be longer in memory than width×4 bytes. For example, 3×2
  // pixels become 6 values, with the rows starting at 0 and 3.
  std::vector<uint32_t> copy(size_t(v.width) * size_t(v.height));
  for (int y = 0; y < v.height; ++y)
    std::memcpy(copy.data() + size_t(y) * size_t(v.width), v.row(y), size_t(v.width) * 4);
  Image result = Image::MakeFromPixels(v.width, v.height, std::move(copy), source.isOpaque());
  if (!result) return false;
  sourceFileName_.clear();
  sourceMetadata_ = {};
  driver_->VIrSourceImage = source;
  driver_->VIrImage = result;
  workspace_->SetImages(result, source);
  workspace_->FullSizeAndCenter();
  // The split view keeps its current state and is applied again to the new pair.
  bool split = workspace_->splitView();
  SetSplitView(split);
  RecordAndShow();
  return true;
}

// Matches the end of the lower-cased name, so "photo.JPG" passes and "a.png.zip" does not. Only
// the name is checked, not the content.
bool MainWindow::AcceptedDropExtension(const QString& fileName) {
  static const QStringList kAccepted = {".jpg",  ".jpeg", ".png", ".bmp",  ".gif", ".tiff",
                                        ".tif",  ".webp", ".heic", ".heif", ".avif"};
  QString lower = fileName.toLower();
  for (const QString& ext : kAccepted)
    if (lower.endsWith(ext)) return true;
  return false;
}

// True as soon as one URL is a local file with an accepted extension. Whether the file exists is
// checked only when it is dropped.
bool MainWindow::AcceptsDrop(const QMimeData* mime) const {
  if (!mime || !mime->hasUrls() || PictureBusy()) return false;
  for (const QUrl& u : mime->urls())
    if (u.isLocalFile() && AcceptedDropExtension(u.toLocalFile())) return true;
  return false;
}

// Loads only the first local URL that has an accepted extension and is a regular file. If that
// load fails, the remaining URLs are not tried.
bool MainWindow::DropFiles(const QList<QUrl>& urls) {
  if (PictureBusy()) return false;
  for (const QUrl& u : urls) {
    if (!u.isLocalFile()) continue;
    QString f = u.toLocalFile();
    if (AcceptedDropExtension(f) && QFileInfo(f).isFile()) return LoadLargeImage(f);
  }
  return false;
}

}  // namespace lq::studio
