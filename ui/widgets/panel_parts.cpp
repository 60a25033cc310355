/*
 * Builds the parts of the dark floating panels. FloatingPanel paints a rounded body and follows
 * the pointer while the left button is held, clamping itself to its parent after every move.
 * FitButton shrinks its caption in paintEvent and remembers, in changeEvent, the size set from
 * outside. The factory functions apply the shared fonts, colours and style sheets.
 */
#include "ui/widgets/panel_parts.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ui/widgets/theme.h"

namespace lq::studio {

FloatingPanel::FloatingPanel(QSize size, unsigned fillArgb, QWidget* parent) : QWidget(parent), fill_(fillArgb) {
  setFixedSize(size);
  setAttribute(Qt::WA_StyledBackground, false);
  setCursor(Qt::SizeAllCursor);
}

void FloatingPanel::KeepInside() {
  if (!parentWidget()) return;
  const QSize room = parentWidget()->size();
  // The upper bound is held at 0 or more so std::clamp gets a valid range; e.g. with a parent 800
  // wide and a panel 300 wide, x 600 becomes 500, and a panel wider than its parent is pinned at
  // 0.
  move(std::clamp(x(), 0, std::max(0, room.width() - width())), std::clamp(y(), 0, std::max(0, room.height() - height())));
}

void FloatingPanel::CentreInParent() {
  if (!parentWidget()) return;
  const QSize room = parentWidget()->size();
  move((room.width() - width()) / 2, (room.height() - height()) / 2);
  // A panel bigger than its parent gets a negative offset above; KeepInside pulls it back to 0.
  KeepInside();
}

void FloatingPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Inset by half a pixel so the 1-pixel border falls on whole pixels instead of being blurred
  // across two.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
  p.fillPath(path, theme::Argb(fill_));
  p.setPen(QPen(QColor(255, 255, 255, 28), 1));
  p.drawPath(path);
}

void FloatingPanel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Global positions are used because the panel moves under the pointer, which would shift any
  // local coordinate.
  lastGlobal_ = e->globalPosition();
  raise();
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const QPointF d = e->globalPosition() - lastGlobal_;
  lastGlobal_ = e->globalPosition();
  move(pos() + d.toPoint());
  KeepInside();
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) dragging_ = false;
}

namespace {

// A panel button whose caption is set smaller, down to 11 pixels, when a
// translation is too long for it, instead of being cut at both ends.
class FitButton : public QPushButton {
 public:
  static constexpr int kPadding = 16;  // each side, as the style sheet says

  FitButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    QFont f = base_;
    const int room = width() - 2 * kPadding;
    // Steps down one pixel while the caption is wider than the room, ending at 11 at the least;
    // e.g. a base of 14 that is too wide at 14 and at 13 stops at 12.
    for (int px = base_.pixelSize(); px > 11 && QFontMetrics(f).horizontalAdvance(text()) > room; --px)
      f.setPixelSize(px - 1);
    // Only a changed size is set, and fitting_ marks that change so changeEvent keeps base_ as it
    // was.
    if (f.pixelSize() != font().pixelSize()) {
      fitting_ = true;
      setFont(f);
      fitting_ = false;
    }
    QPushButton::paintEvent(e);
  }
  void changeEvent(QEvent* e) override {
    // A font set from outside is the size to start from.
    if (e->type() == QEvent::FontChange && !fitting_) base_ = font();
    QPushButton::changeEvent(e);
  }

 private:
  // Taken at construction; a later setFont from outside, as in MakePanelButton, replaces it
  // through changeEvent.
  QFont base_ = font();
  bool fitting_ = false;
};

}  // namespace

QPushButton* NewFittingButton(const QString& text, QWidget* parent) { return new FitButton(text, parent); }

QPushButton* MakePanelButton(const QString& text, bool primary, QWidget* parent) {
  auto* b = new FitButton(text, parent);
  b->setFont(theme::UiFont(14, primary ? QFont::DemiBold : QFont::Normal));
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumHeight(34);
  const unsigned rest = primary ? theme::kAccent : 0xFF475569;
  const unsigned hover = primary ? 0xFF60A5FA : 0xFF64748B;
  // The 16px padding must match kPadding, which FitButton uses to measure the room for its
  // caption.
  b->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                           " padding: 0 16px; }"
                           "QPushButton:hover { background: %2; }"
                           "QPushButton:pressed { background: %3; }"
                           "QPushButton:focus { border: 1px solid #BFDBFE; }"
                           "QPushButton:disabled { background: #3B4656; color: #8A94A6; }")
                       .arg(theme::Argb(rest).name(), theme::Argb(hover).name(),
                            theme::Argb(theme::kAccentPressed).name()));
  return b;
}

QLabel* MakePanelLabel(const QString& text, int pixels, QWidget* parent, bool dim) {
  auto* l = new QLabel(text, parent);
  l->setFont(theme::UiFont(pixels));
  l->setStyleSheet(QString("color: %1; background: transparent;")
                       .arg(theme::Argb(dim ? theme::kTextDim : theme::kText).name()));
  // Mouse presses pass through the label to the widget below, so a panel can also be dragged by
  // its captions.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

QString PanelInputStyle() {
  // %1 is the panel colour and %2 the accent; add and sub lines of zero height hide the scroll
  // bar's arrow buttons.
  return QString(
             "QLineEdit, QComboBox, QListWidget { background: %1; color: white; border: 1px solid #374151;"
             " border-radius: 6px; padding: 2px 6px; selection-background-color: %2; }"
             "QLineEdit:focus, QComboBox:focus, QListWidget:focus { border: 1px solid %2; }"
             "QLineEdit:disabled { color: #6B7280; background: #1A2230; }"
             "QListWidget::item { padding: 2px 4px; }"
             "QListWidget::item:selected { background: %2; color: white; }"
             "QComboBox QAbstractItemView { background: %1; color: white; selection-background-color: %2; }"
             "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
             "QScrollBar::handle:vertical { background: #4B5563; border-radius: 3px; min-height: 24px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }")
      .arg(theme::Argb(theme::kPanel).name(), theme::Argb(theme::kAccent).name());
}

}  // namespace lq::studio
