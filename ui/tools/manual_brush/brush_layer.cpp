/*
 * Lays a transparent layer over the workspace that turns pointer input into brush strokes, with a
 * panel of sliders that can be dragged. Press, move and release drive BrushMask Begin, MoveTo and
 * Commit in picture coordinates through View(). Each call returns the picture rectangle it
 * touched, and ScreenRect maps that to the screen area to repaint. paintEvent paints only the
 * dirty part of the mask and live layers, tinted in one colour. A non-empty finished stroke sets
 * applying_, which blocks presses and drawing until EndApplying or Reinitialise clears it. The
 * size and softness sliders reshape the brush.
 */
#include "ui/tools/manual_brush/brush_layer.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>

#include <cmath>

#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {
// An ARGB colour that tints the painted mask through SourceIn.
constexpr unsigned kStroke = 0xC0FF00FF;
}

// --- Control panel ---

BrushControls::BrushControls(QWidget* parent) : QWidget(parent) {
  setFixedSize(300, 170);
  setCursor(Qt::ArrowCursor);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 14, 16, 12);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  auto* title = new QLabel(this);
  SetTextKey(title, "Manual brush");
  title->setStyleSheet("color: white; font-size: 15px; font-weight: 600;");
  grid->addWidget(title, 0, 0, 1, 3);
  // Size runs 0 to 500 in slider steps. Softness and opacity run 0 to 100 and are later divided by
  // 100.
  size_ = AddRow(("Size"), 500, 1);
  softness_ = AddRow(("Softness"), 100, 2);
  opacity_ = AddRow(("Opacity"), 100, 3);
  close_ = new QPushButton(this);
  SetTextKey(close_, "Close");
  close_->setCursor(Qt::PointingHandCursor);
  close_->setStyleSheet(
      "QPushButton { background: #3B82F6; color: white; border: none; border-radius: 8px; padding: 5px 18px; }"
      "QPushButton:hover { background: #2563EB; }");
  grid->addWidget(close_, 4, 0, 1, 3, Qt::AlignRight);
}

// This casts layout() to the grid the constructor installed, so it must be called only after that
// grid exists.
QSlider* BrushControls::AddRow(const QString& caption, int max, int row) {
  auto* label = new QLabel(this);
  SetTextKey(label, caption);
  label->setStyleSheet("color: #D5D5D5;");
  auto* slider = new QSlider(Qt::Horizontal, this);
  slider->setRange(0, max);
  slider->setCursor(Qt::PointingHandCursor);
  slider->setStyleSheet(
      "QSlider::groove:horizontal { height: 4px; background: #4B5563; border-radius: 2px; }"
      "QSlider::sub-page:horizontal { background: #3B82F6; border-radius: 2px; }"
      "QSlider::handle:horizontal { background: white; width: 14px; margin: -5px 0; border-radius: 7px; }");
  auto* value = new QLabel(this);
  value->setFixedWidth(34);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value->setStyleSheet("color: #D5D5D5;");
  connect(slider, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
  auto* grid = static_cast<QGridLayout*>(layout());
  grid->addWidget(label, row, 0);
  grid->addWidget(slider, row, 1);
  grid->addWidget(value, row, 2);
  return slider;
}

void BrushControls::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
  p.fillPath(path, theme::Argb(0xE61F2937));
  p.setPen(QPen(theme::Argb(0xFF374151), 1));
  p.drawPath(path);
}

void BrushControls::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // grab_ is the press point inside the panel, so the panel keeps the same offset under the
  // pointer while it is dragged.
  dragging_ = true;
  grab_ = e->position().toPoint();
}

void BrushControls::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !parentWidget()) return;
  QPoint p = mapToParent(e->position().toPoint()) - grab_;
  QWidget* host = parentWidget();
  // max(0, …) keeps the clamp range valid when the host is smaller than the panel; the panel then
  // sits at 0.
  move(std::clamp(p.x(), 0, std::max(0, host->width() - width())),
       std::clamp(p.y(), 0, std::max(0, host->height() - height())));
}

void BrushControls::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// --- Layer ---

