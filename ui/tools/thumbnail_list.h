// The list of thumbnails the texture and frame selectors show.
#pragma once

#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <vector>

namespace lq::studio {

// Thumbnails 120 x 120 with margins of 5, left to right in rows of
// Trunc(width / 130), inside a rounded scrolling panel. One may be selected
// (a blue stroke).
class ThumbnailList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCell = 130, kThumb = 120, kLabelHeight = 20;

  explicit ThumbnailList(QWidget* parent);

  // Removes every thumbnail and the selection.
  void Clear();
  // `picture` makes the picture part (the thumbnail less its label) at a size.
  void Add(const QString& name, std::function<QImage(QSize, qreal)> picture);
  // Makes every thumbnail's picture now, under the busy cursor when any was
  // missing: the first look at big built-in pictures decodes them.
  void Prepare();
  int count() const { return int(items_.size()); }
  int selected() const { return selected_; }
  QString name(int i) const;
  // Selects (or with -1 clears) and repaints; emits nothing.
  void Select(int index);
  // Scrolls so that the thumbnail's top is at the top of the view.
  void ScrollTo(int index);
  int scrollPosition() const;
  // Where a thumbnail lies in the scrolled content.
  QRect ThumbRect(int index) const;
  QWidget* content() const { return content_; }
  QScrollArea* scrollArea() const { return scroll_; }
  int perRow() const;

 signals:
  void clicked(int index);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  friend class ThumbnailContent;
  struct Item {
    QString name;
    std::function<QImage(QSize, qreal)> picture;
    QImage cached;
  };
  void Relayout();
  QScrollArea* scroll_;
  QWidget* content_;
  std::vector<Item> items_;
  int selected_ = -1;
};

}  // namespace lq::studio
