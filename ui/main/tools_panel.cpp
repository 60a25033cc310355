/*
 * Builds the scrolling left panel from three kinds of widget: fixed-size ToolRows for single
 * commands, EffectGroups that list the catalogue's effects of one category under a collapsible
 * header, and headings that shrink to fit. Each group picks its effects by number divided by 100.
 * It paints its items itself and hit-tests them through ItemRect, so painting, hovering and
 * clicking all share one geometry. ToolsPanel re-emits row and item clicks as its own signals.
 * Header clicks keep at most one group open through ExpandOnly, and the selected effect number is
 * passed to every group so only the owning group marks it.
 */
#include "ui/main/tools_panel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "engine/catalogue.h"
#include "ui/widgets/marquee_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {

// A section heading whose (translated) text is set smaller until it fits the
// panel's width rather than being cut at its edge.
class FitHeading : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont f = font();
    const int room = contentsRect().width();
    // The heading shrinks in 0.5 px steps while its text is wider than the contents rect, stopping
    // above 8 px; below 11 px the letter spacing also tightens to 0.4.
    for (qreal px = f.pixelSize(); px > 8 && QFontMetricsF(f).horizontalAdvance(text()) > room; px -= 0.5) {
      f.setPixelSize(int(px));
      f.setLetterSpacing(QFont::AbsoluteSpacing, px >= 11 ? 1.2 : 0.4);
    }
    p.setFont(f);
    p.setPen(theme::Argb(theme::kTextDim));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

QLabel* Heading(const QString& text, QWidget* parent) {
  auto* l = new FitHeading(parent);
  // An ignored horizontal policy keeps a long heading from widening the panel; paintEvent shrinks
  // the text instead.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  SetTextKey(l, text);
  QFont f = theme::UiFont(12, QFont::Bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  l->setFont(f);
  l->setStyleSheet(QString("color: %1;").arg(theme::Argb(theme::kTextDim).name()));
  // This 4 px margin narrows contentsRect, which paintEvent uses both to measure the fit and to
  // draw.
  l->setContentsMargins(4, 0, 0, 0);
  return l;
}

}  // namespace

// --- ToolRow ---

ToolRow::ToolRow(Icon icon, const QString& caption, QWidget* parent) : QWidget(parent), icon_(icon) {
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  label_ = new MarqueeLabel(QString(), this);
  SetTextKey(label_, caption);
  label_->setFont(theme::UiFont(16));
  // A long translation is set a little smaller before it has to scroll.
  label_->SetMinimumPixelSize(13);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The label starts at x 44, to the right of the icon (x 14 to 34), and stops 12 px from the
  // right edge, giving 169 px of width.
  label_->setGeometry(44, 0, kWidth - 44 - 12, kHeight);
}

void ToolRow::SetCaption(const QString& english) { SetTextKey(label_, english); }

void ToolRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // A disabled row never shows the hover colours, even though hovered_ is still tracked.
  p.setBrush(theme::Argb(hovered_ && isEnabled() ? theme::kRowHover : theme::kRow));
  p.drawRoundedRect(QRectF(rect()), 15, 15);
  QColor ic = theme::Argb(hovered_ && isEnabled() ? theme::kTextHover : theme::kText);
  if (!isEnabled()) ic.setAlphaF(0.4);
  // (36 - 20) / 2 = 8 centres the icon vertically.
  PaintIcon(p, icon_, QRectF(14, (kHeight - 20) / 2.0, 20, 20), ic);
}

void ToolRow::mouseReleaseEvent(QMouseEvent* e) {
  // A click counts only if the release lands inside the row, so dragging off the row before
  // releasing cancels it.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

void ToolRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  label_->SetHovered(isEnabled());
  update();
}

void ToolRow::leaveEvent(QEvent*) {
  hovered_ = false;
  label_->SetHovered(false);
  update();
}

void ToolRow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  QWidget::changeEvent(e);
}

// --- EffectGroup ---

EffectGroup::EffectGroup(int category, Icon icon, const QString& title, QWidget* parent)
    : QWidget(parent), category_(category), icon_(icon) {
  // Membership is the hundreds of the effect number: effect 305 goes to group 3, in catalogue
  // order.
  for (const EffectInfo& e : Catalogue())
    if (e.number / 100 == category) effects_.push_back(e.number);
  // Mouse tracking delivers mouseMoveEvent without a button held down, which the item hover needs.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setFixedWidth(kWidth);
  header_ = new MarqueeLabel(QString(), this, MarqueeLabel::Kind::Header);
  SetTextKey(header_, title);
  header_->setFont(theme::UiFont(15, QFont::DemiBold));
  header_->SetMinimumPixelSize(13);
  header_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The height is fixed from sizeHint and set again in SetExpanded, so the layout gives the group
  // exactly the room it needs.
  setFixedHeight(sizeHint().height());
}

