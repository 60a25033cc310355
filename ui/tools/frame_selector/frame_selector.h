// The frame selector: thumbnails of the frames, a preview of the chosen one
// with its margin, the margin's colour and size. "Apply frame" frames the
// result and the source together; "Apply brushstrokes frame" paints a border
// of strokes instead. Every way out remembers the choice, which scripts use.
#pragma once

#include <QAbstractButton>
#include <QPushButton>

#include "engine/gfx/image.h"
#include "engine/pixel.h"
#include "ui/tools/thumbnail_list.h"
#include "ui/tools/tool_choices.h"
#include "ui/widgets/number_box.h"
#include "ui/widgets/tool_panel.h"

namespace lq {
class EffectDriver;
}

namespace lq::studio {

class FramePreview;

// A colour field: the colour and its name; a click opens a colour dialog.
class ColorBox : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ColorBox(QWidget* parent);
  QColor color() const { return color_; }
  void SetColor(QColor c);
  // Opens the colour dialog (not modal to the application).
  void Choose();

 signals:
  void colorChanged(QColor c);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor color_ = Qt::white;
};

class FrameSelector : public ToolPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 753, kHeight = 529;
  static constexpr int kMaxMargin = 2500;
  static constexpr int kBrushSize = 40;

  FrameSelector(EffectDriver& driver, SideToolChoices& choices, QWidget* parent);

  void LoadFrames();
  void Select(int index);
  int selectedIndex() const;
  Image selectedFrame() const { return selected_; }
  RectF aperture() const { return aperture_; }
  int margin() const;
  TAlphaColor marginColor() const;

  void StoreChoice();
  void Apply();
  void Cancel();
  void ApplyBrushstrokes();
  void BrowseCustomFrame();
  // Reads the PNG (on a worker); loadFinished tells the outcome. A frame
  // without a transparent window at its centre is refused.
  bool LoadCustomFrame(const QString& fileName);

  ThumbnailList* thumbnails() const { return list_; }
  FramePreview* preview() const { return preview_; }
  ColorBox* colorBox() const { return color_; }
  NumberBox* marginBox() const { return marginBox_; }
  QPushButton* loadButton() const { return load_; }
  QPushButton* brushstrokesButton() const { return brush_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* applyButton() const { return apply_; }

 signals:
  // "Apply frame" with a frame chosen; the panel has hidden itself and the
  // host closes the overlay once the framing is over.
  void frameSelected(const lq::Image& frame, int margin, lq::TAlphaColor color);
  void brushstrokesFrameRequested(lq::TAlphaColor color, int width);
  void closeRequested();
  void messageRequested(const QString& text);
  void loadFinished(bool added);

 protected:
  // Enter applies, Escape cancels, wherever the focus is in the panel.
  void keyPressEvent(QKeyEvent*) override;

 private:
  void AddThumbnail(int index);
  // The margin as typed so far (clamped), for the preview.
  double TypedMargin() const;

  EffectDriver& driver_;
  SideToolChoices& choices_;
  ThumbnailList* list_;
  FramePreview* preview_;
  ColorBox* color_;
  NumberBox* marginBox_;
  QPushButton* load_;
  QPushButton* brush_;
  QPushButton* cancel_;
  QPushButton* apply_;
  Image selected_;
  RectF aperture_{0, 0, 1, 1};
  bool loading_ = false;
  bool finished_ = false;  // applied or cancelled
};

}  // namespace lq::studio
