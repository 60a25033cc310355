// The text being placed on the workspace: one line over the picture inside a
// dashed frame with four round handles. Dragging inside the frame moves it,
// dragging a handle scales it about the opposite corner. The live text is
// drawn by the same renderer as the commit, at the workspace's zoom, so what
// the user sees is what lands in the picture.
//
// Positions are picture pixels: `pos` is the left end of the baseline. The
// workspace hands over its zoom and pan with every call.
#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "engine/gfx/image.h"
#include "script/image_ops.h"

class QPainter;

namespace lq::studio {

class TextLayer : public QObject {
  Q_OBJECT

 public:
  static constexpr double kHandleReach = 12;  // pointer distance that grabs a corner
  static constexpr double kMinDragSize = 8, kMaxDragSize = 500;

  explicit TextLayer(QObject* parent = nullptr);

  // What the text window sets.
  TextLineStyle style;
  QString text;
  QPointF pos{100, 100};

  bool active() const { return active_; }
  void SetActive(bool on);
  bool Visible() const { return active_ && !text.isEmpty(); }

  // The frame around the text on screen (picture frame x zoom + pan, 5 units
  // of padding).
  QRectF FrameRect(float zoom, QPointF pan) const;
  // Centres the text on the middle of a view of `viewSize` units.
  void CentreIn(QSizeF viewSize, float zoom, QPointF pan);

  // Draws the live text and its frame; nothing while not Visible().
  void Paint(QPainter& p, QSize widgetSize, float zoom, QPointF pan) const;

  // Pointer handling; each returns whether the layer took the event.
  bool Press(QPointF p, float zoom, QPointF pan);
  bool Move(QPointF p, bool leftDown, float zoom, QPointF pan);
  bool Release();
  // The cursor for the pointer at `p` while no drag is under way.
  Qt::CursorShape CursorAt(QPointF p, float zoom, QPointF pan) const;
  bool dragging() const { return dragging_ || handle_ != 0; }

  // The picture with the text drawn in at full resolution. Throws
  // EImageOpError when the picture's surface cannot be made.
  Image Render(const Image& picture) const;

 signals:
  void changed();
  // A handle drag changed the size.
  void sizeDragged(double size);

 private:
  TextLineMetrics Metrics(double size) const;

  bool active_ = false;
  bool dragging_ = false;
  QPointF dragOffset_;
  int handle_ = 0;  // 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right
  double startSize_ = 0;
  QPointF startMouse_;
  QPointF anchor_;
};

}  // namespace lq::studio
