// Image files: every format read back from fixtures made here with the format
// libraries, orientation, broken input, the 300 dpi tags and safe saving.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include "document/codec.h"
#include "document/imagefile.h"
#include "tests/support/harness.h"

namespace lq {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Pictures in straight (unpremultiplied) 0xAARRGGBB, the fixtures' common input

struct Picture {
  // Size in pixels; argb holds w * h pixels, row by row from the top, with no padding between
  // rows.
  int w = 0, h = 0;
  std::vector<uint32_t> argb;
  // Row-major lookup y * w + x, done in size_t so large pictures do not overflow int; it does no
  // bounds check, so x and y must be inside the picture.
  uint32_t at(int x, int y) const { return argb[size_t(y) * size_t(w) + size_t(x)]; }
};

// Calls f once per pixel, row by row from the top, and stores each result as straight ARGB at y *
// w + x.
Picture Make(int w, int h, const std::function<uint32_t(int, int)>& f) {
  Picture p{w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.argb[size_t(y) * size_t(w) + size_t(x)] = f(x, y);
  return p;
}

// Smooth colours whose red and blue run opposite ways: a swapped channel shows at once.
Picture Ramp(int w = 24, int h = 16) {
  // Red grows 40..200 left to right and green 60..210 top to bottom, while blue falls with x + y.
  // For the default 24 x 16, blue is 200 at (0,0) and 200 - 38 * 100 / 38 = 100 at (23,15). Each
  // divisor is w - 1, h - 1 or w + h - 2, so w and h must both be at least 2.
  return Make(w, h, [&](int x, int y) {
    return MakeColor(255, 40 + x * 160 / (w - 1), 60 + y * 150 / (h - 1), 200 - (x + y) * 100 / (w + h - 2));
  });
}

Picture GreyRamp(int w = 24, int h = 16) {
  return Make(w, h, [&](int x, int y) {
    // Grey runs from 20 at the top-left to 230 at the bottom-right. For 24 x 16, x + y reaches 38,
    // and 20 + 38 * 210 / 38 = 230.
    uint32_t v = uint32_t(20 + (x + y) * 210 / (w + h - 2));
    return MakeColor(255, v, v, v);
  });
}

// Ramp colours with alpha falling from opaque to fully transparent across the width.
Picture Translucent(int w = 24, int h = 16) {
  // Starts from Ramp so the colour bits stay the same; only the top byte is replaced.
  Picture p = Ramp(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t& c = p.argb[size_t(y) * size_t(w) + size_t(x)];
      // Alpha is 255 at x = 0 and 0 at x = w - 1. At x = 12 of 24 it is 255 - 3060 / 23 = 255 -
      // 133 = 122. The colour stays at full value even where the alpha is zero, because the
      // picture is unpremultiplied.
      c = (c & 0xFFFFFFu) | uint32_t(255 - x * 255 / (w - 1)) << 24;
    }
  return p;
}

// Taller than the encoder's bands, smooth on the left and noisy on the right,
// so that rows pick different filters; `alpha` adds a varying alpha (0 included).
Picture SmoothAndNoisy(int w, int h, bool alpha) {
  return Make(w, h, [&](int x, int y) {
    // An integer hash of x and y gives repeatable pseudo-random bits, so each run of the test
    // builds the same picture.
    uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    n = (n ^ (n >> 13)) * 0x5BD1E995u;
    n ^= n >> 15;
    // Every row whose index is a multiple of 7 is fully transparent. Other rows take the hash's
    // top byte with its low bit forced on, so their alpha is 1..255 and never 0.
    const uint32_t a = alpha ? (y % 7 == 0 ? 0u : (n >> 24) | 1u) : 255u;
    // The left half is a gradient built from x, y and x + y; the right half takes three hash bytes
    // as its colour.
    if (x < w / 2) return MakeColor(a, uint32_t(x * 255 / w), uint32_t(y * 255 / h), uint32_t((x + y) & 255));
    return MakeColor(a, n & 255u, (n >> 8) & 255u, (n >> 16) & 255u);
  });
}

// Four flat quadrants: red, green / blue, white.
Picture Quadrants(int w = 64, int h = 32) {
  // The result is red top-left, green top-right, blue bottom-left and white bottom-right. Classify
  // and Corners below rely on these four colours to see how a picture was turned.
  return Make(w, h, [&](int x, int y) -> uint32_t {
    bool right = x >= w / 2, bottom = y >= h / 2;
    if (!bottom) return right ? 0xFF00FF00u : 0xFFFF0000u;
    return right ? 0xFFFFFFFFu : 0xFF0000FFu;
  });
}

// Flat 8 x 8 blocks of inks that need black too (dark teal, grey), for CMYK.
Picture InkBlocks() {
  // The four inks lie in a 2 x 2 grid of 8 x 8 blocks, chosen by index (y / 8) * 2 + x / 8. That
  // puts red at top-left, teal at top-right, grey at bottom-left and orange at bottom-right.
  static const uint32_t kInks[4] = {0xFFFF0000u, 0xFF006464u, 0xFF808080u, 0xFFFFA000u};
  return Make(16, 16, [](int x, int y) { return kInks[(y / 8) * 2 + x / 8]; });
}

// Indexed colours for palette formats: small blocks of four entries.
struct Indexed {
  // Same row-major layout as Picture: idx holds one palette index per pixel.
  int w = 0, h = 0;
  // Each index must be smaller than colours.size(); picture() and the encoders look it up without
  // checking.
  std::vector<uint8_t> idx;
  std::vector<uint32_t> colours;  // straight ARGB per entry
  // Expands the indices into straight ARGB, the form the decoded image is compared against.
  Picture picture() const {
    return Make(w, h, [&](int x, int y) { return colours[idx[size_t(y) * size_t(w) + size_t(x)]]; });
  }
};

// The index is (x / 2 + y / 3) % 4, so colours needs at least four entries. For example, (5, 7)
// gives (2 + 2) % 4 = 0.
Indexed Blocks(std::vector<uint32_t> colours, int w = 12, int h = 10) {
  Indexed p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h)), std::move(colours)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.idx[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x / 2 + y / 3) % 4);
  return p;
}

// Wraps the straight pixels in an Image marked Unpremul, with 4 * w bytes per row. Every
// comparison in this file uses this as the reference, and the fixture encoders take it as input.
Image Expected(const Picture& p) {
  return Image::MakeRasterCopy(ImageInfo::Make(p.w, p.h, AlphaType::Unpremul), p.argb.data(), size_t(p.w) * 4);
}

// The channel helpers read fixed bit positions of 0xAARRGGBB, whatever the byte order in memory.
uint8_t R(uint32_t c) { return uint8_t(c >> 16); }
uint8_t G(uint32_t c) { return uint8_t(c >> 8); }
uint8_t B(uint32_t c) { return uint8_t(c); }
uint8_t A(uint32_t c) { return uint8_t(c >> 24); }

// ---------------------------------------------------------------------------
// Exif blocks (TIFF structure) holding only an Orientation

