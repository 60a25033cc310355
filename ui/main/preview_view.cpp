/*
 * Draws a fixed-size square preview of a picture with rounded corners, an inner shadow and an
 * optional percentage badge with a progress arc, and turns left-button drags and wheel turns into
 * signals. A small zoom strip sits at its bottom centre: it paints only while the pointer is over
 * it, brightens the minus, plus or middle part under the pointer, and emits zoom out, zoom in or
 * reset on a left release. The shadow is rendered once in the constructor and reused by every
 * paint.
 */
#include "ui/main/preview_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "ui/widgets/icons.h"
#include "ui/widgets/theme.h"

namespace lq::studio {

namespace {

// Box blur passes over the alpha of a premultiplied picture: close enough to
// a Gaussian of the given radius for a soft shadow.
void BlurAlpha(QImage& img, int radius) {
  const int w = img.width(), h = img.height();
  std::vector<int> line;
  // Each pass takes a sliding mean along every row, then every column: acc is the sum of the
  // alphas in the window and n their count, so edges average fewer pixels rather than padding with
  // zeros. With radius 3, x=0 averages columns 0..3 (n=4).
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      // Results go to a separate buffer so the window never reads pixels this pass has already
      // overwritten.
      line.assign(size_t(w), 0);
      int acc = 0, n = 0;
      for (int x = -radius; x < w; ++x) {
        int add = x + radius;
        if (add < w) { acc += qAlpha(row[add]); ++n; }
        if (x - radius - 1 >= 0) { acc -= qAlpha(row[x - radius - 1]); --n; }
        if (x >= 0) line[size_t(x)] = n ? acc / n : 0;
      }
      // Only the alpha survives; every pixel is rewritten as black with the averaged alpha.
      for (int x = 0; x < w; ++x) row[x] = qRgba(0, 0, 0, line[size_t(x)]);
    }
    for (int x = 0; x < w; ++x) {
      line.assign(size_t(h), 0);
      int acc = 0, n = 0;
      for (int y = -radius; y < h; ++y) {
        int add = y + radius;
        if (add < h) { acc += qAlpha(reinterpret_cast<QRgb*>(img.scanLine(add))[x]); ++n; }
        if (y - radius - 1 >= 0) { acc -= qAlpha(reinterpret_cast<QRgb*>(img.scanLine(y - radius - 1))[x]); --n; }
        if (y >= 0) line[size_t(y)] = n ? acc / n : 0;
      }
      for (int y = 0; y < h; ++y) reinterpret_cast<QRgb*>(img.scanLine(y))[x] = qRgba(0, 0, 0, line[size_t(y)]);
    }
  }
}

QPainterPath Rounded(const QRectF& r) {
  QPainterPath p;
  p.addRoundedRect(r, 16, 16);
  return p;
}

}  // namespace

// --- PreviewZoomStrip ---

PreviewZoomStrip::PreviewZoomStrip(QWidget* parent) : QWidget(parent) {
  setFixedSize(kWidth, kHeight);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
}

void PreviewZoomStrip::SetZoomText(const QString& text) {
  text_ = text;
  update();
}

void PreviewZoomStrip::enterEvent(QEnterEvent*) {
  opacity_ = 0.8;
  emit entered();
  update();
}

void PreviewZoomStrip::leaveEvent(QEvent*) {
  opacity_ = 0;
  hot_ = 0;
  update();
}

void PreviewZoomStrip::mouseMoveEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  // hot_ is -1 over the minus, 1 over the plus and 0 anywhere else, including the middle text.
  int hot = ZoomOutRect().contains(p) ? -1 : (ZoomInRect().contains(p) ? 1 : 0);
  if (hot != hot_) {
    hot_ = hot;
    update();
  }
}

void PreviewZoomStrip::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  QPoint p = e->position().toPoint();
  // A release outside the strip, after pressing inside and dragging out, emits nothing.
  if (ZoomOutRect().contains(p))
    emit zoomOutClicked();
  else if (ZoomInRect().contains(p))
    emit zoomInClicked();
  else if (rect().contains(p))
    emit resetClicked();
}

void PreviewZoomStrip::paintEvent(QPaintEvent*) {
  // Stays invisible until enterEvent sets opacity_ to 0.8; leaveEvent sets it back to 0.
  if (opacity_ <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(17, 24, 39, 235));
  p.drawRoundedRect(QRectF(rect()), kHeight / 2.0, kHeight / 2.0);
  QColor rest = theme::Argb(theme::kText), hot = Qt::white;
  PaintIcon(p, Icon::Minus, QRectF(8, 4, 18, 18), hot_ == -1 ? hot : rest);
  PaintIcon(p, Icon::Plus, QRectF(kWidth - 26, 4, 18, 18), hot_ == 1 ? hot : rest);
  p.setPen(hot_ == 0 ? hot : rest);
  p.setFont(theme::UiFont(12, QFont::DemiBold));
  p.drawText(QRectF(30, 0, kWidth - 60, kHeight), Qt::AlignCenter, text_);
}

