/*
 * Builds the effect side panel: a heading row with two preset icons, five labelled 0–100 sliders
 * with number readouts, the preview, a hidden "Update preview" button, the custom-painted apply
 * button, two toggle rows and a brush panel that starts hidden. ShowEffect fills the slider names
 * and values from a TParameters and enables the controls that depend on the chosen effect;
 * SliderValues reads the five positions back. Slider moves and releases, the apply button and the
 * update-preview button reach callers only as the panel's signals. ApplyButton and FadingIcon are
 * small painted widgets used only in this panel.
 */
#include "ui/main/effect_panel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/panel_parts.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/marquee_label.h"
#include "ui/main/preview_view.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {

// The layout's side margins are 15 each, so the column inside is 255 - 30 = 225 pixels, the cap
// SecondaryButton puts on its width.
constexpr int kPanelWidth = 255;

QString HeadingStyle() { return QString("color: %1;").arg(theme::Argb(theme::kTextDim).name()); }

QFont HeadingFont() {
  QFont f = theme::UiFont(12, QFont::Bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  return f;
}

QPushButton* SecondaryButton(const QString& text, QWidget* parent) {
  // As wide as the column up to 225: in a narrow window the column is narrower
  // than that, and a fixed width would cut the caption at both ends.
  auto* b = NewFittingButton(text, parent);
  b->setFont(theme::UiFont(14));
  b->setFixedHeight(32);
  b->setMaximumWidth(225);
  // Ignored lets the layout make the button narrower than its caption needs; the 225 cap keeps it
  // within the column.
  b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: 10px; }"
                           "QPushButton:hover { background: %3; color: white; }"
                           "QPushButton:pressed { background: %4; }")
                       .arg(theme::Argb(theme::kRow).name(), theme::Argb(theme::kText).name(),
                            theme::Argb(theme::kRowHover).name(), theme::Argb(theme::kAccentPressed).name()));
  return b;
}

}  // namespace

// --- ApplyButton ---

ApplyButton::ApplyButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void ApplyButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ApplyButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void ApplyButton::mousePressEvent(QMouseEvent* e) {
  // shifted_ keeps a second press without a release from moving the face and shadow twice; the
  // release below undoes the shift only once for the same reason.
  if (e->button() == Qt::LeftButton && !shifted_) {
    shifted_ = true;
    shadowDistance_ -= 2;
    shadowOpacity_ = 0.7;
  }
  QAbstractButton::mousePressEvent(e);
}

void ApplyButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && shifted_) {
    shifted_ = false;
    shadowDistance_ += 2;
    shadowOpacity_ = 1;
  }
  QAbstractButton::mouseReleaseEvent(e);
}

void ApplyButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 6 pixels taken off the width and height leave room for the shadow and for the 2-pixel
  // shift while pressed.
  QRectF face(0, 0, width() - 6, height() - 6);
  if (shifted_) face.translate(2, 2);
  // Soft shadow: a few widening translucent layers below the face.
  p.setPen(Qt::NoPen);
  // Outermost layer first: i = 3 is grown by 3 on the left, right and bottom but only 2 at the
  // top, with alpha 38/3 = 12 at full opacity; i = 1 is the darkest at 38, so the shadow fades
  // outwards. The offset is half shadowDistance_ to the right and all of it downward.
  for (int i = 3; i >= 1; --i) {
    QColor c(0, 0, 0, int(38 * shadowOpacity_ / i));
    p.setBrush(c);
    QRectF s = face.translated(shadowDistance_ * 0.5, shadowDistance_).adjusted(-i, -i + 1, i, i);
    p.drawRoundedRect(s, 12 + i, 12 + i);
  }
  QColor fill = theme::Argb(isDown() ? theme::kAccentPressed : theme::kAccent);
  // Hover lightens the face only while the button is not held down; a disabled button is drawn at
  // half alpha on top of either colour.
  if (hovered_ && !isDown()) fill = fill.lighter(110);
  if (!isEnabled()) fill.setAlphaF(0.5);
  p.setBrush(fill);
  p.drawRoundedRect(face, 12, 12);
  p.setPen(Qt::white);
  p.setFont(theme::UiFont(16, QFont::DemiBold));
  p.drawText(face, Qt::AlignCenter, text());
}

// --- FadingIcon ---

