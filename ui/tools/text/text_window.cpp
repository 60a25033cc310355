/*
 * Builds the text tool's floating panel with fixed geometry and keeps the chosen style in members:
 * family_, size_, bold_on_, italic_on_ and color_. Each control updates its member, calls
 * ApplyEditFont to restyle the edit box and emits styleChanged. The family and size paths block
 * signals or compare values, so a change that did not happen is not reported. Colours come from a
 * pop-up grid of swatches, and a timer pulses the colour bar painted under the colour button.
 * Return, Enter and Escape in the edit box become enterPressed and cancelRequested instead of
 * reaching the line edit.
 */
#include "ui/tools/text/text_window.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/widgets/icons.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/widgets/translated.h"

namespace lq::studio {

namespace {

// The colours offered by the colour pop-up: white at the edit's default
// transparency first, then opaque tones.
const unsigned kSwatches[] = {0xBFFFFFFF, 0xFFFFFFFF, 0xFFD1D5DB, 0xFF6B7280, 0xFF111827, 0xFF000000,
                              0xFFEF4444, 0xFFF97316, 0xFFF59E0B, 0xFFFACC15, 0xFF84CC16, 0xFF22C55E,
                              0xFF14B8A6, 0xFF06B6D4, 0xFF3B82F6, 0xFF6366F1, 0xFF8B5CF6, 0xFFD946EF,
                              0xFFEC4899, 0xFFF43F5E, 0xFF7C2D12, 0xFF14532D, 0xFF1E3A8A, 0xFFFDE68A};

// One colour tile of the pop-up. Releasing the mouse on it hands its colour to the callback given
// at construction.
class Swatch : public QWidget {
 public:
  Swatch(QColor c, QWidget* parent, std::function<void(QColor)> pick) : QWidget(parent), c_(c), pick_(std::move(pick)) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    // Hover handling makes the tile repaint on enter and leave, so the underMouse() border in
    // paintEvent follows the pointer.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(underMouse() ? Qt::white : QColor(255, 255, 255, 60), underMouse() ? 2 : 1));
    p.setBrush(c_);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
  }
  void mouseReleaseEvent(QMouseEvent*) override { pick_(c_); }

 private:
  QColor c_;
  std::function<void(QColor)> pick_;
};

// A caption above a control, in the interface language.
QLabel* Heading(const char* english, QWidget* parent) {
  // The label starts empty, and its text comes from SetTextKey using the English string as the
  // key.
  QLabel* l = MakePanelLabel(QString(), 13, parent, true);
  SetTextKey(l, english);
  return l;
}

IconButton* HintedButton(Icon icon, const char* hint, QWidget* parent) {
  auto* b = new IconButton(icon, QString(), parent);
  SetHintKey(b, hint);
  return b;
}

}  // namespace

