// "Combine images": a second picture blended over the current result with a
// blend mode and an amount, previewed with zoom and pan.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "engine/gfx/image.h"
#include "engine/gfx/paint.h"
#include "ui/widgets/tool_panel.h"

namespace lq::studio {

// The preview: the combination (or, while the right button is held, the base
// alone) at a zoom and pan of its own.
class CombinePreview : public QWidget {
  Q_OBJECT

 public:
  explicit CombinePreview(QWidget* parent);
  void SetPicture(const QImage& combination, const QImage& base);
  // Zoom 1 with the picture centred.
  void Centre(QSize pictureSize);
  float zoom() const { return zoom_; }
  QPointF pan() const { return pan_; }
  bool showingBase() const { return showingBase_; }
  void ZoomAt(QPointF p, int wheelDelta);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  QImage combination_, base_;
  float zoom_ = 1;
  QPointF pan_;
  bool panning_ = false;
  QPointF lastPos_;
  bool showingBase_ = false;
};

class CombinePanel : public ToolPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1200, kHeight = 816;
  static constexpr int kSettleMs = 1000;

  explicit CombinePanel(QWidget* parent = nullptr);

  // The current result and the picture to lay over it; starts at "Normal", 50 %.
  void SetImages(const Image& base, const Image& blend);
  // The blend modes offered, in list order.
  static BlendMode ModeAt(int index);

  // The combination as it stands (built on demand); empty when it cannot be made.
  Image Combination();
  float blendAmount() const { return amount_; }
  BlendMode blendMode() const { return mode_; }
  QSlider* amountSlider() const { return slider_; }
  QLabel* amountLabel() const { return amountLabel_; }
  QComboBox* modeList() const { return modes_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* cancelButton() const { return cancel_; }
  CombinePreview* preview() const { return preview_; }

  // Apply and Cancel act once; whatever comes after (a second Enter) is ignored.
  void Apply();
  void Cancel();

 signals:
  // The combination to become the new result, and the base it was made on.
  void applied(const Image& combination, const Image& base);
  void cancelled();
  // A message for the user (the combination could not be made).
  void failed(const QString& message);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Refresh();
  void SettleAmount();

  Image base_, blend_;
  float amount_ = 0.5f;
  BlendMode mode_ = BlendMode::SrcOver;
  Image combination_;
  float builtAmount_ = -1;
  BlendMode builtMode_ = BlendMode::SrcOver;
  bool done_ = false;

  CombinePreview* preview_;
  QSlider* slider_;
  QLabel* amountLabel_;
  QComboBox* modes_;
  QPushButton* apply_;
  QPushButton* cancel_;
  QTimer settle_;
};

}  // namespace lq::studio
