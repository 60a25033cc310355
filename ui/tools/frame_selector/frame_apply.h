// Framing the current picture: the result and its source get the same frame,
// margin and colour, so that effects applied later work on the framed picture.
#pragma once

#include <functional>
#include <string>

#include "engine/gfx/image.h"
#include "engine/pixel.h"

namespace lq::studio {

// Why the pictures cannot be framed with this frame and margin, found from
// sizes alone before any pixel is allocated; empty when they can.
std::string FramePicturesError(const Image& result, const Image& source, const Image& frame, int margin);

struct FramedPictures {
  Image result, source;
  std::string error;  // empty when both were made
};

// The framed pair, computed on the calling thread. The layout comes from the
// result's size; a source of another size gets a layout of its own. Never
// returns an unframed picture as success: when memory runs out the error says so.
// `progress`, when given, hears 50 once the result is framed (it may end
// the work by throwing, as a cancelled run does).
FramedPictures FramePictures(const Image& result, const Image& source, const Image& frame, int margin,
                             TAlphaColor color, const std::function<void(int)>& progress = {});

}  // namespace lq::studio
