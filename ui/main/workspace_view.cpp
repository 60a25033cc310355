/*
 * Shows a result picture that can be zoomed and panned, with an optional source picture for
 * comparison, and a drop zone that is shown instead while no result is loaded. DropZone draws its
 * prompt and emits browseClicked when the link text is clicked. WorkspaceView keeps the placement
 * (zoom and pan) in view_ and pushes every change through UpdateDivider and update(). Mouse input
 * goes to exactly one of these, in priority order: the overlay layer hooks, the crop grips, the
 * split divider, or panning. Cropping, split view and the right-button source preview are flags
 * that paintEvent combines into the drawing.
 */
#include "ui/main/workspace_view.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/widgets/icons.h"
#include "ui/widgets/image_qt.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {
// Smallest height or width, in widget pixels, that an edge drag may leave the crop selection with.
constexpr double kMinSelection = 20;
// Half-size of the square hit zone around each selection corner; GripAt tests corners before edge
// midpoints.
constexpr double kCornerReach = 10;
// Radius of the drawn edge-midpoint dots; their hit zone reaches 2 pixels further.
constexpr double kEdgeGrip = 6;
// Half the side of the drawn corner squares (so 10 px squares).
constexpr double kCornerGrip = 5;
}  // namespace

// --- DropZone ---

DropZone::DropZone(QWidget* parent) : QWidget(parent) {
  // Fixed size; the text and icon positions in paintEvent and BrowseRect are absolute offsets
  // within this 420x250 box.
  setFixedSize(420, 250);
  // Tracking is needed so mouseMoveEvent arrives without a button held, which drives the link
  // hover state.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
}

// Lays out "lead + link" as one line centred across the widget and returns only the link's part.
// For example, width 420, lead advance 150 and link advance 100 give total 250, so the line starts
// at 85 and the link at 235.
QRect DropZone::BrowseRect() const {
  QFont f = theme::UiFont(16, QFont::DemiBold);
  QFontMetrics fm(f);
  QString lead = Tr("Drop image here or") + " ";
  QString link = Tr("Browse files");
  // The lead is measured in the regular face and the link in DemiBold, matching the fonts
  // paintEvent draws them with.
  QFontMetrics lfm(theme::UiFont(16));
  int total = lfm.horizontalAdvance(lead) + fm.horizontalAdvance(link);
  int x = (width() - total) / 2 + lfm.horizontalAdvance(lead);
  return QRect(x, 170, fm.horizontalAdvance(link), 26);
}

void DropZone::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void DropZone::leaveEvent(QEvent*) {
  hovered_ = false;
  linkHot_ = false;
  update();
}

