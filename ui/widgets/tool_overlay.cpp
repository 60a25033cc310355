#include "ui/widgets/tool_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "engine/gfx/filters.h"

namespace lq::studio {

ToolOverlay::ToolOverlay(QWidget* window) : QWidget(window) {
  setObjectName("toolOverlay");
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setAcceptDrops(false);
  hide();
}

QImage ToolOverlay::MakeBackdrop(const QImage& snapshot, double dpr) {
  if (snapshot.isNull()) return {};
  QImage src = snapshot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage blurred(src.size(), QImage::Format_ARGB32_Premultiplied);
  if (src.isNull() || blurred.isNull()) return {};
  // The engine's format is Qt's premultiplied ARGB32: blur in place of a copy.
  GaussianBlur(ConstPixelView(reinterpret_cast<const uint32_t*>(src.constBits()), size_t(src.bytesPerLine()),
                              src.width(), src.height()),
               PixelView{reinterpret_cast<uint32_t*>(blurred.bits()), size_t(blurred.bytesPerLine()),
                         blurred.width(), blurred.height()},
               kBlurSigma, kBlurSigma, TileMode::Decal);
  QImage out(src.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  const double r = kCornerRadius * dpr;
  clip.addRoundedRect(QRectF(0, 0, out.width(), out.height()), r, r);
  p.setClipPath(clip);
  p.drawImage(0, 0, blurred);
  p.fillRect(out.rect(), QColor(0, 0, 0, kShadeAlpha));
  p.end();
  out.setDevicePixelRatio(dpr);
  return out;
}

bool ToolOverlay::ShowPanel(QWidget* panel) {
  if (!panel) return false;
  if (isOpen()) {
    // One panel at a time: a second request is dropped with its panel,
    // which was never shown.
    delete panel;
    return false;
  }
  QWidget* window = parentWidget();
  setGeometry(window->rect());
  // The snapshot is taken while the overlay is hidden, so it shows the window alone.
  QPixmap shot = window->grab();
  backdrop_ = MakeBackdrop(shot.toImage(), shot.devicePixelRatio());
  panel_ = panel;
  panel->setParent(this);
  PlacePanel();
  panel->show();
  show();
  raise();
  // The keyboard follows the panel: its first control that takes focus, or the panel.
  QWidget* first = panel;
  for (QWidget* w : panel->findChildren<QWidget*>())
    if (w->isVisibleTo(panel) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
      first = w;
      break;
    }
  if (panel->focusPolicy() == Qt::NoFocus) panel->setFocusPolicy(Qt::StrongFocus);
  if (first == panel || !panel->focusWidget()) first->setFocus(Qt::OtherFocusReason);
  return true;
}

void ToolOverlay::ClosePanel() {
  if (!isVisible() && !panel_) return;
  hide();
  if (panel_) {
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
  }
  backdrop_ = QImage();
  if (QWidget* w = parentWidget()) w->setFocus(Qt::OtherFocusReason);
  emit closed();
}

void ToolOverlay::PlacePanel() {
  if (!panel_) return;
  QSize s = panel_->size();
  panel_->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}

void ToolOverlay::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PlacePanel();
}

void ToolOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!backdrop_.isNull()) p.drawImage(rect(), backdrop_);
}

bool ToolOverlay::event(QEvent* e) {
  // Claiming every shortcut while a panel is open keeps the window's own
  // shortcuts from acting on the picture behind it; the key then reaches the
  // panel as an ordinary key press.
  if (e->type() == QEvent::ShortcutOverride) {
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

// Keys the panel did not use end here, never in the window behind.
void ToolOverlay::keyPressEvent(QKeyEvent* e) { e->accept(); }
void ToolOverlay::keyReleaseEvent(QKeyEvent* e) { e->accept(); }

// The overlay catches every click outside the panel.
void ToolOverlay::mousePressEvent(QMouseEvent* e) { e->accept(); }
void ToolOverlay::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void ToolOverlay::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void ToolOverlay::mouseMoveEvent(QMouseEvent* e) { e->accept(); }
void ToolOverlay::wheelEvent(QWheelEvent* e) { e->accept(); }

bool ToolOverlay::focusNextPrevChild(bool next) {
  if (!panel_) return false;
  // The panel's focusable controls in the window's tab order.
  QList<QWidget*> ring;
  QWidget* w = panel_;
  do {
    if (w != panel_ && panel_->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
      ring << w;
    w = w->nextInFocusChain();
  } while (w && w != panel_);
  if (ring.isEmpty()) {
    panel_->setFocus(Qt::TabFocusReason);
    return true;
  }
  // The window's focus widget, active window or not.
  QWidget* cur = window()->focusWidget();
  while (cur && !ring.contains(cur) && cur != panel_) cur = cur->parentWidget();
  qsizetype i = ring.indexOf(cur);
  qsizetype n = ring.size();
  qsizetype j = i < 0 ? (next ? 0 : n - 1) : ((i + (next ? 1 : -1)) % n + n) % n;
  ring[j]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace lq::studio
