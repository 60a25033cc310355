/*
 * Keeps one line of text placed over the picture, shown on screen in a dashed frame with four
 * corner handles and drawn into the picture on commit. Geometry starts from pos in picture pixels,
 * mapped to the screen as pos * zoom + pan. MeasureTextLine gives width, ascent and descent, and
 * the frame's top and bottom are the baseline plus ascent and plus descent. Press chooses a corner
 * handle or a move drag, Move applies it while the left button is down, and Release ends both.
 * Render draws the same text once at scale 1.
 */
#include "ui/tools/text/text_layer.h"

#include <QImage>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "engine/gfx/surface.h"
#include "ui/widgets/image_qt.h"

namespace lq::studio {

namespace {

// Margin between the measured text and the frame, in screen units, so it does not grow with zoom.
constexpr double kPad = 5;
const QColor kFrameFill = QColor::fromRgba(0x40FFFFFF);
const QColor kFrameBlue = QColor::fromRgba(0xFF4A90E2);

}  // namespace

TextLayer::TextLayer(QObject* parent) : QObject(parent) {}

void TextLayer::SetActive(bool on) {
  active_ = on;
  // Turning the layer off drops any drag in progress, so Move does nothing until the next Press.
  if (!on) {
    dragging_ = false;
    handle_ = 0;
  }
  emit changed();
}

TextLineMetrics TextLayer::Metrics(double size) const {
  // Copies the style so the size can be swapped without touching the layer's own style.
  TextLineStyle s = style;
  s.size = size;
  return MeasureTextLine(text.toStdString(), s);
}

QRectF TextLayer::FrameRect(float zoom, QPointF pan) const {
  const TextLineMetrics m = Metrics(style.size);
  const QPointF s = pos * zoom + pan;
  // Example: pos (10, 50), zoom 2, pan (0, 0) and width 40 give a screen left of 20 - 5 = 15 and a
  // right of 20 + 80 + 5 = 105.
  return QRectF(QPointF(s.x() - kPad, s.y() + m.ascent * zoom - kPad),
                QPointF(s.x() + m.width * zoom + kPad, s.y() + m.descent * zoom + kPad));
}

void TextLayer::CentreIn(QSizeF viewSize, float zoom, QPointF pan) {
  // A zero or negative zoom would divide by zero below, so the default position is used instead.
  if (zoom <= 0) {
    pos = QPointF(100, 100);
    return;
  }
  const TextLineMetrics m = Metrics(style.size);
  // Inverts the screen mapping for the view centre, then subtracts half the width and half of
  // ascent + descent, so the middle of the text box sits at the centre rather than the baseline
  // start.
  pos = QPointF((viewSize.width() * 0.5 - pan.x()) / zoom - m.width * 0.5,
                (viewSize.height() * 0.5 - pan.y()) / zoom - (m.ascent + m.descent) * 0.5);
}

void TextLayer::Paint(QPainter& p, QSize widgetSize, float zoom, QPointF pan) const {
  if (!Visible() || widgetSize.isEmpty()) return;
  const QRectF r = FrameRect(zoom, pan);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(r, kFrameFill);
  QPen dash(kFrameBlue, 2);
  dash.setDashPattern({4, 2});  // 8 on, 4 off at width 2
  p.setPen(dash);
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);
  p.setPen(Qt::NoPen);
  p.setBrush(kFrameBlue);
  for (QPointF c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) p.drawEllipse(c, 4, 4);

  // The text itself: the commit's drawing at the zoom, rendered for the
  // visible area only, in device pixels.
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // The layer covers the whole widget in device pixels, rounded up, so the text can be drawn at
  // its screen place. Drawing at zoom * dpr makes it the commit's own rendering at screen scale.
  auto layer = Surface::MakeRaster(int(std::ceil(widgetSize.width() * dpr)), int(std::ceil(widgetSize.height() * dpr)));
  if (layer) {
    const QPointF s = (pos * zoom + pan) * dpr;
    try {
      DrawTextLine(*layer, s.x(), s.y(), text.toStdString(), style, zoom * dpr);
      QImage img = ToQImage(layer->MakeImageSnapshot());
      // Setting the ratio makes drawImage scale the device-pixel image back to widget units.
      img.setDevicePixelRatio(dpr);
      p.drawImage(QPointF(0, 0), img);
    } catch (const EImageOpError&) {
      // Too little memory for the layer: the frame still shows where it goes.
    }
  }
  p.restore();
}

