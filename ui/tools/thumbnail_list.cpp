/*
 * Shows a scrolling grid of named thumbnails with at most one highlight. ThumbnailList owns the
 * items and the geometry. ThumbRect places each cell, Relayout sizes the inner ThumbnailContent to
 * hold every row, and the scroll area shows part of it. ThumbnailContent, a friend class, paints
 * the cells that touch the dirty area and builds each picture from its callback into the item's
 * cache the first time it is needed. It also turns left clicks into the list's clicked signal.
 * Prepare can fill the caches up front so that painting only draws.
 */
#include "ui/tools/thumbnail_list.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "ui/widgets/theme.h"

namespace lq::studio {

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
    const qreal dpr = devicePixelRatioF();
    for (int i = 0; i < list_->count(); ++i) {
      QRect r = list_->ThumbRect(i);
      // Only cells in the dirty area are drawn or built, so pictures are made as their cells
      // scroll into view.
      if (!r.intersects(e->rect())) continue;
      auto& item = list_->items_[size_t(i)];
      // The picture fills the cell above its label band: 120 x 100 for a 120 x 120 cell, the size
      // Prepare asks for too.
      const QSize picSize(r.width(), r.height() - ThumbnailList::kLabelHeight);
      // Built once and kept in the item; a callback that returns a null image is called again on
      // the next paint.
      if (item.cached.isNull() && item.picture) item.cached = item.picture(picSize, dpr);
      QPainterPath clip;
      clip.addRoundedRect(QRectF(r), 8, 8);
      p.save();
      // Clipping to the rounded cell trims the corners of the picture and the label alike; save
      // and restore keep the clip off the selection stroke.
      p.setClipPath(clip);
      p.fillRect(r, QColor(0, 0, 0, 40));
      if (!item.cached.isNull()) p.drawImage(QRect(r.topLeft(), picSize), item.cached);
      // r.bottom() is the last row inside r, hence the + 1: for a cell with top 5 the label spans
      // rows 105 to 124.
      QRect label(r.left(), r.bottom() + 1 - ThumbnailList::kLabelHeight, r.width(), ThumbnailList::kLabelHeight);
      p.fillRect(label, QColor(0x11, 0x18, 0x27, 200));
      p.setPen(theme::Argb(theme::kText));
      p.setFont(theme::UiFont(12));
      p.drawText(label.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                 p.fontMetrics().elidedText(item.name, Qt::ElideMiddle, label.width() - 8));
      p.restore();
      if (i == list_->selected()) {
        p.setPen(QPen(QColor::fromRgba(0xFF1E90FF), 3));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 3-pixel pen so the whole stroke stays inside the cell.
        p.drawRoundedRect(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
      }
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Positions are in content coordinates, like ThumbRect's; a release in the gaps between cells
    // emits nothing.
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
  // A width of 410 gives perRow 3, with 10 pixels spare on each side.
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
  // Not resizable: the content keeps the height Relayout gives it, and that height drives the
  // scroll bar once the rows are taller than the view.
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

int ThumbnailList::perRow() const { return std::max(1, width() / kCell); }

QRect ThumbnailList::ThumbRect(int index) const {
  const int n = perRow();
  // The rows sit centred in the panel; the spare width goes to both sides.
  const int left = (width() - n * kCell) / 2;
  // At width 410: perRow 3 and left 10, so index 4 lands in row 1, column 1, at (145, 135).
  return QRect(left + (index % n) * kCell + 5, (index / n) * kCell + 5, kThumb, kThumb);
}

void ThumbnailList::Relayout() {
  const int n = perRow();
  // Rows round up, e.g. 7 items at 3 per row need 3 rows, 390 pixels; an empty list keeps a height
  // of 1.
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
  items_.push_back({name, std::move(picture), {}});
  Relayout();
}

void ThumbnailList::Prepare() {
  const QSize picSize(kThumb, kThumb - kLabelHeight);
  const qreal dpr = devicePixelRatioF();
  bool busy = false;
  for (Item& item : items_) {
    if (!item.cached.isNull() || !item.picture) continue;
    // The override cursor is pushed at most once and popped once, so the cursor stack stays
    // balanced.
    if (!busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    busy = true;
    item.cached = item.picture(picSize, dpr);
  }
  if (busy) QApplication::restoreOverrideCursor();
}

QString ThumbnailList::name(int i) const { return i >= 0 && i < count() ? items_[size_t(i)].name : QString(); }

void ThumbnailList::Select(int index) {
  // Any out-of-range index clears the selection instead of keeping the old one.
  selected_ = index >= 0 && index < count() ? index : -1;
  content_->update();
}

void ThumbnailList::ScrollTo(int index) {
  // Taking off the 5-pixel margin puts the row's edge at the top of the view: index 4 at 3 per row
  // scrolls to 130; invalid indexes scroll to 0.
  scroll_->verticalScrollBar()->setValue(index < 0 || index >= count() ? 0 : ThumbRect(index).top() - 5);
}

int ThumbnailList::scrollPosition() const { return scroll_->verticalScrollBar()->value(); }

}  // namespace lq::studio
