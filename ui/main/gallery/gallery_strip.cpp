/*
 * Builds the gallery strip: a bar pinned to the workspace's bottom edge, holding GalleryThumb
 * widgets in a horizontal scroll area, with a GalleryTab above its right end that toggles it, a
 * GalleryLens magnifier parented to the window, and a right-click menu. Pictures come in through
 * HistoryImageSaved (from any thread, re-posted to the strip's thread), AddFile or the add button.
 * All of them end in AddThumbnailToGallery, which adds to the owned GalleryStore and then prunes
 * thumbnails whose items the store dropped. Thumbnails forward hover, right-click and drag to the
 * strip, which decodes one full picture at a time for the lens and lets it go on hide.
 */
#include "ui/main/gallery/gallery_strip.h"

#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QtMath>

#include <cmath>

#include "document/imagefile.h"
#include "ui/widgets/file_filters.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/image_qt.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {
constexpr unsigned kBarCollapsed = 0xFF111827, kBarExpanded = 0xFF314158;
constexpr unsigned kTabFill = 0xA0111827;
// kAddColumn is the left column holding the add button; kCell is a thumbnail's horizontal pitch,
// giving a layout spacing of 106 - 102 = 4 pixels.
constexpr int kAddColumn = 104, kCell = 106;

QColor Col(unsigned argb) { return theme::Argb(argb); }
}  // namespace

// --- Thumbnail ---

GalleryThumb::GalleryThumb(std::shared_ptr<GalleryItem> item, GalleryStrip* strip, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), strip_(strip) {
  setFixedSize(kSide, kSide);
  setCursor(Qt::PointingHandCursor);
  // Tracking delivers moves without a button held, which is what keeps the lens following the
  // pointer.
  setMouseTracking(true);
  setToolTip(Tr("Right-click: set as source or result") + "\n" + Tr("Drag & drop: blend with current"));
}

void GalleryThumb::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 15, 15);
  p.fillPath(clip, Col(theme::kPanel));
  p.setClipPath(clip);
  const QImage& t = item_->thumbnail();
  if (t.isNull()) return;
  // Fits and centres the thumbnail: a 204 x 102 thumbnail scales by 0.5 to 102 x 51, leaving 25.5
  // pixels above and below.
  double scale = std::min(double(width()) / t.width(), double(height()) / t.height());
  QSizeF s(t.width() * scale, t.height() * scale);
  p.drawImage(QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s), t);
  if (underMouse()) {
    // The hover ring is drawn unclipped and inset by half its 1.5-pixel pen, so the whole stroke
    // stays inside the widget.
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 15, 15);
  }
}

void GalleryThumb::enterEvent(QEnterEvent* e) {
  strip_->ShowLens(this, e->position().toPoint());
  update();
}

void GalleryThumb::leaveEvent(QEvent*) {
  strip_->HideLens();
  update();
}

void GalleryThumb::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    // The lens is hidden first; ShowLens refuses while the menu is visible.
    strip_->HideLens();
    strip_->OpenMenu(id(), e->globalPosition().toPoint());
  } else if (e->button() == Qt::LeftButton) {
    pressed_ = true;
    pressPos_ = e->position().toPoint();
  }
}

void GalleryThumb::mouseMoveEvent(QMouseEvent* e) {
  // One press starts at most one drag, and only after the pointer moves the platform's drag
  // distance with the left button held; smaller moves just steer the lens.
  if (pressed_ && (e->buttons() & Qt::LeftButton) &&
      (e->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
    pressed_ = false;
    strip_->HideLens();
    strip_->StartDrag(this);
    return;
  }
  strip_->MoveLens(this, e->position().toPoint());
}

void GalleryThumb::mouseReleaseEvent(QMouseEvent*) { pressed_ = false; }

// --- Lens ---

GalleryLens::GalleryLens(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSide, kSide);
  // The lens never takes mouse events, so a thumbnail under it keeps its hover; it stays hidden
  // until ShowLens.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  hide();
}

void GalleryLens::SetMagnifyPos(QPointF pos) {
  pos_ = QPointF(std::clamp(pos.x(), 0.0, 1.0), std::clamp(pos.y(), 0.0, 1.0));
  update();
}

