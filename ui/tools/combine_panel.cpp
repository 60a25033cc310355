/*
 * Lets the user blend a second picture over a base with a chosen mode and amount and preview the
 * result before applying it. The slider and mode list feed amount_ and mode_. Combination rebuilds
 * the blend only when those differ from the last build, and Refresh hands the result and the base
 * to CombinePreview, which pans and zooms them on its own. Slider moves are debounced through
 * settle_, while mode changes take effect at once. Apply and Cancel each end the panel once,
 * guarded by done_.
 */
#include "ui/tools/combine_panel.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "engine/gfx/surface.h"
#include "script/image_ops.h"
#include "ui/widgets/image_qt.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {

// text is the key passed to AddKeyedItem; mode is what ModeAt returns for that list row.
struct ModeEntry {
  const char* text;
  BlendMode mode;
};
// Order here is the list order; ModeAt indexes this array directly.
constexpr ModeEntry kModes[] = {
    {"Normal", BlendMode::SrcOver},
    {"Multiply", BlendMode::Multiply},
    {"Darken", BlendMode::Darken},
    {"Lighten", BlendMode::Lighten},
};

// The blend picture on a canvas of the base's size, at its own size from the
// top-left: a smaller one covers only part of the base, a larger one is cut.
// (The blend itself scales a picture of another size; here it must not.)
Image AlignedTo(const Image& blend, const Image& base) {
  // Returns an empty picture when either input is empty or the canvas cannot be made. Equal sizes
  // return the blend unchanged.
  if (!blend || !base) return {};
  if (blend.width() == base.width() && blend.height() == base.height()) return blend;
  auto s = Surface::MakeRaster(base.width(), base.height());
  if (!s) return {};
  s->GetCanvas()->DrawImage(blend, 0, 0);
  return s->MakeImageSnapshot();
}

}  // namespace

// --- CombinePreview ---

CombinePreview::CombinePreview(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SizeAllCursor);
  // The rounded clip leaves the corners unpainted, so the widget must not be marked opaque.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void CombinePreview::SetPicture(const QImage& combination, const QImage& base) {
  combination_ = combination;
  base_ = base;
  update();
}

void CombinePreview::Centre(QSize s) {
  zoom_ = 1;
  // At zoom 1, the pan is half the leftover space. For example, widget 1138x600 and picture
  // 800x400 give pan (169,100).
  pan_ = QPointF((width() - s.width()) / 2.0, (height() - s.height()) / 2.0);
  update();
}

void CombinePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 15, 15);
  p.setClipPath(clip);
  p.fillRect(rect(), QColor(0xFF2A2A2Au));
  // The right button swaps in the base alone.
  const QImage& img = showingBase_ ? base_ : combination_;
  if (img.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(pan_.x(), pan_.y(), img.width() * double(zoom_), img.height() * double(zoom_)), img);
}

void CombinePreview::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    panning_ = true;
    lastPos_ = e->position();
  } else if (e->button() == Qt::RightButton) {
    showingBase_ = true;
    update();
  }
}

void CombinePreview::mouseMoveEvent(QMouseEvent* e) {
  if (!panning_) return;
  pan_ += e->position() - lastPos_;
  lastPos_ = e->position();
  update();
}

void CombinePreview::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    panning_ = false;
  } else if (e->button() == Qt::RightButton) {
    showingBase_ = false;
    update();
  }
}

void CombinePreview::ZoomAt(QPointF p, int delta) {
  // Each wheel event steps by a factor of 1.1 whatever the delta's size; only its sign matters.
  const float factor = delta > 0 ? 1.1f : 1.0f / 1.1f;
  const float old = zoom_;
  zoom_ = std::clamp(zoom_ * factor, 0.1f, 10.0f);
  // The picture point under the pointer stays under it.
  pan_ = p - (p - pan_) / double(old) * double(zoom_);
  update();
}

void CombinePreview::wheelEvent(QWheelEvent* e) {
  if (e->angleDelta().y() != 0) ZoomAt(e->position(), e->angleDelta().y());
  e->accept();
}

// --- CombinePanel ---