// Cursor and repaint change only when the pointer crosses the link's edge, not on every move.
void DropZone::mouseMoveEvent(QMouseEvent* e) {
  bool hot = BrowseRect().contains(e->position().toPoint());
  if (hot != linkHot_) {
    linkHot_ = hot;
    setCursor(hot ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
}

void DropZone::mouseReleaseEvent(QMouseEvent* e) {
  // Acts on release, not press, and only when the release lands inside the link.
  if (e->button() == Qt::LeftButton && BrowseRect().contains(e->position().toPoint())) emit browseClicked();
}

void DropZone::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor border = theme::Argb(hovered_ ? theme::kDropBorderHover : theme::kDropBorder);
  QPen pen(border, 2, Qt::DashLine, Qt::RoundCap);
  pen.setDashPattern({5, 4});
  p.setPen(pen);
  p.setBrush(QColor(17, 24, 39, 120));
  // Inset by 1 so the 2-pixel dashed border is not cut off at the widget edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 18, 18);
  PaintIcon(p, Icon::Drop, QRectF((width() - 56) / 2.0, 36, 56, 56), border);
  p.setPen(theme::Argb(theme::kTextHover));
  p.setFont(theme::UiFont(22, QFont::DemiBold));
  p.drawText(QRectF(0, 110, width(), 40), Qt::AlignCenter, Tr("No image loaded"));
  QString lead = Tr("Drop image here or") + " ";
  QFont lf = theme::UiFont(16);
  // The lead is drawn right-aligned against the link rect's left edge, so both parts line up with
  // the positions BrowseRect computed.
  QRect link = BrowseRect();
  p.setFont(lf);
  p.setPen(theme::Argb(theme::kText));
  int leadW = QFontMetrics(lf).horizontalAdvance(lead);
  p.drawText(QRect(link.x() - leadW, link.y(), leadW, link.height()), Qt::AlignLeft | Qt::AlignVCenter, lead);
  QFont bf = theme::UiFont(16, QFont::DemiBold);
  bf.setUnderline(linkHot_);
  p.setFont(bf);
  p.setPen(linkHot_ ? QColor(0x93, 0xC5, 0xFD) : QColor(0x60, 0xA5, 0xFA));
  p.drawText(link, Qt::AlignLeft | Qt::AlignVCenter, Tr("Browse files"));
}

// --- WorkspaceView ---

WorkspaceView::WorkspaceView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAcceptDrops(true);
  setFocusPolicy(Qt::NoFocus);
  // Each zoom step restarts this single-shot timer, so smooth drawing returns only after 150 ms
  // with no further step.
  zoomDebounce_.setInterval(150);
  zoomDebounce_.setSingleShot(true);
  // Ends the fast-drawing state: clears zooming_, recomputes the divider, and repaints with smooth
  // scaling.
  connect(&zoomDebounce_, &QTimer::timeout, this, [this] {
    zooming_ = false;
    UpdateDivider();
    update();
  });

  cropBar_ = new QWidget(this);
  cropBar_->setObjectName("cropBar");
  cropBar_->setAttribute(Qt::WA_StyledBackground);
  cropBar_->setStyleSheet("#cropBar { background: rgba(17, 24, 39, 225); border-radius: 10px; }");
  auto* h = new QHBoxLayout(cropBar_);
  h->setContentsMargins(4, 3, 4, 3);
  h->setSpacing(4);
  cropApply_ = new IconButton(Icon::Check, Tr("Apply"), cropBar_);
  cropCancel_ = new IconButton(Icon::Cross, Tr("Cancel"), cropBar_);
  for (IconButton* b : {cropApply_, cropCancel_}) {
    b->setFixedSize(30, 30);
    b->SetHoverFill(theme::Argb(theme::kRowHover));
    h->addWidget(b);
  }
  // The bar's height is 3 + 30 + 3 from the layout margins and the button height.
  cropBar_->setFixedSize(76, 36);
  // Hidden until BeginCrop; EndCropUi hides it again.
  cropBar_->hide();
  connect(cropApply_, &QAbstractButton::clicked, this, [this] { ApplyCrop(); });
  connect(cropCancel_, &QAbstractButton::clicked, this, [this] { CancelCrop(); });

  // Created last and positioned by resizeEvent, which centres it.
  dropZone_ = new DropZone(this);
}

// Visibility and reset depend on result_ alone: an empty result shows the drop zone, ends any crop
// (which emits cropEnded) and turns split view off, whatever source holds.
void WorkspaceView::SetImages(const Image& result, const Image& source) {
  result_ = result;
  source_ = source;
  dropZone_->setVisible(!result_);
  if (!result_) {
    if (cropping_) EndCropUi();
    split_ = false;
  }
  UpdateDivider();
  update();
}

void WorkspaceView::SetPlacement(const ViewPlacement& v) {
  view_ = v;
  // The emitted zoom is the clamped value, not necessarily the one passed in.
  view_.zoom = ClampZoom(v.zoom);
  UpdateDivider();
  update();
  emit zoomChanged(view_.zoom);
}

void WorkspaceView::CenterImageInPaintBox() {
  if (!result_) return;
  view_.pan = CenteredPan(size(), QSize(result_.width(), result_.height()), view_.zoom);
  UpdateDivider();
  update();
}

