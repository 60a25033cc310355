// The texture selector's preview: the current picture with the chosen
// texture, panned with the left button and zoomed with the wheel. Only the
// part in view is textured, at the picture's own resolution.
#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "engine/gfx/image.h"

namespace lq::studio {

class TexturePreview : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 200;
  static constexpr float kMinZoom = 0.1f, kMaxZoom = 5.0f;

  explicit TexturePreview(QWidget* parent);

  void SetPicture(const Image& picture);
  void SetTexture(const Image& texture);
  void SetStrength(int strength);
  void SetScale(float scale);

  float zoom() const { return zoom_; }
  QPointF pan() const { return QPointF(panX_, panY_); }
  // The part of the picture in view (picture pixels, whole pixels), empty
  // when nothing of it is in view.
  IRect VisiblePart() const;
  // The textured picture of the visible part as last drawn (for checks).
  const QImage& textured() const { return textured_; }

 signals:
  // Ctrl+wheel: the scale box follows the zoom by this factor.
  void scaleStepped(double factor);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  void Changed();

  Image picture_, texture_;
  int strength_ = 50;
  float scale_ = 1;
  float panX_ = 0, panY_ = 0;
  float zoom_ = 1;
  bool firstDraw_ = true;
  bool panning_ = false;
  QPointF lastMouse_;

  // The textured visible part and what it was made from.
  QImage textured_;
  struct Key {
    uint32_t picture = 0, texture = 0;
    int strength = -1;
    float scale = 0;
    IRect part;
    bool operator==(const Key&) const = default;
  } key_;
};

}  // namespace lq::studio
