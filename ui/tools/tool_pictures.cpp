/*
 * Keeps the pictures a selector offers and makes and caches their thumbnails. Built-in pictures
 * are listed by name and decoded when first needed; loaded ones are appended with their image.
 * FindStoredEntry maps a remembered choice back to an index. ReadToolPicture decodes a file and
 * checks frames. ReadToolPictureAsync runs that read on a driver worker and posts the outcome to
 * the UI thread. If no worker starts, it reads on the calling thread.
 */
#include "ui/tools/tool_pictures.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <memory>
#include <exception>

#include "document/imagefile.h"
#include "effects/overlay/builtin_pictures.h"
#include "effects/overlay/frame.h"
#include "engine/driver.h"
#include "ui/widgets/image_qt.h"

namespace lq::studio {

ToolPictureList::ToolPictureList(ToolPictureKind kind) : kind_(kind) {
  const std::vector<std::string> names =
      kind == ToolPictureKind::Texture ? BuiltinTextureNames() : BuiltinFrameNames();
  for (const std::string& n : names) entries_.push_back({QString::fromStdString(n), false, {}, {}});
}

Image ToolPictureList::image(int i) {
  Entry& e = entries_[size_t(i)];
  // Only built-in entries are decoded here; a custom entry carries its image from AddCustom. If a
  // built-in decodes to an empty image, the next call tries again.
  if (!e.image && !e.custom) {
    const std::string n = e.name.toStdString();
    e.image = kind_ == ToolPictureKind::Texture ? BuiltinTexture(n) : BuiltinFrame(n);
  }
  return e.image;
}

QImage ToolPictureList::thumbnail(int i, QSize size, qreal dpr) {
  Entry& e = entries_[size_t(i)];
  // The cache is keyed on pixel size: a 120 x 100 request at ratio 1.5 makes 180 x 150, and a
  // request at another ratio rebuilds it.
  const QSize px = (QSizeF(size) * dpr).toSize();
  if (!e.thumb.isNull() && e.thumb.size() == px) return e.thumb;
  QImage pic = ToQImage(image(i));
  QImage out(px, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  if (!pic.isNull()) {
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (kind_ == ToolPictureKind::Texture) {
      // The grain at its own size, as it lies on a picture at scale 1.
      p.drawTiledPixmap(QRect(QPoint(0, 0), px), QPixmap::fromImage(pic));
    } else {
      QSize fitted = pic.size().scaled(px, Qt::KeepAspectRatio);
      QRect r(QPoint((px.width() - fitted.width()) / 2, (px.height() - fitted.height()) / 2), fitted);
      // Scale down in steps of two first: one big smooth step aliases thin ornaments.
      QImage step = pic;
      // Halving stops once either side would fall under twice the fitted size: 2000 x 1500 fitted
      // to 180 x 135 goes to 1000 x 750, 500 x 375, 250 x 187, and the painter scales the rest.
      while (step.width() > 2 * fitted.width() && step.height() > 2 * fitted.height())
        step = step.scaled(step.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      p.drawImage(r, step);
    }
  }
  out.setDevicePixelRatio(dpr);
  e.thumb = out;
  return out;
}

int ToolPictureList::AddCustom(const QString& name, const Image& img) {
  entries_.push_back({name, true, img, {}});
  return size() - 1;
}

int FindStoredEntry(const ToolPictureList& list, const QString& name, int number, bool custom) {
  if (name.isEmpty()) return -1;
  auto matches = [&](int i) { return list.custom(i) == custom && list.name(i).compare(name, Qt::CaseInsensitive) == 0; };
  // The remembered position is tried first, so among same-named entries the earlier choice wins;
  // numbers outside 1..size go straight to the scan.
  if (number >= 1 && number <= list.size() && matches(number - 1)) return number - 1;
  for (int i = 0; i < list.size(); ++i)
    if (matches(i)) return i;
  return -1;
}

QString ToolPictureName(const QString& fileName) { return QFileInfo(fileName).completeBaseName(); }

ToolPictureFile ReadToolPicture(const QString& fileName, ToolPictureKind kind) {
  ToolPictureFile out;
  try {
    std::string reason;
    out.image = ReadImageFile(QFile::encodeName(fileName).toStdString(), nullptr, &reason);
    if (!out.image) {
      out.error = reason;
      return out;
    }
    if (kind == ToolPictureKind::Frame && !FrameHasWindow(out.image)) {
      out.image = Image();
      out.error = "the frame has no transparent window at its centre";
    }
  } catch (const std::exception& e) {
    out.image = Image();
    out.error = e.what();
  }
  return out;
}

void ReadToolPictureAsync(const QString& fileName, ToolPictureKind kind, QObject* owner,
                          std::function<void(const ToolPictureFile&)> done) {
  EffectDriver* d = DriverIfAny();
  // The QPointer becomes null when owner is destroyed, so a late result is dropped instead of
  // reaching a deleted object.
  QPointer<QObject> guard(owner);
  auto deliver = [guard, done](const ToolPictureFile& r) {
    if (guard) done(r);
  };
  if (d && d->StartToolWorker([d, fileName, kind, deliver] {
        auto r = std::make_shared<ToolPictureFile>(ReadToolPicture(fileName, kind));
        try {
          d->ui().Post([r, deliver] { deliver(*r); });
        } catch (...) {
          // The window has gone: nobody waits for the picture.
        }
      }))
    return;
  // Reached without a driver or when StartToolWorker returns false: the file is read on the
  // calling thread and delivered before this function returns.
  deliver(ReadToolPicture(fileName, kind));
}

}  // namespace lq::studio