void WorkspaceView::FullSizeAndCenter() {
  view_.zoom = 1;
  if (result_) view_.pan = CenteredPan(size(), QSize(result_.width(), result_.height()), 1);
  UpdateDivider();
  update();
  emit zoomChanged(view_.zoom);
}

void WorkspaceView::CalculateBestFitAndCenter() {
  if (!result_) return;
  view_ = BestFit(size(), QSize(result_.width(), result_.height()));
  UpdateDivider();
  update();
  emit zoomChanged(view_.zoom);
}

// Keeps the anchor point fixed on screen by recomputing pan from the old and new zoom before
// storing the new zoom.
void WorkspaceView::AfterZoomStep(float oldZoom, float newZoom, QPointF anchor) {
  view_.pan = AnchoredPan(anchor, view_.pan, oldZoom, newZoom);
  view_.zoom = newZoom;
  // Fast drawing until the steps pause.
  zooming_ = true;
  zoomDebounce_.start();
  UpdateDivider();
  update();
  emit zoomChanged(view_.zoom);
}

void WorkspaceView::ZoomIn() {
  // Zoom steps need both pictures; with either empty nothing changes and no signal is sent.
  if (!result_ || !source_) return;
  AfterZoomStep(view_.zoom, ZoomStep(view_.zoom, true), QPointF(width() / 2.0, height() / 2.0));
}

void WorkspaceView::ZoomOut() {
  if (!result_ || !source_) return;
  AfterZoomStep(view_.zoom, ZoomStep(view_.zoom, false), QPointF(width() / 2.0, height() / 2.0));
}

void WorkspaceView::WheelZoomAt(QPointF anchor, int delta) {
  if (!result_ || !source_) return;
  AfterZoomStep(view_.zoom, WheelZoom(view_.zoom, delta), anchor);
}

void WorkspaceView::SetSplitView(bool on) {
  // Turning split on without a result is ignored; turning it off always works.
  if (on && !result_) return;
  split_ = on;
  if (on) SetDividerToMiddle();
  UpdateDivider();
  update();
}

void WorkspaceView::SetDividerToMiddle() {
  // Places the divider at the horizontal middle of the displayed picture. For example, pan.x 40,
  // width 800 and zoom 0.5 give 40 + 200 = 240.
  if (result_) dividerX_ = float(view_.pan.x() + result_.width() * double(view_.zoom) / 2);
}

void WorkspaceView::UpdateDivider() {
  if (!result_ || !split_) {
    divider_.visible = false;
    return;
  }
  divider_ = PlaceDivider(dividerX_, view_, QSize(result_.width(), result_.height()), size());
  // Reads the placed x back, so later drags and pans start from the adjusted position rather than
  // the requested one.
  dividerX_ = divider_.x;
}

void WorkspaceView::resizeEvent(QResizeEvent* e) {
  dropZone_->move((width() - dropZone_->width()) / 2, (height() - dropZone_->height()) / 2);
  // From here on, the placement is refitted on every resize while a picture is shown.
  if (!result_) return;
  // Keep a crop selection on the same part of the picture.
  ViewPlacement before = view_;
  CalculateBestFitAndCenter();
  // The zoom > 0 guard avoids dividing by zero. The mapping goes screen to image to screen: with
  // old pan (100,50) and zoom 0.5, the corner (200,150) is image point (200,200); with new pan
  // (10,20) and zoom 1 it becomes (210,220).
  if (cropping_ && before.zoom > 0) {
    QPointF tl = (selection_.topLeft() - before.pan) / double(before.zoom) * double(view_.zoom) + view_.pan;
    QSizeF sz = selection_.size() / double(before.zoom) * double(view_.zoom);
    selection_ = QRectF(tl, sz);
    PlaceCropToolbar();
  }
  if (split_) {
    // rel is the divider's fraction across the displayed picture. For example, image width 1000,
    // zoom 0.5, pan.x 100 and divider 350 give 0.5. On the first resize (old width 0) it defaults
    // to the middle.
    double rel = e->oldSize().width() > 0 ? (dividerX_ - before.pan.x()) / (result_.width() * double(before.zoom)) : 0.5;
    dividerX_ = float(view_.pan.x() + rel * result_.width() * double(view_.zoom));
    UpdateDivider();
  }
}