TextWindow::TextWindow(QWidget* parent) : FloatingPanel(QSize(kWidth, kHeight), 0xFF2D3B51, parent) {
  setStyleSheet(PanelInputStyle());

  auto* editPanel = new QWidget(this);
  editPanel->setGeometry(20, 18, 346, 96);
  editPanel->setStyleSheet(QString("background: %1; border-radius: 10px;").arg(theme::Argb(0xFF1F2937).name()));
  edit_ = new QLineEdit(editPanel);
  edit_->setGeometry(8, 8, 330, 80);
  edit_->setAlignment(Qt::AlignCenter);
  SetPlaceholderKey(edit_, "Enter your text here");
  edit_->setStyleSheet("QLineEdit { background: transparent; border: none; color: rgba(255,255,255,191); }");
  // The filter catches Return, Enter and Escape in the edit box; see eventFilter.
  edit_->installEventFilter(this);
  // textChanged also fires when the text is set from code, so every change reaches listeners.
  connect(edit_, &QLineEdit::textChanged, this, &TextWindow::textEdited);

  Heading("Font family", this)->setGeometry(20, 124, 170, 18);
  families_ = new QListWidget(this);
  families_->setGeometry(20, 146, 170, 163);
  families_->setUniformItemSizes(true);
  families_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Ignores an empty current item and a reselection of the current family. Together with the
  // blocked signals in PopulateFamilies and SetFamily, only a user's choice of a new family emits
  // styleChanged.
  connect(families_, &QListWidget::currentTextChanged, this, [this](const QString& f) {
    if (f.isEmpty() || f == family_) return;
    family_ = f;
    ApplyEditFont();
    emit styleChanged();
  });

  Heading("Font size", this)->setGeometry(206, 124, 160, 18);
  auto* sizeRow = new QWidget(this);
  sizeRow->setGeometry(206, 146, 160, 32);
  minus_ = HintedButton(Icon::Minus, "Smaller", sizeRow);
  minus_->setGeometry(0, 1, 30, 30);
  sizeBox_ = new QLineEdit("24", sizeRow);
  sizeBox_->setGeometry(36, 0, 88, 32);
  sizeBox_->setAlignment(Qt::AlignCenter);
  plus_ = HintedButton(Icon::Plus, "Larger", sizeRow);
  plus_->setGeometry(130, 1, 30, 30);
  connect(minus_, &QAbstractButton::clicked, this, [this] { StepSize(-1); });
  connect(plus_, &QAbstractButton::clicked, this, [this] { StepSize(1); });
  // Typing takes effect as soon as the text reads as a number; leaving the
  // box shows the value actually used.
  connect(sizeBox_, &QLineEdit::textEdited, this, [this](const QString& t) {
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Only a change in the clamped value counts. Typing 1000 applies 400 once, and more digits
    // that still clamp to 400 emit nothing. The box is not rewritten while typing; editingFinished
    // does that.
    if (ok && std::isfinite(v) && std::clamp(v, double(kMinSize), double(kMaxSize)) != size_) {
      size_ = std::clamp(v, double(kMinSize), double(kMaxSize));
      ApplyEditFont();
      emit styleChanged();
    }
  });
  // On Enter or loss of focus the text is submitted again and the box is rewritten with the size
  // in use, so text that is not a number reverts to it.
  connect(sizeBox_, &QLineEdit::editingFinished, this, [this] { SubmitSizeText(sizeBox_->text()); });

  Heading("Font style", this)->setGeometry(206, 188, 160, 18);
  bold_ = HintedButton(Icon::Bold, "Bold", this);
  bold_->setGeometry(206, 210, 34, 34);
  italic_ = HintedButton(Icon::Italic, "Italic", this);
  italic_->setGeometry(246, 210, 34, 34);
  colorButton_ = HintedButton(Icon::Palette, "Text colour", this);
  colorButton_->setGeometry(306, 208, 34, 34);
  for (IconButton* b : {bold_, italic_, colorButton_}) b->SetHoverFill(theme::Argb(theme::kRowHover));
  connect(bold_, &QAbstractButton::clicked, this, [this] {
    // Bold and italic state lives in the window; the button only shows it.
    bold_on_ = !bold_on_;
    bold_->SetChecked(bold_on_);
    ApplyEditFont();
    emit styleChanged();
  });
  connect(italic_, &QAbstractButton::clicked, this, [this] {
    italic_on_ = !italic_on_;
    italic_->SetChecked(italic_on_);
    ApplyEditFont();
    emit styleChanged();
  });
  connect(colorButton_, &QAbstractButton::clicked, this, &TextWindow::ToggleColorPopup);

  Heading("Drop shadow", this)->setGeometry(206, 262, 110, 18);
  // The shadow starts on. Its state is read from the switch through shadow() and is not stored, so
  // the handler only emits the signal.
  shadow_ = new ToggleSwitch(true, this);
  shadow_->setGeometry(322, 262, ToggleSwitch::kWidth, ToggleSwitch::kHeight);
  connect(shadow_, &ToggleSwitch::toggled, this, [this](bool) { emit styleChanged(); });

  cancel_ = MakePanelButton(QString(), false, this);
  SetTextKey(cancel_, "Cancel");
  cancel_->setGeometry(20, 338, 165, 40);
  apply_ = MakePanelButton(QString(), true, this);
  SetTextKey(apply_, "Apply text");
  apply_->setGeometry(201, 338, 165, 40);
  connect(cancel_, &QAbstractButton::clicked, this, &TextWindow::cancelRequested);
  connect(apply_, &QAbstractButton::clicked, this, &TextWindow::applyRequested);

  // As a Qt::Popup it closes itself on an outside click. Because it is a separate window,
  // ToggleColorPopup positions it in global coordinates.
  colorPopup_ = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
  colorPopup_->setFixedSize(185, 171);
  colorPopup_->setStyleSheet(QString("background: %1;").arg(theme::Argb(theme::kPanel).name()));
  auto* grid = new QGridLayout(colorPopup_);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setSpacing(5);
  // Rows of six: swatch i goes to row i / 6, column i % 6, so swatch 7 is at row 1, column 1 and
  // the 24 swatches fill four rows. Picking one sets the colour and closes the pop-up.
  for (int i = 0; i < int(std::size(kSwatches)); ++i)
    grid->addWidget(new Swatch(QColor::fromRgba(kSwatches[i]), colorPopup_,
                               [this](QColor c) {
                                 SetColor(c);
                                 colorPopup_->hide();
                               }),
                    i / 6, i % 6);

  // With steps of 0.02 every 50 ms, one fade from dim to full takes 50 ticks, or 2.5 seconds.
  pulseTimer_.setInterval(50);
  connect(&pulseTimer_, &QTimer::timeout, this, &TextWindow::PulseTick);
  // Focus given to the window goes on to the edit box.
  setFocusProxy(edit_);
  // Styles the edit box with the starting family, bold, italic and colour before the window is
  // first shown.
  ApplyEditFont();
  RegisterTranslated(this);
}

