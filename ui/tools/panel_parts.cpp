/*
 * Builds the parts the tool panels share. ToolPanel paints a rounded body and turns Enter and
 * Escape into signals. The Make functions return themed widgets parented to the caller's widget.
 * NumberBox keeps value_ as the typed number passed through Bring, updates it on each edit and
 * puts its text back to it when editing finishes or focus leaves. ThumbnailList lays items out in
 * a grid inside a scroll area; its inner ThumbnailContent paints and hit-tests them through
 * ThumbRect, and each picture is made on first need and cached in its item.
 */
#include "ui/tools/panel_parts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "ui/widgets/theme.h"

namespace lq::studio {

// --- ToolPanel ---

ToolPanel::ToolPanel(QSize size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size);
  setAttribute(Qt::WA_TranslucentBackground);
  // StrongFocus lets the panel itself take key presses, not just its children.
  setFocusPolicy(Qt::StrongFocus);
}

void ToolPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::Argb(theme::kPanel));
  p.drawRoundedRect(QRectF(rect()), 15, 15);
}

void ToolPanel::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: emit enterPressed(); break;
    case Qt::Key_Escape: emit escapePressed(); break;
    // Other keys go to the base handler and return early, so this handler does not accept them.
    default: QWidget::keyPressEvent(e); return;
  }
  e->accept();
}

QPushButton* MakePanelButton(const QString& text, bool primary, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFont(theme::UiFont(primary ? 16 : 14, primary ? QFont::DemiBold : QFont::Normal));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::TabFocus);
  const unsigned rest = primary ? theme::kAccent : theme::kRow;
  const unsigned hover = primary ? 0xFF4F8FF7 : theme::kRowHover;
  // The placeholders are filled in three arg calls: four colours for %1 to %4, then the radius %5
  // (12 or 10 px), then the focus border %6 and the disabled text colour %7.
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: %5px; padding: 0 10px; }"
                           "QPushButton:hover { background: %3; color: white; }"
                           "QPushButton:pressed { background: %4; color: white; }"
                           "QPushButton:focus { border: 2px solid %6; }"
                           "QPushButton:disabled { color: %7; }")
                       .arg(theme::Argb(rest).name(), primary ? QString("white") : theme::Argb(theme::kText).name(),
                            theme::Argb(hover).name(), theme::Argb(theme::kAccentPressed).name())
                       .arg(primary ? 12 : 10)
                       .arg(primary ? QString("#BFD7FD") : theme::Argb(theme::kAccent).name(),
                            theme::Argb(theme::kTextDim).name()));
  return b;
}

QWidget* MakePanelTitle(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(theme::UiFont(18, QFont::DemiBold));
  l->setStyleSheet("color: white; background: transparent;");
  return l;
}

QWidget* MakeFieldLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(theme::UiFont(13));
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(theme::Argb(theme::kTextDim).name()));
  return l;
}

// --- NumberBox ---

NumberBox::NumberBox(double minimum, double maximum, int decimals, double value, QWidget* parent)
    : QLineEdit(parent), min_(minimum), max_(maximum), decimals_(decimals), value_(Bring(value)) {
  setFont(theme::UiFont(14));
  setFixedHeight(32);
  setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %1; border-radius: 8px;"
                        " padding: 0 8px; selection-background-color: %3; }"
                        "QLineEdit:focus { border: 1px solid %3; }")
                    .arg(theme::Argb(theme::kRow).name(), theme::Argb(theme::kText).name(),
                         theme::Argb(theme::kAccent).name()));
  // The text shows the value after Bring, not the raw argument.
  setText(Format(value_));
  // textEdited fires only on user edits, not on setText, so setValue does not re-enter TextEdited.
  connect(this, &QLineEdit::textEdited, this, &NumberBox::TextEdited);
  connect(this, &QLineEdit::editingFinished, this, &NumberBox::Commit);
}

QString NumberBox::Format(double v) const { return QLocale::c().toString(v, 'f', decimals_); }

