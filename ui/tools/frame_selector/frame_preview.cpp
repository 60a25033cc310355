/*
 * Paints a fixed square preview in layers. First the box is filled; then the frame's window,
 * mapped from fractions onto the box, gets the margin colour; then a grey inset stands for the
 * picture; last, the frame is stretched over everything. The scaled frame is cached in scaled_.
 * SetFrame drops the cache only when a different frame arrives, and paintEvent rebuilds it
 * whenever the box's device-pixel size differs from the cache.
 */
#include "ui/tools/frame_selector/frame_preview.h"

#include <QPainter>

#include "ui/widgets/image_qt.h"

namespace lq::studio {

FramePreview::FramePreview(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TranslucentBackground);
}

void FramePreview::SetFrame(const Image& frame, const RectF& aperture) {
  if (frame != frame_) scaled_ = QImage();
  frame_ = frame;
  aperture_ = aperture;
  update();
}

void FramePreview::SetMargin(double pixels) {
  margin_ = pixels;
  update();
}

void FramePreview::SetMarginColor(QColor c) {
  color_ = c;
  update();
}

QRectF FramePreview::ApertureRect() const {
  const QRectF d(rect());
  return QRectF(QPointF(d.left() + aperture_.left * d.width(), d.top() + aperture_.top * d.height()),
                QPointF(d.left() + aperture_.right * d.width(), d.top() + aperture_.bottom * d.height()));
}

QRectF FramePreview::PictureRect() const {
  const double fw = frame_ && frame_.width() > 0 ? frame_.width() : 1;
  // The margin is in frame pixels and is turned into box units by box width over frame width.
  // Example: margin 150 on a 1500-wide frame in the 200 box gives a 20-unit inset on each side. A
  // missing or zero-width frame divides by 1 instead.
  const double c = margin_ * width() / fw;
  QRectF a = ApertureRect();
  return c > 0 ? a.adjusted(c, c, -c, -c) : a;
}

void FramePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(0xFFD3D3D3));
  if (!frame_) return;
  p.fillRect(ApertureRect(), color_);
  const QRectF pic = PictureRect();
  if (pic.width() > 0 && pic.height() > 0) p.fillRect(pic, QColor::fromRgba(0xFF808080));
  const qreal dpr = devicePixelRatioF();
  const QSize px = (QSizeF(size()) * dpr).toSize();
  if (scaled_.size() != px) {
    // Halve first: one smooth step from a frame of thousands of pixels aliases.
    QImage step = ToQImage(frame_);
    // Halving stops once either side is within twice the target. Example: 3000 to a 400 target
    // goes 1500, then 750, then one smooth step to 400.
    while (step.width() > 2 * px.width() && step.height() > 2 * px.height())
      step = step.scaled(step.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_ = step.scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // With the ratio set, drawing into rect() maps the cached image one to one onto device pixels.
    scaled_.setDevicePixelRatio(dpr);
  }
  p.drawImage(QRectF(rect()), scaled_);
}

}  // namespace lq::studio