FadingIcon::FadingIcon(int iconKind, const QString& hint, QWidget* parent)
    : QWidget(parent), icon_(iconKind), fade_(this, "opacity") {
  setFixedSize(16, 16);
  setToolTip(hint);
  setCursor(Qt::PointingHandCursor);
  // Hidden, it keeps its place: the heading row must not shift when it shows.
  QSizePolicy keep = sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  setSizePolicy(keep);
  fade_.setStartValue(1.0);
  fade_.setEndValue(0.0);
  // 3 s wait, then 3 s fade: the wait is the first half of a 6 s animation.
  fade_.setDuration(6000);
  fade_.setKeyValueAt(0.5, 1.0);
  connect(&fade_, &QPropertyAnimation::finished, this, [this] {
    // The icon hides only when the animation ran to the end; Reveal's stop() does not emit
    // finished, so a reveal during the fade leaves it visible.
    if (opacity_ <= 0) hide();
  });
  hide();
}

void FadingIcon::setOpacity(double o) {
  opacity_ = o;
  update();
}

// Stops any fade in progress and restores full opacity before showing, so an icon caught mid-fade
// comes back whole.
void FadingIcon::Reveal() {
  fade_.stop();
  if (opacity_ < 1) setOpacity(1);
  show();
}

void FadingIcon::StartFade() {
  // Does nothing for a hidden icon, and does not restart a fade that is already running, so
  // repeated calls keep the original timing.
  if (!isVisible() || fading()) return;
  fade_.start();
}

void FadingIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(opacity_);
  PaintIcon(p, Icon(icon_), QRectF(rect()), underMouse() ? QColor(Qt::white) : theme::Argb(theme::kText));
}

void FadingIcon::mouseReleaseEvent(QMouseEvent* e) {
  // Emits only on a left-button release; a click while the icon is still fading counts, one at
  // zero opacity does not.
  if (e->button() == Qt::LeftButton && opacity_ > 0) emit clicked();
}

// --- EffectPanel ---

EffectPanel::EffectPanel(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kPanelWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(15, 12, 15, 15);
  v->setSpacing(0);

  auto* head = new QHBoxLayout();
  head->setContentsMargins(0, 0, 0, 0);
  paramsHeading_ = new HeadingLabel(QString(), this);
  SetTextKey(paramsHeading_, "PARAMETERS");
  paramsHeading_->setFont(HeadingFont());
  paramsHeading_->setStyleSheet(HeadingStyle());
  SetHintKey(paramsHeading_, "Double-click to reset all parameters");
  // Mouse tracking makes the heading receive move events with no button held.
  paramsHeading_->setMouseTracking(true);
  presetLoad_ = new FadingIcon(int(Icon::PresetLoad), QString(), this);
  presetSave_ = new FadingIcon(int(Icon::PresetSave), QString(), this);
  SetHintKey(presetLoad_, "Load parameter file");
  SetHintKey(presetSave_, "Save parameter file");
  head->addWidget(paramsHeading_, 1);
  head->addWidget(presetLoad_);
  head->addSpacing(8);
  head->addWidget(presetSave_);
  v->addLayout(head);
  v->addSpacing(10);

  const QString sliderStyle =
      QString("QSlider { background: transparent; }"
              "QSlider::groove:horizontal { height: 4px; background: #374151; border-radius: 2px; }"
              "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
              "QSlider::handle:horizontal { background: white; width: 14px; height: 14px; margin: -5px 0;"
              " border-radius: 7px; }"
              "QSlider::handle:horizontal:hover { background: #E5E7EB; }")
          .arg(theme::Argb(theme::kAccent).name());
  for (int i = 0; i < 5; ++i) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    labels_[size_t(i)] = new MarqueeLabel(QString(), this);
    labels_[size_t(i)]->setFont(theme::UiFont(14));
    labels_[size_t(i)]->setFixedHeight(20);
    percents_[size_t(i)] = new QLabel("0", this);
    percents_[size_t(i)]->setFont(theme::UiFont(14));
    percents_[size_t(i)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percents_[size_t(i)]->setFixedWidth(36);
    percents_[size_t(i)]->setStyleSheet(QString("color: %1;").arg(theme::Argb(theme::kText).name()));
    row->addWidget(labels_[size_t(i)], 1);
    row->addWidget(percents_[size_t(i)]);
    v->addLayout(row);
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setRange(0, 100);
    s->setFixedHeight(22);
    s->setFocusPolicy(Qt::NoFocus);
    s->setCursor(Qt::PointingHandCursor);
    s->setStyleSheet(sliderStyle);
    sliders_[size_t(i)] = s;
    // valueChanged fires for setValue as well as for dragging, so ShowEffect loading new values
    // also emits sliderMoved for each slider whose value changes.
    connect(s, &QSlider::valueChanged, this, [this, i](int val) {
      percents_[size_t(i)]->setText(QString::number(val));
      emit sliderMoved(i);
    });
    connect(s, &QSlider::sliderReleased, this, [this, i] { emit sliderReleased(i); });
    v->addWidget(s);
    // 6 pixels between slider rows, 14 after the fifth before the preview heading.
    v->addSpacing(i < 4 ? 6 : 14);
  }

  auto* prevHead = new QLabel(this);
  SetTextKey(prevHead, "PREVIEW");
  prevHead->setFont(HeadingFont());
  prevHead->setStyleSheet(HeadingStyle());
  v->addWidget(prevHead);
  v->addSpacing(8);
  preview_ = new PreviewView(this);
  v->addWidget(preview_, 0, Qt::AlignHCenter);

  updatePreview_ = SecondaryButton(QString(), this);
  SetTextKey(updatePreview_, "Update preview");
  updatePreview_->hide();
  connect(updatePreview_, &QAbstractButton::clicked, this, &EffectPanel::updatePreviewClicked);
  v->addWidget(updatePreview_);
  v->addSpacing(16);

  apply_ = new ApplyButton(QString(), this);
  SetTextKey(apply_, "Apply effect");
  connect(apply_, &QAbstractButton::clicked, this, &EffectPanel::applyClicked);
  v->addWidget(apply_, 0, Qt::AlignHCenter);
  v->addSpacing(14);

  auto switchRow = [&](ToggleSwitch*& sw, MarqueeLabel*& cap, const char* text) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(2, 0, 0, 0);
    row->setSpacing(10);
    sw = new ToggleSwitch(true, this);
    cap = new MarqueeLabel(QString(), this);
    SetTextKey(cap, text);
    cap->setFont(theme::UiFont(14));
    cap->setFixedHeight(22);
    row->addWidget(sw, 0, Qt::AlignVCenter);
    row->addWidget(cap, 1);
    v->addLayout(row);
  };
  switchRow(erase_, eraseCaption_, "Erase background");
  v->addSpacing(8);
  switchRow(texture_, textureCaption_, "Add texture");
  v->addSpacing(14);

  brushPanel_ = new QWidget(this);
  auto* bv = new QVBoxLayout(brushPanel_);
  bv->setContentsMargins(0, 0, 0, 0);
  bv->setSpacing(6);
  loadBrushes_ = SecondaryButton(QString(), brushPanel_);
  resetBrushes_ = SecondaryButton(QString(), brushPanel_);
  SetTextKey(loadBrushes_, "Load custom brushes");
  SetTextKey(resetBrushes_, "Reset brushes");
  bv->addWidget(loadBrushes_);
  bv->addWidget(resetBrushes_);
  brushPanel_->hide();
  v->addWidget(brushPanel_);
  v->addStretch(1);
}

