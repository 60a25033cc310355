/*
 * Frames a picture inside a frame image with a transparent window. ComputeFrameLayout uses
 * FindFrameHole to measure the frame's four border widths and sizes the output as picture plus
 * margin plus borders. ComposeFrame then paints the margin, the picture and, last, the frame
 * stretched over it, and ApplyImageFrame chains the two steps.
 */
#include "effects/overlay/frame.h"

#include <algorithm>

#include "engine/gfx/surface.h"

namespace lq {

IRect FindFrameHole(const Image& frame) {
  ConstPixelView v = frame ? frame.PeekPixels() : ConstPixelView();
  if (!v || v.width <= 0 || v.height <= 0) return {};
  const int fw = v.width, fh = v.height, cx = fw / 2, cy = fh / 2;
  // Alpha is the top byte; above kFrameOpaqueAlpha (250) counts as border.
  auto opaque = [&](int x, int y) { return int(v.at(x, y) >> 24) > kFrameOpaqueAlpha; };
  // An edge with no opaque pixel on its side keeps the frame's own edge.
  IRect r{0, 0, fw, fh};
  // An opaque centre gives left = cx + 1 and right = cx, an empty rect; e.g. fw = 100 gives left
  // 51, right 50.
  for (int x = cx; x >= 0; --x)
    if (opaque(x, cy)) {
      // Left and top start one past the border pixel; right and bottom are exclusive, so they stay
      // on it.
      r.left = x + 1;
      break;
    }
  for (int x = cx; x < fw; ++x)
    if (opaque(x, cy)) {
      r.right = x;
      break;
    }
  for (int y = cy; y >= 0; --y)
    if (opaque(cx, y)) {
      r.top = y + 1;
      break;
    }
  for (int y = cy; y < fh; ++y)
    if (opaque(cx, y)) {
      r.bottom = y;
      break;
    }
  return r;
}

bool FrameHasWindow(const Image& frame) { return frame && !FindFrameHole(frame).isEmpty(); }

RectF FramePreviewAperture(const Image& frame) {
  ConstPixelView v = frame ? frame.PeekPixels() : ConstPixelView();
  if (!v || v.width <= 0 || v.height <= 0) return {0, 0, 1, 1};
  const int fw = v.width, fh = v.height, cx = fw / 2, cy = fh / 2;
  // Threshold 200 is looser than kFrameOpaqueAlpha, so soft border shading already ends the
  // preview window.
  auto solid = [&](int x, int y) { return int(v.at(x, y) >> 24) > 200; };
  int left = 0, right = fw, top = 0, bottom = fh;
  for (int x = cx; x >= 0; --x)
    if (solid(x, cy)) {
      left = x;
      break;
    }
  for (int x = cx; x < fw; ++x)
    if (solid(x, cy)) {
      right = x;
      break;
    }
  for (int y = cy; y >= 0; --y)
    if (solid(cx, y)) {
      top = y;
      break;
    }
  for (int y = cy; y < fh; ++y)
    if (solid(cx, y)) {
      bottom = y;
      break;
    }
  // Fractions of the frame size, independent of the preview's scale.
  return {double(left) / fw, double(top) / fh, double(right) / fw, double(bottom) / fh};
}

TFrameLayout ComputeFrameLayout(int W, int H, const Image& frame, int margin) {
  TFrameLayout l;
  l.W = W;
  l.H = H;
  l.Margin = std::max(0, margin);
  if (!frame || frame.width() <= 0 || frame.height() <= 0 || W <= 0 || H <= 0) return l;
  const int fw = frame.width(), fh = frame.height();
  l.HoleRect = FindFrameHole(frame);
  // An opaque centre pixel means the frame has no window to put the picture in.
  if (l.HoleRect.isEmpty()) return l;
  l.BorderL = l.HoleRect.left;
  l.BorderT = l.HoleRect.top;
  // E.g. fw = 300 with hole right = 260 gives BorderR = 40.
  l.BorderR = fw - l.HoleRect.right;
  l.BorderB = fh - l.HoleRect.bottom;
  // 64-bit so the sum cannot overflow before IsValidSize checks it; W = 1000, margin 20, borders
  // 40 each give finalW = 1120.
  const int64_t m = l.Margin;
  const int64_t finalW = 2 * m + W + l.BorderL + l.BorderR;
  const int64_t finalH = 2 * m + H + l.BorderT + l.BorderB;
  if (!IsValidSize(finalW, finalH)) return l;
  l.FinalW = int(finalW);
  l.FinalH = int(finalH);
  // Reaches one pixel past the picture-plus-margin area on every side, under the frame's inner
  // edge.
  l.WhiteBorderRect = {double(l.BorderL - 1), double(l.BorderT - 1), double(l.BorderL + W + 2 * m + 1),
                       double(l.BorderT + H + 2 * m + 1)};
  l.DestRect = RectF::MakeWH(l.FinalW, l.FinalH);
  l.valid = true;
  return l;
}

Image ComposeFrame(const Image& picture, const Image& frame, const TFrameLayout& layout, TAlphaColor marginColor) {
  if (!picture || !frame || !layout.valid) return picture;
  auto surface = Surface::MakeRaster(layout.FinalW, layout.FinalH);
  if (!surface) return picture;
  Canvas* c = surface->GetCanvas();
  // Transparent, so the frame's transparent outer parts stay transparent.
  c->Clear(0);
  c->DrawRect(layout.WhiteBorderRect, Paint(marginColor));
  c->DrawImage(picture, layout.BorderL + layout.Margin, layout.BorderT + layout.Margin, SamplingOptions::High());
  // Drawn last so the border covers the picture's edges; the output is exactly borders plus
  // interior, so corners keep their size and only the window area stretches.
  c->DrawImageNine(frame, layout.HoleRect, layout.DestRect, FilterMode::Linear);
  return surface->MakeImageSnapshot();
}

Image ApplyImageFrame(const Image& picture, const Image& FrameBitmap, int MarginSize, TAlphaColor MarginColor) {
  if (!picture || !FrameBitmap) return picture;
  return ComposeFrame(picture, FrameBitmap,
                      ComputeFrameLayout(picture.width(), picture.height(), FrameBitmap, MarginSize), MarginColor);
}

}  // namespace lq
