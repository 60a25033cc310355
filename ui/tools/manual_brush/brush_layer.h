// The manual brush over the workspace: a transparent layer that takes the
// pointer (strokes, Ctrl-drag panning, wheel zoom), shows the live stroke in
// magenta and the ring cursor, and carries the small movable control panel
// ("Size", "Softness", "Opacity", "Close"). It knows nothing of the window:
// the view comes in through `view`, panning and zooming go out through
// `panBy` and `wheelAt`, and a finished stroke is announced by
// strokeFinished(); the window then computes the application and ends it
// with EndApplying().
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/tools/manual_brush/brush_mask.h"

class QLabel;
class QPushButton;
class QSlider;

namespace lq::studio {

struct ManualBrushSettings {
  float size = 100, softness = 50, opacity = 100;  // slider values
  QPoint panelPos{-1, -1};                          // control panel, (-1, -1): default place
};

class BrushControls : public QWidget {
  Q_OBJECT

 public:
  explicit BrushControls(QWidget* parent);
  QSlider* sizeSlider() const { return size_; }
  QSlider* softnessSlider() const { return softness_; }
  QSlider* opacitySlider() const { return opacity_; }
  QPushButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QSlider* AddRow(const QString& caption, int max, int row);
  QSlider *size_, *softness_, *opacity_;
  QPushButton* close_;
  QPoint grab_;
  bool dragging_ = false;
};

class BrushLayer : public QWidget {
  Q_OBJECT

 public:
  // Covers `workspace` (its parent) and follows its size.
  BrushLayer(QWidget* workspace, const ManualBrushSettings& settings);

  std::function<BrushView()> view;
  std::function<void(QPointF delta)> panBy;
  std::function<void(QPointF at, int delta)> wheelAt;

  // A new picture (or another size): strokes start again on it.
  void Reinitialise(QSize imageSize);
  BrushMask& mask() { return mask_; }
  bool applying() const { return applying_; }
  // The application of the frozen mask ended, however it ended: the mask is
  // cleared and strokes are taken again.
  void EndApplying();
  ManualBrushSettings settings() const;
  double opacity() const;
  BrushControls* controls() const { return controls_; }

 signals:
  // A stroke ended on the picture; the mask is frozen until EndApplying.
  void strokeFinished();
  // A stroke ended without touching the picture.
  void strokeMissed();
  void closeRequested();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void leaveEvent(QEvent*) override;
  void enterEvent(QEnterEvent*) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  BrushView View() const;
  QRect ScreenRect(const QRect& imageRect) const;
  QRect CursorRect(QPointF at) const;
  void PlaceControls();
  void FinishStroke(QPointF at);

  BrushMask mask_;
  BrushControls* controls_;
  bool applying_ = false;
  bool panning_ = false;
  QPointF lastPan_;
  QPointF mouse_{-1000, -1000};
  bool mouseIn_ = false;
  QPoint controlsPos_;
};

}  // namespace lq::studio