CombinePanel::CombinePanel(QWidget* parent) : ToolPanel(kWidth, kHeight, parent) {
  setObjectName("combinePanel");
  AddLabel("Combine images", QRect(32, 6, 600, 30), 17, true);
  preview_ = new CombinePreview(this);
  preview_->setGeometry(30, 40, 1138, 600);

  QWidget* box = AddBox(QRect(344, 675, 513, 110));
  const QString labelStyle =
      QString("QLabel { color: %1; background: transparent; }").arg(theme::Argb(theme::kText).name());
  auto label = [&](const QString& text, const QRect& r) {
    auto* l = new QLabel(text, box);
    l->setFont(theme::UiFont(14));
    l->setStyleSheet(labelStyle);
    l->setGeometry(r);
    return l;
  };
  // SetTextKey supplies the visible text, so the label is created empty.
  SetTextKey(label(QString(), QRect(20, 14, 130, 30)), "Blend amount");
  slider_ = new QSlider(Qt::Horizontal, box);
  slider_->setRange(0, 100);
  slider_->setValue(50);
  slider_->setGeometry(158, 14, 262, 30);
  slider_->setFocusPolicy(Qt::StrongFocus);
  slider_->setStyleSheet(QString("QSlider { background: transparent; }"
                                 "QSlider::groove:horizontal { height: 4px; background: #1F2937; border-radius: 2px; }"
                                 "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                                 "QSlider::handle:horizontal { background: white; width: 14px; height: 14px;"
                                 " margin: -5px 0; border-radius: 7px; }"
                                 "QSlider::handle:horizontal:hover { background: #E5E7EB; }")
                             .arg(theme::Argb(theme::kAccent).name()));
  amountLabel_ = label("50%", QRect(430, 14, 64, 30));
  amountLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextKey(label(QString(), QRect(20, 62, 130, 32)), "Blend mode");
  modes_ = new PanelComboBox(box);
  modes_->setGeometry(158, 62, 220, 32);

  cancel_ = AddButton("Cancel", QRect(960, 675, 208, 44), false);
  apply_ = AddButton("Apply", QRect(960, 728, 208, 57), true);

  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] {
    SettleAmount();
    Refresh();
  });
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    // The costly recombination waits until the slider has rested a second.
    amountLabel_->setText(QString("%1%").arg(v));
    // Restarting on each change means the timer fires only once the slider has been still for
    // kSettleMs.
    settle_.start();
  });
  connect(modes_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Ignores -1, which the combo box reports when it has no current item.
    if (i < 0) return;
    mode_ = ModeAt(i);
    Refresh();
  });
  connect(apply_, &QPushButton::clicked, this, &CombinePanel::Apply);
  connect(cancel_, &QPushButton::clicked, this, &CombinePanel::Cancel);
  setTabOrder(slider_, modes_);
  setTabOrder(modes_, cancel_);
  setTabOrder(cancel_, apply_);
}

BlendMode CombinePanel::ModeAt(int index) {
  if (index < 0 || index >= int(std::size(kModes))) return BlendMode::SrcOver;
  return kModes[index].mode;
}

void CombinePanel::SetImages(const Image& base, const Image& blend) {
  base_ = base;
  blend_ = AlignedTo(blend, base);
  amount_ = 0.5f;
  mode_ = BlendMode::SrcOver;
  {
    // Signals are blocked so resetting the slider and list does not start the settle timer or
    // trigger a Refresh; a single Refresh follows below.
    const QSignalBlocker b1(slider_), b2(modes_);
    slider_->setValue(50);
    modes_->clear();
    for (const ModeEntry& m : kModes) AddKeyedItem(modes_, m.text);
    modes_->setCurrentIndex(0);
  }
  // Drops a settle still pending from the previous images.
  settle_.stop();
  amountLabel_->setText("50%");
  if (base_) preview_->Centre(QSize(base_.width(), base_.height()));
  Refresh();
}

void CombinePanel::SettleAmount() {
  settle_.stop();
  amount_ = float(slider_->value()) / 100.0f;
}

Image CombinePanel::Combination() {
  if (!base_ || !blend_) return {};
  // The -1 starting value of builtAmount_ forces the first build. A failed build leaves
  // combination_ empty, so the next call retries even with the same settings.
  if (!combination_ || builtAmount_ != amount_ || builtMode_ != mode_) {
    combination_ = Image();
    try {
      // The engine's blend, the one scripts use.
      combination_ = BlendImages(base_, blend_, amount_, mode_);
    } catch (const std::exception&) {
      combination_ = Image();
    }
    builtAmount_ = amount_;
    builtMode_ = mode_;
  }
  return combination_;
}

void CombinePanel::Refresh() {
  // The label shows the settled amount_; while the slider is moving, the valueChanged lambda shows
  // the slider's value instead.
  amountLabel_->setText(QString("%1%").arg(int(std::lround(amount_ * 100))));
  Image c = Combination();
  preview_->SetPicture(ToQImage(c), ToQImage(base_));
}

void CombinePanel::Apply() {
  if (done_) return;
  // What the panel shows is what is applied: an amount still settling counts.
  SettleAmount();
  Image c = Combination();
  if (!c) {
    // Empty inputs fail silently; only a failed blend of two present pictures reports the memory
    // message.
    if (base_ && blend_) emit failed(Tr("Not enough memory to combine the images."));
    return;
  }
  // Set before emitting, so an Enter handled while applied is being delivered is ignored.
  done_ = true;
  emit applied(c, base_);
}

void CombinePanel::Cancel() {
  if (done_) return;
  done_ = true;
  settle_.stop();
  emit cancelled();
}

void CombinePanel::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    // Both Return and the keypad Enter apply; Escape cancels; other keys go to ToolPanel.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Apply();
      e->accept();
      return;
    case Qt::Key_Escape:
      Cancel();
      e->accept();
      return;
    default: ToolPanel::keyPressEvent(e);
  }
}

}  // namespace lq::studio
