/*
 * Builds the parts shared by side-tool panels: ToolPanel paints a dark rounded card, and its Add
 * helpers create labels, buttons, check boxes and boxes as its children at fixed geometry. Every
 * caption goes through SetTextKey, so it is stored as an English key and follows language
 * switches. PanelCheckBox paints itself entirely, while PanelComboBox lets the base class paint
 * and then draws its own chevron.
 */
#include "ui/widgets/tool_panel.h"

#include <QPainter>

#include "ui/widgets/icons.h"
#include "ui/widgets/panel_parts.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"

namespace lq::studio {

PanelCheckBox::PanelCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setFont(theme::UiFont(14));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);  // repaint when the pointer comes and goes
}

// QCheckBox draws nothing here. The 18 px box sits at x 1 and is centred vertically, so a check
// box 24 px tall puts it at y 3. The text starts 9 px right of the box's right edge (x 19), which
// is x 28.
void PanelCheckBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int side = 18;
  const QRectF box(1, (height() - side) / 2.0, side, side);
  if (isChecked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme::Argb(theme::kAccent));
  } else {
    p.setPen(QPen(QColor(0xFF6B7280u), 1.5));
    p.setBrush(theme::Argb(theme::kWorkspace));
  }
  p.drawRoundedRect(box, 4, 4);
  if (isChecked()) PaintIcon(p, Icon::Check, box.adjusted(2, 2, -2, -2), Qt::white);
  // The focus ring is drawn 2 px outside the box, with a slightly larger radius so it follows the
  // box's corners.
  if (hasFocus()) {
    p.setPen(QPen(QColor(0xFF93C5FDu), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 5, 5);
  }
  p.setPen(hasFocus() || underMouse() ? Qt::white : theme::Argb(theme::kText));
  p.setFont(font());
  p.drawText(QRectF(box.right() + 9, 0, width() - box.right() - 9, height()), Qt::AlignLeft | Qt::AlignVCenter,
             text());
}

// The translucent background keeps the corners outside the rounded card see-through. StrongFocus
// lets the panel itself hold the keyboard when it has no focusable control.
ToolPanel::ToolPanel(int width, int height, QWidget* parent) : QWidget(parent) {
  setFixedSize(width, height);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
}

void ToolPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::Argb(kFill));
  p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

QLabel* ToolPanel::AddLabel(const QString& text, const QRect& geometry, int pixels, bool bold) {
  auto* l = new QLabel(this);
  SetTextKey(l, text);
  l->setFont(theme::UiFont(pixels, bold ? QFont::Bold : QFont::Normal));
  l->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(theme::Argb(theme::kText).name()));
  l->setGeometry(geometry);
  return l;
}

// The button is created empty and then keyed, so its caption is the stored translation of `text`.
// At rest the border is 2 px and transparent, so the size does not change when the focus border
// appears. When pressed, 4 px of padding on the left and top of centred content shifts it by half
// of that, 2 px.
QPushButton* ToolPanel::AddButton(const QString& text, const QRect& geometry, bool primary) {
  // Long translations get a smaller caption rather than losing both ends.
  auto* b = NewFittingButton(QString(), this);
  SetTextKey(b, text);
  b->setFont(theme::UiFont(15, primary ? QFont::DemiBold : QFont::Normal));
  b->setGeometry(geometry);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::StrongFocus);
  const unsigned rest = primary ? theme::kAccent : theme::kRow;
  const unsigned hover = primary ? 0xFF4F8FF7u : theme::kRowHover;
  // Pressed buttons move down and right by 2, as the window's buttons do.
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 2px solid transparent;"
                           " border-radius: 10px; padding: 0; }"
                           "QPushButton:hover { background: %3; color: white; }"
                           "QPushButton:focus { border: 2px solid #93C5FD; }"
                           "QPushButton:pressed { background: %4; padding-left: 4px; padding-top: 4px; }")
                       .arg(theme::Argb(rest).name(), primary ? QString("white") : theme::Argb(theme::kText).name(),
                            theme::Argb(hover).name(), theme::Argb(theme::kAccentPressed).name()));
  return b;
}

PanelComboBox::PanelComboBox(QWidget* parent) : QComboBox(parent) {
  setFont(theme::UiFont(14));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(QString("QComboBox { background: %1; color: white; border: 1px solid #4B5563;"
                        " border-radius: 8px; padding: 2px 30px 2px 10px; }"
                        "QComboBox:focus { border: 1px solid %2; }"
                        "QComboBox::drop-down { border: none; width: 28px; }"
                        "QComboBox::down-arrow { image: none; width: 0; height: 0; }"
                        "QComboBox QAbstractItemView { background: %1; color: white; outline: none;"
                        " selection-background-color: %2; border: 1px solid #374151; }")
                    .arg(theme::Argb(theme::kWorkspace).name(), theme::Argb(theme::kAccent).name()));
}

// The stylesheet hides the built-in arrow and reserves 30 px on the right. This chevron is drawn
// over the base painting, centred 16 px from the right edge, 9 px wide and 4.5 px tall.
void PanelComboBox::paintEvent(QPaintEvent* e) {
  QComboBox::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(theme::Argb(theme::kText), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double cx = width() - 16, cy = height() / 2.0;
  const QPointF chevron[] = {{cx - 4.5, cy - 2}, {cx, cy + 2.5}, {cx + 4.5, cy - 2}};
  p.drawPolyline(chevron, 3);
}

PanelCheckBox* ToolPanel::AddCheckBox(const QString& text, const QRect& geometry) {
  auto* c = new PanelCheckBox(QString(), this);
  SetTextKey(c, text);
  c->setGeometry(geometry);
  return c;
}

// The ID selector styles only this box and not the controls placed inside it. WA_StyledBackground
// is what makes a plain QWidget paint a stylesheet background. Later siblings stack above earlier
// ones, so add the box before the panel's controls that lie over it.
QWidget* ToolPanel::AddBox(const QRect& geometry) {
  auto* box = new QWidget(this);
  box->setObjectName("toolPanelBox");
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(
      QString("#toolPanelBox { background: %1; border-radius: %2px; }").arg(theme::Argb(kBoxFill).name()).arg(int(kRadius)));
  box->setGeometry(geometry);
  return box;
}

}  // namespace lq::studio