void WorkspaceView::DrawPicture(QPainter& p, const Image& img, const QRectF& clip) {
  if (!img) return;
  // The target always spans the full image size times the zoom, whichever reduced level is drawn
  // into it.
  QRectF target(view_.pan.x(), view_.pan.y(), img.width() * double(view_.zoom), img.height() * double(view_.zoom));
  // Reduce by halves first (cached in the picture), then one bilinear step:
  // large reductions stay smooth and cost only the pixels on screen.
  int level = 0;
  double s = view_.zoom;
  // Example: zoom 0.3 stops at level 1 with 0.6 left for drawImage to scale; zoom 0.25 reaches
  // level 2 with exactly 1 left, subject to the level count.
  while (s * 2 <= 1.0 && level + 1 < img.MipLevelCount()) {
    s *= 2;
    ++level;
  }
  QImage q = ToQImage(level ? img.MipLevel(level) : img);
  if (q.isNull()) return;
  p.save();
  // Intersects with the rounded box clip set in paintEvent, so split halves stay inside the
  // rounded corners.
  p.setClipRect(clip, Qt::IntersectClip);
  // While zooming_ is set, scaling is unsmoothed for speed; the debounce timer repaints smoothly
  // afterwards.
  p.setRenderHint(QPainter::SmoothPixmapTransform, !zooming_);
  p.drawImage(target, q, QRectF(0, 0, q.width(), q.height()));
  p.restore();
}

void WorkspaceView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 15, 15);
  p.fillPath(box, theme::Argb(theme::kWorkspace));
  // Without a result only the background box is drawn; the drop zone child widget shows on top.
  if (!result_) return;
  p.setClipPath(box);
  QRectF all(rect());
  // The held right button shows the source over the whole area and takes precedence over split
  // view. With no source, the result is drawn alone even in split mode.
  if (rightPreview_ && source_) {
    DrawPicture(p, source_, all);
  } else if (split_ && source_) {
    // The source fills the part left of the divider and the result the part right of it.
    DrawPicture(p, source_, QRectF(0, 0, dividerX_, height()));
    DrawPicture(p, result_, QRectF(dividerX_, 0, width() - dividerX_, height()));
  } else {
    DrawPicture(p, result_, all);
  }
  // The divider handle is a 13-pixel-radius disc with a chevron on each side, hidden during the
  // right-button preview.
  if (split_ && divider_.visible && !rightPreview_) {
    QRectF line(divider_.x - 1, divider_.top, 2, divider_.bottom - divider_.top);
    p.fillRect(line, QColor(255, 255, 255, 230));
    QPointF c(divider_.x, (divider_.top + divider_.bottom) / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawEllipse(c, 13, 13);
    p.setPen(QPen(theme::Argb(theme::kPanel), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({c + QPointF(-3, -5), c + QPointF(-8, 0), c + QPointF(-3, 5)}));
    p.drawPolyline(QPolygonF({c + QPointF(3, -5), c + QPointF(8, 0), c + QPointF(3, 5)}));
  }
  if (cropping_) {
    // Translucent fill, then a white outline drawn over it, then the grips; the grip sizes here
    // match the hit zones in GripAt.
    p.setPen(QPen(QColor::fromRgba(0x88000000), 1));
    p.setBrush(QColor::fromRgba(0x77E0E0E0));
    p.drawRect(selection_);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(selection_);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 140), 1));
    for (QPointF c : {selection_.topLeft(), selection_.topRight(), selection_.bottomLeft(), selection_.bottomRight()})
      p.drawRect(QRectF(c.x() - kCornerGrip, c.y() - kCornerGrip, 2 * kCornerGrip, 2 * kCornerGrip));
    QPointF mids[] = {{selection_.center().x(), selection_.top()},
                      {selection_.center().x(), selection_.bottom()},
                      {selection_.left(), selection_.center().y()},
                      {selection_.right(), selection_.center().y()}};
    for (QPointF c : mids) p.drawEllipse(c, kEdgeGrip, kEdgeGrip);
  }
  // The overlay layer is drawn last, over the crop marks, and is hidden while the source preview
  // is held.
  if (paintLayer && !rightPreview_) paintLayer(p);
}