bool TextLayer::Press(QPointF pt, float zoom, QPointF pan) {
  if (!Visible() || zoom <= 0) return false;
  const QRectF r = FrameRect(zoom, pan);
  const QPointF corners[4] = {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
  // Corners are tested before the interior, so a press near a corner scales rather than moves.
  // Their order (top-left, top-right, bottom-left, bottom-right) sets handle_ to 1 through 4.
  for (int i = 0; i < 4; ++i) {
    if (QLineF(pt, corners[i]).length() < kHandleReach) {
      handle_ = i + 1;
      startSize_ = style.size;
      startMouse_ = pt;
      const TextLineMetrics m = Metrics(style.size);
      const double x = pos.x(), y = pos.y();
      // The anchor is the text-box corner opposite the grabbed handle, in picture pixels, and Move
      // keeps it fixed while the size changes. Handle 1 anchors the right end of the descent line.
      switch (handle_) {
        case 1: anchor_ = QPointF(x + m.width, y + m.descent); break;
        case 2: anchor_ = QPointF(x, y + m.descent); break;
        case 3: anchor_ = QPointF(x + m.width, y + m.ascent); break;
        default: anchor_ = QPointF(x, y + m.ascent); break;
      }
      return true;
    }
  }
  if (r.contains(pt)) {
    dragging_ = true;
    // Remembers where in the text the pointer grabbed, in picture pixels, so the text does not
    // jump under the pointer on the first Move.
    dragOffset_ = (pt - pan) / zoom - pos;
    return true;
  }
  return false;
}

bool TextLayer::Move(QPointF pt, bool leftDown, float zoom, QPointF pan) {
  if (!active_ || zoom <= 0) return false;
  if (handle_ != 0 && leftDown) {
    const QPointF d = pt - startMouse_;
    double e = 0;
    // Projects the pointer's travel onto the handle's outward diagonal, so dragging away from the
    // anchor grows the text. For handle 1, a move of (-10, -10) gives e = 10.
    switch (handle_) {
      case 1: e = -(d.x() + d.y()) / 2; break;
      case 2: e = (d.x() - d.y()) / 2; break;
      case 3: e = (d.y() - d.x()) / 2; break;
      default: e = (d.x() + d.y()) / 2; break;
    }
    // Screen travel becomes picture units and is damped by 0.3: e = 10 at zoom 2 adds 1.5. The
    // size is measured from the size at the press, not added up across moves, and is clamped to
    // 8-500.
    style.size = std::clamp(startSize_ + e * 0.3 / zoom, kMinDragSize, kMaxDragSize);
    const TextLineMetrics m = Metrics(style.size);
    // Re-measures at the new size and moves pos so that the same text-box corner lands back on the
    // anchor.
    switch (handle_) {
      case 1: pos = QPointF(anchor_.x() - m.width, anchor_.y() - m.descent); break;
      case 2: pos = QPointF(anchor_.x(), anchor_.y() - m.descent); break;
      case 3: pos = QPointF(anchor_.x() - m.width, anchor_.y() - m.ascent); break;
      default: pos = QPointF(anchor_.x(), anchor_.y() - m.ascent); break;
    }
    emit sizeDragged(style.size);
    emit changed();
    return true;
  }
  if (dragging_ && leftDown) {
    pos = (pt - pan) / zoom - dragOffset_;
    emit changed();
    return true;
  }
  return false;
}

bool TextLayer::Release() {
  // Reports whether a move or handle drag was under way before clearing both.
  const bool had = dragging();
  dragging_ = false;
  handle_ = 0;
  return had;
}

Qt::CursorShape TextLayer::CursorAt(QPointF pt, float zoom, QPointF pan) const {
  if (!Visible()) return Qt::ArrowCursor;
  const QRectF r = FrameRect(zoom, pan);
  // Handle reach is measured in screen units, like the frame, so grabbing a corner feels the same
  // at any zoom.
  auto near = [&](QPointF c) { return QLineF(pt, c).length() < kHandleReach; };
  if (near(r.topLeft()) || near(r.bottomRight())) return Qt::SizeFDiagCursor;
  if (near(r.topRight()) || near(r.bottomLeft())) return Qt::SizeBDiagCursor;
  if (r.contains(pt)) return Qt::PointingHandCursor;
  return Qt::ArrowCursor;
}

Image TextLayer::Render(const Image& picture) const {
  // With no picture or no text, the picture is returned unchanged.
  if (!picture || text.isEmpty()) return picture;
  auto s = Surface::MakeRaster(picture.width(), picture.height());
  if (!s) throw EImageOpError("Could not create " + std::to_string(picture.width()) + "x" +
                              std::to_string(picture.height()) + " surface");
  // The picture goes onto a fresh surface first, and the text is drawn at scale 1 with pos in
  // picture pixels, matching the live view at zoom 1.
  s->GetCanvas()->DrawImage(picture, 0, 0);
  DrawTextLine(*s, pos.x(), pos.y(), text.toStdString(), style, 1);
  return s->MakeImageSnapshot();
}

}  // namespace lq::studio
