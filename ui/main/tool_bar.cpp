/*
 * Builds the tool bar's icon buttons and lays out the left-hand group once, in the constructor,
 * with separator lines between related commands. The zoom controls are kept anchored to the right
 * edge on every resize. All buttons come from Make, so they share the same size, hover fill and
 * hint key handling. A right-button release on the 100% button is caught by an event filter and
 * turned into its own signal.
 */
#include "ui/main/tool_bar.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

ToolBar::ToolBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  menu_ = Make(Icon::Menu, "Menu");
  open_ = Make(Icon::Open, "Open image");
  save_ = Make(Icon::Save, "Save image");
  copy_ = Make(Icon::Copy, "Copy to clipboard");
  paste_ = Make(Icon::Paste, "Paste from clipboard");
  undo_ = Make(Icon::Undo, "Undo");
  redo_ = Make(Icon::Redo, "Redo");
  split_ = Make(Icon::Split, "Split view on");
  closeProgram_ = Make(Icon::Power, "Close Lumaquill");
  closeProgram_->SetIconColor(theme::Argb(theme::kText), theme::Argb(theme::kCloseProgramHover));
  zoomOut_ = Make(Icon::ZoomOut, "Zoom out");
  zoom100_ = Make(Icon::Zoom100, "100% zoom");
  zoomIn_ = Make(Icon::ZoomIn, "Zoom in");
  // Holding a zoom button repeats its step every 50 ms.
  for (IconButton* b : {zoomOut_, zoomIn_}) {
    b->setAutoRepeat(true);
    // The first repeat comes after 300 ms.
    b->setAutoRepeatDelay(300);
    b->setAutoRepeatInterval(50);
  }
  zoom100_->installEventFilter(this);
  zoomLabel_ = new QLabel("100%", this);
  zoomLabel_->setFont(theme::UiFont(14, QFont::DemiBold));
  zoomLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  zoomLabel_->setStyleSheet(QString("color: %1;").arg(theme::Argb(theme::kText).name()));
  // Right alignment makes the text end just before zoom-out, since the label is moved to 94 px
  // left of it, leaving an 8 px gap.
  zoomLabel_->setFixedSize(86, kButton);

  // Left group, with gaps between related commands.
  int x = 8;
  auto place = [&](IconButton* b) {
    b->move(x, (kHeight - kButton) / 2);
    // Each button advances x by 36 (30 wide plus a 6 px gap); (44 - 30) / 2 = 7 centres it
    // vertically.
    x += kButton + 6;
  };
  auto gap = [&] {
    // The separator sits 2 px into the extra 10 px gap. For example, menu at 8 leaves x = 44, the
    // line is drawn at 46 and open starts at 54.
    separators_.push_back(x + 2);
    x += 10;
  };
  place(menu_);
  gap();
  for (IconButton* b : {open_, save_, copy_, paste_}) place(b);
  gap();
  place(undo_);
  place(redo_);
  gap();
  place(split_);
  gap();
  place(closeProgram_);
}

IconButton* ToolBar::Make(Icon icon, const char* hint) {
  auto* b = new IconButton(icon, QString(), this);
  SetHintKey(b, hint);
  b->setFixedSize(kButton, kButton);
  b->SetHoverFill(theme::Argb(theme::kRow));
  return b;
}

void ToolBar::SetSplitState(bool on) {
  split_->SetChecked(on);
  SetHintKey(split_, on ? "Split view off" : "Split view on");
}

void ToolBar::PlaceZoomControls(bool systemMaximised) {
  systemMaximised_ = systemMaximised;
  int y = (kHeight - kButton) / 2;
  // When maximised, zoom-in sits 30 px from the right instead of 50; the other controls follow at
  // steps of 44.
  zoomIn_->move(width() - (systemMaximised ? 30 : 50), y);
  zoom100_->move(zoomIn_->x() - 44, y);
  zoomOut_->move(zoom100_->x() - 44, y);
  zoomLabel_->move(zoomOut_->x() - 94, y);
}

// A resize reuses the last maximised flag, so the controls stay anchored without the caller
// repeating it.
void ToolBar::resizeEvent(QResizeEvent*) { PlaceZoomControls(systemMaximised_); }

void ToolBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(17, 24, 39, 150));
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 12, 12);
  p.setPen(QPen(QColor(255, 255, 255, 40), 1));
  // Offsetting by 0.5 centres each 1 px line on a pixel column so it stays crisp; the lines run
  // from y 12 to 32.
  for (int sx : separators_) p.drawLine(QPointF(sx + 0.5, 12), QPointF(sx + 0.5, kHeight - 12));
}

bool ToolBar::eventFilter(QObject* o, QEvent* e) {
  // "100% zoom": the left button shows full size, the right button fits.
  if (o == zoom100_ && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
    emit zoom100RightClicked();
    // Returning true consumes the right-button release so the button itself never sees it.
    return true;
  }
  return QWidget::eventFilter(o, e);
}

}  // namespace lq::studio