double NumberBox::Bring(double v) const {
  if (!std::isfinite(v)) return value_;
  v = std::clamp(v, min_, max_);
  // With 2 decimals f is 100, so 3.14159 becomes 3.14.
  const double f = std::pow(10.0, decimals_);
  v = std::round(v * f) / f;
  // Rounding may step just outside a bound with a finer step than shown.
  return std::clamp(v, min_, max_);
}

void NumberBox::TextEdited(const QString& text) {
  QString t = text.trimmed();
  // A comma counts as the decimal point, and parsing uses the C locale whatever the system locale
  // is.
  t.replace(',', '.');
  bool ok = false;
  double v = QLocale::c().toDouble(t, &ok);
  if (!ok) return;  // "", "-", "1e": keep the last number until the text is one
  v = Bring(v);
  // A number that rounds to the current value emits nothing: typing 1.001 into a 2-decimal box
  // holding 1.00 is silent.
  if (v == value_) return;
  value_ = v;
  emit valueChanged(value_);
}

void NumberBox::setValue(double v) {
  v = Bring(v);
  // The text is always rewritten, but the signal fires only on a real change.
  const bool changed = v != value_;
  value_ = v;
  setText(Format(value_));
  if (changed) emit valueChanged(value_);
}

void NumberBox::Commit() {
  // The text is only rewritten when it differs, so an exact match keeps the cursor and selection.
  if (text() != Format(value_)) setText(Format(value_));
}

void NumberBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
    // Steps pass through setValue and stop at the bounds: 9.5 with step 1 and maximum 10 gives 10.
    setValue(value_ + (e->key() == Qt::Key_Up ? step_ : -step_));
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void NumberBox::wheelEvent(QWheelEvent* e) {
  // Without focus the wheel goes to the base handler, so scrolling over the field leaves its value
  // alone.
  if (!hasFocus()) return QLineEdit::wheelEvent(e);
  // One notch is 120; smaller deltas truncate to 0 and change nothing, but the event is still
  // accepted.
  const int steps = e->angleDelta().y() / 120;
  if (steps != 0) setValue(value_ + steps * step_);
  e->accept();
}

void NumberBox::focusOutEvent(QFocusEvent* e) {
  Commit();
  QLineEdit::focusOutEvent(e);
}

// --- ThumbnailList ---