BrushLayer::BrushLayer(QWidget* workspace, const ManualBrushSettings& s) : QWidget(workspace) {
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  controls_ = new BrushControls(this);
  controls_->sizeSlider()->setValue(int(std::lround(s.size)));
  controls_->softnessSlider()->setValue(int(std::lround(s.softness)));
  controls_->opacitySlider()->setValue(int(std::lround(s.opacity)));
  controlsPos_ = s.panelPos;
  auto rebuild = [this] {
    // Softness 50 becomes 0.5f.
    mask_.SetBrush(float(controls_->sizeSlider()->value()), controls_->softnessSlider()->value() / 100.0f);
    update();
  };
  connect(controls_->sizeSlider(), &QSlider::valueChanged, this, rebuild);
  connect(controls_->softnessSlider(), &QSlider::valueChanged, this, rebuild);
  // Closing is queued: it may be asked from inside this layer's own handlers.
  connect(controls_->closeButton(), &QPushButton::clicked, this, &BrushLayer::closeRequested, Qt::QueuedConnection);
  // Run once so the mask has a brush before the first stroke.
  rebuild();
  setGeometry(workspace->rect());
  // The filter watches the workspace's resizes, so the layer keeps covering it.
  workspace->installEventFilter(this);
  PlaceControls();
}

bool BrushLayer::eventFilter(QObject* o, QEvent* e) {
  if (o == parentWidget() && e->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    PlaceControls();
  }
  return QWidget::eventFilter(o, e);
}

void BrushLayer::PlaceControls() {
  // A negative coordinate, such as the default (-1, -1), places the panel 20 px in from the
  // bottom-left corner. Either way the panel is clamped inside the layer.
  QPoint p = controlsPos_.x() >= 0 && controlsPos_.y() >= 0 ? controlsPos_
                                                              : QPoint(20, height() - controls_->height() - 20);
  controls_->move(std::clamp(p.x(), 0, std::max(0, width() - controls_->width())),
                  std::clamp(p.y(), 0, std::max(0, height() - controls_->height())));
  controls_->raise();
}

ManualBrushSettings BrushLayer::settings() const {
  ManualBrushSettings s;
  s.size = float(controls_->sizeSlider()->value());
  s.softness = float(controls_->softnessSlider()->value());
  s.opacity = float(controls_->opacitySlider()->value());
  s.panelPos = controls_->pos();
  return s;
}

double BrushLayer::opacity() const { return controls_->opacitySlider()->value() / 100.0; }

BrushView BrushLayer::View() const { return view ? view() : BrushView(); }

void BrushLayer::Reinitialise(QSize imageSize) {
  mask_.Reset(imageSize);
  applying_ = false;
  update();
}

void BrushLayer::EndApplying() {
  // The mask is cleared at the same picture size and strokes are taken again.
  Reinitialise(mask_.imageSize());
}

QRect BrushLayer::ScreenRect(const QRect& r) const {
  if (r.isEmpty()) return QRect();
  BrushView v = View();
  // Picture to screen is pan + x * zoom, rounded outward and grown by 1 px. Example: pan (10, 20),
  // zoom 2, rect (5, 5, 3, 3) gives (20, 30, 6, 6), and after the grow (19, 29, 8, 8).
  return QRectF(v.pan.x() + r.x() * v.zoom, v.pan.y() + r.y() * v.zoom, r.width() * v.zoom, r.height() * v.zoom)
      .toAlignedRect()
      .adjusted(-1, -1, 1, 1);
}

QRect BrushLayer::CursorRect(QPointF at) const {
  // The radius is half the brush size plus 4, which leaves room for both rings. Example: size 100
  // gives r = 54 and a 109 by 109 square.
  int r = int(std::ceil(mask_.brushSize() / 2 + 4));
  return QRect(at.toPoint() - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1));
}

