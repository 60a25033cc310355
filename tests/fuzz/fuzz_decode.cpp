// Any bytes as a picture file, through the one decoding path (JPEG, PNG,
// WebP still and animated, GIF, TIFF, BMP, HEIF/HEIC, AVIF, with their colour
// profiles and Exif blocks): the decoder never crashes, a refusal always says
// why, and a picture it gives is whole, within the pixel budget and
// correctly premultiplied.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/codec.h"
#include "document/pixel_limit.h"

using namespace lq;

namespace {
// Small enough that every input stays quick, large enough for real pictures.
constexpr int64_t kBudget = 4'000'000;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetPixelLimit(kBudget);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const DecodedImage d = DecodeImageDetailed(data, size, &error);
  if (!d.image) {
    if (error.empty()) std::abort();  // refused without a reason
    return 0;
  }
  const ConstPixelView v = d.image.PeekPixels();
  if (v.width <= 0 || v.height <= 0 || int64_t(v.width) * v.height > kBudget) std::abort();
  bool opaque = true;
  for (int y = 0; y < v.height; ++y) {
    const uint32_t* row = v.row(y);
    for (int x = 0; x < v.width; ++x) {
      const uint32_t c = row[x], a = c >> 24;
      if (((c >> 16) & 255) > a || ((c >> 8) & 255) > a || (c & 255) > a) std::abort();  // not premultiplied
      opaque = opaque && a == 255;
    }
  }
  if (d.image.isOpaque() && !opaque) std::abort();  // flagged opaque with translucent pixels
  return 0;
}
