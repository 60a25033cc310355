// The result picture alone on a white screen, with a soft shadow. Opens on
// the screen that shows the main window; a click or a key closes it. The
// button release of the double-click that opened it does not.
#pragma once

#include <QImage>
#include <QWidget>

#include "engine/gfx/image.h"

namespace lq::studio {

class FullScreenWindow : public QWidget {
  Q_OBJECT

 public:
  FullScreenWindow(const Image& picture, QWidget* owner);
  // Shows it over the whole screen of `owner` (deleted when closed).
  void ShowOn(QWidget* owner);
  // Where the picture is drawn, in window units.
  QRectF PictureRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;

 private:
  Image picture_;
  QImage cache_;
  bool pressedHere_ = false, keyHere_ = false;
};

}  // namespace lq::studio