QSize EffectGroup::sizeHint() const {
  // Collapsed: 7 + 25 + 5 = 37. Expanded with six effects: 6 * 30 + 4 = 184 more, for 221 in
  // total.
  int h = 7 + kHeaderHeight + (expanded_ ? kItemHeight * int(effects_.size()) + 4 : 0) + 5;
  return QSize(kWidth, h);
}

// The header runs from x 40 to 30 px before the right edge, leaving room for the icon and the
// chevron.
void EffectGroup::resizeEvent(QResizeEvent*) { header_->setGeometry(40, 7, width() - 40 - 30, kHeaderHeight); }

void EffectGroup::SetExpanded(bool on) {
  if (on == expanded_) return;
  expanded_ = on;
  // A stale item index must not stay highlighted after the list opens or closes.
  hovered_ = -1;
  setFixedHeight(sizeHint().height());
  update();
}

void EffectGroup::SetSelected(int selected) {
  selected_ = selected;
  update();
}

QString EffectGroup::ItemText(int index) const {
  // index must lie in 0..size-1; it is not checked here.
  const EffectInfo* e = FindEffect(effects_[size_t(index)]);
  QString bullet = effects_[size_t(index)] == selected_ ? QString::fromUtf8("\u25B6") : QString::fromUtf8("\u2023");
  return bullet + " " + Tr(e->listName);
}

QRect EffectGroup::ItemRect(int index) const {
  // Items start 2 px below the header band and are inset 8 px on each side; item i's top is at 34
  // + 30i.
  return QRect(8, 7 + kHeaderHeight + 2 + index * kItemHeight, width() - 16, kItemHeight);
}

int EffectGroup::ItemAt(QPoint p) const {
  if (!expanded_) return -1;
  for (int i = 0; i < int(effects_.size()); ++i)
    if (ItemRect(i).contains(p)) return i;
  return -1;
}

