/*
 * Draws the window's own title bar: a logo, a marquee caption, three window buttons and a progress
 * pill that grows across the bar behind them. TitleButton tracks hover itself through enter and
 * leave events to switch its fill and icon colour. ProgressPill animates its width, its label's
 * position and its label's fade with three QVariantAnimations, all restarted from SetValue.
 * TitleBar places the buttons from its right edge on every resize and handles no mouse input
 * itself; it re-emits the raw events as signals for its receivers.
 */
#include "ui/main/title_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/widgets/marquee_label.h"
#include "ui/widgets/theme.h"
#include "ui/main/view_math.h"

namespace lq::studio {

// --- TitleButton ---

TitleButton::TitleButton(Icon icon, QColor hoverFill, bool roundTopRight, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), hoverFill_(hoverFill), roundTopRight_(roundTopRight) {
  // 39 x 39 equals TitleBar::kHeight, so each button fills the full height of the bar.
  setFixedSize(39, 39);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void TitleButton::SetIcon(Icon icon) {
  icon_ = icon;
  update();
}

void TitleButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void TitleButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void TitleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = hovered_ ? hoverFill_ : theme::Argb(theme::kTitleButtonRest);
  QPainterPath shape;
  if (roundTopRight_) {
    // Only the corner that meets the window's rounded corner is rounded.
    const double r = 15, w = width(), h = height();
    shape.moveTo(0, 0);
    shape.lineTo(w - r, 0);
    shape.arcTo(QRectF(w - 2 * r, 0, 2 * r, 2 * r), 90, -90);
    shape.lineTo(w, h);
    shape.lineTo(0, h);
    shape.closeSubpath();
  } else {
    shape.addRect(rect());
  }
  p.fillPath(shape, fill);
  QColor ic = hovered_ ? QColor(Qt::white) : theme::Argb(theme::kText);
  // (39 - 18) / 2 = 10.5, so the 18 px icon sits centred in the button.
  PaintIcon(p, icon_, QRectF(10.5, 10.5, 18, 18), ic);
}

// --- ProgressPill ---

ProgressPill::ProgressPill(QWidget* parent) : QWidget(parent) {
  // Clicks pass through the pill to the title bar beneath, which re-emits them as its signals.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  setGeometry(kX, kY, 0, kHeight);
  // Width and label position share the same 200 ms linear timing, so the label moves with the
  // pill's right end; the fade-in runs slower, over 1300 ms.
  for (auto* a : {&widthAnim_, &labelXAnim_}) {
    a->setDuration(200);
    a->setEasingCurve(QEasingCurve::Linear);
  }
  labelFade_.setDuration(1300);
  connect(&widthAnim_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { resize(int(std::lround(v.toDouble())), kHeight); });
  connect(&labelXAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    labelX_ = v.toDouble();
    update();
  });
  connect(&labelFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    labelOpacity_ = v.toDouble();
    update();
  });
}

// Every animation is stopped first so that a late valueChanged cannot resize the hidden pill or
// repaint a half-faded label; value_ = -1 makes the next in-range SetValue count as a change.
void ProgressPill::HidePill() {
  widthAnim_.stop();
  labelXAnim_.stop();
  labelFade_.stop();
  hide();
  resize(0, kHeight);
  value_ = -1;
  target_ = 0;
  labelShown_ = false;
  labelOpacity_ = 1;
  labelText_.clear();
}

