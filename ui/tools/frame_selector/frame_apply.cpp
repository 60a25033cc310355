/*
 * Checks from sizes alone whether a result and its source can take a frame, then frames both with
 * the same frame, margin and colour. FramePicturesError runs LayoutError on the result, and on the
 * source too when its size differs, so FramePictures can stop before any pixel is allocated.
 * FramePictures then makes one layout for each distinct size and composes both pictures. An
 * unframed return or a thrown exception becomes an error, and in that case both pictures stay
 * empty.
 */
#include "ui/tools/frame_selector/frame_apply.h"

#include <exception>

#include "effects/overlay/frame.h"

namespace lq::studio {

namespace {

std::string SizeError(int64_t w, int64_t h) {
  return "Could not create " + std::to_string(w) + "x" + std::to_string(h) + " surface";
}

std::string LayoutError(const Image& picture, const Image& frame, int margin) {
  if (!FrameHasWindow(frame)) return "the frame has no transparent window at its centre";
  const IRect hole = FindFrameHole(frame);
  // A negative margin counts as zero.
  const int64_t m = std::max(0, margin);
  const int64_t w = 2 * m + picture.width() + hole.left + (frame.width() - hole.right);
  const int64_t h = 2 * m + picture.height() + hole.top + (frame.height() - hole.bottom);
  if (!IsValidSize(w, h)) return SizeError(w, h);
  return {};
}

}  // namespace

std::string FramePicturesError(const Image& result, const Image& source, const Image& frame, int margin) {
  if (!result || !source) return "No image loaded";
  if (!frame) return "No frame selected";
  // The source is checked only when the result passes and the sizes differ, because a source of
  // the same size would give the same answer.
  std::string e = LayoutError(result, frame, margin);
  if (e.empty() && (source.width() != result.width() || source.height() != result.height()))
    e = LayoutError(source, frame, margin);
  return e;
}

FramedPictures FramePictures(const Image& result, const Image& source, const Image& frame, int margin,
                             TAlphaColor color, const std::function<void(int)>& progress) {
  FramedPictures out;
  out.error = FramePicturesError(result, source, frame, margin);
  if (!out.error.empty()) return out;
  try {
    const TFrameLayout layout = ComputeFrameLayout(result.width(), result.height(), frame, margin);
    const bool sameSize = source.width() == result.width() && source.height() == result.height();
    const TFrameLayout sourceLayout =
        sameSize ? layout : ComputeFrameLayout(source.width(), source.height(), frame, margin);
    Image r = ComposeFrame(result, frame, layout, color);
    // The callback may throw; the catch below then returns its message with both pictures empty.
    if (progress) progress(50);
    Image s = ComposeFrame(source, frame, sourceLayout, color);
    // ComposeFrame hands the picture back unframed when it gets no surface.
    if (r == result || s == source || r.width() != layout.FinalW || s.width() != sourceLayout.FinalW) {
      // The error names the size of whichever picture came back unframed, looking at the result
      // first.
      out.error = SizeError(r == result ? layout.FinalW : sourceLayout.FinalW,
                            r == result ? layout.FinalH : sourceLayout.FinalH);
      return out;
    }
    out.result = r;
    out.source = s;
  } catch (const std::exception& e) {
    // Resetting clears anything assigned before the throw, so an error never comes with pictures.
    out = FramedPictures();
    out.error = e.what();
  }
  return out;
}

}  // namespace lq::studio
