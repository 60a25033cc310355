// The gallery strip along the bottom of the workspace: a collapsible bar of
// thumbnails (newest first) with a tab to open and close it, a button to add
// pictures from files, a round magnifier over the hovered thumbnail, a menu
// to make a thumbnail the result or the source, and dragging a thumbnail
// onto the workspace.
//
// Every thumbnail, menu and drag carries its item's identity, never a place
// in the list, so pictures arriving meanwhile change nothing about what a
// click acts on. Pictures may be handed in from any thread; the widgets are
// built on the GUI thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/main/gallery/gallery_store.h"

class QMenu;
class QMimeData;
class QScrollArea;
class QHBoxLayout;

namespace lq::studio {

class IconButton;
class GalleryStrip;

class GalleryThumb : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 102;
  GalleryThumb(std::shared_ptr<GalleryItem> item, GalleryStrip* strip, QWidget* parent);
  uint64_t id() const { return item_->id(); }
  const std::shared_ptr<GalleryItem>& item() const { return item_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::shared_ptr<GalleryItem> item_;
  GalleryStrip* strip_;
  QPoint pressPos_;
  bool pressed_ = false;
};

// The 440 x 440 glass lens.
class GalleryLens : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 440;
  explicit GalleryLens(QWidget* parent);
  // The picture shown (full size) and the magnified place, each 0..1.
  void SetImage(const Image& img) { image_ = img; }
  const Image& image() const { return image_; }
  void SetMagnifyPos(QPointF pos);
  QPointF magnifyPos() const { return pos_; }
  // The lens as drawn, for tests and pictures.
  QImage Render() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Image image_;
  QPointF pos_{0.5, 0.5};
};

class GalleryTab : public QWidget {
  Q_OBJECT

 public:
  explicit GalleryTab(QWidget* parent);
  void SetText(const QString& text);
  QString text() const { return text_; }
  void SetHot(bool hot);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QString text_;
  bool hot_ = false;
};

class GalleryStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCollapsedHeight = 20, kExpandedHeight = 110;
  static constexpr int kTabHeight = 22;
  static constexpr const char* kMimeType = "application/x-lumaquill-gallery-item";

  // A child of `workspace`, kept along its bottom edge; the lens is a child
  // of `window`.
  GalleryStrip(QWidget* workspace, QWidget* window);
  ~GalleryStrip() override;

  GalleryStore& store() { return store_; }
  bool expanded() const { return expanded_; }
  void SetExpanded(bool on);
  void Toggle() { SetExpanded(!expanded_); }
  // Shown or hidden with its tab (crop hides it).
  void SetStripVisible(bool on);
  GalleryTab* tab() const { return tab_; }
  GalleryLens* lens() const { return lens_; }
  QMenu* menu() const { return menu_; }
  QList<GalleryThumb*> thumbs() const;
  GalleryThumb* ThumbFor(uint64_t id) const;

  // The history's notification of a saved pair; any thread.
  void HistoryImageSaved(const Image& display, const Image& source, bool isSourceChange);
  // Adds one picture at the front (GUI thread). 0 when nothing was added.
  uint64_t AddThumbnailToGallery(const Image& img);
  // "add image": a file dialog, then the chosen file.
  void BtnAddToGalleryClick();
  bool AddFile(const QString& fileName);

  // The right-click menu for one item, at a global position.
  void OpenMenu(uint64_t id, QPoint globalPos);
  // The magnifier over a thumbnail; `pos` inside it.
  void ShowLens(GalleryThumb* thumb, QPoint pos);
  void MoveLens(GalleryThumb* thumb, QPoint pos);
  void HideLens();

  // Dragging: the data a thumbnail's drag carries, and its identity back.
  static QMimeData* MimeFor(uint64_t id);
  static uint64_t IdFromMime(const QMimeData* mime);
  void StartDrag(GalleryThumb* thumb);
  // How a drag runs (a platform drag unless replaced).
  std::function<Qt::DropAction(QMimeData* mime, const QImage& picture)> runDrag;

 signals:
  void setAsResult(uint64_t id);
  void setAsSource(uint64_t id);
  void itemAdded(uint64_t id);
  void expandedChanged(bool expanded);
  void failed(const QString& message);

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* o, QEvent* e) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void Place();
  void Prune();

  GalleryStore store_;
  QWidget* workspace_;
  GalleryTab* tab_;
  GalleryLens* lens_;
  QMenu* menu_;
  IconButton* addButton_;
  QScrollArea* scroll_;
  QWidget* flow_;
  QHBoxLayout* flowLayout_;
  bool expanded_ = false;
  bool hot_ = false;
  bool stripVisible_ = true;
  // The picture last decoded for the lens (one at a time).
  uint64_t lensId_ = 0;
};

}  // namespace lq::studio
