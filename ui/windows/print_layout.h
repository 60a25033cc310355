// Where the picture goes on the page: the same rules for the on-screen
// preview (display units) and the printed page (device pixels).
#pragma once

#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace lq::studio {

enum class PrintScaling { BestFit = 0, StretchToFill = 1, OriginalSize = 2 };

// A4 in millimetres, turned for landscape; the preview's paper when no
// printer can tell its own.
QSizeF A4Millimetres(bool landscape);

// The margin actually used: never negative, and never so large that less
// than 10 mm of the paper's shorter side stays printable.
double UsableMargin(double marginMm, QSizeF paperMm);

struct PreviewLayout {
  QRectF paper, printable, image;
  double unitsPerMm = 0;
};
// The preview inside an area of `area` display units: the paper keeps 20
// units around it, the picture is clipped to `printable` when drawn.
PreviewLayout LayoutPreview(QSizeF area, QSizeF paperMm, double marginMm, PrintScaling scaling, QSize picture,
                            double imageDpi);

// The picture's rectangle on a page of `pagePx` device pixels at dpiX x dpiY.
// "Original Size" is centred on the page and may run into the margins;
// "Best Fit" is centred in the printable area at whole-pixel offsets.
QRectF LayoutPage(QSize pagePx, double dpiX, double dpiY, double marginMm, PrintScaling scaling, QSize picture,
                  double imageDpi);

}  // namespace lq::studio