// --- PreviewView ---

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  setCursor(Qt::SizeAllCursor);
  strip_ = new PreviewZoomStrip(this);
  // Bottom centre, 8 px above the lower edge.
  strip_->move((kSize - PreviewZoomStrip::kWidth) / 2, kSize - PreviewZoomStrip::kHeight - 8);

  // The inner shadow: the band between the rounded preview and a rectangle
  // grown by 50, blurred, offset 4 right and 4 down, kept inside the preview.
  const int pad = 60;
  QImage band(kSize + 2 * pad, kSize + 2 * pad, QImage::Format_ARGB32_Premultiplied);
  band.fill(Qt::transparent);
  {
    QPainter bp(&band);
    bp.setRenderHint(QPainter::Antialiasing);
    QPainterPath outer;
    // The rectangle reaches 50 beyond the preview; pad is 60, so the blur has 10 px to spread
    // before it meets the image border.
    outer.addRect(QRectF(pad - 50, pad - 50, kSize + 100, kSize + 100));
    // Only the ring outside the rounded preview stays black; the blur bleeds it inward to form the
    // shadow.
    outer = outer.subtracted(Rounded(QRectF(pad, pad, kSize, kSize)));
    bp.fillPath(outer, Qt::black);
  }
  BlurAlpha(band, 3);  // three box passes of radius 3 ~ a blur of 7
  // Cutting the window 4 px up and left of the preview's position shifts its contents 4 px right
  // and down.
  shadow_ = band.copy(pad - 4, pad - 4, kSize, kSize);
}

void PreviewView::SetBitmap(const QImage& img) {
  bitmap_ = img;
  update();
}

void PreviewView::SetPercent(int value, bool visible) {
  percent_ = value;
  percentVisible_ = visible;
  update();
}

void PreviewView::SetRingPercent(int value) {
  // Unchanged values skip the repaint.
  if (ring_ == value) return;
  ring_ = value;
  update();
}

void PreviewView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QRectF all(0, 0, width(), height());
  QPainterPath round = Rounded(all);
  p.fillRect(all, Qt::white);
  if (!bitmap_.isNull()) {
    // Scaled to fit, aspect kept: intermediate snapshots come at source size.
    QSizeF s = QSizeF(bitmap_.size()).scaled(all.size(), Qt::KeepAspectRatio);
    // Centred with equal margins: a bitmap twice as wide as the square fills the width and half
    // the height, leaving equal bands above and below.
    QRectF target((all.width() - s.width()) / 2, (all.height() - s.height()) / 2, s.width(), s.height());
    p.drawImage(target, bitmap_);
  } else {
    p.fillRect(all, theme::Argb(theme::kWorkspace));
  }
  // The shadow is clipped to the rounded area, and the corners outside it are then painted in the
  // panel colour, hiding the picture's square corners.
  p.save();
  p.setClipPath(round);
  p.drawImage(0, 0, shadow_);
  p.restore();
  QPainterPath outside;
  outside.addRect(all);
  p.fillPath(outside.subtracted(round), theme::Argb(theme::kPanel));

  if (percentVisible_) {
    QFont f = theme::UiFont(14, QFont::Bold);
    p.setFont(f);
    QString t = QString::number(percent_) + "%";
    QFontMetricsF fm(f);
    QPointF c = all.center();
    double lh = fm.height();
    // The radius follows the font height plus 10; the dark disc is 4 larger, so the arc lies
    // inside it.
    double radius = lh / 2 + 10;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(17, 24, 39, 170));
    p.drawEllipse(c, radius + 4, radius + 4);
    if (ring_ > 0 && ring_ < 100) {
      // Qt measures arcs in sixteenths of a degree: ring_ 25 gives a span of -(25 × 3.6 × 16) =
      // -1440, a quarter turn.
      p.setPen(QPen(theme::Argb(theme::kAccent), 3, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // From the top, clockwise.
      p.drawArc(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), 90 * 16,
                -int(std::lround(ring_ * 3.6 * 16)));
    }
    p.setPen(Qt::white);
    p.drawText(QRectF(c.x() - 40, c.y() - lh / 2, 80, lh), Qt::AlignCenter, t);
  }
}

void PreviewView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // dragging_ ties the later moves and the release to a left press that began here.
  dragging_ = true;
  emit pressed(e->position());
}

void PreviewView::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_ && (e->buttons() & Qt::LeftButton)) emit dragged(e->position());
}

void PreviewView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  emit released();
}

void PreviewView::wheelEvent(QWheelEvent* e) {
  int d = e->angleDelta().y();
  // A purely horizontal turn gives 0 and emits nothing; the event is accepted either way, so it
  // does not pass to the parent.
  if (d != 0) emit wheeled(d);
  e->accept();
}

}  // namespace lq::studio
