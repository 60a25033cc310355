/*
 * Builds three small widgets for the main window. UpdatePanel keeps the remote and local version
 * strings and rebuilds its message from them each time it is shown and after every language
 * switch, putting the site button's caption in place of the placeholder host. DonationPanel lays
 * an icon and a scrolling MarqueeLabel over its main button; Open starts the label with Setup and
 * Close stops it with Teardown, so the two come in pairs. FadingNotice chains a 3 s single-shot
 * timer into a 2 s opacity animation, and Show restarts that chain from full opacity.
 */
#include "ui/windows/periphery_panels.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/widgets/icons.h"
#include "ui/widgets/marquee_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {

// The question under the versions names the site; the stored texts name a
// placeholder host in its place.
constexpr const char* kVisitQuestion = "Would you like to visit lumaquill.example to download the new version?";
// ShowMessage replaces this exact text in the translated question; a translation that spells the
// host differently keeps its own text unchanged.
constexpr const char* kPlaceholderHost = "lumaquill.example";

// The caption of the donation button; its leading spaces made room for the
// icon, which is laid out beside it here.
constexpr const char* kCoffeeCaption = "         Buy me a coffee";

}  // namespace

// --- Update panel ---

UpdatePanel::UpdatePanel(const QString& site, QWidget* parent)
    : FloatingPanel(QSize(kWidth, kHeight), 0xFF314158, parent) {
  text_ = MakePanelLabel(QString(), 14, this);
  text_->setGeometry(24, 20, kWidth - 48, 120);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  cancel_ = MakePanelButton(QString(), false, this);
  SetTextKey(cancel_, "Cancel");
  cancel_->setGeometry(24, kHeight - 58, 120, 38);
  site_ = MakePanelButton(site, true, this);
  site_->setGeometry(156, kHeight - 58, kWidth - 180, 38);
  // Cancel only hides the panel; the versions stay stored, so a later language switch still
  // rebuilds the same message.
  connect(cancel_, &QAbstractButton::clicked, this, &QWidget::hide);
  // The panel hides before the signal goes out, so whatever the receiver opens finds it already
  // gone.
  connect(site_, &QAbstractButton::clicked, this, [this] {
    hide();
    emit visitRequested();
  });
  // The message is built from the versions, so it is built again after a switch.
  RegisterTranslated(this, [this] { ShowMessage(); });
}

void UpdatePanel::ShowMessage() {
  // Before the first ShowVersions both strings are empty, and a language switch then leaves the
  // label as it is rather than building a message without versions.
  if (remote_.isEmpty() && local_.isEmpty()) return;
  // Example: remote "2.1" and local "2.0" give two version sentences on their own lines, a blank
  // line, then the question with the host replaced by the site caption.
  text_->setText(FillText(Tr("Version %s is available."), {remote_}) + "\n" +
                 FillText(Tr("You are currently using %s."), {local_}) + "\n\n" +
                 Tr(kVisitQuestion).replace(kPlaceholderHost, site_->text()));
}

void UpdatePanel::ShowVersions(const QString& remote, const QString& local) {
  // The versions are stored before the message is built, so the translation callback can rebuild
  // it later from the same values.
  remote_ = remote;
  local_ = local;
  ShowMessage();
  // The panel is centred before it is shown, so it never appears at its old place first.
  CentreInParent();
  show();
  raise();
  site_->setFocus();
}

// Escape hides the panel the same way Cancel does; every other key goes on to FloatingPanel.
void UpdatePanel::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  FloatingPanel::keyPressEvent(e);
}

// --- Donation panel ---

DonationPanel::DonationPanel(QWidget* parent) : FloatingPanel(QSize(kWidth, kHeight), 0xFF314158, parent) {
  // The title is only a local: SetTextKey keeps its text in the interface language, so nothing
  // else needs to reach it.
  auto* title = MakePanelLabel(QString(), 24, this);
  SetTextKey(title, "Enjoying Lumaquill?");
  title->setFont(theme::UiFont(24, QFont::DemiBold));
  title->setStyleSheet("color: white; background: transparent;");
  title->setGeometry(40, 150, kWidth - 80, 36);
  title->setAlignment(Qt::AlignCenter);
  text_ = MakePanelLabel(QString(), 15, this);
  text_->setGeometry(44, 196, kWidth - 88, 170);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  coffee_ = MakePanelButton(QString(), true, this);
  coffee_->setGeometry(84, kHeight - 104, kWidth - 168, 44);
  // Recolours the button by swapping the accent colour's name in its style sheet; this takes
  // effect only where that exact name occurs in it.
  coffee_->setStyleSheet(coffee_->styleSheet().replace(theme::Argb(theme::kAccent).name(), "#F59E0B"));
  // The icon and the caption are children of the button and ignore the mouse, so clicks on them
  // still reach the button.
  auto* icon = new IconButton(Icon::Coffee, QString(), coffee_);
  icon->setGeometry(14, 8, 28, 28);
  icon->SetIconColor(Qt::white, Qt::white);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  caption_ = new MarqueeLabel(QString(), coffee_);
  caption_->setFont(theme::UiFont(16, QFont::DemiBold));
  caption_->SetColors(Qt::white, Qt::white);
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The text area starts 4 right of the icon and keeps 8 from the right end.
  caption_->setGeometry(14 + 28 + 4, 0, coffee_->width() - (14 + 28 + 4) - 8, coffee_->height());
  SetTextKey(caption_, kCoffeeCaption);
  cancel_ = MakePanelButton(QString(), false, this);
  SetTextKey(cancel_, "Cancel");
  cancel_->setGeometry((kWidth - 140) / 2, kHeight - 52, 140, 34);
  // The button's background becomes transparent by swapping that colour in its style sheet.
  cancel_->setStyleSheet(cancel_->styleSheet().replace("#475569", "transparent"));
  // Close stops the marquee and hides the panel before the signal goes out.
  connect(coffee_, &QAbstractButton::clicked, this, [this] {
    Close();
    emit donateRequested();
  });
  connect(cancel_, &QAbstractButton::clicked, this, &DonationPanel::Close);
  // A language switch rebuilds the message and remeasures the caption through ShowTexts; the
  // direct call fills the texts for the first show.
  RegisterTranslated(this, [this] { ShowTexts(); });
  ShowTexts();
}