QString TextWindow::text() const { return edit_->text(); }
bool TextWindow::shadow() const { return shadow_->isOn(); }

bool TextWindow::PopulateFamilies(const QStringList& list) {
  // The list is filled only once. Later calls ignore their argument and report whether the first
  // fill produced any family.
  if (filled_) return families_->count() > 0;
  filled_ = true;
  // Signals are blocked while items are added, so filling the list cannot replace family_ through
  // currentTextChanged.
  families_->blockSignals(true);
  for (const QString& f : list) {
    auto* item = new QListWidgetItem(f, families_);
    // Each entry is shown in its own family at 14 pixels with a fixed 26-pixel row, which fits
    // setUniformItemSizes.
    QFont font(f);
    font.setPixelSize(14);
    item->setFont(font);
    item->setSizeHint(QSize(150, 26));
  }
  families_->blockSignals(false);
  // Now that the list has items, selects the family already held: the default or one set earlier.
  SetFamily(family_);
  return !list.isEmpty();
}

void TextWindow::SetFamily(const QString& family) {
  family_ = family;
  // MatchFixedString matches case-insensitively here, since MatchCaseSensitive is not given. A
  // family that is not in the list is still kept in family_ and used for the edit font, and the
  // selection is left unchanged.
  const auto found = families_->findItems(family, Qt::MatchFixedString);
  // Blocking keeps the list's handler from running, so SetFamily itself emits no styleChanged.
  families_->blockSignals(true);
  if (!found.isEmpty()) {
    families_->setCurrentItem(found.front());
    families_->scrollToItem(found.front(), QAbstractItemView::PositionAtCenter);
  }
  families_->blockSignals(false);
  ApplyEditFont();
}

bool TextWindow::SubmitSizeText(const QString& typed) {
  bool ok = false;
  const double v = typed.trimmed().toDouble(&ok);
  const double before = size_;
  // Text that is not a finite number leaves size_ as it was. Numbers are clamped, so "1000" gives
  // 400 and "2" gives 4.
  if (ok && std::isfinite(v)) size_ = std::clamp(v, double(kMinSize), double(kMaxSize));
  // The box is always rewritten, with at most 4 significant digits: a size of 12.5678 shows as
  // "12.57", while size_ keeps the full value.
  sizeBox_->setText(QString::number(size_, 'g', 4));
  // An unchanged size returns false and emits nothing.
  if (size_ == before) return false;
  ApplyEditFont();
  emit styleChanged();
  return true;
}

// Only sizeBox_ is rewritten here; size_ and the edit font stay as they are. The value is rounded,
// so a dragged 37.6 shows as 38.
void TextWindow::ShowDraggedSize(double size) {
  // The text keeps the dragged size (up to 500); the box holds what it can.
  sizeBox_->setText(QString::number(std::clamp(std::round(size), double(kMinSize), double(kMaxSize))));
}

