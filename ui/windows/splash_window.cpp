/*
 * Draws a fixed-size frameless card (gradient, colour swirls, logo, name, version) with a
 * translated tagline label on top, and shows it in one of two modes. ShowAtStartup centres it on
 * the primary screen and starts two single-shot timers: after 4 s the opacity animation runs for
 * 1.5 s, and at 5.5 s the window hides. ShowAbout cancels that sequence and centres the card over
 * a given widget. A click hides it in either mode, and in about mode losing activation also hides
 * it. StopStartup is the shared reset that the click and timer paths call before hiding.
 */
#include "ui/windows/splash_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "ui/widgets/icons.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"

namespace lq::studio {

SplashWindow::SplashWindow(const QString& version, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      version_(version),
      fade_(this, "windowOpacity") {
  setFixedSize(kWidth, kHeight);
  setWindowTitle("Lumaquill " + version);
  setCursor(Qt::PointingHandCursor);
  startupTimer_.setSingleShot(true);
  startupTimer_.setInterval(kStartupMs);
  connect(&startupTimer_, &QTimer::timeout, this, [this] {
    StopStartup();
    // StopStartup first puts opacity back to 1.0, so the next show is not left fully transparent.
    hide();
  });
  // The whole window fades out after 4 s, over 1.5 s.
  fadeDelay_.setSingleShot(true);
  // The fade starts at 4000 ms and lasts 1500 ms, so it reaches 0 exactly at kStartupMs (5500 ms),
  // when the window hides.
  fadeDelay_.setInterval(4000);
  fade_.setDuration(1500);
  fade_.setStartValue(1.0);
  fade_.setEndValue(0.0);
  connect(&fadeDelay_, &QTimer::timeout, this, [this] { fade_.start(); });

  // The one line in the interface language; a label, so that it switches
  // with the rest of the windows.
  tagline_ = new QLabel(this);
  tagline_->setFont(theme::UiFont(12));
  tagline_->setStyleSheet("color: #8A94A6; background: transparent;");
  tagline_->setAlignment(Qt::AlignCenter);
  // Lets clicks on the label fall through to the window's mouseReleaseEvent, so the whole card
  // closes on click.
  tagline_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The label spans x 12 to 502 and y 457 to 477, below the version text drawn at y 372 to 404.
  tagline_->setGeometry(12, kHeight - 56, kWidth - 24, 20);
  SetTextKey(tagline_, "Turns photographs into drawings and paintings.");
  RegisterTranslated(this);
}

void SplashWindow::StopStartup() {
  startupTimer_.stop();
  fadeDelay_.stop();
  fade_.stop();
  // A stopped fade can leave opacity partway (e.g. 0.3), so it is reset explicitly.
  setWindowOpacity(1.0);
}

void SplashWindow::ShowAtStartup() {
  // Keeps changeEvent from hiding the start-up splash when another window takes focus.
  about_ = false;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    // Moves the top-left corner to the centre minus half the size (257, 256). With no primary
    // screen the position is left as is.
    move(r.center() - QPoint(kWidth / 2, kHeight / 2));
  }
  setWindowOpacity(1.0);
  show();
  startupTimer_.start();
  fadeDelay_.start();
}

void SplashWindow::ShowAbout(QWidget* over) {
  // The start-up fades never run again: the about window is plainly visible.
  StopStartup();
  about_ = true;
  if (over) {
    const QRect g = over->frameGeometry();
    // With a 1000-px-wide frame at left 100, x = 100 + (1000 - 514) / 2 = 343. A null `over` keeps
    // the current position.
    move(g.left() + (g.width() - kWidth) / 2, g.top() + (g.height() - kHeight) / 2);
  }
  show();
  // The window must become active here, because in about mode changeEvent hides it as soon as it
  // stops being active.
  raise();
  activateWindow();
}

void SplashWindow::mouseReleaseEvent(QMouseEvent*) {
  StopStartup();
  hide();
}

void SplashWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange && about_ && isVisible() && !isActiveWindow()) hide();
  QWidget::changeEvent(e);
}

void SplashWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A half-pixel inset keeps the antialiased border inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient back(r.topLeft(), r.bottomRight());
  back.setColorAt(0, QColor(0x1F, 0x29, 0x37));
  back.setColorAt(1, QColor(0x31, 0x41, 0x58));
  QPainterPath card;
  card.addRoundedRect(r, 24, 24);
  p.fillPath(card, back);
  // The clip keeps the swirls from painting past the rounded corners.
  p.setClipPath(card);

  // Two soft swirls of colour behind the logo.
  for (int i = 0; i < 2; ++i) {
    // i = 0 draws a blue glow at (150, 330) and i = 1 a violet one at (360, 170). Each has radius
    // 240 and fades to transparent.
    QRadialGradient g(QPointF(i ? 360 : 150, i ? 170 : 330), 240);
    g.setColorAt(0, i ? QColor(167, 139, 250, 120) : QColor(96, 165, 250, 120));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(rect(), g);
  }
  p.setPen(QPen(QColor(255, 255, 255, 40), 2));
  p.setBrush(Qt::NoBrush);
  for (int k = 0; k < 5; ++k) {
    QPainterPath swirl;
    // Each of the five curves is shifted 14 px up, so k = 4 starts at y 344.
    const double o = k * 14;
    swirl.moveTo(60, 400 - o);
    swirl.cubicTo(170, 250 - o, 330, 470 - o, 460, 260 - o);
    p.drawPath(swirl);
  }

  // The 160-px logo is centred horizontally, spanning x 177 to 337.
  PaintIcon(p, Icon::Logo, QRectF(kWidth / 2.0 - 80, 80, 160, 160), Qt::white);

  p.setPen(Qt::white);
  p.setFont(theme::UiFont(48, QFont::DemiBold));
  p.drawText(QRectF(0, 260, kWidth, 64), Qt::AlignCenter, "Lumaquill");
  p.setFont(theme::UiFont(18));
  p.setPen(QColor(0xD5, 0xD5, 0xD5));
  p.drawText(QRectF(0, 322, kWidth, 28), Qt::AlignCenter, "Studio");
  // The version with a soft shadow.
  p.setFont(theme::UiFont(22, QFont::DemiBold));
  p.setPen(QColor(0, 0, 0, 150));
  // The dark copy is drawn first, offset 1.5 px, so the blue text lands on top of it.
  p.drawText(QRectF(1.5, 372 + 1.5, kWidth, 32), Qt::AlignCenter, version_);
  p.setPen(QColor(0x93, 0xC5, 0xFD));
  p.drawText(QRectF(0, 372, kWidth, 32), Qt::AlignCenter, version_);
}

}  // namespace lq::studio