void DonationPanel::ShowTexts() {
  text_->setText(Tr("Lumaquill Studio is free and made in spare evenings. If it turned a photograph of yours into "
                    "something you like, a coffee keeps the brushes moving: new effects, fixes and translations.") +
                 "\n\n" + Tr("Thank you for painting with us!"));
  // The button takes the caption's current text as its accessible name, so screen readers announce
  // what the button shows.
  coffee_->setAccessibleName(caption_->text());
  // The caption may no longer fit (or now fit): measure it again.
  if (isVisible()) caption_->Setup();
}

// Surrounding spaces are dropped, so the text centres in the space beside the icon; the label and
// the accessible name get the same text.
void DonationPanel::SetCaption(const QString& text) {
  caption_->setText(text.trimmed());
  coffee_->setAccessibleName(text.trimmed());
}

// Setup runs after show, so the caption is measured at its laid-out size; Close must follow to end
// it.
void DonationPanel::Open() {
  CentreInParent();
  show();
  raise();
  caption_->Setup();
  coffee_->setFocus();
}

void DonationPanel::Close() {
  caption_->Teardown();
  hide();
}

// Return and Enter click the donation button from anywhere in the panel, which closes it and emits
// donateRequested.
void DonationPanel::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    Close();
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    coffee_->click();
    return;
  }
  FloatingPanel::keyPressEvent(e);
}

// Draws over the base panel a glow that fades from alpha 90 to 0 over a radius of 70 around
// (kWidth/2, 84), then the 88-unit icon centred on that same point. The 160 x 150 fill from y 10
// holds the whole circle: 84 - 70 = 14 and 84 + 70 = 154, and x spans ±80 around a radius of 70.
void DonationPanel::paintEvent(QPaintEvent* e) {
  FloatingPanel::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient g(QPointF(kWidth / 2.0, 84), 70);
  g.setColorAt(0, QColor(245, 158, 11, 90));
  g.setColorAt(1, QColor(245, 158, 11, 0));
  p.fillRect(QRectF(kWidth / 2.0 - 80, 10, 160, 150), g);
  PaintIcon(p, Icon::Coffee, QRectF(kWidth / 2.0 - 44, 40, 88, 88), QColor(0xFD, 0xE6, 0x8A));
}

// --- Notice ---

FadingNotice::FadingNotice(QWidget* parent) : QLabel(parent), effect_(new QGraphicsOpacityEffect(this)), fade_(effect_, "opacity") {
  // The label owns the opacity effect, and fade_ animates its opacity.
  setGraphicsEffect(effect_);
  setFont(theme::UiFont(14));
  setAlignment(Qt::AlignCenter);
  setStyleSheet("color: white; background: rgba(17, 24, 39, 220); border-radius: 10px; padding: 6px 16px;");
  // Mouse events pass through to the widgets beneath the notice.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  delay_.setSingleShot(true);
  delay_.setInterval(3000);
  fade_.setDuration(2000);
  fade_.setStartValue(1.0);
  fade_.setEndValue(0.0);
  connect(&delay_, &QTimer::timeout, this, [this] { fade_.start(); });
  // When the fade ends the label clears, hides and returns to full opacity, so the next Show
  // starts fully visible.
  connect(&fade_, &QPropertyAnimation::finished, this, [this] {
    clear();
    hide();
    effect_->setOpacity(1.0);
  });
}

void FadingNotice::Show(const QString& text) {
  // Stopping the fade and resetting the opacity lets a new notice replace one that is halfway
  // through fading; restarting delay_ gives it the full 3 s.
  fade_.stop();
  effect_->setOpacity(1.0);
  setText(text);
  adjustSize();
  if (parentWidget()) {
    const QSize room = parentWidget()->size();
    // Centred across the parent with 28 units below; e.g. a 400 x 300 parent and a 120 x 30 label
    // give (140, 242).
    move((room.width() - width()) / 2, room.height() - height() - 28);
  }
  show();
  raise();
  delay_.start();
}

}  // namespace lq::studio