void TextWindow::StepSize(int delta) {
  // Steps from the rounded size, so 23.6 with +1 gives 25. The result goes through SubmitSizeText,
  // which applies the same clamping and signal.
  SubmitSizeText(QString::number(std::round(size_) + delta));
}

void TextWindow::SetColor(const QColor& c) {
  // Choosing the current colour again emits nothing.
  if (c == color_) return;
  color_ = c;
  ApplyEditFont();
  emit styleChanged();
}

void TextWindow::ApplyEditFont() {
  QFont f(family_);
  // The edit box always shows 24-pixel text; it does not preview the chosen size.
  f.setPixelSize(24);
  f.setBold(bold_on_);
  f.setItalic(italic_on_);
  edit_->setFont(f);
  // The colour, including its alpha, is set through the style sheet, which replaces the one set in
  // the constructor.
  edit_->setStyleSheet(QString("QLineEdit { background: transparent; border: none; color: rgba(%1,%2,%3,%4); }")
                           .arg(color_.red())
                           .arg(color_.green())
                           .arg(color_.blue())
                           .arg(color_.alpha()));
  // Repaints the window so the colour bar under the button shows the new color_.
  update();
}

void TextWindow::ToggleColorPopup() {
  if (colorPopup_->isVisible()) {
    colorPopup_->hide();
    return;
  }
  // Centres the 185-pixel-wide pop-up under the button, 92 pixels left of the button's centre and
  // 8 pixels below its bottom edge.
  colorPopup_->move(colorButton_->mapToGlobal(QPoint(colorButton_->width() / 2 - 92, colorButton_->height() + 8)));
  colorPopup_->show();
}

void TextWindow::StartPulse() {
  // Each start begins a fade-in from fully dim.
  pulseTarget_ = 1;
  pulse_ = 0;
  pulseTimer_.start();
}

void TextWindow::PulseTick() {
  // Once the window is hidden, the next tick stops the timer and leaves the bar dim.
  if (!isVisible()) {
    pulseTimer_.stop();
    pulse_ = 0;
    return;
  }
  // Moves pulse_ 0.02 toward the target on each tick and turns around at either end, so it keeps
  // running from 0 to 1 and back.
  pulse_ = std::clamp(pulse_ + (pulseTarget_ > pulse_ ? 0.02 : -0.02), 0.0, 1.0);
  if (pulse_ >= 1) pulseTarget_ = 0;
  if (pulse_ <= 0) pulseTarget_ = 1;
  // Repaints only the button area and the 8 pixels below it, where the bar is drawn.
  update(colorButton_->geometry().adjusted(0, 0, 0, 8));
}

void TextWindow::paintEvent(QPaintEvent* e) {
  FloatingPanel::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The colour bar under the colour button shows the text colour and pulses
  // while the window is open.
  QColor bar = color_;
  // The bar's alpha runs from 35% to 100% of the colour's own alpha as pulse_ goes from 0 to 1.
  bar.setAlphaF(bar.alphaF() * (0.35 + 0.65 * pulse_));
  const QRect b = colorButton_->geometry();
  p.setPen(Qt::NoPen);
  p.setBrush(bar);
  // A 24 by 3 bar roughly centred under the button, starting 3 pixels below its bottom edge.
  p.drawRoundedRect(QRectF(b.center().x() - 12 + 1, b.bottom() + 3, 24, 3), 1.5, 1.5);
}

void TextWindow::hideEvent(QHideEvent* e) {
  // Hiding stops and resets the pulse and closes the colour pop-up, so neither stays active after
  // the window is gone.
  pulseTimer_.stop();
  pulse_ = 0;
  colorPopup_->hide();
  FloatingPanel::hideEvent(e);
}

bool TextWindow::eventFilter(QObject* o, QEvent* e) {
  // Only key presses in the edit box are handled. Returning true keeps the line edit from
  // receiving them, and Enter emits enterPressed, not applyRequested.
  if (o == edit_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      emit enterPressed();
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      emit cancelRequested();
      return true;
    }
  }
  return FloatingPanel::eventFilter(o, e);
}

}  // namespace lq::studio
