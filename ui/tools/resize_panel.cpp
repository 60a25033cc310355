#include "ui/tools/resize_panel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "ui/widgets/theme.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {
// Whole pixels of a linked size. Within a thousandth of the next whole pixel
// counts as that pixel: 200 / (4 / 3) is 150, not 149.
double WholePixels(double v) { return std::trunc(v + 1e-3); }
}  // namespace

ResizePanel::ResizePanel(QWidget* parent) : ToolPanel(kWidth, kHeight, parent) {
  setObjectName("resizePanel");
  AddLabel(("Width"), QRect(20, 18, 62, 30));
  AddLabel(("Height"), QRect(20, 58, 62, 30));
  widthPx_ = new NumberBox(0, kMaxPixels, 0, this);
  widthPx_->setGeometry(88, 18, 118, 30);
  heightPx_ = new NumberBox(0, kMaxPixels, 0, this);
  heightPx_->setGeometry(88, 58, 118, 30);
  widthPct_ = new NumberBox(0, kMaxPercent, 2, this);
  widthPct_->setSuffix("%");
  widthPct_->setGeometry(216, 18, 106, 30);
  heightPct_ = new NumberBox(0, kMaxPercent, 2, this);
  heightPct_->setSuffix("%");
  heightPct_->setGeometry(216, 58, 106, 30);

  lock_ = AddCheckBox("Lock Aspect Ratio", QRect(88, 98, 234, 28));
  lock_->setChecked(true);

  cancel_ = AddButton("Cancel", QRect(88, 136, 112, 36), false);
  ok_ = AddButton("OK", QRect(210, 136, 112, 36), true);

  timer_.setSingleShot(true);
  timer_.setInterval(kTypingMs);
  connect(&timer_, &QTimer::timeout, this, &ResizePanel::SettleTyping);
  for (NumberBox* box : {widthPx_, widthPct_, heightPx_, heightPct_}) {
    connect(box, &NumberBox::textTyped, this, [this, box] {
      lastEdited_ = box;
      timer_.start();
    });
    connect(box, &QDoubleSpinBox::valueChanged, this, [this, box](double v) { Link(box, v); });
  }
  connect(lock_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) Link(widthPx_, widthPx_->value());
  });
  connect(ok_, &QPushButton::clicked, this, &ResizePanel::Accept);
  connect(cancel_, &QPushButton::clicked, this, &ResizePanel::Reject);
  setTabOrder(widthPx_, widthPct_);
  setTabOrder(widthPct_, heightPx_);
  setTabOrder(heightPx_, heightPct_);
  setTabOrder(heightPct_, lock_);
  setTabOrder(lock_, cancel_);
  setTabOrder(cancel_, ok_);
}

QList<QWidget*> ResizePanel::tabRing() const { return {widthPx_, widthPct_, heightPx_, heightPct_, lock_, cancel_, ok_}; }

void ResizePanel::SetInitialSize(int width, int height) {
  originalWidth_ = std::max(0, width);
  originalHeight_ = std::max(0, height);
  ratio_ = height < 1 ? 1.0 : double(width) / double(height);
  // A picture larger than the usual limit still shows (and keeps) its size.
  widthPx_->setMaximum(std::max<double>(kMaxPixels, originalWidth_));
  heightPx_->setMaximum(std::max<double>(kMaxPixels, originalHeight_));
  updating_ = true;
  widthPx_->setValue(originalWidth_);
  heightPx_->setValue(originalHeight_);
  widthPct_->setValue(100);
  heightPct_->setValue(100);
  updating_ = false;
}

void ResizePanel::FocusPercentBox() {
  widthPct_->setFocus(Qt::OtherFocusReason);
  widthPct_->selectAll();
  // Selecting again once the focus change has been handled keeps the text selected.
  QPointer<NumberBox> box(widthPct_);
  QTimer::singleShot(0, this, [box] {
    if (box) box->selectAll();
  });
}

void ResizePanel::SetBox(NumberBox* box, double value) {
  box->setValue(value);
  // The box may have clamped or rounded: what it holds is what it shows.
}