// --- Crop ---

void WorkspaceView::BeginCrop() {
  if (!result_) return;
  // A second BeginCrop while cropping acts as a toggle and cancels.
  if (cropping_) {
    CancelCrop();
    return;
  }
  // Split view is switched off because the crop overlay is drawn over the result alone.
  SetSplitView(false);
  QRectF r = ImageDisplayRect(view_, QSize(result_.width(), result_.height()));
  // A picture that is already wholly visible keeps its zoom and is only recentred; otherwise it is
  // refitted so the whole picture can be selected.
  bool whollyVisible = r.left() >= 0 && r.top() >= 0 && r.right() <= width() && r.bottom() <= height();
  if (whollyVisible)
    CenterImageInPaintBox();
  else
    CalculateBestFitAndCenter();
  selection_ = InitialCropSelection(view_, QSize(result_.width(), result_.height()));
  cropping_ = true;
  cropBar_->show();
  // Raised so the bar stays above the drop zone, which was created after it.
  cropBar_->raise();
  PlaceCropToolbar();
  update();
}

// The shared ending for cancel, apply and SetImages; it clears any grip drag and always emits
// cropEnded.
void WorkspaceView::EndCropUi() {
  cropping_ = false;
  grip_ = Grip::None;
  cropBar_->hide();
  unsetCursor();
  update();
  emit cropEnded();
}

void WorkspaceView::CancelCrop() {
  if (!cropping_) return;
  EndCropUi();
}

bool WorkspaceView::ApplyCrop() {
  if (!cropping_ || !result_) return false;
  QRect r = CropRectInImage(selection_, view_, QSize(result_.width(), result_.height()));
  if (r.isEmpty()) return false;
  // The crop UI ends before cropRequested, so receivers see cropping() false and cropEnded arrives
  // first.
  EndCropUi();
  emit cropRequested(r);
  return true;
}

void WorkspaceView::SetSelection(const QRectF& r) {
  selection_ = r;
  PlaceCropToolbar();
  update();
}

bool WorkspaceView::MoveSelectionEdge(int edge, double pos) {
  QRectF s = selection_;
  switch (edge) {
    case 1: s.setTop(pos); break;
    case 2: s.setBottom(pos); break;
    case 3: s.setLeft(pos); break;
    case 4: s.setRight(pos); break;
    default: return false;
  }
  // Only the dimension that changed is checked. Moving the top of a 100–150 selection to 135
  // leaves 15 and is refused; moving it past the bottom gives a negative height, which is also
  // refused.
  if ((edge <= 2 && s.height() < kMinSelection) || (edge >= 3 && s.width() < kMinSelection)) return false;
  SetSelection(s);
  return true;
}

void WorkspaceView::PlaceCropToolbar() {
  if (!cropping_) return;
  QPointF p = CropToolbarPos(selection_, cropBar_->size());
  // Widget positions are integers, so the computed point is rounded.
  cropBar_->move(int(std::lround(p.x())), int(std::lround(p.y())));
}