void EffectGroup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::Argb(theme::kRow));
  p.drawRoundedRect(QRectF(rect()), 15, 15);
  // The header label ignores the mouse, so header hover is worked out from the cursor's position
  // each time the group is painted.
  bool headerHot = underMouse() && mapFromGlobal(QCursor::pos()).y() < 7 + kHeaderHeight;
  QColor hc = theme::Argb(headerHot ? theme::kTextHover : theme::kText);
  header_->SetHovered(headerHot);
  PaintIcon(p, icon_, QRectF(14, 7 + 2, 20, 20), hc);
  // Chevron: down when open, right when closed.
  p.save();
  p.setPen(QPen(hc, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPointF c(width() - 18, 7 + kHeaderHeight / 2.0);
  if (expanded_)
    p.drawPolyline(QPolygonF({c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)}));
  else
    p.drawPolyline(QPolygonF({c + QPointF(-2, -4), c + QPointF(2, 0), c + QPointF(-2, 4)}));
  p.restore();
  if (!expanded_) return;
  p.setFont(theme::UiFont(15));
  for (int i = 0; i < int(effects_.size()); ++i) {
    QRect r = ItemRect(i);
    bool sel = effects_[size_t(i)] == selected_;
    // Hover takes precedence over selection for the row fill.
    if (i == hovered_ || sel) {
      p.setPen(Qt::NoPen);
      p.setBrush(i == hovered_ ? theme::Argb(theme::kRowHover) : QColor(255, 255, 255, 18));
      p.drawRoundedRect(QRectF(r).adjusted(0, 1, 0, -1), 8, 8);
    }
    p.setPen(theme::Argb(i == hovered_ || sel ? theme::kTextHover : theme::kText));
    // A long (translated) name is set smaller until it fits rather than cut.
    const QString t = ItemText(i);
    QFont f = theme::UiFont(15);
    // The font drops 1 px at a time from 15 down to 11 while the text is wider than the row minus
    // 20; text still too wide at 11 is elided with an ellipsis.
    for (int px = 15; px > 11 && QFontMetrics(f).horizontalAdvance(t) > r.width() - 20; --px) f = theme::UiFont(px - 1);
    p.setFont(f);
    p.drawText(r.adjusted(12, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(t, Qt::ElideRight, r.width() - 20));
  }
}

void EffectGroup::mouseMoveEvent(QMouseEvent* e) {
  int h = ItemAt(e->position().toPoint());
  // update runs on every move because header hover depends on y even when the hovered item is
  // unchanged.
  if (h != hovered_) hovered_ = h;
  setCursor(h >= 0 || e->position().y() < 7 + kHeaderHeight ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void EffectGroup::leaveEvent(QEvent*) {
  hovered_ = -1;
  header_->SetHovered(false);
  update();
}

void EffectGroup::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  QPoint pos = e->position().toPoint();
  // Any left release in the header band is reported, whether the group is open or closed.
  if (pos.y() < 7 + kHeaderHeight) {
    emit headerClicked(category_);
    return;
  }
  int i = ItemAt(pos);
  // The effect number is emitted, not the item index.
  if (i >= 0) emit effectClicked(effects_[size_t(i)]);
}

// --- ToolsPanel ---

ToolsPanel::ToolsPanel(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Resizable content follows the viewport's width; with horizontal scrolling off, only vertical
  // scrolling remains.
  setWidgetResizable(true);
  // 225 + 20 = 245, which covers the rows plus the 10 px layout margin on each side.
  setFixedWidth(ToolRow::kWidth + 20);
  content_ = new QWidget(this);
  content_->setObjectName("toolsContent");
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(10, 12, 10, 15);
  v->setSpacing(5);

  v->addWidget(Heading("TOOLS", content_));
  v->addSpacing(2);
  const struct {
    Icon icon;
    const char* caption;
  } rows[ToolCount] = {{Icon::Crop, "Crop"},       {Icon::Resize, "Resize"},   {Icon::RotateLeft, "Rotate left"},
                       {Icon::RotateRight, "Rotate right"}, {Icon::Text, "Add text"},
                       {Icon::Texture, "Add texture"},      {Icon::Frame, "Add a frame"}};
  // rows must stay in Tool enum order: index i is emitted as the tool id, and tool() indexes
  // tools_ by the enum.
  for (int i = 0; i < ToolCount; ++i) {
    tools_[i] = new ToolRow(rows[i].icon, rows[i].caption, content_);
    connect(tools_[i], &ToolRow::clicked, this, [this, i] { emit toolClicked(i); });
    v->addWidget(tools_[i]);
  }

  v->addSpacing(12);
  v->addWidget(Heading("ARTISTIC FILTERS", content_));
  v->addSpacing(2);
  const struct {
    int category;
    Icon icon;
    const char* title;
  } groups[] = {{1, Icon::Sketch, "      Sketch && Drawing"},
                {2, Icon::Ink, "      Pen && Ink"},
                {3, Icon::Painting, "      Painting"},
                {4, Icon::PhotoLab, "      Photo lab"}};
  // Groups are pushed in category order 1 to 4, which group() relies on when it indexes category -
  // 1.
  for (const auto& g : groups) {
    auto* group = new EffectGroup(g.category, g.icon, g.title, content_);
    // The group pointer is captured so the handler can tell whether the clicked group is the one
    // already open.
    connect(group, &EffectGroup::headerClicked, this, [this, group](int c) {
      // One group open at a time; clicking the open one closes it.
      if (group->expanded())
        group->SetExpanded(false);
      else
        ExpandOnly(c);
    });
    connect(group, &EffectGroup::effectClicked, this, &ToolsPanel::effectClicked);
    groups_.push_back(group);
    v->addWidget(group);
  }

  // The stretch pushes the two bottom rows to the foot of the panel when the content is shorter
  // than the viewport.
  v->addStretch(1);
  v->addSpacing(15);
  manualBrush_ = new ToolRow(Icon::Brush, "Manual brush", content_);
  defaultImage_ = new ToolRow(Icon::Picture, "Default Image", content_);
  connect(manualBrush_, &ToolRow::clicked, this, &ToolsPanel::manualBrushClicked);
  connect(defaultImage_, &ToolRow::clicked, this, &ToolsPanel::defaultImageClicked);
  v->addWidget(manualBrush_);
  v->addSpacing(5);
  v->addWidget(defaultImage_);
  setWidget(content_);
  setStyleSheet(QString("QScrollArea { background: transparent; } #toolsContent { background: transparent; }"
                        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
                        "QScrollBar::handle:vertical { background: #4B5563; border-radius: 3px; min-height: 30px; }"
                        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
  // With the viewport not filling its background, the transparent style sheet lets the parent show
  // through.
  viewport()->setAutoFillBackground(false);
}

void ToolsPanel::ExpandOnly(int category) {
  // A category outside 1..4 closes every group.
  for (EffectGroup* g : groups_) g->SetExpanded(g->category() == category);
}

void ToolsPanel::SetSelectedEffect(int number) {
  // Only the owning group gets the number; the others get -1. For example, 207 gives group 2 the
  // value 207.
  for (EffectGroup* g : groups_) g->SetSelected(g->category() == number / 100 ? number : -1);
}

std::vector<MarqueeLabel*> ToolsPanel::MarqueeLabels() const {
  std::vector<MarqueeLabel*> out;
  // Only the seven tool rows' labels are returned; the manual brush and default image rows are
  // left out.
  for (ToolRow* r : tools_) out.push_back(r->label());
  return out;
}

std::vector<MarqueeLabel*> ToolsPanel::GroupHeaders() const {
  std::vector<MarqueeLabel*> out;
  for (EffectGroup* g : groups_) out.push_back(g->header());
  return out;
}

}  // namespace lq::studio