void BrushLayer::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  BrushView v = View();
  const QSize img = mask_.imageSize();
  if (!img.isEmpty() && v.zoom > 0) {
    // Only the picture pixels under the repainted rectangle.
    QRectF dirty = e->rect();
    // This maps the dirty screen rectangle back to picture pixels with the inverse of ScreenRect,
    // grown by one pixel and kept inside the picture.
    QRect ir = QRectF((dirty.left() - v.pan.x()) / v.zoom, (dirty.top() - v.pan.y()) / v.zoom,
                      dirty.width() / v.zoom, dirty.height() / v.zoom)
                   .toAlignedRect()
                   .adjusted(-1, -1, 1, 1)
                   .intersected(QRect(QPoint(0, 0), img));
    // Only picture pixels inside the mask's or the live stroke's bounds are composed.
    QRect painted = (mask_.maskBounds() | mask_.liveBounds()).intersected(ir);
    if (!painted.isEmpty()) {
      QImage patch(painted.size(), QImage::Format_ARGB32_Premultiplied);
      patch.fill(Qt::transparent);
      QPainter pp(&patch);
      pp.drawImage(QPoint(0, 0), mask_.mask(), painted);
      pp.drawImage(QPoint(0, 0), mask_.live(), painted);
      // SourceIn keeps each pixel's alpha from the two layers and replaces its colour with the
      // stroke colour.
      pp.setCompositionMode(QPainter::CompositionMode_SourceIn);
      pp.fillRect(patch.rect(), theme::Argb(kStroke));
      pp.end();
      p.drawImage(QRectF(v.pan.x() + painted.x() * v.zoom, v.pan.y() + painted.y() * v.zoom,
                         painted.width() * v.zoom, painted.height() * v.zoom),
                  patch);
    }
  }
  const bool ctrl = QApplication::keyboardModifiers() & Qt::ControlModifier;
  // The ring is hidden while panning, while Ctrl is held and while a stroke is being applied.
  if (mouseIn_ && !panning_ && !ctrl && !applying_) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    const double r = mask_.brushSize() / 2;
    p.setPen(QPen(QColor(255, 255, 255), 1.5));
    p.drawEllipse(mouse_, r, r);
    p.setPen(QPen(theme::Argb(0xCC000000), 1));
    p.drawEllipse(mouse_, r + 1.5, r + 1.5);
  }
}

void BrushLayer::mousePressEvent(QMouseEvent* e) {
  if (applying_ || e->button() != Qt::LeftButton) return;
  // Ctrl-press starts a pan instead of a stroke.
  if (e->modifiers() & Qt::ControlModifier) {
    panning_ = true;
    lastPan_ = e->position();
    setCursor(Qt::SizeAllCursor);
    return;
  }
  update(ScreenRect(mask_.Begin(e->position(), View())));
}

void BrushLayer::mouseMoveEvent(QMouseEvent* e) {
  const QPointF at = e->position();
  // The dirty area covers both the old and the new ring positions.
  QRect dirty = CursorRect(mouse_) | CursorRect(at);
  mouse_ = at;
  mouseIn_ = rect().contains(at.toPoint());
  if (panning_) {
    if (panBy) panBy(at - lastPan_);
    lastPan_ = at;
    update();
    return;
  }
  setCursor((e->modifiers() & Qt::ControlModifier) ? Qt::SizeAllCursor : Qt::CrossCursor);
  // During a stroke, MoveTo returns the picture rectangle it painted, which is added to the
  // repaint.
  if (mask_.drawing() && !applying_) dirty |= ScreenRect(mask_.MoveTo(at, View()));
  update(dirty);
}

void BrushLayer::FinishStroke(QPointF at) {
  mask_.MoveTo(at, View());
  // After the last point is added, the live stroke is committed into the mask.
  mask_.Commit();
  update();
  // A stroke that left the mask empty is reported as missed, and strokes stay allowed.
  if (mask_.maskBounds().isEmpty()) {
    emit strokeMissed();
    return;
  }
  // The mask stays frozen until the window calls EndApplying.
  applying_ = true;
  emit strokeFinished();
}

void BrushLayer::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (panning_) {
    // Releasing after a pan only ends the pan; no stroke is involved.
    panning_ = false;
    setCursor(Qt::CrossCursor);
    return;
  }
  if (mask_.drawing() && !applying_) FinishStroke(e->position());
}

void BrushLayer::wheelEvent(QWheelEvent* e) {
  if (wheelAt) wheelAt(e->position(), e->angleDelta().y());
  // Zoom may change the whole view, so the layer repaints entirely.
  update();
  e->accept();
}

void BrushLayer::enterEvent(QEnterEvent* e) {
  mouseIn_ = true;
  mouse_ = e->position();
  update(CursorRect(mouse_));
}

void BrushLayer::leaveEvent(QEvent*) {
  mouseIn_ = false;
  // Leaving the layer also ends any pan.
  panning_ = false;
  // A stroke carried off the layer stays in the mask; it goes with the next
  // finished stroke.
  if (mask_.drawing() && !applying_) mask_.Commit();
  update();
}

}  // namespace lq::studio