WorkspaceView::Grip WorkspaceView::GripAt(QPointF p) const {
  const QRectF& s = selection_;
  auto near = [](QPointF a, QPointF b, double d) { return std::abs(a.x() - b.x()) <= d && std::abs(a.y() - b.y()) <= d; };
  // Corners win over midpoints and the body. At the 20-pixel minimum width the two corner zones
  // (±10) cover the whole top edge, so the top midpoint grip (±8 around x + 10) can never be hit
  // there.
  if (near(p, s.topLeft(), kCornerReach)) return Grip::TopLeft;
  if (near(p, s.bottomRight(), kCornerReach)) return Grip::BottomRight;
  if (near(p, s.topRight(), kCornerReach)) return Grip::TopRight;
  if (near(p, s.bottomLeft(), kCornerReach)) return Grip::BottomLeft;
  if (near(p, {s.center().x(), s.top()}, kEdgeGrip + 2)) return Grip::Top;
  if (near(p, {s.center().x(), s.bottom()}, kEdgeGrip + 2)) return Grip::Bottom;
  if (near(p, {s.left(), s.center().y()}, kEdgeGrip + 2)) return Grip::Left;
  if (near(p, {s.right(), s.center().y()}, kEdgeGrip + 2)) return Grip::Right;
  if (s.contains(p)) return Grip::Move;
  return Grip::None;
}

void WorkspaceView::UpdateCursor(QPointF p) {
  if (cropping_) {
    // Every Grip value returns inside the switch, so while cropping the divider and pan cursors
    // are never reached.
    switch (GripAt(p)) {
      case Grip::TopLeft:
      case Grip::BottomRight: setCursor(Qt::SizeFDiagCursor); return;
      case Grip::TopRight:
      case Grip::BottomLeft: setCursor(Qt::SizeBDiagCursor); return;
      case Grip::Top:
      case Grip::Bottom: setCursor(Qt::SizeVerCursor); return;
      case Grip::Left:
      case Grip::Right: setCursor(Qt::SizeHorCursor); return;
      case Grip::Move: setCursor(Qt::SizeAllCursor); return;
      case Grip::None: unsetCursor(); return;
    }
  }
  // The divider hit zone is ±6 px around its x, within the divider's top and bottom;
  // mousePressEvent uses the same test.
  if (split_ && divider_.visible && std::abs(p.x() - divider_.x) <= 6 && p.y() >= divider_.top &&
      p.y() <= divider_.bottom) {
    setCursor(Qt::SplitHCursor);
    return;
  }
  if (panning_)
    setCursor(Qt::ClosedHandCursor);
  else
    unsetCursor();
}

// --- Mouse ---

void WorkspaceView::mousePressEvent(QMouseEvent* e) {
  QPointF pos = e->position();
  // The right button shows the source only while held; mouseReleaseEvent and deactivation end it.
  if (e->button() == Qt::RightButton && result_) {
    rightPreview_ = true;
    update();
    return;
  }
  if (e->button() != Qt::LeftButton || !result_) return;
  // The overlay layer gets the left press first, except while cropping.
  if (!cropping_ && layerPress && layerPress(e)) return;
  if (cropping_) {
    grip_ = GripAt(pos);
    // Drags work from these start values rather than incrementally, so a Move follows the pointer
    // exactly.
    gripStart_ = pos;
    selectionStart_ = selection_;
    return;
  }
  if (split_ && divider_.visible && std::abs(pos.x() - divider_.x) <= 6 && pos.y() >= divider_.top &&
      pos.y() <= divider_.bottom) {
    draggingDivider_ = true;
    setCursor(Qt::SplitHCursor);
    return;
  }
  panning_ = true;
  lastMouse_ = pos;
  setCursor(Qt::ClosedHandCursor);
}

