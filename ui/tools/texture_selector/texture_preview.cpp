/*
 * Shows the picture in a fixed rounded box, with the chosen texture applied only to the part in
 * view. Each setter repaints only when its value changes, and a new picture is re-placed on the
 * next paint. paintEvent takes the visible part from VisiblePart and textures it at picture
 * resolution. It caches the result under a key of picture and texture IDs, strength, scale and
 * part, so repaints with the same inputs reuse the cached image. Dragging with the left button
 * moves the pan, and the wheel zooms about the box centre.
 */
#include "ui/tools/texture_selector/texture_preview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <cmath>

#include "effects/overlay/texture_overlay.h"
#include "ui/widgets/image_qt.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

TexturePreview::TexturePreview(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TranslucentBackground);
}

void TexturePreview::SetPicture(const Image& picture) {
  if (picture == picture_) return;
  picture_ = picture;
  // The next paint places the new picture again; the zoom is kept.
  firstDraw_ = true;
  Changed();
}

void TexturePreview::SetTexture(const Image& texture) {
  if (texture == texture_) return;
  texture_ = texture;
  Changed();
}

void TexturePreview::SetStrength(int strength) {
  if (strength == strength_) return;
  strength_ = strength;
  Changed();
}

void TexturePreview::SetScale(float scale) {
  if (scale == scale_) return;
  scale_ = scale;
  Changed();
}

void TexturePreview::Changed() { update(); }

IRect TexturePreview::VisiblePart() const {
  if (!picture_) return {};
  // In view: from (-pan / zoom) over (box / zoom), within the picture.
  const double x0 = std::max(0.0, -double(panX_) / zoom_), y0 = std::max(0.0, -double(panY_) / zoom_);
  const double x1 = std::min<double>(picture_.width(), (width() - double(panX_)) / zoom_);
  const double y1 = std::min<double>(picture_.height(), (height() - double(panY_)) / zoom_);
  // Edges are rounded outward, so pixels that are only partly in view are still included.
  IRect r{int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1)), int(std::ceil(y1))};
  // A picture panned or zoomed wholly out of the box gives an empty part, and paintEvent then
  // draws only the grey background.
  if (r.width() < 1 || r.height() < 1) return {};
  return r;
}

void TexturePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 16, 16);
  p.setClipPath(clip);
  p.fillRect(rect(), QColor::fromRgba(0xFFD3D3D3));
  const QPointF centre(width() / 2.0, height() / 2.0);
  if (!picture_) {
    p.setPen(QColor::fromRgba(0xFFA9A9A9));
    p.setFont(theme::UiFont(14));
    p.drawText(QRectF(0, centre.y() - 15, width(), 30), Qt::AlignCenter, Tr("No image loaded"));
    return;
  }
  if (firstDraw_) {
    firstDraw_ = false;
    panX_ = (width() - picture_.width()) / 2.0f;
    panY_ = (height() - picture_.height()) / 2.0f;
  }
  const IRect part = VisiblePart();
  if (part.isEmpty()) return;
  // The target is the part's own rectangle on screen, so the subset lines up with where the whole
  // picture would be drawn.
  const QRectF target(panX_ + part.left * zoom_, panY_ + part.top * zoom_, part.width() * zoom_,
                      part.height() * zoom_);
  Image visible = picture_.MakeSubset(part);
  if (texture_) {
    const Key key{picture_.uniqueID(), texture_.uniqueID(), strength_, scale_, part};
    // Texturing is redone only when the key changes, so repaints, and pans that stay within the
    // same whole-pixel part, reuse the cached image.
    if (!(key == key_) || textured_.isNull()) {
      // Offset 0: the grain stays put while the user pans.
      textured_ = ToQImage(ApplyCustomTextureAt(visible, texture_, strength_, scale_, 0));
      key_ = key;
    }
  } else {
    // Without a texture the plain part is shown and the key is reset; its strength of -1
    // guarantees a mismatch, so choosing a texture later always textures afresh.
    textured_ = ToQImage(visible);
    key_ = Key();
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, textured_);
  if (!texture_) {
    p.setPen(Qt::white);
    p.setFont(theme::UiFont(14, QFont::DemiBold));
    p.drawText(QRectF(0, centre.y() - 15, width(), 30), Qt::AlignCenter, Tr("Select a texture"));
  }
}

void TexturePreview::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  panning_ = true;
  // Panning runs from press to left release. Each move adds the pointer's travel to the pan
  // one-to-one in screen units, whatever the zoom.
  lastMouse_ = e->position();
  setCursor(Qt::SizeAllCursor);
}

void TexturePreview::mouseMoveEvent(QMouseEvent* e) {
  if (!panning_) return;
  const QPointF d = e->position() - lastMouse_;
  lastMouse_ = e->position();
  panX_ += float(d.x());
  panY_ += float(d.y());
  update();
}

void TexturePreview::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  panning_ = false;
  unsetCursor();
}

void TexturePreview::wheelEvent(QWheelEvent* e) {
  // The wheel event is always accepted, so it does not pass on to a parent widget.
  e->accept();
  const int delta = e->angleDelta().y();
  if (delta == 0) return;
  // Each wheel event with vertical movement multiplies the zoom by 1.1 or divides it by 1.1,
  // within 0.1-5.
  const float factor = delta > 0 ? 1.1f : 1 / 1.1f;
  const float old = zoom_;
  zoom_ = std::clamp(zoom_ * factor, kMinZoom, kMaxZoom);
  // The box centre stays on the same picture point.
  const float cx = width() / 2.0f, cy = height() / 2.0f;
  // Keeps the picture point under the box centre fixed. At zoom 1 and pan 0 the centre shows x
  // 100; zooming to 1.1 gives a pan of 100 - 100 * 1.1 = -10, and (100 + 10) / 1.1 is 100 again.
  panX_ = cx - (cx - panX_) * zoom_ / old;
  panY_ = cy - (cy - panY_) * zoom_ / old;
  // With Ctrl held, the scale box is told to follow by the same factor; the zoom changes either
  // way.
  if (e->modifiers() & Qt::ControlModifier) emit scaleStepped(factor);
  update();
}

}  // namespace lq::studio
