// Any bytes as a picture file, through the one decoding path (JPEG, PNG,
// WebP still and animated, GIF, TIFF, BMP, HEIF/HEIC, AVIF, with their colour
// profiles and Exif blocks) and the metadata reader: the decoder never
// crashes, a refusal always says why, a picture it gives is whole, within the
// pixel budget and correctly premultiplied, and the metadata read from the
// file can be written into an output.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/codec.h"
#include "document/imagefile.h"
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
  const LoadedImage d = DecodeImageWithMetadata(data, size, &error);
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
  if (!d.metadata.empty()) {
    // What a hostile file carries goes into the results made from it.
    static const Image tiny = [] {
      auto store = AllocPixels(2, 2, false);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) store->view().row(y)[x] = 0xFF808080u;
      return Image::MakeFromStore(std::move(store), true);
    }();
    SaveOptions options;
    options.metadata = &d.metadata;
    for (SaveFormat f : {SaveFormat::Jpeg, SaveFormat::Png, SaveFormat::WebP}) {
      const std::vector<uint8_t> out = EncodeImageAs(tiny, f, options);
      if (out.empty() || !DecodeImage(out)) std::abort();  // the output must stay a readable picture
    }
  }
  return 0;
}