void WorkspaceView::mouseMoveEvent(QMouseEvent* e) {
  QPointF pos = e->position();
  // The layer sees moves only when no crop, pan or divider drag is under way.
  if (!cropping_ && !panning_ && !draggingDivider_ && layerMove && layerMove(e)) return;
  if (cropping_ && grip_ != Grip::None && (e->buttons() & Qt::LeftButton)) {
    switch (grip_) {
      case Grip::Move: {
        QRectF s = selectionStart_.translated(pos - gripStart_);
        // The selection stays inside the workspace.
        s.moveLeft(std::clamp(s.left(), 0.0, std::max(0.0, width() - s.width())));
        s.moveTop(std::clamp(s.top(), 0.0, std::max(0.0, height() - s.height())));
        SetSelection(s);
        break;
      }
      case Grip::Top: MoveSelectionEdge(1, pos.y()); break;
      case Grip::Bottom: MoveSelectionEdge(2, pos.y()); break;
      case Grip::Left: MoveSelectionEdge(3, pos.x()); break;
      case Grip::Right: MoveSelectionEdge(4, pos.x()); break;
      // A corner moves its two edges independently, so one axis can follow while the other is
      // refused at the minimum size.
      case Grip::TopLeft: MoveSelectionEdge(1, pos.y()); MoveSelectionEdge(3, pos.x()); break;
      case Grip::TopRight: MoveSelectionEdge(1, pos.y()); MoveSelectionEdge(4, pos.x()); break;
      case Grip::BottomLeft: MoveSelectionEdge(2, pos.y()); MoveSelectionEdge(3, pos.x()); break;
      case Grip::BottomRight: MoveSelectionEdge(2, pos.y()); MoveSelectionEdge(4, pos.x()); break;
      case Grip::None: break;
    }
    return;
  }
  if (draggingDivider_ && result_) {
    QRectF r = ImageDisplayRect(view_, QSize(result_.width(), result_.height()));
    // The divider cannot be dragged beyond the displayed picture's horizontal extent.
    dividerX_ = float(std::clamp(pos.x(), r.left(), r.right()));
    UpdateDivider();
    update();
    return;
  }
  if (panning_ && (e->buttons() & Qt::LeftButton)) {
    QPointF d = pos - lastMouse_;
    view_.pan += d;
    lastMouse_ = pos;
    // The divider moves with the picture so it stays over the same image column.
    if (split_) dividerX_ += float(d.x());
    UpdateDivider();
    update();
    return;
  }
  // Reached when no drag applies, such as hover moves or a crop press outside every grip.
  UpdateCursor(pos);
}

void WorkspaceView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton && rightPreview_) {
    rightPreview_ = false;
    update();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // A layer that takes the release leaves the grip, divider and pan states as they were.
  if (layerRelease && layerRelease(e)) return;
  grip_ = Grip::None;
  draggingDivider_ = false;
  panning_ = false;
  UpdateCursor(e->position());
}

void WorkspaceView::mouseDoubleClickEvent(QMouseEvent* e) {
  // The double-click signal is suppressed while cropping; other double-clicks go to the base
  // class.
  if (e->button() == Qt::LeftButton && result_ && !cropping_)
    emit doubleClicked();
  else
    QWidget::mouseDoubleClickEvent(e);
}

void WorkspaceView::wheelEvent(QWheelEvent* e) {
  int d = e->angleDelta().y();
  // Only vertical wheel movement zooms. The event is accepted even when nothing changes, so it
  // does not reach the parent.
  if (d != 0) WheelZoomAt(e->position(), d);
  e->accept();
}

void WorkspaceView::changeEvent(QEvent* e) {
  // Deactivation ends panning, divider dragging and the source preview. A crop grip drag still
  // needs the button held, which mouseMoveEvent checks.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow()) {
    // The button may be released in another window; stop dragging here.
    panning_ = false;
    draggingDivider_ = false;
    if (rightPreview_) {
      rightPreview_ = false;
      update();
    }
  }
  QWidget::changeEvent(e);
}

// --- Drag and drop ---

void WorkspaceView::dragEnterEvent(QDragEnterEvent* e) {
  if (acceptDrop && acceptDrop(e->mimeData()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void WorkspaceView::dragMoveEvent(QDragMoveEvent* e) {
  // Re-checked on each move so acceptDrop can change its answer during a drag.
  if (acceptDrop && acceptDrop(e->mimeData()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void WorkspaceView::dropEvent(QDropEvent* e) {
  // A drop is refused unless both hooks are set and acceptDrop still agrees at the moment of the
  // drop.
  if (!acceptDrop || !acceptDrop(e->mimeData()) || !onDrop) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  onDrop(e->mimeData());
}

}  // namespace lq::studio
