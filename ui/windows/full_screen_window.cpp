/*
 * Shows one picture in a frameless, application-modal window that covers its owner's screen; the
 * window closes and deletes itself on a click or a key. ShowOn picks the screen before going full
 * screen. paintEvent draws from a cached image, which the graphics engine rebuilds whenever the
 * size in device pixels changes.
 */
#include "ui/windows/full_screen_window.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "engine/gfx/surface.h"
#include "ui/widgets/image_qt.h"

namespace lq::studio {

FullScreenWindow::FullScreenWindow(const Image& picture, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), picture_(picture) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setWindowTitle("Lumaquill");
  resize(1024, 768);
}

void FullScreenWindow::ShowOn(QWidget* owner) {
  QScreen* screen = owner ? owner->screen() : nullptr;
  if (screen) {
    setScreen(screen);
    setGeometry(screen->geometry());
  }
  showFullScreen();
  raise();
  activateWindow();
  setFocus();
}

// The picture is fitted inside a 50 px margin and centred. In a 1124 x 868 window, a 2048 x 1024
// picture gets k = min(1024/2048, 768/1024) = 0.5, giving a 1024 x 512 rectangle at (50, 178).
QRectF FullScreenWindow::PictureRect() const {
  if (!picture_) return {};
  const QRectF inner = QRectF(rect()).adjusted(50, 50, -50, -50);
  if (inner.isEmpty()) return {};
  const double k = std::min(inner.width() / picture_.width(), inner.height() / picture_.height());
  const QSizeF s(picture_.width() * k, picture_.height() * k);
  return QRectF(QPointF(width() / 2.0 - s.width() / 2, height() / 2.0 - s.height() / 2), s);
}

void FullScreenWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double dpr = devicePixelRatioF();
  const QSize px(int(width() * dpr), int(height() * dpr));
  // The cache is sized in device pixels: at ratio 2, an 800 x 600 window needs 1600 x 1200. If the
  // surface cannot be made, the window is painted white and the rebuild is tried again on the next
  // paint.
  if (cache_.size() != px) {
    // Drawn once per size by the engine: white, then the picture with its
    // drop shadow (15 down, blur 20).
    cache_ = QImage();
    if (auto s = Surface::MakeRaster(px.width(), px.height())) {
      s->GetCanvas()->Clear(0xFFFFFFFF);
      const QRectF r = PictureRect();
      if (!r.isEmpty()) {
        Paint paint;
        paint.imageFilter = ImageFilter::MakeDropShadow(0, float(15 * dpr), float(20 * dpr), float(20 * dpr), 0x60000000);
        s->GetCanvas()->DrawImageRect(
            picture_, RectF::MakeXYWH(float(r.x() * dpr), float(r.y() * dpr), float(r.width() * dpr), float(r.height() * dpr)),
            SamplingOptions::High(), &paint);
      }
      cache_ = ToQImage(s->MakeImageSnapshot()).copy();
      cache_.setDevicePixelRatio(dpr);
    }
  }
  if (cache_.isNull()) {
    p.fillRect(rect(), Qt::white);
    return;
  }
  p.drawImage(QPointF(0, 0), cache_);
}

// Closing needs a press here followed by a release. For keys, the release must also not be an
// auto-repeat. A click or key that began before the window opened therefore does not close it.
void FullScreenWindow::mousePressEvent(QMouseEvent*) { pressedHere_ = true; }

void FullScreenWindow::mouseReleaseEvent(QMouseEvent*) {
  if (pressedHere_) close();
}

void FullScreenWindow::keyPressEvent(QKeyEvent* e) {
  keyHere_ = true;
  e->accept();
}

void FullScreenWindow::keyReleaseEvent(QKeyEvent* e) {
  if (keyHere_ && !e->isAutoRepeat()) close();
}

}  // namespace lq::studio
