/*
 * Computes page geometry in two units: LayoutPreview works in display units scaled from
 * millimetres, and LayoutPage works in device pixels from the printer's dpi. Both limit the margin
 * through UsableMargin and place the picture by the same three PrintScaling rules, and each
 * returns an empty result when its inputs cannot be laid out.
 */
#include "ui/windows/print_layout.h"

#include <algorithm>
#include <cmath>

namespace lq::studio {

namespace {

constexpr double kMinPrintableMm = 10;

// Zero, negative, below-1 or non-finite image resolutions fall back to 96, so the scale factors
// built from it stay finite.
double DpiOrDefault(double dpi) { return dpi < 1 || !std::isfinite(dpi) ? 96 : dpi; }

QRectF Centred(QSizeF size, QPointF centre) {
  return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

}  // namespace

QSizeF A4Millimetres(bool landscape) { return landscape ? QSizeF(297, 210) : QSizeF(210, 297); }

double UsableMargin(double marginMm, QSizeF paperMm) {
  if (!std::isfinite(marginMm) || marginMm < 0) return 0;
  // Example: A4 portrait, 210 x 297 mm, allows at most (210 - 10) / 2 = 100 mm, so a 150 mm margin
  // becomes 100. Paper under 10 mm on a side allows 0.
  const double most = std::max(0.0, (std::min(paperMm.width(), paperMm.height()) - kMinPrintableMm) / 2);
  return std::min(marginMm, most);
}

PreviewLayout LayoutPreview(QSizeF area, QSizeF paperMm, double marginMm, PrintScaling scaling, QSize picture,
                            double imageDpi) {
  PreviewLayout l;
  if (area.width() < 1 || area.height() < 1 || paperMm.isEmpty()) return l;
  // The paper fits inside the area less 20 units on each side; e.g. a 309 x 323 area with A4
  // portrait gives min(269 / 210, 283 / 297) ≈ min(1.281, 0.953) = 0.953 units per mm.
  const double s = std::min((area.width() - 40) / paperMm.width(), (area.height() - 40) / paperMm.height());
  // Written as !(s > 0) so it also rejects NaN and areas 40 units wide or high or less.
  if (!(s > 0)) return l;
  l.unitsPerMm = s;
  l.paper = Centred(paperMm * s, QPointF(area.width() / 2, area.height() / 2));
  const double m = UsableMargin(marginMm, paperMm) * s;
  l.printable = l.paper.adjusted(m, m, -m, -m);
  if (picture.isEmpty()) return l;
  const double W = picture.width(), H = picture.height();
  switch (scaling) {
    case PrintScaling::StretchToFill: l.image = l.printable; break;
    case PrintScaling::OriginalSize: {
      // Original Size: picture pixels at imageDpi become inches, then millimetres (25.4 to the
      // inch), then display units.
      const double k = s * 25.4 / DpiOrDefault(imageDpi);
      l.image = Centred(QSizeF(W * k, H * k), l.printable.center());
      break;
    }
    case PrintScaling::BestFit: {
      const double k = std::min(l.printable.width() / W, l.printable.height() / H);
      l.image = Centred(QSizeF(W * k, H * k), l.printable.center());
      break;
    }
  }
  return l;
}

QRectF LayoutPage(QSize pagePx, double dpiX, double dpiY, double marginMm, PrintScaling scaling, QSize picture,
                  double imageDpi) {
  // The !(dpi > 0) form also rejects NaN resolutions.
  if (pagePx.isEmpty() || picture.isEmpty() || !(dpiX > 0) || !(dpiY > 0)) return {};
  const QSizeF paperMm(pagePx.width() / dpiX * 25.4, pagePx.height() / dpiY * 25.4);
  const double margin = UsableMargin(marginMm, paperMm);
  const double mx = dpiX / 25.4 * margin, my = dpiY / 25.4 * margin;
  const QRectF a(QPointF(mx, my), QPointF(pagePx.width() - mx, pagePx.height() - my));
  const double W = picture.width(), H = picture.height();
  switch (scaling) {
    case PrintScaling::StretchToFill: return a;
    case PrintScaling::OriginalSize: {
      // Device pixels per picture pixel; dpiX scales both axes.
      const double f = dpiX / DpiOrDefault(imageDpi);
      return Centred(QSizeF(W * f, H * f), QPointF(pagePx.width() / 2.0, pagePx.height() / 2.0));
    }
    case PrintScaling::BestFit: break;
  }
  const double k = std::min(a.width() / W, a.height() / H);
  const QSizeF size(W * k, H * k);
  // Best Fit rounds only the offsets to whole device pixels; the size stays fractional.
  return QRectF(std::round(a.left() + (a.width() - size.width()) / 2), std::round(a.top() + (a.height() - size.height()) / 2),
                size.width(), size.height());
}

}  // namespace lq::studio