void ResizePanel::Link(NumberBox* changed, double v) {
  if (updating_ || done_) return;
  updating_ = true;
  const double ow = originalWidth_, oh = originalHeight_;
  const double maxW = widthPx_->maximum(), maxH = heightPx_->maximum();
  const bool widthSide = changed == widthPx_ || changed == widthPct_;
  const bool percent = changed == widthPct_ || changed == heightPct_;
  double w = widthPx_->value(), h = heightPx_->value();
  // Percentages are taken in single precision, as typed values are.
  if (changed == widthPx_) w = v;
  else if (changed == heightPx_) h = v;
  else if (changed == widthPct_) w = double(float(ow * v / 100));
  else h = double(float(oh * v / 100));

  if (lock_->isChecked()) {
    if (widthSide)
      h = w / ratio_;
    else
      w = h * ratio_;
    // Both sides within their boxes' limits, the ratio kept: 600 % of a
    // 4000 x 3000 picture becomes 20000 x 15000, not 20000 x 18000.
    double s = 1;
    if (w > maxW) s = std::min(s, maxW / w);
    if (h > maxH) s = std::min(s, maxH / h);
    w *= s;
    h *= s;
    double wp, hp;
    if (s == 1 && percent) {
      wp = hp = v;
    } else if (widthSide) {
      wp = ow > 0 ? w / ow * 100 : widthPct_->value();
      hp = wp;
    } else {
      hp = oh > 0 ? h / oh * 100 : heightPct_->value();
      wp = hp;
    }
    SetBox(widthPx_, WholePixels(w));
    SetBox(heightPx_, WholePixels(h));
    SetBox(widthPct_, wp);
    SetBox(heightPct_, hp);
  } else if (widthSide) {
    const bool clamped = w > maxW;
    w = std::min(w, maxW);
    SetBox(widthPx_, WholePixels(w));
    if (percent && !clamped)
      SetBox(widthPct_, v);
    else if (ow > 0)
      SetBox(widthPct_, w / ow * 100);
  } else {
    const bool clamped = h > maxH;
    h = std::min(h, maxH);
    SetBox(heightPx_, WholePixels(h));
    if (percent && !clamped)
      SetBox(heightPct_, v);
    else if (oh > 0)
      SetBox(heightPct_, h / oh * 100);
  }
  updating_ = false;
}

void ResizePanel::SettleTyping() {
  timer_.stop();
  NumberBox* box = lastEdited_;
  lastEdited_ = nullptr;
  if (!box) return;
  double v;
  if (!box->TypedValue(&v)) return;  // nothing to take yet (an empty box)
  const double before = box->value();
  box->CommitText();
  // The same value typed again still links: the other boxes may have moved since.
  if (box->value() == before) Link(box, box->value());
}

void ResizePanel::Accept() {
  if (done_) return;
  // What the boxes show is what is applied: text typed a moment ago and
  // text in the focused box count.
  if (timer_.isActive()) SettleTyping();
  for (NumberBox* box : {widthPx_, widthPct_, heightPx_, heightPct_}) {
    double v;
    if (box->hasFocus() && box->TypedValue(&v) && v != box->value()) {
      lastEdited_ = box;
      SettleTyping();
    }
  }
  done_ = true;
  timer_.stop();
  emit confirmed(int(std::trunc(widthPx_->value())), int(std::trunc(heightPx_->value())));
}

void ResizePanel::Reject() {
  if (done_) return;
  done_ = true;
  timer_.stop();
  emit cancelled();
}

void ResizePanel::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (cancel_->hasFocus())
        Reject();
      else
        Accept();
      e->accept();
      return;
    case Qt::Key_Escape:
      Reject();
      e->accept();
      return;
    default: ToolPanel::keyPressEvent(e);
  }
}

bool ResizePanel::focusNextPrevChild(bool next) {
  const QList<QWidget*> ring = tabRing();
  // The window's focus widget, active window or not.
  QWidget* cur = window()->focusWidget();
  while (cur && !ring.contains(cur) && cur != this) cur = cur->parentWidget();
  const qsizetype n = ring.size();
  qsizetype i = ring.indexOf(cur);
  qsizetype j = i < 0 ? (next ? 0 : n - 1) : ((i + (next ? 1 : -1)) % n + n) % n;
  QWidget* target = ring[j];
  target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  if (auto* box = qobject_cast<NumberBox*>(target)) box->selectAll();
  return true;
}

}  // namespace lq::studio
