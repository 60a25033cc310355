// The manual brush's strokes in picture pixels: a soft round stamp laid along
// the pointer path onto a live stroke, committed into the mask when the
// stroke ends, and the region and composition of one application.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>

#include "engine/gfx/image.h"

namespace lq::studio {

struct BrushView {
  float zoom = 1;
  QPointF pan;  // screen position of the picture's top-left corner
};

class BrushMask {
 public:
  // A mask for a picture of this size (empty size: no picture).
  void Reset(QSize imageSize);
  QSize imageSize() const { return size_; }

  // Diameter in screen pixels (the brush keeps its screen size at every
  // zoom) and softness 0..1.
  void SetBrush(float size, float softness);
  float brushSize() const { return size_px_; }
  const QImage& stamp() const { return stamp_; }

  // Screen-space pointer events. Each returns the picture rectangle touched.
  QRect Begin(QPointF screen, const BrushView& v);
  QRect MoveTo(QPointF screen, const BrushView& v);
  // Lays the live stroke into the mask.
  void Commit();
  bool drawing() const { return hasLast_; }

  const QImage& live() const { return live_; }
  const QImage& mask() const { return mask_; }
  // Picture pixels the mask may cover (empty when nothing was painted on it).
  QRect maskBounds() const { return maskBounds_; }
  QRect liveBounds() const { return liveBounds_; }

  // The region an application computes: the painted bounds grown by 1 % of
  // the picture plus 4 pixels on every side (effects look at neighbours),
  // limited to the picture.
  static QRect GrowRegion(const QRect& bounds, QSize image);
  // `base` with `effect` (the region's effect, placed at region's corner)
  // laid in through `maskRegion` (alpha, region-sized) at `opacity` 0..1.
  static Image Compose(const Image& base, const Image& effect, const QImage& maskRegion, QPoint at,
                       double opacity);

 private:
  QRect StampAt(QPointF screen, const BrushView& v);
  void BuildStamp();

  QSize size_;
  QImage mask_, live_;  // Alpha8, picture-sized
  QRect maskBounds_, liveBounds_;
  QImage stamp_;
  float size_px_ = 100, softness_ = 0.5f;
  QPointF last_;
  bool hasLast_ = false;
};

}  // namespace lq::studio
