// Photo metadata (Exif, XMP, IPTC) carried from a picture that is read to the
// pictures written from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document/codec.h"

namespace lq {

struct ImageMetadata {
  std::vector<uint8_t> exif;  // TIFF structure, no "Exif\0\0" preamble
  std::string xmp;            // XMP packet
  std::vector<uint8_t> iptc;  // IPTC IIM records
  bool empty() const { return exif.empty() && xmp.empty() && iptc.empty(); }
};

// Reads the metadata of an encoded picture. `decoderExif` is the Exif block the
// decoder found, used when the container itself offers none (HEIF). A damaged
// block is left out with a line in `warnings`; nothing here throws.
ImageMetadata ReadImageMetadata(const uint8_t* data, size_t size, const std::vector<uint8_t>& decoderExif,
                                std::vector<std::string>* warnings);

// The Exif block of a written w x h picture: the source's tags with the
// orientation 1 (the pixels are upright), the new pixel size, 300 dpi, and
// no embedded thumbnail. Empty when there is nothing usable.
std::vector<uint8_t> ExifForOutput(const ImageMetadata& m, int width, int height);

// Metadata segments and chunks for encoded output, placed by the callers.
// JPEG: APP1 Exif (always: 300 dpi at least), APP1 XMP, APP13 IPTC, ready to
// go right after the JFIF block.
std::vector<uint8_t> JpegMetadataSegments(const ImageMetadata& m, int width, int height);
// PNG: eXIf, iTXt XMP and a zTXt IPTC raw profile, to go before the first IDAT.
std::vector<uint8_t> PngMetadataChunks(const ImageMetadata& m, int width, int height);
// WebP: adds EXIF and XMP chunks (IPTC goes into the XMP) to the file in place.
bool AddWebpMetadata(std::vector<uint8_t>& webp, const ImageMetadata& m, int width, int height);

// Every Exif, XMP and IPTC value a reader sees in an encoded picture
// ("Exif.Image.Make" -> "Canon", ...), for checks and tools. Empty when
// nothing can be read.
std::vector<std::pair<std::string, std::string>> ListMetadata(const uint8_t* data, size_t size);

}  // namespace lq