void ProgressPill::SetValue(int value) {
  if (value < 0 || value > 100) {
    HidePill();
    return;
  }
  // Repeating the current value is ignored, so the animations are not restarted and do not
  // stutter.
  if (value == value_) return;
  value_ = value;
  // Coming out of hiding, the pill starts at zero width so it visibly grows to its target.
  if (isHidden()) {
    resize(0, kHeight);
    show();
    // Under the caption and the buttons, so the bar still reads as a title
    // bar while the pill grows across it.
    lower();
  }
  double available = parentWidget() ? parentWidget()->width() : 0;
  target_ = ProgressPillWidth(available, value);
  if (target_ >= kPillLabelMinWidth) {
    labelText_ = QString::number(value) + "%";
    if (!labelShown_) {
      labelOpacity_ = 0;
      // The first time the label appears it is placed right-aligned at its final spot (target -
      // 60) and fades in; later values slide it from wherever it currently is.
      labelX_ = target_ - kLabelWidth;
      labelShown_ = true;
      labelFade_.stop();
      labelFade_.setStartValue(0.0);
      labelFade_.setEndValue(1.0);
      labelFade_.start();
    }
    labelXAnim_.stop();
    labelXAnim_.setStartValue(labelX_);
    labelXAnim_.setEndValue(target_ - kLabelWidth);
    labelXAnim_.start();
  } else {
    // Once the pill becomes too narrow, the label disappears at once, with no fade out.
    labelXAnim_.stop();
    labelFade_.stop();
    labelShown_ = false;
  }
  widthAnim_.stop();
  // Starting from the current width, which may be mid-animation, keeps the growth continuous when
  // values arrive faster than every 200 ms.
  widthAnim_.setStartValue(double(width()));
  widthAnim_.setEndValue(target_);
  widthAnim_.start();
}

void ProgressPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor fill(Qt::white);
  fill.setAlphaF(0.28);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(0, 0, width(), height()), 12.5, 12.5);
  if (!labelShown_) return;
  p.setOpacity(labelOpacity_);
  p.setFont(theme::UiFont(13, QFont::DemiBold));
  QRectF lr(labelX_, 0, kLabelWidth, height());
  // A translucent shadow is drawn 1 px down and right, then the white text on top of it.
  p.setPen(QColor(0, 0, 0, 110));
  p.drawText(lr.translated(1, 1), Qt::AlignCenter, labelText_);
  p.setPen(Qt::white);
  p.drawText(lr, Qt::AlignCenter, labelText_);
}

// --- TitleBar ---

TitleBar::TitleBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  caption_ = new MarqueeLabel("  Lumaquill 4.20", this);
  caption_->setFont(theme::UiFont(14, QFont::Medium));
  caption_->setToolTip("Lumaquill 4.20");
  // The caption ignores the mouse, so presses on it reach TitleBar and are emitted like presses
  // anywhere else on the bar.
  caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
  min_ = new TitleButton(Icon::Minimise, theme::Argb(theme::kTitleButtonHover), false, this);
  max_ = new TitleButton(Icon::Maximise, theme::Argb(theme::kTitleButtonHover), false, this);
  close_ = new TitleButton(Icon::Close, theme::Argb(theme::kCloseHover), true, this);
  // Created last, the pill stacks above the buttons until SetValue lowers it on showing.
  pill_ = new ProgressPill(this);
}

void TitleBar::SetMaximised(bool on) { max_->SetIcon(on ? Icon::Restore : Icon::Maximise); }

void TitleBar::resizeEvent(QResizeEvent*) {
  // The close button's rounded corner meets the window's corner.
  close_->move(width() - close_->width(), 0);
  // Buttons 39 wide spaced 40 apart leave 1 px gaps. With a width of 800, close sits at 761, max
  // at 721, min at 681, and the caption is 631 wide.
  max_->move(close_->x() - 40, 0);
  min_->move(max_->x() - 40, 0);
  // std::max keeps the caption at least 10 px wide on a very narrow bar.
  caption_->setGeometry(40, 0, std::max(10, min_->x() - 50), kHeight);
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // (39 - 22) / 2 = 8.5 centres the logo vertically.
  PaintIcon(p, Icon::Logo, QRectF(14, 8.5, 22, 22), Qt::white);
}

void TitleBar::mousePressEvent(QMouseEvent* e) { emit pressed(e); }
void TitleBar::mouseReleaseEvent(QMouseEvent* e) { emit released(e); }
void TitleBar::mouseMoveEvent(QMouseEvent* e) { emit moved(e); }
void TitleBar::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(); }

}  // namespace lq::studio