class ThumbnailContent : public QWidget {
 public:
  explicit ThumbnailContent(ThumbnailList* list) : QWidget(list), list_(list) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The device pixel ratio goes to the picture maker so it can render at screen resolution.
    const qreal dpr = devicePixelRatioF();
    for (int i = 0; i < list_->count(); ++i) {
      QRect r = list_->ThumbRect(i);
      // Only thumbnails inside the dirty rectangle are drawn.
      if (!r.intersects(e->rect())) continue;
      auto& item = list_->items_[size_t(i)];
      // The picture is the thumbnail less its label strip: 120 x 100.
      const QSize picSize(r.width(), r.height() - ThumbnailList::kLabelHeight);
      // The picture is made on first paint and cached; Prepare can make it earlier.
      if (item.cached.isNull() && item.picture) item.cached = item.picture(picSize, dpr);
      QPainterPath clip;
      clip.addRoundedRect(QRectF(r), 8, 8);
      p.save();
      p.setClipPath(clip);
      p.fillRect(r, QColor(0, 0, 0, 40));
      if (!item.cached.isNull()) p.drawImage(QRect(r.topLeft(), picSize), item.cached);
      // r.bottom() is top + 119, so the label takes rows 100 to 119.
      QRect label(r.left(), r.bottom() + 1 - ThumbnailList::kLabelHeight, r.width(), ThumbnailList::kLabelHeight);
      p.fillRect(label, QColor(0x11, 0x18, 0x27, 200));
      p.setPen(theme::Argb(theme::kText));
      p.setFont(theme::UiFont(12));
      p.drawText(label.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                 p.fontMetrics().elidedText(item.name, Qt::ElideMiddle, label.width() - 8));
      p.restore();
      // The selection stroke is drawn after restore, outside the clip; the 1.5 inset keeps the 3
      // px pen inside the thumbnail.
      if (i == list_->selected()) {
        p.setPen(QPen(QColor::fromRgba(0xFF1E90FF), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
      }
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release position is in content coordinates, the same space ThumbRect uses.
    if (e->button() != Qt::LeftButton) return;
    for (int i = 0; i < list_->count(); ++i)
      if (list_->ThumbRect(i).contains(e->position().toPoint())) {
        emit list_->clicked(i);
        return;
      }
  }

 private:
  ThumbnailList* list_;
};

ThumbnailList::ThumbnailList(QWidget* parent) : QWidget(parent) {
  // A width of 410 gives perRow 3; the spare 20 px is split 10 on each side.
  setFixedSize(410, 260);
  scroll_ = new QScrollArea(this);
  scroll_->setGeometry(rect());
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
  scroll_->viewport()->setStyleSheet("background: transparent;");
  scroll_->verticalScrollBar()->setStyleSheet(QString("QScrollBar:vertical { background: transparent; width: 8px; margin: 14px 3px 14px 0; }"
                                 "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
                                 "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                                 "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                             .arg(theme::Argb(theme::kTextDim).name()));
  content_ = new ThumbnailContent(this);
  scroll_->setWidget(content_);
  // Relayout sets the content's height, and the scroll area scrolls it rather than resizing it.
  scroll_->setWidgetResizable(false);
  Relayout();
}

void ThumbnailList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::Argb(theme::kRow));
  p.drawRoundedRect(QRectF(rect()), 15, 15);
}

// There is always at least one column, even when the widget is narrower than a cell.
int ThumbnailList::perRow() const { return std::max(1, width() / kCell); }

QRect ThumbnailList::ThumbRect(int index) const {
  const int n = perRow();
  // The rows sit centred in the panel; the spare width goes to both sides.
  const int left = (width() - n * kCell) / 2;
  // Index 4 with 3 per row is column 1, row 1: x = 10 + 130 + 5 = 145, y = 135.
  return QRect(left + (index % n) * kCell + 5, (index / n) * kCell + 5, kThumb, kThumb);
}

void ThumbnailList::Relayout() {
  const int n = perRow();
  // This is a rounded-up division; an empty list gives 0 rows and keeps a 1 px height.
  const int rows = (count() + n - 1) / n;
  content_->setFixedSize(width(), std::max(rows * kCell, 1));
  content_->update();
}

void ThumbnailList::Clear() {
  items_.clear();
  selected_ = -1;
  scroll_->verticalScrollBar()->setValue(0);
  Relayout();
}

void ThumbnailList::Add(const QString& name, std::function<QImage(QSize, qreal)> picture) {
  // The cache starts empty, so the picture is made at paint or Prepare time.
  items_.push_back({name, std::move(picture), {}});
  Relayout();
}

void ThumbnailList::Prepare() {
  // The same size that paintEvent asks for: 120 x 100.
  const QSize picSize(kThumb, kThumb - kLabelHeight);
  const qreal dpr = devicePixelRatioF();
  bool busy = false;
  for (Item& item : items_) {
    if (!item.cached.isNull() || !item.picture) continue;
    // The override cursor is pushed once and restored once, and only when some picture was made.
    if (!busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    busy = true;
    item.cached = item.picture(picSize, dpr);
  }
  if (busy) QApplication::restoreOverrideCursor();
}

// An out-of-range index gives an empty string.
QString ThumbnailList::name(int i) const { return i >= 0 && i < count() ? items_[size_t(i)].name : QString(); }

void ThumbnailList::Select(int index) {
  selected_ = index >= 0 && index < count() ? index : -1;
  content_->update();
}

void ThumbnailList::ScrollTo(int index) {
  // Minus 5 so the top margin shows; an out-of-range index scrolls to the top, and the scroll bar
  // keeps the value within its range.
  scroll_->verticalScrollBar()->setValue(index < 0 || index >= count() ? 0 : ThumbRect(index).top() - 5);
}

int ThumbnailList::scrollPosition() const { return scroll_->verticalScrollBar()->value(); }

}  // namespace lq::studio
