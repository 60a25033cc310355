/*
 * Draws one line of text that, when wider than the widget, first shrinks toward a minimum pixel
 * size and then scrolls. Setup measures the text against the width, picks the shown size and
 * starts the timer. Each Tick then steps through WaitStart, Scrolling and WaitEnd, and paintEvent
 * draws the text shifted left by scrollPos_. New text, a resize, a show or a font change all run
 * Setup, which calls Teardown first, so every run starts from the text's start.
 */
#include "ui/widgets/marquee_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/widgets/theme.h"

namespace lq::studio {

MarqueeLabel::MarqueeLabel(const QString& text, QWidget* parent, Kind kind)
    : QWidget(parent),
      text_(text),
      kind_(kind),
      rest_(theme::Argb(theme::kText)),
      hover_(theme::Argb(theme::kTextHover)) {
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &MarqueeLabel::Tick);
  setAttribute(Qt::WA_Hover);
}

void MarqueeLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  Setup();
  update();
}

void MarqueeLabel::setAlignment(Qt::Alignment a) {
  align_ = a;
  update();
}

void MarqueeLabel::SetColors(QColor rest, QColor hover) {
  rest_ = rest;
  hover_ = hover;
  update();
}

void MarqueeLabel::SetHovered(bool on) {
  if (hovered_ == on) return;
  hovered_ = on;
  update();
}

void MarqueeLabel::SetMinimumPixelSize(int pixels) {
  minPixels_ = pixels;
  Setup();
  update();
}

QFont MarqueeLabel::shownFont() const {
  QFont f = font();
  if (shownPixels_ > 0) f.setPixelSize(shownPixels_);
  return f;
}

double MarqueeLabel::TextWidth() const { return QFontMetricsF(shownFont()).horizontalAdvance(text_); }

QSize MarqueeLabel::sizeHint() const {
  QFontMetricsF fm(font());
  return QSize(int(std::ceil(fm.horizontalAdvance(text_))) + 2, int(std::ceil(fm.height())) + 2);
}

QSize MarqueeLabel::minimumSizeHint() const { return QSize(10, sizeHint().height()); }

void MarqueeLabel::Teardown() {
  timer_.stop();
  overflow_ = false;
  phase_ = Phase::WaitStart;
  waitCount_ = kWaitTicks;
  scrollPos_ = 0;
  update();
}

void MarqueeLabel::Setup() {
  Teardown();
  // The largest size, from the widget's own down to the minimum, that fits.
  shownPixels_ = 0;
  // pixelSize() is -1 for a font sized in points, so such a font is never shrunk.
  const int own = font().pixelSize();
  if (minPixels_ > 0 && own > minPixels_) {
    QFont f = font();
    // Stops at the first size that fits, or ends on minPixels_ when none does; e.g. own 16,
    // minimum 12 and the text fitting at 13 gives 13.
    for (int px = own; px >= minPixels_; --px) {
      f.setPixelSize(px);
      shownPixels_ = px;
      if (QFontMetricsF(f).horizontalAdvance(text_) <= width()) break;
    }
    if (shownPixels_ == own) shownPixels_ = 0;
  }
  if (!isVisible()) return;
  double excess = TextWidth() - width();
  if (kind_ == Kind::Label) {
    overflow_ = excess > 1;
    if (overflow_) timer_.start();
  } else {
    // A header more than 2 but at most 14 units too wide is drawn from x = 0 and clipped, without
    // scrolling.
    overflow_ = excess > 2;
    if (excess > 14) timer_.start();
  }
}

void MarqueeLabel::Tick() {
  // The distance to slide so the text's end meets the right edge; e.g. text 200 and width 150 give
  // 50, passed after 34 steps of 1.5 and then held at 50.
  double range = TextWidth() - width();
  switch (phase_) {
    case Phase::WaitStart:
      // 60 ticks of 30 ms hold each end for 1.8 seconds.
      if (--waitCount_ < 1) {
        phase_ = Phase::Scrolling;
        scrollPos_ = 0;
      }
      break;
    case Phase::Scrolling:
      scrollPos_ += kStep;
      if (scrollPos_ >= range) {
        scrollPos_ = std::max(0.0, range);
        phase_ = Phase::WaitEnd;
        waitCount_ = kWaitTicks;
      }
      break;
    case Phase::WaitEnd:
      if (--waitCount_ < 1) {
        scrollPos_ = 0;
        phase_ = Phase::WaitStart;
        waitCount_ = kWaitTicks;
      }
      break;
  }
  update();
}

void MarqueeLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  QColor c = hovered_ ? hover_ : rest_;
  if (!isEnabled()) c.setAlphaF(0.4);
  p.setPen(c);
  p.setFont(shownFont());
  if (overflow_) {
    p.setClipRect(rect());
    // The rectangle is wider than the text, so drawText neither wraps nor cuts it; the clip keeps
    // it inside the widget.
    QRectF r(-scrollPos_, 0, TextWidth() + 4, height());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text_);
  } else {
    p.drawText(rect(), int(align_), text_);
  }
}

void MarqueeLabel::resizeEvent(QResizeEvent*) { Setup(); }

void MarqueeLabel::showEvent(QShowEvent*) { Setup(); }

void MarqueeLabel::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    updateGeometry();
    Setup();
  }
  QWidget::changeEvent(e);
}

void MarqueeLabel::enterEvent(QEnterEvent*) { SetHovered(true); }

void MarqueeLabel::leaveEvent(QEvent*) { SetHovered(false); }

}  // namespace lq::studio
