/*
 * Keeps two picture-sized alpha masks: a live one that the current stroke is stamped into, and the
 * committed mask that Commit merges it into. Reset sizes and clears both, and SetBrush rebuilds
 * the round stamp. Begin and MoveTo turn screen points into picture points through the view's pan
 * and zoom, then draw the stamp into the live mask while growing its bounds. GrowRegion and
 * Compose use no state and serve applying an effect through a region of the mask.
 */
#include "ui/tools/manual_brush/brush_mask.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "ui/widgets/image_qt.h"

namespace lq::studio {

void BrushMask::Reset(QSize imageSize) {
  // An invalid or zero-area size leaves size_ empty, and StampAt then draws nothing.
  size_ = imageSize.isValid() && !imageSize.isEmpty() ? imageSize : QSize();
  if (size_.isEmpty()) {
    mask_ = live_ = QImage();
  } else {
    // The images are only reallocated when the size changes; both are cleared either way.
    if (mask_.size() != size_) {
      mask_ = QImage(size_, QImage::Format_Alpha8);
      live_ = QImage(size_, QImage::Format_Alpha8);
    }
    mask_.fill(0);
    live_.fill(0);
  }
  maskBounds_ = liveBounds_ = QRect();
  hasLast_ = false;
  // Without a prior SetBrush, the stamp is built from the defaults of 100 px and 0.5 softness.
  if (stamp_.isNull()) BuildStamp();
}

void BrushMask::SetBrush(float size, float softness) {
  size_px_ = std::clamp(size, 1.0f, 500.0f);
  softness_ = std::clamp(softness, 0.0f, 1.0f);
  BuildStamp();
}

void BrushMask::BuildStamp() {
  // Two pixels wider than the diameter so the antialiased edge is not cut off: size 100 gives a
  // 102 x 102 image centred at 51.
  const int a = std::max(2, int(std::lround(size_px_)) + 2);
  stamp_ = QImage(a, a, QImage::Format_ARGB32_Premultiplied);
  stamp_.fill(Qt::transparent);
  QPainter p(&stamp_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QPointF c(a / 2.0, a / 2.0);
  const double r = size_px_ / 2.0;
  if (softness_ > 0.01f) {
    QRadialGradient g(c, r);
    g.setColorAt(0, Qt::white);
    // Softness sets where the fade begins: at 0.5 the disc is solid to half the radius and then
    // fades to transparent at the edge.
    g.setColorAt(std::max(0.0, 1.0 - softness_), Qt::white);
    g.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(g);
  } else {
    p.setBrush(Qt::white);
  }
  p.drawEllipse(c, r, r);
}

QRect BrushMask::StampAt(QPointF s, const BrushView& v) {
  if (size_.isEmpty() || stamp_.isNull() || v.zoom <= 0) return QRect();
  // Screen to picture is subtract pan, then divide by zoom. g is half the stamp in picture pixels,
  // so at zoom 2 a 102 px stamp covers 51 picture pixels.
  const double u = (s.x() - v.pan.x()) / v.zoom, w = (s.y() - v.pan.y()) / v.zoom;
  const double g = (stamp_.width() / v.zoom) / 2;
  // A stamp lying wholly beyond a half-stamp margin around the picture draws nothing.
  if (u < -g || w < -g || u > size_.width() + g || w > size_.height() + g) return QRect();
  QRectF target(u - g, w - g, 2 * g, 2 * g);
  QPainter p(&live_);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, stamp_);
  // The target is rounded outward and clipped to the picture before it joins liveBounds_.
  QRect touched = target.toAlignedRect().intersected(QRect(QPoint(0, 0), size_));
  liveBounds_ |= touched;
  return touched;
}

QRect BrushMask::Begin(QPointF screen, const BrushView& v) {
  live_.fill(0);
  liveBounds_ = QRect();
  hasLast_ = true;
  last_ = screen;
  return StampAt(screen, v);
}

QRect BrushMask::MoveTo(QPointF screen, const BrushView& v) {
  if (!hasLast_) return Begin(screen, v);
  const QPointF d = screen - last_;
  const double dist = std::hypot(d.x(), d.y());
  // A fifth of the diameter, at least 1: size 100 gives 20, so a 50 px move lays n = 2 stamps, at
  // 25 and 50 px. Shorter moves keep last_, so slow motion accumulates until it reaches the
  // spacing.
  const double spacing = std::max(1.0, size_px_ * 0.2);
  if (dist < spacing) return QRect();
  const int n = std::max(1, int(dist / spacing));
  QRect touched;
  for (int i = 1; i <= n; ++i) touched |= StampAt(last_ + d * (double(i) / n), v);
  last_ = screen;
  return touched;
}

void BrushMask::Commit() {
  hasLast_ = false;
  if (liveBounds_.isEmpty()) return;
  QPainter p(&mask_);
  // Only the stroke's bounds are copied over the mask, with the default source-over blending.
  p.drawImage(liveBounds_.topLeft(), live_, liveBounds_);
  p.end();
  // Only the part that was drawn on is cleared.
  QPainter c(&live_);
  c.setCompositionMode(QPainter::CompositionMode_Clear);
  c.fillRect(liveBounds_, Qt::transparent);
  c.end();
  maskBounds_ |= liveBounds_;
  liveBounds_ = QRect();
}

QRect BrushMask::GrowRegion(const QRect& bounds, QSize image) {
  if (bounds.isEmpty() || image.isEmpty()) return QRect();
  QRect i = bounds.intersected(QRect(QPoint(0, 0), image));
  if (i.isEmpty()) return QRect();
  // Growth is 1 % plus 4 px, rounded up: a 2000 x 1000 picture gives gx = 24 and gy = 14.
  const int gx = int(std::ceil(image.width() * 0.01 + 4)), gy = int(std::ceil(image.height() * 0.01 + 4));
  return i.adjusted(-gx, -gy, gx, gy).intersected(QRect(QPoint(0, 0), image));
}

Image BrushMask::Compose(const Image& base, const Image& effect, const QImage& maskRegion, QPoint at,
                         double opacity) {
  // detach gives em its own buffer before it is painted on.
  QImage em = ToQImage(effect).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  em.detach();
  {
    QPainter p(&em);
    // DestinationIn scales each effect pixel by the mask's alpha, so the mask must match the
    // effect's size and corner.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, maskRegion);
  }
  QImage out = ToQImage(base).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&out);
    p.setOpacity(std::clamp(opacity, 0.0, 1.0));
    // The masked effect is laid over the base at the region's corner, with opacity limited to
    // 0..1.
    p.drawImage(at, em);
  }
  return FromQImage(out);
}

}  // namespace lq::studio