// Everything is drawn into an offscreen image clipped to a circle, so paintEvent and other callers
// get the same pixels. With no picture the result is just the filled disc.
QImage GalleryLens::Render() const {
  const int D = kSide;
  const double R = D / 2.0;
  const QPointF C(R, R);
  QImage out(D, D, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(C, R, R);
  p.setClipPath(circle);
  p.fillRect(out.rect(), Col(theme::kPanel));
  if (!image_) return out;

  QImage view;
  const int iw = image_.width(), ih = image_.height();
  if (iw < D || ih < D) {
    // A small picture fills the glass whole, keeping its proportions.
    double s = std::max(double(D) / iw, double(D) / ih);
    p.drawImage(QRectF((D - iw * s) / 2, (D - ih * s) / 2, iw * s, ih * s), ToQImage(image_));
    view = out.copy();
  } else {
    // The 440 x 440 window at 1:1 around the magnified place, kept inside.
    int left = std::clamp(int(pos_.x() * iw) - D / 2, 0, iw - D);
    int top = std::clamp(int(pos_.y() * ih) - D / 2, 0, ih - D);
    QImage window = ToQImage(image_.MakeSubset(IRect::MakeXYWH(left, top, D, D)))
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Fisheye: the centre magnified, the rim compressed.
    view = QImage(D, D, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < D; ++i) {
      auto* dst = reinterpret_cast<QRgb*>(view.scanLine(i));
      double v = double(i) / D - 0.5;
      for (int j = 0; j < D; ++j) {
        double u = double(j) / D - 0.5;
        // k is 0.75 at the centre, a 4/3 magnification. Along an axis the source advances 0.75 +
        // 1.5u² per output pixel, 1.125 at the edge, so the rim is squeezed; samples are
        // nearest-pixel and clamped inside the window.
        double k = 1 - (1 - 2 * (u * u + v * v)) * 0.25;
        int sx = std::clamp(int(std::lround((u * k + 0.5) * D)), 0, D - 1);
        int sy = std::clamp(int(std::lround((v * k + 0.5) * D)), 0, D - 1);
        dst[j] = reinterpret_cast<const QRgb*>(window.constScanLine(sy))[sx];
      }
    }
    p.drawImage(0, 0, view);
  }

  auto radial = [&](QPointF centre, double radius, std::initializer_list<std::pair<double, unsigned>> stops) {
    QRadialGradient g(centre, radius);
    for (auto [at, argb] : stops) g.setColorAt(at, Col(argb));
    return g;
  };

  // Frosted rim: a blurred copy kept only towards the rim, lightened.
  {
    // 440 / 12 = 36, so the picture is shrunk to 36 x 36 and enlarged back for the blur.
    // DestinationIn then keeps it only as far as the gradient's alpha, which is zero out to 0.65
    // of the radius.
    QImage blurred = view.scaled(D / 12, D / 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .scaled(D, D, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter bp(&blurred);
    bp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    bp.fillRect(blurred.rect(), radial(C + QPointF(0.18 * R, 0.18 * R), 1.25 * R,
                                       {{0, 0x00FFFFFF}, {0.65, 0x00FFFFFF}, {0.85, 0x44FFFFFF}, {1, 0x99FFFFFF}}));
    bp.end();
    p.drawImage(0, 0, blurred);
    p.fillRect(out.rect(), radial(C + QPointF(0.18 * R, 0.18 * R), 1.25 * R,
                                  {{0, 0x00FFFFFF}, {0.65, 0x00FFFFFF}, {0.85, 0x23FFFFFF}, {1, 0x3DFFFFFF}}));
  }
  // Edge shade and inner shade.
  p.fillRect(out.rect(), radial(C + QPointF(0.35 * R, 0.35 * R), 1.5 * R,
                                {{0, 0x00000000}, {0.78, 0x00000000}, {0.93, 0x1F000000}, {1, 0x80000000}}));
  p.fillRect(out.rect(), radial(C, R,
                                {{0, 0x00000000}, {0.35, 0x0D000000}, {0.65, 0x26000000}, {0.85, 0x1A000000},
                                 {1, 0x00000000}}));
  // Highlights drifting a little with time, and the rim light.
  const double t = double(QDateTime::currentMSecsSinceEpoch() % 1000000) / 1000.0;
  const double dx = std::sin(1.2 * t) * R * 0.025, dy = std::cos(0.9 * t) * R * 0.025;
  // Plus adds the highlights' light onto the pixels beneath.
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.fillRect(out.rect(), radial(QPointF(0.30 * D + dx, 0.28 * D + dy), 0.65 * R,
                                {{0, 0x73FFFFFF}, {0.5, 0x26FFFFFF}, {1, 0x00FFFFFF}}));
  p.fillRect(out.rect(), radial(QPointF(0.72 * D - dx, 0.78 * D - dy), 0.36 * R,
                                {{0, 0x66FFFFFF}, {0.5, 0x1AFFFFFF}, {1, 0x00FFFFFF}}));
  p.fillRect(out.rect(), radial(QPointF(-0.15 * D + dx, -0.15 * D + dy), 1.9 * R,
                                {{0, 0x00FFFFFF}, {0.55, 0x00FFFFFF}, {0.78, 0x2DFFFFFF}, {1, 0x00FFFFFF}}));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Clipping is turned off so the circle clip does not cut the 2-pixel outline at R - 1 in half.
  p.setClipping(false);
  p.setPen(QPen(Col(0x55000000), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(C, R - 1, R - 1);
  return out;
}

void GalleryLens::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A soft shadow under the glass.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Four discs offset 3 pixels down and right, each 1 pixel larger and fainter (alpha 40, 32, 24,
  // 16), so the shadow darkens toward its middle.
  for (int i = 0; i < 4; ++i) {
    p.setBrush(QColor(0x11, 0x18, 0x27, 40 - i * 8));
    p.drawEllipse(QPointF(kSide / 2.0 + 3, kSide / 2.0 + 3), kSide / 2.0 - 2 + i, kSide / 2.0 - 2 + i);
  }
  p.drawImage(0, 0, Render());
}

// --- Tab ---

GalleryTab::GalleryTab(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(GalleryStrip::kTabHeight);
}

void GalleryTab::SetText(const QString& text) {
  text_ = text;
  // The tab is at least 110 pixels wide: a label whose text measures 60 pixels still gets 100 +
  // 10.
  int label = std::max(100, fontMetrics().horizontalAdvance(text) + 20);
  setFixedWidth(label + 10);
  update();
}

void GalleryTab::SetHot(bool hot) {
  hot_ = hot;
  update();
}

void GalleryTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Rounded on top, square where it meets the bar.
  path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 10), 10, 10);
  p.setClipRect(rect());
  QColor fill = Col(kTabFill);
  if (hot_) fill.setAlpha(0xE0);
  p.fillPath(path, fill);
  p.setPen(Col(hot_ ? theme::kTextHover : theme::kText));
  p.drawText(rect(), Qt::AlignCenter, text_);
}

void GalleryTab::mouseReleaseEvent(QMouseEvent* e) {
  // The click counts only when released over the tab, so pressing and sliding off cancels it.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

void GalleryTab::enterEvent(QEnterEvent*) { SetHot(true); }
void GalleryTab::leaveEvent(QEvent*) { SetHot(false); }

// --- Strip ---

GalleryStrip::GalleryStrip(QWidget* workspace, QWidget* window) : QWidget(workspace), workspace_(workspace) {
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
  // The tab is a child of the workspace, not of the strip, so it can sit above the strip's top
  // edge. The lens is a child of the window, so it can reach above the workspace.
  tab_ = new GalleryTab(workspace);
  connect(tab_, &GalleryTab::clicked, this, &GalleryStrip::Toggle);
  lens_ = new GalleryLens(window);

  addButton_ = new IconButton(Icon::Picture, QString(), this);
  SetHintKey(addButton_, "Add image to gallery");
  addButton_->setFixedSize(55, 55);
  addButton_->SetIconSize(24);
  addButton_->SetIconColor(Col(theme::kText), Qt::white);
  addButton_->SetHoverFill(QColor(255, 255, 255, 30));
  connect(addButton_, &QAbstractButton::clicked, this, &GalleryStrip::BtnAddToGalleryClick);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Not resizable, and the layout below fixes flow_ to its contents, so the row grows with each
  // thumbnail and the scroll bar appears.
  scroll_->setWidgetResizable(false);
  scroll_->setStyleSheet(
      "QScrollArea { background: transparent; }"
      "QScrollBar:horizontal { background: transparent; height: 5px; margin: 0; }"
      "QScrollBar::handle:horizontal { background: #6B7280; border-radius: 2px; min-width: 30px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
  scroll_->viewport()->setAutoFillBackground(false);
  flow_ = new QWidget;
  flow_->setObjectName("galleryFlow");
  flow_->setAutoFillBackground(false);
  flow_->setStyleSheet("#galleryFlow { background: transparent; }");
  flowLayout_ = new QHBoxLayout(flow_);
  // 2 pixels either side of each thumbnail, 4 above and below.
  flowLayout_->setContentsMargins(2, 4, 2, 4);
  // This leaves 4 pixels between neighbouring thumbnails.
  flowLayout_->setSpacing(kCell - GalleryThumb::kSide);
  flowLayout_->setSizeConstraint(QLayout::SetFixedSize);
  scroll_->setWidget(flow_);

  menu_ = new QMenu(window);
  menu_->setStyleSheet(
      "QMenu { background: #1F2937; border: 1px solid #374151; border-radius: 12px; padding: 2px; }"
      "QMenu::item { color: white; padding: 5px 18px; border-radius: 10px; font-size: 14px; min-width: 180px; }"
      "QMenu::item:selected { background: #374151; }");
  menu_->setAttribute(Qt::WA_TranslucentBackground);
  menu_->setWindowFlag(Qt::FramelessWindowHint);
  menu_->setWindowFlag(Qt::NoDropShadowWindowHint);

  // exec blocks until the drop ends; the picture is held at its centre.
  runDrag = [this](QMimeData* mime, const QImage& picture) {
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap::fromImage(picture));
    drag->setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
    return drag->exec(Qt::CopyAction);
  };

  // Each workspace resize re-places the strip.
  workspace_->installEventFilter(this);
  // expanded_ already starts false, so this call only sets the tab text and places everything; no
  // signal is emitted.
  SetExpanded(false);
  // The tab and the thumbnails' hints are built in code: rebuilt after a
  // language switch (the tab is resized to its new text).
  RegisterTranslated(this, [this] {
    // Calling it with the current state rebuilds the tab text without emitting expandedChanged.
    SetExpanded(expanded_);
    for (GalleryThumb* t : findChildren<GalleryThumb*>())
      t->setToolTip(Tr("Right-click: set as source or result") + "\n" + Tr("Drag & drop: blend with current"));
  });
}

GalleryStrip::~GalleryStrip() = default;

void GalleryStrip::Place() {
  // On an 800-high workspace, expanded, the strip sits at y = 690 and the tab at 690 - 22 = 668.
  // The scroll area is always the expanded height; it is hidden while collapsed.
  const int h = expanded_ ? kExpandedHeight : kCollapsedHeight;
  setGeometry(0, workspace_->height() - h, workspace_->width(), h);
  tab_->move(width() - tab_->width() - 16, y() - kTabHeight);
  addButton_->move((kAddColumn - addButton_->width()) / 2, (kExpandedHeight - addButton_->height()) / 2);
  scroll_->setGeometry(kAddColumn, 0, std::max(0, width() - kAddColumn - 8), kExpandedHeight);
  // The tab is raised last, so it stays above the strip.
  raise();
  tab_->raise();
}

bool GalleryStrip::eventFilter(QObject* o, QEvent* e) {
  if (o == workspace_ && e->type() == QEvent::Resize) Place();
  // The event is passed on, not consumed.
  return QWidget::eventFilter(o, e);
}

void GalleryStrip::SetExpanded(bool on) {
  // Worked out before the assignment, so expandedChanged fires only on a real change; collapsing
  // also closes the lens.
  bool changed = on != expanded_;
  expanded_ = on;
  tab_->SetText(on ? Tr("Hide gallery") + QString::fromUtf8("  \u25BC") : Tr("Show gallery") + QString::fromUtf8("  \u25B2"));
  addButton_->setVisible(on);
  scroll_->setVisible(on);
  if (!on) HideLens();
  Place();
  update();
  if (changed) emit expandedChanged(on);
}

void GalleryStrip::SetStripVisible(bool on) {
  stripVisible_ = on;
  setVisible(on);
  tab_->setVisible(on);
  // Hiding also closes the lens and the menu so neither stays behind the hidden strip.
  if (!on) {
    HideLens();
    menu_->hide();
  } else {
    Place();
  }
}

void GalleryStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = Col(expanded_ ? kBarExpanded : kBarCollapsed);
  // The collapsed bar is 25% opaque, and 85% when expanded or hovered.
  fill.setAlphaF(expanded_ || hot_ ? 0.85 : 0.25);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(path, fill);
  if (expanded_ && store_.size() == 0) {
    p.setPen(Col(theme::kTextDim));
    p.drawText(QRect(kAddColumn, 0, width() - kAddColumn, height()), Qt::AlignVCenter | Qt::AlignLeft,
               Tr("Results appear here"));
  }
}

void GalleryStrip::enterEvent(QEnterEvent*) {
  hot_ = true;
  update();
}

void GalleryStrip::leaveEvent(QEvent*) {
  hot_ = false;
  update();
}

void GalleryStrip::mouseReleaseEvent(QMouseEvent* e) {
  // Only a collapsed bar reacts; clicks on an expanded bar belong to its children.
  if (e->button() == Qt::LeftButton && !expanded_) SetExpanded(true);
}

QList<GalleryThumb*> GalleryStrip::thumbs() const {
  QList<GalleryThumb*> out;
  // Layout order, newest first, since thumbnails are inserted at 0; a pruned thumbnail awaiting
  // deletion is already out of the layout.
  for (int i = 0; i < flowLayout_->count(); ++i)
    if (auto* t = qobject_cast<GalleryThumb*>(flowLayout_->itemAt(i)->widget())) out << t;
  return out;
}

GalleryThumb* GalleryStrip::ThumbFor(uint64_t id) const {
  for (GalleryThumb* t : thumbs())
    if (t->id() == id) return t;
  return nullptr;
}

void GalleryStrip::HistoryImageSaved(const Image& display, const Image& source, bool isSourceChange) {
  // Off the strip's thread the call re-posts itself as a queued call; the QPointer drops it if the
  // strip has gone.
  if (QThread::currentThread() != thread()) {
    QPointer<GalleryStrip> self(this);
    QMetaObject::invokeMethod(
        this, [self, display, source, isSourceChange] {
          if (self) self->HistoryImageSaved(display, source, isSourceChange);
        },
        Qt::QueuedConnection);
    return;
  }
  if (isSourceChange) {
    // A source change adds the source, then the display only if ImagesDiffer; the store's
    // LooksLike check may still reject either.
    AddThumbnailToGallery(source);
    if (display && GalleryStore::ImagesDiffer(display, source)) AddThumbnailToGallery(display);
  } else if (display) {
    AddThumbnailToGallery(display);
  }
}

uint64_t GalleryStrip::AddThumbnailToGallery(const Image& img) {
  uint64_t id = store_.Add(img);
  if (!id) return 0;
  // Find cannot miss here: Add has just put the item at the front, and kLimit is far above 1.
  auto* thumb = new GalleryThumb(store_.Find(id), this, flow_);
  thumb->setVisible(true);
  flowLayout_->insertWidget(0, thumb);
  // Pruning follows the insert because Add may have dropped the store's oldest item; the scroll
  // resets so the newest thumbnail is in view.
  Prune();
  scroll_->horizontalScrollBar()->setValue(0);
  emit itemAdded(id);
  return id;
}

void GalleryStrip::Prune() {
  // Thumbnails of items the store has dropped go too.
  for (GalleryThumb* t : thumbs()) {
    if (!store_.Find(t->id())) {
      // Removed from the layout at once so thumbs() stops listing it; the thumbnail's shared
      // pointer keeps the item alive until deletion.
      flowLayout_->removeWidget(t);
      t->deleteLater();
    }
  }
}

void GalleryStrip::BtnAddToGalleryClick() {
  QString f = QFileDialog::getOpenFileName(window(), Tr("Add image to gallery"), QString(),
                                           ImageOpenFilters().join(";;"));
  if (!f.isEmpty()) AddFile(f);
}

bool GalleryStrip::AddFile(const QString& fileName) {
  std::string message;
  Image img = ReadImageFile(fileName.toStdString(), &message);
  if (!img) {
    // Falls back to fixed text when the reader gives no message.
    emit failed(Tr("Error loading image: ") + QString::fromStdString(message.empty() ? "unreadable file" : message));
    return false;
  }
  // A duplicate adds nothing, yet the file still counts as loaded and the strip opens.
  AddThumbnailToGallery(img);
  if (!expanded_) SetExpanded(true);
  return true;
}

void GalleryStrip::OpenMenu(uint64_t id, QPoint globalPos) {
  // Clearing deletes the previous actions and their connections, so each popup carries only this
  // identity.
  menu_->clear();
  // The actions keep the identity of the thumbnail clicked.
  connect(menu_->addAction(Tr("Set as Result")), &QAction::triggered, this, [this, id] { emit setAsResult(id); });
  connect(menu_->addAction(Tr("Set as Source")), &QAction::triggered, this, [this, id] { emit setAsSource(id); });
  QSize s = menu_->sizeHint();
  // The menu opens above the pointer, offset by its own height.
  menu_->popup(globalPos - QPoint(0, s.height()));
}

void GalleryStrip::ShowLens(GalleryThumb* thumb, QPoint pos) {
  if (menu_->isVisible() || !thumb) return;
  // Decodes only when another item is hovered or after HideLens cleared the picture.
  if (lensId_ != thumb->id() || !lens_->image()) {
    lens_->SetImage(thumb->item()->Load());
    lensId_ = thumb->id();
  }
  QWidget* win = lens_->parentWidget();
  QPoint tl = thumb->mapTo(win, QPoint(0, 0));
  int x = tl.x() + thumb->width() / 2 - GalleryLens::kSide / 2;
  // Centred over the thumbnail, 10 pixels above it: a thumbnail top at y = 700 puts the lens at
  // 250. Past the window's right or bottom edge it moves up-left of the pointer by 20 pixels,
  // never below 0.
  int y = tl.y() - 10 - GalleryLens::kSide;
  QPoint pointer = thumb->mapTo(win, pos);
  if (x + GalleryLens::kSide > win->width()) x = pointer.x() - 20 - GalleryLens::kSide;
  if (y + GalleryLens::kSide > win->height()) y = pointer.y() - 20 - GalleryLens::kSide;
  lens_->move(std::max(0, x), std::max(0, y));
  lens_->SetMagnifyPos(QPointF(0.5, 0.5));
  lens_->show();
  lens_->raise();
}

void GalleryStrip::MoveLens(GalleryThumb* thumb, QPoint pos) {
  // A hidden lens, for example after the menu blocked it, is shown instead of moved.
  if (!lens_->isVisible()) return ShowLens(thumb, pos);
  // The pointer as a fraction of the thumbnail: x = 51 in 102 gives 0.5.
  lens_->SetMagnifyPos(QPointF(double(pos.x()) / thumb->width(), double(pos.y()) / thumb->height()));
}

void GalleryStrip::HideLens() {
  lens_->hide();
  // The decoded picture is let go; only thumbnails stay in memory.
  lens_->SetImage(Image());
  lensId_ = 0;
}

QMimeData* GalleryStrip::MimeFor(uint64_t id) {
  auto* mime = new QMimeData;
  // The identity goes as decimal text. IdFromMime gives 0 for a missing format or unreadable text,
  // and no item has identity 0 since the store starts at 1.
  mime->setData(kMimeType, QByteArray::number(qulonglong(id)));
  return mime;
}

uint64_t GalleryStrip::IdFromMime(const QMimeData* mime) {
  if (!mime || !mime->hasFormat(kMimeType)) return 0;
  bool ok = false;
  qulonglong id = mime->data(kMimeType).toULongLong(&ok);
  return ok ? uint64_t(id) : 0;
}

void GalleryStrip::StartDrag(GalleryThumb* thumb) {
  if (!thumb || !runDrag) return;
  // The drag image is the thumbnail widget as currently painted.
  runDrag(MimeFor(thumb->id()), thumb->grab().toImage());
}

}  // namespace lq::studio