void EffectPanel::ShowEffect(int number, const TParameters& params) {
  for (int i = 0; i < 5; ++i) {
    // TParameters numbers its parameters from 1, the sliders from 0.
    SetTextKey(labels_[size_t(i)], QString::fromStdString(params.Name(i + 1)));
    sliders_[size_t(i)]->setValue(params.Value(i + 1));
    // Reads the slider back instead of using the parameter value: setValue clamps to 0–100, so a
    // value of 130 shows as 100, and the text is set even when the value did not change and no
    // signal fired.
    percents_[size_t(i)]->setText(QString::number(sliders_[size_t(i)]->value()));
  }
  // An effect number FindEffect does not know disables the erase toggle and hides the brush panel;
  // the texture toggle is left as it is in every case.
  const EffectInfo* info = FindEffect(number);
  bool erase = info && info->eraseBackground;
  erase_->setEnabled(erase);
  eraseCaption_->setEnabled(erase);
  brushPanel_->setVisible(info && info->customBrushes);
}

std::array<int, 5> EffectPanel::SliderValues() const {
  std::array<int, 5> v{};
  for (int i = 0; i < 5; ++i) v[size_t(i)] = sliders_[size_t(i)]->value();
  return v;
}

// True while the user holds any of the five handles.
bool EffectPanel::AnySliderDown() const {
  for (QSlider* s : sliders_)
    if (s->isSliderDown()) return true;
  return false;
}

// The five slider labels followed by the two toggle captions: seven labels in all.
std::vector<MarqueeLabel*> EffectPanel::MarqueeLabels() const {
  std::vector<MarqueeLabel*> out(labels_.begin(), labels_.end());
  out.push_back(eraseCaption_);
  out.push_back(textureCaption_);
  return out;
}

void EffectPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::Argb(theme::kPanel));
  // The panel's background is a single rounded rectangle over its whole area, corner radius 15.
  p.drawRoundedRect(QRectF(rect()), 15, 15);
}

}  // namespace lq::studio
