// The frame selector's preview: the chosen frame stretched over the box, its
// window filled with the margin colour and, inside the margin, grey standing
// for the picture.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include "engine/gfx/image.h"

namespace lq::studio {

class FramePreview : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 200;

  explicit FramePreview(QWidget* parent);

  // The frame (or none) and its window as fractions of its size.
  void SetFrame(const Image& frame, const RectF& aperture);
  void SetMargin(double pixels);
  void SetMarginColor(QColor c);
  // Where the margin colour and the picture's stand-in are drawn, in box units.
  QRectF ApertureRect() const;
  QRectF PictureRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Image frame_;
  RectF aperture_{0, 0, 1, 1};
  double margin_ = 150;
  QColor color_ = Qt::white;
  QImage scaled_;  // the frame at the box's size, made once per frame
};

}  // namespace lq::studio