Bytes ExifTiff(int orientation, bool bigEndian) {
  // Writes 16 bits in the byte order named by the header: most significant byte first for "MM",
  // least significant first for "II".
  auto u16 = [&](Bytes& b, unsigned v) {
    if (bigEndian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  // Writes 32 bits as two 16-bit halves, high half first when big-endian.
  auto u32 = [&](Bytes& b, unsigned v) {
    if (bigEndian) u16(b, v >> 16), u16(b, v & 0xFFFF);
    else u16(b, v & 0xFFFF), u16(b, v >> 16);
  };
  // The block is the TIFF header (8 bytes), a one-entry directory (2 + 12 bytes) and a
  // next-directory offset (4 bytes), 26 bytes in all.
  Bytes b;
  if (bigEndian) b.insert(b.end(), {'M', 'M'});
  else b.insert(b.end(), {'I', 'I'});
  // 42 is the TIFF magic number, and the 8 after it is the offset of the first directory, which
  // sits right after the header.
  u16(b, 42);
  u32(b, 8);
  u16(b, 1);           // one entry
  u16(b, 0x0112);      // Orientation
  u16(b, 3);           // SHORT
  u32(b, 1);           // count
  // A SHORT value fits inside the entry's 4-byte value field and is stored at its start.
  u16(b, unsigned(orientation));
  u16(b, 0);           // value padding
  u32(b, 0);           // no next directory
  return b;
}

// The length field counts itself (2) and "Exif\0\0" (6) but not the FF E1 marker. For the 26-byte
// block above, len = 34 and the whole segment is 36 bytes.
Bytes JpegApp1(const Bytes& tiff) {
  const size_t len = 2 + 6 + tiff.size();
  Bytes seg{0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  return seg;
}

// Takes the bytes by value and returns the grown copy, so calls can nest without touching the
// caller's vector.
Bytes InsertAt(Bytes b, size_t at, const Bytes& what) {
  b.insert(b.begin() + ptrdiff_t(at), what.begin(), what.end());
  return b;
}

// ---------------------------------------------------------------------------
// Fixture encoders, straight from the format libraries

enum class JpegKind { Baseline, Progressive, Grey, CmykAdobe, CmykPlain, Ycck };

// Encodes with libjpeg into memory. quality is passed to jpeg_set_quality, and icc, when not
// empty, is written as an embedded profile.
Bytes MakeJpeg(const Picture& p, JpegKind kind, int quality = 95, const Bytes& icc = {}) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // With libjpeg's standard error manager, an error ends the process instead of returning here.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  // libjpeg allocates and grows mem while compressing; it is copied out and released at the end.
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = JDIMENSION(p.w);
  cinfo.image_height = JDIMENSION(p.h);
  const bool cmyk = kind == JpegKind::CmykAdobe || kind == JpegKind::CmykPlain || kind == JpegKind::Ycck;
  if (kind == JpegKind::Grey) {
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
  } else if (cmyk) {
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
  } else {
    cinfo.input_components = 4;
    // On a little-endian host a 0xAARRGGBB word lies in memory as B, G, R, A, so the whole word is
    // copied per pixel and the alpha byte is ignored as X.
    cinfo.in_color_space = JCS_EXT_BGRX;
  }
  // jpeg_set_defaults reads in_color_space, so the input colour space must be set before this
  // call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (kind == JpegKind::Progressive) jpeg_simple_progression(&cinfo);
  if (cmyk) {
    // Sampling factors of 1 on every component turn off subsampling, so each flat 8 x 8 ink block
    // keeps its colour up to its edges.
    jpeg_set_colorspace(&cinfo, kind == JpegKind::Ycck ? JCS_YCCK : JCS_CMYK);
    for (int c = 0; c < cinfo.num_components; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    // Plain CMYK carries no Adobe marker and is stored the straight way (0 = no ink).
    if (kind == JpegKind::CmykPlain) cinfo.write_Adobe_marker = FALSE;
  }
  // The ICC profile must go between jpeg_start_compress and the first scanline.
  jpeg_start_compress(&cinfo, TRUE);
  if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), unsigned(icc.size()));
  std::vector<uint8_t> row(size_t(p.w) * 4);
  // Writes one row per call until libjpeg has taken image_height rows.
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = int(cinfo.next_scanline);
    for (int x = 0; x < p.w; ++x) {
      const uint32_t c = p.at(x, y);
      uint8_t* o = &row[size_t(x) * 4];
      if (kind == JpegKind::Grey) {
        // Greyscale uses only the first w bytes of row, taking the red channel as the grey level.
        row[size_t(x)] = R(c);
      } else if (cmyk) {
        // Converts to CMYK by taking black from the brightest channel. Teal 0x006464 gives k = 155
        // and div = 100, so cc = 255 and mm = yy = 0. Pure black has div = 0 and is caught so it
        // is not divided by zero.
        const int k = 255 - std::max({R(c), G(c), B(c)});
        const int div = 255 - k;
        const int cc = div ? (div - R(c)) * 255 / div : 0, mm = div ? (div - G(c)) * 255 / div : 0,
                  yy = div ? (div - B(c)) * 255 / div : 0;
        // Adobe-marked and YCCK files store each ink as 255 minus its amount; the two forms must
        // decode to the same colours.
        const bool inverted = kind != JpegKind::CmykPlain;
        o[0] = uint8_t(inverted ? 255 - cc : cc), o[1] = uint8_t(inverted ? 255 - mm : mm);
        o[2] = uint8_t(inverted ? 255 - yy : yy), o[3] = uint8_t(inverted ? 255 - k : k);
      } else {
        std::memcpy(o, &c, 4);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied out before mem, which libjpeg allocated, is freed.
  Bytes out(mem, mem + memSize);
  free(mem);
  return out;
}

// libpng write callback that appends each block to the Bytes set as the io pointer in MakePng.
void PngWriteToVector(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}

// The tests fill this by brace order: colorType, depth, interlace, palette, exifOrientation.
struct PngOptions {
  int colorType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlace = false;
  // Must be non-null when colorType is PNG_COLOR_TYPE_PALETTE; its colours and idx are read
  // without a check.
  const Indexed* palette = nullptr;  // for PNG_COLOR_TYPE_PALETTE
  int exifOrientation = 0;           // eXIf chunk when non-zero
};

Bytes MakePng(const Picture& p, const PngOptions& o) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWriteToVector, nullptr);
  png_set_IHDR(png, info, png_uint_32(p.w), png_uint_32(p.h), o.depth, o.colorType,
               o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Writes one PLTE and one tRNS entry per colour, so every palette entry carries its own alpha,
  // including the opaque ones.
  if (o.colorType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> pal;
    std::vector<png_byte> trns;
    for (uint32_t c : o.palette->colours) {
      pal.push_back({R(c), G(c), B(c)});
      trns.push_back(A(c));
    }
    png_set_PLTE(png, info, pal.data(), int(pal.size()));
    png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
  }
  // Kept at function scope so the buffer stays alive through png_write_info.
  Bytes exif;
  if (o.exifOrientation) {
    exif = ExifTiff(o.exifOrientation, false);
    png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
  }
  png_write_info(png, info);
  // Rows hold one index per byte; packing tells libpng to squeeze them down to depth bits, four
  // per byte at depth 2.
  if (o.depth < 8) png_set_packing(png);
  // Palette and grey images have one sample per pixel, grey+alpha two, RGB three and RGBA four.
  const int channels = o.colorType == PNG_COLOR_TYPE_RGB ? 3 : o.colorType == PNG_COLOR_TYPE_RGBA ? 4
                       : o.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  const int bytesPerSample = o.depth == 16 ? 2 : 1;
  // Bytes per row are w * channels * bytesPerSample. For the 24-wide ramp in 16-bit RGB that is
  // 144. At depth 2 a row still has one byte per pixel before packing.
  std::vector<std::vector<png_byte>> rows(size_t(p.h), std::vector<png_byte>(size_t(p.w * channels * bytesPerSample)));
  for (int y = 0; y < p.h; ++y) {
    png_byte* r = rows[size_t(y)].data();
    for (int x = 0; x < p.w; ++x) {
      const uint32_t c = p.at(x, y);
      uint8_t samples[4];
      switch (o.colorType) {
        case PNG_COLOR_TYPE_PALETTE: samples[0] = o.palette->idx[size_t(y) * size_t(p.w) + size_t(x)]; break;
        case PNG_COLOR_TYPE_GRAY: samples[0] = R(c); break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: samples[0] = R(c), samples[1] = A(c); break;
        // Covers both RGB and RGBA; for RGB the loop below uses only the first three samples.
        default: samples[0] = R(c), samples[1] = G(c), samples[2] = B(c), samples[3] = A(c);
      }
      for (int s = 0; s < channels; ++s) {
        if (bytesPerSample == 2) {
          // v * 257 scales back to exactly v.
          *r++ = samples[s];
          *r++ = samples[s];
        } else {
          *r++ = samples[s];
        }
      }
    }
  }
  // png_write_image takes an array of row pointers and makes the Adam7 passes itself when
  // interlacing is on.
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  png_write_image(png, ptrs.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Returning len tells giflib that every byte was taken.
int GifWriteToVector(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// One or two frames of indexed colours; entries with alpha 0 become the transparent index.
Bytes MakeGif(const Indexed& first, const Indexed* second, bool interlace) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, GifWriteToVector, &err);
  // Asks for GIF89, which the graphics control extension needs.
  EGifSetGifVersion(gif, true);
  std::vector<GifColorType> colours(4);
  int transparent = -1;
  // Only the first frame's four colours form the palette. The last entry with alpha 0 becomes the
  // transparent index.
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t c = first.colours[i];
    colours[i] = {R(c), G(c), B(c)};
    if (A(c) == 0) transparent = int(i);
  }
  // A global colour map of four entries. The frames pass nullptr as their local map, so both
  // frames use this one.
  ColorMapObject* map = GifMakeMapObject(4, colours.data());
  EGifPutScreenDesc(gif, first.w, first.h, 8, 0, map);
  for (const Indexed* frame : {&first, second}) {
    if (!frame) continue;
    // A graphics control block goes before each frame only when there is a transparent index; its
    // delay of 10 is in hundredths of a second.
    if (transparent >= 0) {
      GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 10, transparent};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(gif, 0, 0, frame->w, frame->h, interlace, nullptr);
    std::vector<int> order;
    // EGifPutLine writes rows in the order given, so interlaced frames are fed in GIF pass order.
    // For h = 10 that is rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (interlace) {
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < frame->h; y += step) order.push_back(y);
    } else {
      for (int y = 0; y < frame->h; ++y) order.push_back(y);
    }
    for (int y : order) {
      // Copies row y of the indices; idx must hold at least h * w entries.
      std::vector<GifPixelType> line(frame->idx.begin() + ptrdiff_t(y * frame->w),
                                     frame->idx.begin() + ptrdiff_t((y + 1) * frame->w));
      EGifPutLine(gif, line.data(), frame->w);
    }
  }
  // Flushes the trailer and frees gif, which must not be used after this.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// A missing or unreadable file gives an empty vector, which the CMYK test uses to skip its
// optional profile.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Truncates any existing file, so no old tail remains after the new bytes.
void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The tests fill this by brace order: bits, alpha, orientation, secondPage.
struct TiffOptions {
  int bits = 8;
  bool alpha = false;  // unassociated, as most writers store it
  int orientation = 1;
  const Picture* secondPage = nullptr;
};

Bytes MakeTiff(const Picture& p, const TiffOptions& o) {
  // libtiff writes to a path here, so the fixture goes through a temporary file that is read back
  // and then removed.
  char path[] = "/tmp/lq_tiff_fixture_XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  // Each page gets its own directory. The second pass is skipped when secondPage is null.
  for (const Picture* page : {&p, o.secondPage}) {
    if (!page) continue;
    const int spp = o.alpha ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page->w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page->h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(o.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(4));
    // 8-bit pages use LZW; 16-bit pages are stored uncompressed.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, o.bits == 8 ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(o.orientation));
    if (o.alpha) {
      uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    // The page subfile type is set only in multi-page files, on every page.
    if (o.secondPage) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Samples are kept as uint16 for both depths; the 8-bit path narrows them to bytes before
    // writing.
    std::vector<uint16_t> row(size_t(page->w * spp));
    for (int y = 0; y < page->h; ++y) {
      for (int x = 0; x < page->w; ++x) {
        const uint32_t c = page->at(x, y);
        const uint8_t s[4] = {R(c), G(c), B(c), A(c)};
        for (int i = 0; i < spp; ++i) row[size_t(x * spp + i)] = s[i];
      }
      if (o.bits == 16) {
        // Multiplying by 257 spreads 0..255 over 0..65535, so 255 becomes 65535.
        for (auto& v : row) v = uint16_t(v * 257);
        TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
      } else {
        std::vector<uint8_t> r8(row.begin(), row.end());
        TIFFWriteScanline(tif, r8.data(), uint32_t(y), 0);
      }
    }
    // Closes the current directory, so the fields set next start a new page.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  Bytes b = ReadAll(path);
  unlink(path);
  return b;
}

// 24-bit bottom-up or 32-bit (with alpha) top-down BMP, written by hand.
Bytes MakeBmp(const Picture& p, int bpp) {
  // A 32-bit file is top-down, stored with a negative height; a 24-bit file is bottom-up.
  const bool topDown = bpp == 32;
  // Rows are padded to a multiple of 4 bytes: a width of 25 at 24 bits gives 75 bytes, rounded up
  // to 76.
  const size_t stride = (size_t(p.w) * size_t(bpp / 8) + 3) & ~size_t(3);
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels start right after them.
  const uint32_t dataSize = uint32_t(stride * size_t(p.h)), fileSize = 54 + dataSize;
  Bytes b(fileSize, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  // Header fields sit at fixed offsets: file size at 2, data offset at 10, header size at 14,
  // width and height at 18 and 22, planes at 26, bit count at 28, data size at 34, resolution at
  // 38 and 42. Compression at 30 stays zero from the initial fill.
  b[0] = 'B', b[1] = 'M';
  put32(2, fileSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(p.w));
  put32(22, topDown ? uint32_t(-p.h) : uint32_t(p.h));
  b[26] = 1;
  b[28] = uint8_t(bpp);
  put32(34, dataSize);
  put32(38, 2835);
  put32(42, 2835);
  for (int y = 0; y < p.h; ++y) {
    // In bottom-up files, picture row y is stored as file row h - 1 - y.
    uint8_t* row = &b[54 + stride * size_t(topDown ? y : p.h - 1 - y)];
    for (int x = 0; x < p.w; ++x) {
      const uint32_t c = p.at(x, y);
      uint8_t* o = row + size_t(x) * size_t(bpp / 8);
      // Pixels are stored as B, G, R, followed by alpha in the 32-bit form.
      o[0] = B(c), o[1] = G(c), o[2] = R(c);
      if (bpp == 32) o[3] = A(c);
    }
  }
  return b;
}

// Copies the encoder's buffer and then releases it with WebPFree, which must free what the encoder
// allocated.
Bytes WebpBytes(uint8_t* data, size_t size) {
  Bytes b(data, data + size);
  WebPFree(data);
  return b;
}

Bytes MakeWebpLossy(const Picture& p, float quality = 90) {
  uint8_t* out = nullptr;
  // The 0xAARRGGBB words are handed over as a byte buffer that a little-endian host reads as B, G,
  // R, A; the stride is 4 * w.
  size_t n = WebPEncodeBGRA(reinterpret_cast<const uint8_t*>(p.argb.data()), p.w, p.h, p.w * 4, quality, &out);
  return WebpBytes(out, n);
}

Bytes MakeWebpLossless(const Picture& p) {
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(p.argb.data()), p.w, p.h, p.w * 4, &out);
  return WebpBytes(out, n);
}

// A RIFF chunk: fourcc, little-endian payload size (padding not counted), the payload, and one
// zero pad byte when the size is odd.
void Chunk(Bytes& b, const char* fourcc, const Bytes& payload) {
  b.insert(b.end(), fourcc, fourcc + 4);
  const uint32_t n = uint32_t(payload.size());
  b.insert(b.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
  b.insert(b.end(), payload.begin(), payload.end());
  if (n & 1) b.push_back(0);
}

// Little-endian 24-bit field, as the VP8X and ANMF headers use.
void Put24(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); }

// The "VP8L" chunk (header included) of a simple lossless file.
Bytes Vp8lChunk(const Bytes& simple) { return Bytes(simple.begin() + 12, simple.end()); }

// The RIFF size counts "WEBP" plus the body but not the first 8 bytes ("RIFF" and the size
// itself).
Bytes Riff(const Bytes& body) {
  Bytes b{'R', 'I', 'F', 'F'};
  const uint32_t n = uint32_t(body.size() + 4);
  b.insert(b.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 'W', 'E', 'B', 'P'});
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The VP8X payload is 10 bytes: flags, three reserved bytes, then canvas width - 1 and height - 1
// as 24-bit fields.
Bytes Vp8x(uint8_t flags, int w, int h) {
  Bytes x{flags, 0, 0, 0};
  Put24(x, uint32_t(w - 1));
  Put24(x, uint32_t(h - 1));
  return x;
}

// Extended WebP: one lossless image and an EXIF chunk.
Bytes MakeWebpWithExif(const Picture& p, int orientation) {
  Bytes body;
  // 0x08 is the VP8X flag that announces an EXIF chunk.
  Chunk(body, "VP8X", Vp8x(0x08, p.w, p.h));
  // A simple lossless file begins with the 12-byte RIFF header, and what follows is the VP8L chunk
  // ready to embed.
  const Bytes image = Vp8lChunk(MakeWebpLossless(p));
  body.insert(body.end(), image.begin(), image.end());
  // The EXIF chunk follows the image data and uses big-endian Exif, while the PNG fixture uses
  // little-endian.
  Chunk(body, "EXIF", ExifTiff(orientation, true));
  return Riff(body);
}

// Animated WebP of two full-canvas lossless frames.
Bytes MakeWebpAnimated(const Picture& first, const Picture& second) {
  Bytes body;
  // Flags announce animation (0x02) and alpha (0x10); the canvas takes the first frame's size.
  Chunk(body, "VP8X", Vp8x(0x02 | 0x10, first.w, first.h));
  // ANIM holds a 4-byte background colour and a 2-byte loop count, all zero here.
  Chunk(body, "ANIM", Bytes{0, 0, 0, 0, 0, 0});
  for (const Picture* p : {&first, &second}) {
    Bytes frame;
    // ANMF header: frame x / 2 and y / 2 (both 0), width - 1, height - 1, then a duration of 100,
    // followed by the flags byte.
    Put24(frame, 0);
    Put24(frame, 0);
    Put24(frame, uint32_t(p->w - 1));
    Put24(frame, uint32_t(p->h - 1));
    Put24(frame, 100);
    frame.push_back(0x02);  // no blending
    const Bytes image = Vp8lChunk(MakeWebpLossless(*p));
    frame.insert(frame.end(), image.begin(), image.end());
    Chunk(body, "ANMF", frame);
  }
  return Riff(body);
}

// ---------------------------------------------------------------------------
// A scratch folder per test

class ImageFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place. If it fails, the test stops before dir_ is used.
  void SetUp() override {
    char tmpl[] = "/tmp/lq_imagefile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Removes every top-level entry and then the folder; tests that make subfolders remove them
  // first.
  void TearDown() override {
    for (const std::string& name : List()) std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Lists names with "." and ".." left out. The tests compare listings to prove that no temporary
  // or stray file was left behind.
  std::set<std::string> List() const {
    std::set<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string dir_;
};

// ---------------------------------------------------------------------------
// Round trips

struct RoundTrip {
  const char* name;
  std::function<Bytes()> make;
  std::function<Picture()> expected;
  int tolerance;  // largest channel difference (premultiplied) allowed
  bool opaque;
};

TEST_F(ImageFileTest, EveryFormatLoadsBackAsItWasWritten) {
  // Includes a half-transparent entry and a fully transparent one, so tRNS must carry per-entry
  // alpha.
  const Indexed palette = Blocks({0xFFE01010u, 0xFF10C020u, 0x802030F0u, 0x00FFFFFFu});
  // The fourth entry has alpha 0 and so becomes GIF's transparent index 3.
  const Indexed gifColours = Blocks({0xFFE01010u, 0xFF10C020u, 0xFF2030F0u, 0x00000000u});
  // All entries are opaque, so no control block is written and the image must load as opaque.
  const Indexed gifOpaque = Blocks({0xFFE01010u, 0xFF10C020u, 0xFF2030F0u, 0xFFFFFF00u});
  // The reversed indices make the second frame differ from the first, so loading the wrong frame
  // would show.
  Indexed gifSecond = gifOpaque;
  std::reverse(gifSecond.idx.begin(), gifSecond.idx.end());
  const Picture inks = InkBlocks();
  const Picture ramp = Ramp(), grey = GreyRamp(), translucent = Translucent();
  // Odd sizes taller than a few rows, one opaque and one with alpha that includes zero.
  const Picture tallOpaque = SmoothAndNoisy(101, 211, false), tallAlpha = SmoothAndNoisy(67, 150, true);

  // The tolerances are non-zero only for JPEG and lossy WebP; every lossless path must match
  // exactly.
  const std::vector<RoundTrip> cases = {
      {"jpeg baseline", [&] { return MakeJpeg(ramp, JpegKind::Baseline); }, [&] { return ramp; }, 10, true},
      {"jpeg progressive", [&] { return MakeJpeg(ramp, JpegKind::Progressive); }, [&] { return ramp; }, 10, true},
      {"jpeg greyscale", [&] { return MakeJpeg(grey, JpegKind::Grey); }, [&] { return grey; }, 4, true},
      {"png rgb 8", [&] { return MakePng(ramp, {}); }, [&] { return ramp; }, 0, true},
      {"png rgb 16", [&] { return MakePng(ramp, {PNG_COLOR_TYPE_RGB, 16}); }, [&] { return ramp; }, 0, true},
      {"png rgba 16", [&] { return MakePng(translucent, {PNG_COLOR_TYPE_RGBA, 16}); },
       [&] { return translucent; }, 0, false},
      {"png palette 2-bit with tRNS", [&] { return MakePng(palette.picture(), {PNG_COLOR_TYPE_PALETTE, 2, false, &palette}); },
       [&] { return palette.picture(); }, 0, false},
      {"png grey", [&] { return MakePng(grey, {PNG_COLOR_TYPE_GRAY, 8}); }, [&] { return grey; }, 0, true},
      {"png grey+alpha", [&] { return MakePng(translucent, {PNG_COLOR_TYPE_GRAY_ALPHA, 8}); },
       [&] {
         // Grey+alpha stores only the red channel, so the expected picture copies red into all
         // three channels while keeping alpha.
         Picture p = translucent;
         // Multiplying by 0x010101 repeats the byte in R, G and B: a red of 0x50 gives 0x505050.
         for (auto& c : p.argb) c = (c & 0xFF000000u) | R(c) * 0x010101u;
         return p;
       },
       0, false},
      {"png interlaced", [&] { return MakePng(ramp, {PNG_COLOR_TYPE_RGB, 8, true}); }, [&] { return ramp; }, 0, true},
      {"gif transparent interlaced", [&] { return MakeGif(gifColours, nullptr, true); },
       [&] { return gifColours.picture(); }, 0, false},
      {"gif animated: first frame", [&] { return MakeGif(gifOpaque, &gifSecond, false); },
       [&] { return gifOpaque.picture(); }, 0, true},
      {"tiff 8-bit lzw", [&] { return MakeTiff(ramp, {}); }, [&] { return ramp; }, 0, true},
      {"tiff 16-bit", [&] { return MakeTiff(ramp, {16}); }, [&] { return ramp; }, 0, true},
      {"tiff rgba: first page", [&] { return MakeTiff(translucent, {8, true, 1, &ramp}); },
       [&] { return translucent; }, 1, false},
      {"bmp 24-bit", [&] { return MakeBmp(ramp, 24); }, [&] { return ramp; }, 0, true},
      {"bmp 32-bit top-down", [&] { return MakeBmp(translucent, 32); }, [&] { return translucent; }, 0, false},
      {"webp lossy", [&] { return MakeWebpLossy(ramp); }, [&] { return ramp; }, 16, true},
      {"webp lossless", [&] { return MakeWebpLossless(translucent); }, [&] { return translucent; }, 0, false},
      {"webp lossy with alpha", [&] { return MakeWebpLossy(translucent); }, [&] { return translucent; }, 16, false},
      {"webp animated: first frame", [&] { return MakeWebpAnimated(ramp, grey); }, [&] { return ramp; }, 0, true},
      // Our own encoders.
      {"EncodePng opaque", [&] { return EncodePng(Expected(ramp)); }, [&] { return ramp; }, 0, true},
      {"EncodePng translucent", [&] { return EncodePng(Expected(translucent)); }, [&] { return translucent; }, 0, false},
      {"EncodePng opaque, many rows", [&] { return EncodePng(Expected(tallOpaque)); }, [&] { return tallOpaque; }, 0,
       true},
      {"EncodePng translucent, many rows", [&] { return EncodePng(Expected(tallAlpha)); }, [&] { return tallAlpha; },
       0, false},
      {"EncodeJpeg", [&] { return EncodeJpeg(Expected(ramp), 95); }, [&] { return ramp; }, 10, true},
      {"EncodeWebp", [&] { return EncodeWebp(Expected(ramp), 90); }, [&] { return ramp; }, 16, true},
      {"EncodeWebp translucent", [&] { return EncodeWebp(Expected(translucent), 90); }, [&] { return translucent; },
       16, false},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name is reused for each case; WriteAll truncates it first.
    const Bytes bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    // Through a file with a misleading extension: the content decides.
    const std::string path = Path("fixture.txt");
    WriteAll(path, bytes);
    std::string message, reason;
    // Both out-strings are passed so that the reason can be printed if the load fails.
    const Image img = ReadImageFile(path, &message, &reason);
    ASSERT_TRUE(img) << reason;
    const Image want = Expected(c.expected());
    EXPECT_EQ(img.width(), want.width());
    EXPECT_EQ(img.height(), want.height());
    EXPECT_LE(test::MaxChannelDiff(img, want), c.tolerance);
    EXPECT_EQ(img.isOpaque(), c.opaque);
    EXPECT_TRUE(test::AllPremultipliedValid(img));
  }
}

// Bands of grain and bands of a repeating texture in one picture: the encoder
// packs each band its own way, and the file must still be one valid stream.
// The texture repeats across the row, which only the full match search finds;
// packed by runs alone it would take nearly its raw size.
TEST_F(ImageFileTest, EncodePngPacksGrainAndTextureBandsEachTheirWay) {
  // A 32-bit integer mixer: each step folds high bits into low ones and multiplies to spread them.
  auto noise = [](uint32_t n) {
    n = (n ^ (n >> 16)) * 0x7FEB352Du;
    n = (n ^ (n >> 15)) * 0x846CA68Bu;
    return n ^ (n >> 16);
  };
  // h = 273 rows make bands of 64, where band = y / 64. Bands 1 and 3 are texture; bands 0 and 2,
  // plus the last 17 rows, are grain.
  const int w = 400, h = 4 * 64 + 17;
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "opaque");
    const Picture p = Make(w, h, [&](int x, int y) {
      const bool texture = (y / 64) % 2 == 1;
      // Texture depends only on x % 37 and y % 11, so each row repeats every 37 pixels. Grain
      // hashes the full pixel position, so nothing repeats.
      const uint32_t n = texture ? noise(uint32_t(x % 37) * 131u + uint32_t(y % 11)) : noise(uint32_t(y * w + x));
      // In the alpha case, alpha takes 128..255 from a second hash, because the top bit is forced
      // on.
      const uint32_t a = alpha ? (noise(n) >> 24) | 0x80u : 0xFFu;
      return a << 24 | (n & 0xFFFFFFu);
    });
    const Bytes bytes = EncodePng(Expected(p));
    const Image img = DecodeImage(bytes);
    ASSERT_TRUE(img);
    EXPECT_EQ(test::MaxChannelDiff(img, Expected(p)), 0);
    // Grain rows (two bands of 64 and one of 17 rows) stay near their raw
    // size; the texture rows shrink to almost nothing.
    const size_t grainRaw = size_t(2 * 64 + 17) * size_t(w) * (alpha ? 4 : 3);
    EXPECT_LT(bytes.size(), grainRaw + grainRaw / 10) << bytes.size();
  }
}

// CMYK holds press inks, not screen colours: the picture comes out through a
// press profile (the file's own, else the standard one), however the inks are
// stored.
TEST_F(ImageFileTest, CmykJpegsDecodeToSensibleColours) {
  const Picture inks = InkBlocks();  // red, teal, grey, orange quarters
  // Reads the pixel at the centre of an 8 x 8 quarter, at (qx * 8 + 4, qy * 8 + 4), away from
  // block edges.
  auto centre = [](const Image& img, int qx, int qy) { return img.PeekPixels().row(qy * 8 + 4)[qx * 8 + 4]; };
  Image first;
  for (JpegKind kind : {JpegKind::CmykAdobe, JpegKind::CmykPlain, JpegKind::Ycck}) {
    SCOPED_TRACE(int(kind));
    const Image img = DecodeImage(MakeJpeg(inks, kind));
    ASSERT_TRUE(img);
    EXPECT_TRUE(img.isOpaque());
    // red, teal, grey and orange are the centre pixels of the four 8 x 8 blocks, matching the
    // InkBlocks layout.
    const uint32_t red = centre(img, 0, 0), teal = centre(img, 1, 0), grey = centre(img, 0, 1),
                   orange = centre(img, 1, 1);
    EXPECT_GT(R(red), 180);
    EXPECT_LT(G(red), 90);
    EXPECT_LT(B(red), 90);
    EXPECT_LT(R(teal), 70);
    EXPECT_GT(G(teal), 60);
    EXPECT_GT(B(teal), 60);
    // Grey must come out neutral (channels within 16 of each other) and of middle brightness,
    // between 80 and 200.
    EXPECT_LT(std::abs(int(R(grey)) - int(G(grey))), 16);
    EXPECT_LT(std::abs(int(G(grey)) - int(B(grey))), 16);
    EXPECT_GT(R(grey), 80);
    EXPECT_LT(R(grey), 200);
    EXPECT_GT(R(orange), 200);
    EXPECT_GT(G(orange), 100);
    EXPECT_LT(B(orange), 90);
    // Inverted, plain and YCCK storage of the same inks give the same picture.
    if (!first)
      first = img;
    else
      EXPECT_LE(test::MaxChannelDiff(img, first), 4);
  }
  // A profile in the file is the one used: another press gives other colours.
  const Bytes other = ReadAll("/usr/share/color/icc/ghostscript/ps_cmyk.icc");
  if (!other.empty()) {
    const Image tagged = DecodeImage(MakeJpeg(inks, JpegKind::CmykAdobe, 95, other));
    ASSERT_TRUE(tagged);
    // first holds the Adobe-stored decode, so a difference above 8 shows that the embedded profile
    // replaced the default one.
    EXPECT_GT(test::MaxChannelDiff(tagged, first), 8);
  }
}

// ---------------------------------------------------------------------------
// Orientation

// Nearest of the four quadrant colours.
char Classify(uint32_t c) {
  // Picks the reference colour nearest by summed absolute channel difference, and answers '?'
  // unless that distance is under 60. 0xFFF01008 is 15 + 16 + 8 = 39 from red, so it gives 'R'.
  struct Ref {
    char name;
    int r, g, b;
  };
  static const Ref refs[] = {{'R', 255, 0, 0}, {'G', 0, 255, 0}, {'B', 0, 0, 255}, {'W', 255, 255, 255}};
  char best = '?';
  int bestD = 1 << 30;
  for (const Ref& ref : refs) {
    const int d = std::abs(int(R(c)) - ref.r) + std::abs(int(G(c)) - ref.g) + std::abs(int(B(c)) - ref.b);
    if (d < bestD) bestD = d, best = ref.name;
  }
  return bestD < 60 ? best : '?';
}

// Colours at the centres of the four quadrants: top-left, top-right, bottom-left, bottom-right.
std::string Corners(const Image& img) {
  // Samples at the quarter points, the centres of the four quadrants, so a picture turned to 32 x
  // 64 is read the same way.
  ConstPixelView v = img.PeekPixels();
  const int w = v.width, h = v.height;
  return {Classify(v.at(w / 4, h / 4)), Classify(v.at(3 * w / 4, h / 4)), Classify(v.at(w / 4, 3 * h / 4)),
          Classify(v.at(3 * w / 4, 3 * h / 4))};
}

TEST(ImageOrientation, ExifRotatedJpegLoadsUpright) {
  // The stored picture is 64 x 32: red, green over blue, white.
  struct Case {
    int orientation;
    int w, h;
    const char* corners;
  };
  // The stored layout is R G over B W. Orientation 6 turns it a quarter clockwise, so the new top
  // row is B R and the bottom row is W G.
  const Case cases[] = {
      {1, 64, 32, "RGBW"},  // as stored
      {2, 64, 32, "GRWB"},  // mirrored
      {3, 64, 32, "WBGR"},  // half turn
      {4, 64, 32, "BWRG"},  // flipped
      {5, 32, 64, "RBGW"},  // transposed
      {6, 32, 64, "BRWG"},  // quarter turn clockwise
      {7, 32, 64, "WGBR"},  // transverse
      {8, 32, 64, "GWRB"},  // quarter turn anticlockwise
  };
  const Bytes plain = MakeJpeg(Quadrants(), JpegKind::Baseline);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    // Right after SOI, as cameras write it; both byte orders occur.
    const Bytes jpeg = InsertAt(plain, 2, JpegApp1(ExifTiff(c.orientation, c.orientation % 2 == 0)));
    std::string error;
    const Image img = DecodeImage(jpeg, &error);
    ASSERT_TRUE(img) << error;
    EXPECT_EQ(img.width(), c.w);
    EXPECT_EQ(img.height(), c.h);
    EXPECT_EQ(Corners(img), c.corners);
    EXPECT_TRUE(img.isOpaque());
  }
}

TEST(ImageOrientation, OtherContainersCarryingOrientationAreTurnedToo) {
  // All three containers carry orientation 6, so each must give the same 32 x 64 BRWG result as
  // the JPEG case.
  const Picture quads = Quadrants();
  const std::pair<const char*, Bytes> cases[] = {
      {"png eXIf", MakePng(quads, {PNG_COLOR_TYPE_RGB, 8, false, nullptr, 6})},
      {"tiff Orientation tag", MakeTiff(quads, {8, false, 6})},
      {"webp EXIF chunk", MakeWebpWithExif(quads, 6)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::string error;
    const Image img = DecodeImage(bytes, &error);
    ASSERT_TRUE(img) << error;
    EXPECT_EQ(img.width(), 32);
    EXPECT_EQ(img.height(), 64);
    EXPECT_EQ(Corners(img), "BRWG");
  }
}

// ---------------------------------------------------------------------------
// Broken input

Bytes Truncated(Bytes b, double keep) {
  // Keeps the given fraction of the bytes, rounded down: 1000 bytes with keep 0.6 keep 600.
  b.resize(size_t(double(b.size()) * keep));
  return b;
}

// Big-endian, the byte order PNG uses for lengths, sizes and CRCs.
void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// CRC-32 as PNG uses it, bit by bit.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only when a 1 bit is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A valid PNG signature and IHDR (with a correct CRC) for a picture of any size.
Bytes PngHeaderClaiming(uint32_t w, uint32_t h) {
  // The 8-byte signature, then the IHDR length 13 and type.
  Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // 33 bytes: 8 signature + 4 length + 4 type + 13 data + 4 CRC; the fields not set below stay
  // zero.
  b.resize(16 + 13 + 4, 0);
  PutBe32(b, 16, w);
  PutBe32(b, 20, h);
  b[24] = 8;  // depth
  b[25] = 6;  // RGBA
  // The CRC covers the type and data, 17 bytes starting at offset 12, so a reader passes the CRC
  // check and reaches the size check.
  PutBe32(b, 29, Crc32(b.data() + 12, 17));
  // An empty IEND chunk follows. There is no IDAT, so only the header can make the load fail as
  // too large.
  const Bytes iend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  b.insert(b.end(), iend.begin(), iend.end());
  return b;
}

// A real JPEG whose frame header is rewritten to claim another size.
Bytes JpegClaiming(uint16_t w, uint16_t h) {
  // Starts from a real baseline file so that every segment except the claimed size is well formed.
  Bytes b = MakeJpeg(Ramp(), JpegKind::Baseline);
  for (size_t i = 2; i + 9 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = uint8_t(h >> 8), b[i + 6] = uint8_t(h);
      b[i + 7] = uint8_t(w >> 8), b[i + 8] = uint8_t(w);
      break;
    }
  return b;
}

Bytes GifClaiming(uint16_t w, uint16_t h) {
  Bytes b = MakeGif(Blocks({0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}), nullptr, false);
  // Bytes 6..9 after the "GIF89a" signature hold the logical screen width and height,
  // little-endian.
  b[6] = uint8_t(w), b[7] = uint8_t(w >> 8), b[8] = uint8_t(h), b[9] = uint8_t(h >> 8);
  return b;
}

TEST_F(ImageFileTest, BrokenInputGivesTheMessageAndChangesNothing) {
  struct Case {
    const char* name;
    const char* file;
    std::function<Bytes()> make;  // null: the path is not created at all
    const char* reasonHas = "";   // part of the reason, where it tells us which check fired
  };
  // Large enough that cutting at 50-60 % lands inside the pixel data, not in the headers.
  const Picture big = Ramp(64, 48);
  const std::vector<Case> cases = {
      {"truncated JPEG", "cut.jpg", [&] { return Truncated(MakeJpeg(big, JpegKind::Baseline), 0.6); }},
      {"truncated progressive JPEG", "cutp.jpg", [&] { return Truncated(MakeJpeg(big, JpegKind::Progressive), 0.6); }},
      {"truncated PNG", "cut.png", [&] { return Truncated(MakePng(big, {}), 0.5); }},
      {"truncated GIF", "cut.gif", [&] { return Truncated(MakeGif(Blocks({0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}, 64, 48), nullptr, false), 0.6); }},
      {"truncated TIFF", "cut.tif", [&] { return Truncated(MakeTiff(big, {16}), 0.6); }},
      {"truncated BMP", "cut.bmp", [&] { return Truncated(MakeBmp(big, 24), 0.6); }},
      {"truncated WebP", "cut.webp", [&] { return Truncated(MakeWebpLossy(big), 0.6); }},
      {"zero-byte file", "empty.png", [] { return Bytes{}; }},
      {"text file named .jpg", "notes.jpg", [] {
         const std::string t = "These are not the pixels you are looking for.\n";
         return Bytes(t.begin(), t.end());
       }, "not a picture"},
      {"PNG header claiming 100000 x 100000", "huge.png", [] { return PngHeaderClaiming(100000, 100000); }, "too large"},
      {"JPEG header claiming 65500 x 65500", "huge.jpg", [] { return JpegClaiming(65500, 65500); }, "too large"},
      {"GIF screen of 65535 x 65535", "huge.gif", [] { return GifClaiming(65535, 65535); }, "too large"},
      {"missing file", "nowhere.png", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.file);
    Bytes before;
    if (c.make) {
      before = c.make();
      WriteAll(path, before);
    }
    // Taken after the file is written, so the check after the load proves that reading created
    // nothing.
    const std::set<std::string> listing = List();
    // message is preset so the check below proves that it was overwritten.
    std::string message = "untouched", reason;
    const Image img = ReadImageFile(path, &message, &reason);
    EXPECT_FALSE(img);
    // The message always has this form: fixed prefix, path, then the same reason that was passed
    // back separately.
    EXPECT_EQ(message, "Failed to load image: " + path + ": " + reason);
    // With the empty default reasonHas the find returns 0, so only cases that set it constrain the
    // reason.
    EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
    EXPECT_EQ(List(), listing);
    if (c.make) {
      // Reading must leave the file's bytes exactly as written.
      EXPECT_EQ(ReadAll(path), before);
    }
  }
  // A folder is not an image either.
  std::string message;
  // The reason is left out here; only the message is checked.
  EXPECT_FALSE(ReadImageFile(dir_, &message));
  EXPECT_EQ(message, "Failed to load image: " + dir_ + ": not a regular file");
}

// ---------------------------------------------------------------------------
// Resolution tags

// The 300 dpi Exif block, spelled out independently of the program.
const Bytes kExif300 = {
    0xFF, 0xE1, 0x00, 0x4A, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00, 0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x1A, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x1B, 0x01, 0x05, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x3A, 0x00, 0x00, 0x00, 0x28, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
};
// 21 bytes: length, type, 9 data bytes and CRC, compared verbatim against what the writers insert.
const Bytes kPhys300 = {0x00, 0x00, 0x00, 0x09, 'p',  'H',  'Y',  's',  0x00, 0x00, 0x2E,
                        0x23, 0x00, 0x00, 0x2E, 0x23, 0x01, 0x78, 0xA5, 0x3F, 0x76};

// Advances one byte past each hit, so overlapping matches are counted too.
size_t CountOf(const Bytes& hay, const Bytes& needle) {
  size_t n = 0;
  for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
  return n;
}

// Takes n bytes from from; the caller must keep from + n within b.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(from + n)); }

TEST_F(ImageFileTest, JpegGetsTheExifBlockAfterJfif) {
  // Guards the table's length, since the slices below assume a 76-byte block.
  ASSERT_EQ(kExif300.size(), 76u);
  const Image img = Expected(Ramp());
  // An uppercase extension must still be saved as JPEG.
  const std::string path = Path("x.JPG");
  std::string error;
  ASSERT_TRUE(WriteImageFile(img, path, &error)) << error;
  const Bytes file = ReadAll(path);
  // The saved file must be exactly this stream plus the 76-byte block.
  const Bytes encoded = EncodeJpeg(img, 80);  // quality 80, untagged
  ASSERT_EQ(Slice(encoded, 0, 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  // The APP0 length at bytes 4..5 is big-endian and counts itself but not SOI or the marker, hence
  // the + 4. A 16-byte JFIF segment ends at 20.
  const size_t jfifEnd = 4 + (size_t(encoded[4]) << 8 | encoded[5]);
  // The file equals the untagged stream with the block spliced in at jfifEnd and nothing else
  // changed.
  ASSERT_EQ(file.size(), encoded.size() + 76);
  EXPECT_EQ(Slice(file, 0, jfifEnd), Slice(encoded, 0, jfifEnd));
  EXPECT_EQ(Slice(file, 6, 5), (Bytes{'J', 'F', 'I', 'F', 0}));
  EXPECT_EQ(Slice(file, jfifEnd, 76), kExif300);
  EXPECT_EQ(Slice(file, jfifEnd + 76, encoded.size() - jfifEnd), Slice(encoded, jfifEnd, encoded.size() - jfifEnd));
}

TEST_F(ImageFileTest, JpegLosesItsOldExifBlock) {
  // An Exif block saying "turn a quarter" before JFIF and another after it.
  const Bytes encoded = EncodeJpeg(Expected(Quadrants()), 80);
  const size_t jfifEnd = 4 + (size_t(encoded[4]) << 8 | encoded[5]);
  const Bytes old = JpegApp1(ExifTiff(6, true));
  // The block after JFIF is inserted first, while jfifEnd is still correct; inserting at 2 first
  // would shift that offset.
  Bytes jpeg = InsertAt(InsertAt(encoded, jfifEnd, old), 2, old);
  // Width 32 means the old block's quarter turn was applied to the 64 x 32 picture.
  ASSERT_EQ(DecodeImage(jpeg).width(), 32);  // the old block was in force

  // Edits jpeg in place and reports success.
  ASSERT_TRUE(SetJPEGDPITo300(jpeg));
  // Only one Exif block may remain, and neither old copy may survive.
  EXPECT_EQ(CountOf(jpeg, {'E', 'x', 'i', 'f', 0, 0}), 1u);
  EXPECT_EQ(CountOf(jpeg, old), 0u);
  EXPECT_EQ(Slice(jpeg, jfifEnd, 76), kExif300);
  // Both 36-byte old blocks are gone and exactly 76 bytes were added.
  EXPECT_EQ(jpeg.size(), encoded.size() + 76);
  // The picture now decodes at its stored 64 x 32 size.
  EXPECT_EQ(DecodeImage(jpeg).width(), 64);
}

TEST_F(ImageFileTest, PngGetsPhysAsItsSecondChunk) {
  // The constant's CRC is the real one over type and data.
  EXPECT_EQ(Crc32(kPhys300.data() + 4, 13), 0x78A53F76u);
  const Image img = Expected(Translucent());
  const std::string path = Path("x.png");
  std::string error;
  ASSERT_TRUE(WriteImageFile(img, path, &error)) << error;
  const Bytes file = ReadAll(path);
  const Bytes encoded = EncodePng(img);
  ASSERT_EQ(Slice(encoded, 12, 4), (Bytes{'I', 'H', 'D', 'R'}));
  // IHDR ends at 8 (signature) + 12 (chunk length, type and CRC) + 13 (data) = 33, where pHYs must
  // start.
  const size_t second = 8 + 12 + 13;
  EXPECT_EQ(Slice(file, 0, second), Slice(encoded, 0, second));
  EXPECT_EQ(Slice(file, second, 21), kPhys300);
  EXPECT_EQ(Slice(file, second + 21, encoded.size() - second), Slice(encoded, second, encoded.size() - second));
  // Adding pHYs must not change the decoded pixels.
  EXPECT_EQ(test::MaxChannelDiff(ReadImageFile(path), img), 0);
}

TEST_F(ImageFileTest, WebpIsSavedUntaggedAndOtherExtensionsAreRefused) {
  const Image img = Expected(Ramp());
  std::string error;
  ASSERT_TRUE(WriteImageFile(img, Path("x.webp"), &error)) << error;
  // WebP gets no resolution tag and is saved at quality 80, so the file matches this encoding byte
  // for byte.
  EXPECT_EQ(ReadAll(Path("x.webp")), EncodeWebp(img, 80));

  error.clear();
  // A refused extension creates nothing, as the listing check after it shows.
  EXPECT_FALSE(WriteImageFile(img, Path("x.tif"), &error));
  EXPECT_EQ(error, "Invalid extension");
  EXPECT_EQ(List(), std::set<std::string>{"x.webp"});

  struct Ext {
    const char* name;
    SaveFormat format;
  };
  // Matching ignores case and looks only after the last dot; a bare "jpg" with no dot is refused.
  for (const Ext& e : {Ext{"a.jpg", SaveFormat::Jpeg}, {"a.JPEG", SaveFormat::Jpeg}, {"a.Png", SaveFormat::Png},
                       {"a.WEBP", SaveFormat::WebP}, {"a.bmp", SaveFormat::Invalid}, {"a.gif", SaveFormat::Invalid},
                       {"jpg", SaveFormat::Invalid}, {"a.jpg.txt", SaveFormat::Invalid}})
    EXPECT_EQ(SaveFormatFor(e.name), e.format) << e.name;
}

TEST(ResolutionTags, MalformedBytesAreLeftAlone) {
  const Bytes jpeg = EncodeJpeg(Expected(Ramp()), 80);
  const Bytes png = EncodePng(Expected(Ramp()));
  Bytes longApp0 = jpeg;
  // Byte 4 is the high byte of the APP0 length field.
  longApp0[4] = 0xFF;  // the JFIF block claims more bytes than the file has
  // 20 bytes hold SOI and a 16-byte JFIF segment.
  Bytes onlyHeaders(jpeg.begin(), jpeg.begin() + 20);  // SOI and JFIF, then nothing
  const std::pair<const char*, Bytes> jpegCases[] = {
      {"empty", {}}, {"not a JPEG", png}, {"segment past the end", longApp0},
      {"no image segment", onlyHeaders}};
  for (const auto& [name, bytes] : jpegCases) {
    Bytes b = bytes;
    // Every malformed input must return false and leave the vector exactly as it was.
    EXPECT_FALSE(SetJPEGDPITo300(b)) << name;
    EXPECT_EQ(b, bytes) << name;
  }
  Bytes hugeIhdr = png;
  // Byte 8 is the high byte of the first chunk's length, so IHDR claims far more bytes than the
  // file holds.
  hugeIhdr[8] = 0x7F;
  const std::pair<const char*, Bytes> pngCases[] = {
      {"empty", {}}, {"not a PNG", jpeg}, {"first chunk past the end", hugeIhdr}, {"cut in IHDR", Bytes(png.begin(), png.begin() + 24)}};
  for (const auto& [name, bytes] : pngCases) {
    Bytes b = bytes;
    EXPECT_FALSE(InsertPngDPI300(b)) << name;
    EXPECT_EQ(b, bytes) << name;
  }
}

// ---------------------------------------------------------------------------
// Saving never loses data

TEST_F(ImageFileTest, FailedSaveLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    const char* file;
    Image img;
  };
  // 70000 is above JPEG's 65535-pixel limit and 16384 above WebP's 16383, so each encode must
  // fail.
  const Case cases[] = {
      {"JPEG wider than the format allows", "old.jpg", test::Solid(70000, 1, 0xFF808080u)},
      {"WebP wider than the format allows", "old.webp", test::Solid(16384, 1, 0xFF808080u)},
      {"no image", "old.png", Image()},
      {"unsupported extension", "old.tif", test::Solid(4, 4, 0xFF808080u)},
  };
  // The old file holds valid PNG bytes so that any change to it would be seen.
  const Bytes oldBytes = EncodePng(Expected(GreyRamp()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.file);
    WriteAll(path, oldBytes);
    const std::set<std::string> listing = List();
    std::string error;
    EXPECT_FALSE(WriteImageFile(c.img, path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(path), oldBytes);
    EXPECT_EQ(List(), listing);
  }
}

TEST_F(ImageFileTest, WriteFailuresLeaveNothingBehind) {
  const Image img = Expected(Ramp());
  std::string error;
  // The parent folder does not exist, so no temporary can be created and nothing may appear in the
  // scratch folder.
  EXPECT_FALSE(WriteImageFile(img, Path("missing/x.png"), &error));
  EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
  EXPECT_TRUE(List().empty());

  // A folder where the file should go stays a folder, and empty.
  ASSERT_EQ(mkdir(Path("taken.png").c_str(), 0755), 0);
  EXPECT_FALSE(WriteImageFile(img, Path("taken.png"), &error));
  EXPECT_EQ(List(), std::set<std::string>{"taken.png"});
  rmdir(Path("taken.png").c_str());

  // The disk "fills up" halfway through writing: a file-size limit below the
  // new file's size makes write() fail after the temporary exists.
  const Bytes oldBytes(64, 0x5A);
  WriteAll(Path("full.jpg"), oldBytes);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
  // process.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The 256 x 256 encode is larger than the 1000-byte limit, so the write fails after the
  // temporary has been created.
  const bool saved_ok = WriteImageFile(Expected(Ramp(256, 256)), Path("full.jpg"), &error);
  // Limit and handler are restored right after the save, before the checks, so later tests run
  // normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved_ok);
  EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
  // The old 64 bytes must still be there and the temporary must be gone.
  EXPECT_EQ(ReadAll(Path("full.jpg")), oldBytes);
  EXPECT_EQ(List(), std::set<std::string>{"full.jpg"});
}

TEST_F(ImageFileTest, SaveReplacesWholeFileKeepingModeAndLinks) {
  const Image img = Expected(Ramp());
  const std::string path = Path("out.png");
  WriteAll(path, Bytes(100000, 0xAB));  // longer than the new file: no old tail may survive
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The link's target is relative and resolves inside the scratch folder.
  ASSERT_EQ(symlink("out.png", Path("link.png").c_str()), 0);

  std::string error;
  // Saving through the link must write the file it points to, not replace the link.
  ASSERT_TRUE(WriteImageFile(img, Path("link.png"), &error)) << error;
  Bytes expected = EncodePng(img);
  // The expected file is the PNG encode with pHYs inserted, the same bytes WriteImageFile produces
  // for .png.
  ASSERT_TRUE(InsertPngDPI300(expected));
  EXPECT_EQ(ReadAll(path), expected);
  struct stat st {};
  // lstat on the target checks that the replaced file kept mode 0640.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The link must still be a link afterwards, and no third entry may exist.
  ASSERT_EQ(lstat(Path("link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(List(), (std::set<std::string>{"link.png", "out.png"}));
}

// ---------------------------------------------------------------------------
// Suggested name

TEST(SuggestSaveName, ProposesANameTheSaveAccepts) {
  struct Case {
    const char* source;
    const char* folder;
    const char* name;
    int filter;
  };
  // JPEG and WebP names keep their extension's spelling, lowercased, with filter index 1 or 3. Any
  // other or missing extension becomes .png with index 2. Only the part after the last dot counts
  // as the extension.
  const Case cases[] = {
      {"/photos/cat.BMP", "/photos", "cat_LQ.png", 2},
      {"/photos/dog.jpeg", "/photos", "dog_LQ.jpeg", 1},
      {"/photos/x.JPG", "/photos", "x_LQ.jpg", 1},
      {"/photos/a.png", "/photos", "a_LQ.png", 2},
      {"/photos/w.webp", "/photos", "w_LQ.webp", 3},
      {"/photos/anim.gif", "/photos", "anim_LQ.png", 2},
      {"/photos/scan.tiff", "/photos", "scan_LQ.png", 2},
      {"/photos/scan.TIF", "/photos", "scan_LQ.png", 2},
      {"/photos/noext", "/photos", "noext_LQ.png", 2},
      {"/my.photos/trip.2023.jpg", "/my.photos", "trip.2023_LQ.jpg", 1},
      {"", "", "Lumaquill_image.png", 2},
  };
  for (const Case& c : cases) {
    const SaveSuggestion s = SuggestSaveName(c.source);
    EXPECT_EQ(s.folder, c.folder) << c.source;
    EXPECT_EQ(s.fileName, c.name) << c.source;
    EXPECT_EQ(s.filterIndex, c.filter) << c.source;
    // Each suggested name must be one that the save accepts.
    EXPECT_NE(SaveFormatFor(s.fileName), SaveFormat::Invalid) << c.source;
  }
}

}  // namespace
}  // namespace lq
