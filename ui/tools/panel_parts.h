// Pieces the side-tool panels share: the panel body, its buttons and
// labels, a number field that keeps to its range, and a list of thumbnails.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <vector>

namespace lq::studio {

// A dark rounded panel that takes the keyboard: Enter applies, Escape
// cancels, whichever of its children has the focus.
class ToolPanel : public QWidget {
  Q_OBJECT

 public:
  ToolPanel(QSize size, QWidget* parent);

 signals:
  void enterPressed();
  void escapePressed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
};

// The panel's buttons: `primary` ones in the accent colour.
QPushButton* MakePanelButton(const QString& text, bool primary, QWidget* parent);
// The panel title and the small labels over its fields.
QWidget* MakePanelTitle(const QString& text, QWidget* parent);
QWidget* MakeFieldLabel(const QString& text, QWidget* parent);

// A number field. Whatever is typed, value() is that number brought into
// [minimum, maximum] and rounded to the shown decimals (the last good value
// while the text is not a number); leaving the field, Enter, or Commit()
// shows exactly that value. Up/Down and the wheel step by `step`.
class NumberBox : public QLineEdit {
  Q_OBJECT

 public:
  NumberBox(double minimum, double maximum, int decimals, double value, QWidget* parent);

  double value() const { return value_; }
  double minimum() const { return min_; }
  double maximum() const { return max_; }
  void setValue(double v);
  void setStep(double s) { step_ = s; }
  // Shows the value the field stands for.
  void Commit();
  QString Format(double v) const;

 signals:
  void valueChanged(double value);

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  double Bring(double v) const;
  void TextEdited(const QString& text);

  double min_, max_;
  int decimals_;
  double step_ = 1;
  double value_;
};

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
