#include "document/codec.h"

#include "document/pixel_limit.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <zlib.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <libheif/heif.h>
#include <lcms2.h>

// Only the BMP reader of stb_image is compiled in: the other formats go through
// their reference libraries, and fewer parsers mean less to go wrong.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

#include "document/colour.h"
#include "engine/gfx/parallel_range.h"
#include "engine/uninitialized.h"

// The C libraries report fatal errors by longjmp. Every function that calls
// setjmp below keeps only trivially destructible locals and hands its results
// to a context owned by the caller, so the jump never skips a destructor.

namespace lq {

namespace {

void SetError(std::string* error, const char* what) {
  if (error) *error = what;
}

// The pixel budget of the decode in progress on this thread; 0 for none.
thread_local int64_t t_pixelBudget = 0;
thread_local std::string t_refusal;

// Null when a picture of w x h may be decoded, else why not. Every decoder
// asks with the size from the header, before it allocates anything.
const char* SizeRefusal(int64_t w, int64_t h) {
  t_refusal = PixelLimitRefusal(w, h, t_pixelBudget);
  if (!t_refusal.empty()) return t_refusal.c_str();
  return IsValidSize(w, h) ? nullptr : "image too large";
}

std::shared_ptr<PixelStore> TryAllocPixels(int w, int h, bool zeroed) noexcept {
  std::shared_ptr<PixelStore> store;
  try {
    store = AllocPixels(w, h, zeroed);
  } catch (...) {
    return nullptr;
  }
  // A decoded photograph is written once end to end and then swept by every
  // effect: huge pages save most of the page faults of the first write and the
  // TLB misses of the rest. Only a hint; the kernel may decline.
  constexpr size_t kHuge = size_t(2) << 20;
  const size_t bytes = store ? store->rowBytes * size_t(store->height) : 0;
  if (bytes >= 4 * kHuge) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(store->pixels) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(store->pixels) + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return store;
}

// Straight BGRA (alpha in the top byte) to premultiplied, in place. Returns true
// when every pixel is opaque.
bool PremultiplyInPlace(PixelView v) {
  bool opaque = true;
  for (int y = 0; y < v.height; ++y) {
    uint32_t* r = v.row(y);
    for (int x = 0; x < v.width; ++x) {
      uint32_t c = r[x];
      if ((c >> 24) != 255) {
        opaque = false;
        r[x] = Premultiply(c);
      }
    }
  }
  return opaque;
}

// ---------------------------------------------------------------------------
// Orientation

// Reads the Orientation of the main image (IFD0) from an Exif block, with or
// without its "Exif\0\0" preamble. 1 (as stored) when absent or unreadable.
int ExifOrientation(const uint8_t* data, size_t size) {
  static const uint8_t kPreamble[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (!data || size < 8 || size > 0xFFFFFF) return 1;
  std::vector<uint8_t> buf;
  if (std::memcmp(data, kPreamble, 6) != 0) {
    // Blocks taken from PNG and WebP chunks start at the TIFF header.
    buf.reserve(size + 6);
    buf.insert(buf.end(), kPreamble, kPreamble + 6);
    buf.insert(buf.end(), data, data + size);
    data = buf.data();
    size = buf.size();
  }
  ExifData* ed = exif_data_new();
  if (!ed) return 1;
  // Read what is there; do not let the library add or repair entries.
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(ed, data, static_cast<unsigned int>(size));
  int orientation = 1;
  ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2) {
    int v = exif_get_short(e->data, exif_data_get_byte_order(ed));
    if (v >= 1 && v <= 8) orientation = v;
  }
  exif_data_unref(ed);
  return orientation;
}

// Turns a decoded picture upright. Orientation values follow Exif/TIFF:
// 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 quarter turn clockwise,
// 7 transverse, 8 quarter turn anticlockwise. Empty image when memory runs out.
Image Orient(const Image& img, int orientation) {
  if (orientation <= 1 || orientation > 8 || !img) return img;
  ConstPixelView s = img.PeekPixels();
  const int W = s.width, H = s.height;
  const bool swap = orientation >= 5;
  const int dw = swap ? H : W, dh = swap ? W : H;
  auto store = TryAllocPixels(dw, dh, false);
  if (!store) return {};
  PixelView d = store->view();
  const ptrdiff_t stride = ptrdiff_t(s.rowBytes / 4);
  const ptrdiff_t lastRow = ptrdiff_t(H - 1) * stride, lastCol = W - 1;
  // Source index of destination (x, y) = base + x * sx + y * sy.
  ptrdiff_t base = 0, sx = 1, sy = stride;
  switch (orientation) {
    case 2: base = lastCol, sx = -1, sy = stride; break;
    case 3: base = lastRow + lastCol, sx = -1, sy = -stride; break;
    case 4: base = lastRow, sx = 1, sy = -stride; break;
    case 5: base = 0, sx = stride, sy = 1; break;
    case 6: base = lastRow, sx = -stride, sy = 1; break;
    case 7: base = lastRow + lastCol, sx = -stride, sy = -1; break;
    case 8: base = lastCol, sx = stride, sy = -1; break;
  }
  // Tiles keep both the reads and the writes of a transpose inside the cache.
  constexpr int kTile = 64;
  for (int ty = 0; ty < dh; ty += kTile) {
    const int yEnd = std::min(dh, ty + kTile);
    for (int tx = 0; tx < dw; tx += kTile) {
      const int xEnd = std::min(dw, tx + kTile);
      for (int y = ty; y < yEnd; ++y) {
        const uint32_t* src = s.base + base + ptrdiff_t(y) * sy;
        uint32_t* out = d.row(y);
        for (int x = tx; x < xEnd; ++x) out[x] = src[ptrdiff_t(x) * sx];
      }
    }
  }
  return Image::MakeFromStore(std::move(store), img.isOpaque());
}

// ---------------------------------------------------------------------------
// What every decoder hands on: pixels as the file has them, and what is
// needed to make them upright sRGB. Finish() does that in one place.

struct RawPicture {
  std::shared_ptr<PixelStore> store;
  bool premultiplied = false;  // else straight alpha
  bool mayHaveAlpha = false;
  bool cmyk = false;          // C, M, Y, K bytes per word
  bool cmykInverted = false;  // 0 = full ink
  int orientation = 1;
  std::vector<uint8_t> icc;
  std::vector<uint8_t> exif;  // TIFF structure, no preamble
};

// Taking a block from a file's bytes must not end the load when memory is short.
void CopyBlock(std::vector<uint8_t>& to, const uint8_t* data, size_t size) noexcept {
  try {
    to.assign(data, data + size);
  } catch (...) {
    to.clear();
  }
}

bool ExifPreamble(const uint8_t* data, size_t size) { return size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0; }

Image Finish(RawPicture& raw, DecodedImage& out, std::string* error) {
  const PixelView v = raw.store->view();
  if (raw.cmyk) {
    ConvertCmykToSrgb(v, raw.cmykInverted, raw.icc.data(), raw.icc.size(), &out.warnings);
  } else if (!raw.icc.empty()) {
    // Colour conversion works on straight colours.
    if (raw.premultiplied && raw.mayHaveAlpha)
      for (int y = 0; y < v.height; ++y) {
        uint32_t* r = v.row(y);
        for (int x = 0; x < v.width; ++x)
          if ((r[x] >> 24) != 255) r[x] = Unpremultiply(r[x]);
      }
    std::string warning;
    if (!ConvertToSrgb(v, raw.icc.data(), raw.icc.size(), &warning)) out.warnings.push_back(warning);
    raw.premultiplied = raw.premultiplied && !raw.mayHaveAlpha;
  }
  bool opaque = true;
  if (raw.premultiplied)
    opaque = !raw.mayHaveAlpha || !HasAnyTranslucentPixel(v);
  else if (raw.mayHaveAlpha)
    opaque = PremultiplyInPlace(v);
  Image img = Orient(Image::MakeFromStore(std::move(raw.store), opaque), raw.orientation);
  if (!img) SetError(error, "not enough memory for the image");
  out.exif = std::move(raw.exif);
  return img;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool failOnEof;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Warnings are quiet, except running out of data while pixels are still owed:
// the decoder would fill the missing rows with grey and call it a picture.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  if (level < 0 && e->failOnEof && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
  }
}

struct JpegEncodeCtx {
  ConstPixelView view;
  int quality;
  unsigned char* mem;
  unsigned long memSize;
  char message[JMSG_LENGTH_MAX];
};

bool EncodeJpegInto(JpegEncodeCtx* c) {
  jpeg_compress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.message[0] = 0;
  if (setjmp(err.jump)) {
    std::memcpy(c->message, err.message, sizeof(c->message));
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &c->mem, &c->memSize);
  cinfo.image_width = JDIMENSION(c->view.width);
  cinfo.image_height = JDIMENSION(c->view.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  // The JFIF block says 300 dpi as well, for readers that look only there.
  cinfo.density_unit = 1;
  cinfo.X_density = 300;
  cinfo.Y_density = 300;
  jpeg_set_quality(&cinfo, c->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(c->view.row(int(cinfo.next_scanline))));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

struct JpegDecodeCtx {
  const uint8_t* data;
  size_t size;
  RawPicture* raw;
  const char* failure = nullptr;  // our own reason, when not the library's
  char message[JMSG_LENGTH_MAX] = {};
};

bool DecodeJpegInto(JpegDecodeCtx* c) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegEmitMessage;
  err.failOnEof = true;
  err.message[0] = 0;
  if (setjmp(err.jump)) {
    std::memcpy(c->message, err.message, sizeof(c->message));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, c->data, static_cast<unsigned long>(c->size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (const char* refusal = SizeRefusal(cinfo.image_width, cinfo.image_height)) {
    c->failure = refusal;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && ExifPreamble(m->data, m->data_length)) {
      c->raw->orientation = ExifOrientation(m->data, m->data_length);
      CopyBlock(c->raw->exif, m->data + 6, m->data_length - 6);
      break;
    }
  }
  {
    // A damaged profile (missing or inconsistent chunks) is simply not found.
    JOCTET* icc = nullptr;
    unsigned int iccLen = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLen) && icc) CopyBlock(c->raw->icc, icc, iccLen);
    std::free(icc);
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  c->raw->cmyk = cmyk;
  c->raw->cmykInverted = cmyk && cinfo.saw_Adobe_marker;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  // Our buffer first: a progressive file makes the library allocate a whole
  // frame of coefficients in start_decompress, not worth doing if this fails.
  jpeg_calc_output_dimensions(&cinfo);
  c->raw->store = TryAllocPixels(int(cinfo.output_width), int(cinfo.output_height), false);
  if (!c->raw->store) {
    c->failure = "not enough memory for the image";
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  const PixelView v = c->raw->store->view();
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    const int first = int(cinfo.output_scanline);
    const int n = std::min<int>(16, int(cinfo.output_height) - first);
    for (int i = 0; i < n; ++i) rows[i] = reinterpret_cast<JSAMPROW>(v.row(first + i));
    jpeg_read_scanlines(&cinfo, rows, JDIMENSION(n));
  }
  // Every row is in; a missing end marker alone does not spoil the picture.
  err.failOnEof = false;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

Image DecodeJpeg(const uint8_t* data, size_t size, DecodedImage& out, std::string* error) {
  RawPicture raw;
  JpegDecodeCtx c;
  c.data = data;
  c.size = size;
  c.raw = &raw;
  if (!DecodeJpegInto(&c)) {
    if (error) *error = c.failure ? c.failure : c.message;
    return {};
  }
  return Finish(raw, out, error);
}

// ---------------------------------------------------------------------------
// PNG

void PngError(png_structp png, png_const_charp msg) {
  auto* err = static_cast<char*>(png_get_error_ptr(png));
  if (err) std::snprintf(err, 256, "%s", msg);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// The encoder writes the file itself rather than through libpng so that the
// rows can be filtered and deflated in bands on every core: each band is an
// independent raw deflate stream primed with the tail of the band before it
// and ended on a byte boundary, so the bands' outputs join into one zlib
// stream (the checksum is combined). On 12 MP photographs the "Up" filter on
// every row at level 1 gave files 6 % larger than the adaptive filter choice
// at level 3 for half the work; other fixed filters and levels were larger or
// slower. Run-length matches alone (Z_RLE) beat level 1's match search on
// photographs and on the grainy pictures most effects make, in size and at
// twice the speed, but lose badly on repeating textures such as hatching: each
// band takes whichever of the two packs a sample of it smaller.
constexpr int kPngLevel = 1;
constexpr int kPngBandRows = 64;
constexpr size_t kPngWindow = 32768;
constexpr size_t kPngSample = 16384;

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t len) {
  PutBe32(out, uint32_t(len));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (len) out.insert(out.end(), data, data + len);
  PutBe32(out, uint32_t(crc32(0, out.data() + at, uInt(len + 4))));
}

// One filtered row: out[0] is the filter type, out[1..n] the row `cur` less
// the row above (`prev`, all zero for the first row).
void FilterRow(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  out[0] = 2;  // "Up"
  for (size_t i = 0; i < n; ++i) out[i + 1] = uint8_t(cur[i] - prev[i]);
}

// Straight R, G, B(, A) bytes of one row.
void PngRowBytes(const uint32_t* src, int width, bool opaque, uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    const uint32_t p = opaque ? src[x] : Unpremultiply(src[x]);
    *out++ = uint8_t(p >> 16);
    *out++ = uint8_t(p >> 8);
    *out++ = uint8_t(p);
    if (!opaque) *out++ = uint8_t(p >> 24);
  }
}

// The encoder writes every byte it keeps; zeroing a band's deflate bound
// first would touch memory the output never uses.
using RawBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// The deflate strategy for a band's filtered bytes: run-length matches alone
// when they pack a sample from its middle no larger than level 1's search.
// The band's own bytes decide, so the file does not depend on the threads.
int PngBandStrategy(const uint8_t* filtered, size_t size, RawBytes& scratch) {
  if (size < 2 * kPngSample) return Z_DEFAULT_STRATEGY;  // small pictures: not worth sampling
  const uint8_t* sample = filtered + (size - kPngSample) / 2;
  auto packedSize = [&](int strategy) -> uLong {
    z_stream z{};
    if (deflateInit2(&z, kPngLevel, Z_DEFLATED, -15, 8, strategy) != Z_OK) return ~uLong(0);
    scratch.resize(deflateBound(&z, uLong(kPngSample)));
    z.next_in = const_cast<uint8_t*>(sample);
    z.avail_in = uInt(kPngSample);
    z.next_out = scratch.data();
    z.avail_out = uInt(scratch.size());
    const uLong packed = deflate(&z, Z_FINISH) == Z_STREAM_END ? z.total_out : ~uLong(0);
    deflateEnd(&z);
    return packed;
  };
  return packedSize(Z_RLE) <= packedSize(Z_DEFAULT_STRATEGY) ? Z_RLE : Z_DEFAULT_STRATEGY;
}

struct PngBand {
  RawBytes packed;  // the band's raw deflate output
  size_t size = 0;  // its filtered bytes: filter byte + row bytes, for every row
  uLong adler = 1;
  bool ok = true;
};

// What one thread reuses from band to band.
struct PngScratch {
  RawBytes filtered;
  std::vector<uint8_t> rows;
};

// Encodes the picture; false (and a message) only when memory runs out.
bool EncodePngTo(const ConstPixelView& v, bool opaque, std::vector<uint8_t>& out, std::string& message) {
  const int bpp = opaque ? 3 : 4;
  const size_t n = size_t(v.width) * size_t(bpp);
  const size_t rowBytes = n + 1;
  const int bands = (v.height + kPngBandRows - 1) / kPngBandRows;
  std::vector<PngBand> band(static_cast<size_t>(bands));
  // A band's deflate is primed with the last window of the band before it.
  // Each band filters the rows that window spans again, rather than every
  // band's filtered bytes being kept until all are deflated.
  const int windowRows = int(std::min<size_t>(kPngBandRows, (kPngWindow + rowBytes - 1) / rowBytes));

  // Filters and deflates band b (filtering needs the row above each row).
  auto encodeBand = [&](int b, PngScratch& sc) {
    PngBand& pb = band[size_t(b)];
    const int y0 = b * kPngBandRows, y1 = std::min(v.height, y0 + kPngBandRows);
    const int from = b > 0 ? y0 - windowRows : y0;
    z_stream z{};
    bool begun = false;
    try {
      sc.filtered.resize(size_t(y1 - from) * rowBytes);
      sc.rows.resize(2 * n);
      uint8_t* prev = sc.rows.data();
      uint8_t* cur = sc.rows.data() + n;
      if (from > 0) PngRowBytes(v.row(from - 1), v.width, opaque, prev);
      else std::memset(prev, 0, n);
      for (int y = from; y < y1; ++y) {
        PngRowBytes(v.row(y), v.width, opaque, cur);
        FilterRow(cur, prev, n, sc.filtered.data() + size_t(y - from) * rowBytes);
        std::swap(prev, cur);
      }
      const size_t before = size_t(y0 - from) * rowBytes;  // the window's rows
      const uint8_t* own = sc.filtered.data() + before;
      pb.size = size_t(y1 - y0) * rowBytes;
      const int strategy = PngBandStrategy(own, pb.size, pb.packed);
      if (deflateInit2(&z, kPngLevel, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        pb.ok = false;
        return;
      }
      begun = true;
      if (before > 0) {
        const size_t keep = std::min(kPngWindow, before);
        deflateSetDictionary(&z, own - keep, uInt(keep));
      }
      pb.packed.resize(deflateBound(&z, uLong(pb.size)) + 16);
      z.next_in = const_cast<uint8_t*>(own);
      z.avail_in = uInt(pb.size);
      z.next_out = pb.packed.data();
      z.avail_out = uInt(pb.packed.size());
      const int rc = deflate(&z, b + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
      if (rc == Z_STREAM_ERROR || z.avail_in != 0) pb.ok = false;
      pb.packed.resize(pb.packed.size() - z.avail_out);
      pb.adler = adler32(1, own, uInt(pb.size));
    } catch (const std::bad_alloc&) {
      pb.ok = false;
    }
    if (begun) deflateEnd(&z);
  };
  // Bands are split through the shared helper, which ThreadSanitizer builds
  // run on plain threads: it cannot see inside the distribution's TBB.
  ParallelRange(0, bands, 1, [&](int lo, int hi) {
    PngScratch sc;
    for (int b = lo; b < hi; ++b) encodeBand(b, sc);
  });
  uLong adler = 1;
  size_t total = 0;
  for (const PngBand& pb : band) {
    if (!pb.ok) {
      message = "out of memory";
      return false;
    }
    adler = adler32_combine(adler, pb.adler, z_off_t(pb.size));
    total += pb.packed.size() + 12;
  }

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.reserve(total + 64);
  out.insert(out.end(), kSignature, kSignature + 8);
  uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = uint8_t(uint32_t(v.width) >> (24 - 8 * i));
    ihdr[4 + i] = uint8_t(uint32_t(v.height) >> (24 - 8 * i));
  }
  ihdr[8] = 8;                  // bits per sample
  ihdr[9] = opaque ? 2 : 6;     // RGB or RGBA; compression, filter and interlace stay 0
  PutChunk(out, "IHDR", ihdr, sizeof ihdr);
  // zlib header (32 K window, "fastest" level class), then each band's deflate
  // output in its own IDAT chunk, the checksum closing the last.
  std::vector<uint8_t> first = {0x78, 0x01};
  for (int b = 0; b < bands; ++b) {
    RawBytes& p = band[size_t(b)].packed;
    if (b == 0) p.insert(p.begin(), first.begin(), first.end());
    if (b + 1 == bands) {
      const uint8_t sum[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
      p.insert(p.end(), sum, sum + 4);
    }
    PutChunk(out, "IDAT", p.data(), p.size());
    RawBytes().swap(p);
  }
  PutChunk(out, "IEND", nullptr, 0);
  return true;
}

struct PngReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void PngRead(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->size - r->pos < len) png_error(png, "truncated file");
  std::memcpy(out, r->data + r->pos, len);
  r->pos += len;
}

struct PngDecodeCtx {
  PngReader reader;
  RawPicture* raw;
  char message[256] = {};
};

bool DecodePngInto(PngDecodeCtx* c) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, c->message, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::snprintf(c->message, sizeof(c->message), "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &c->reader, PngRead);
  // The engine's own limit applies, not libpng's default of a million per side.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (const char* refusal = SizeRefusal(w, h)) png_error(png, refusal);
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  c->raw->mayHaveAlpha = hasTrns || (colorType & PNG_COLOR_MASK_ALPHA);
  {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLen = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLen) && profile)
      CopyBlock(c->raw->icc, profile, profileLen);
  }
  if (bitDepth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (hasTrns) png_set_tRNS_to_alpha(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  c->raw->store = TryAllocPixels(int(w), int(h), false);
  if (!c->raw->store) png_error(png, "not enough memory for the image");
  const PixelView v = c->raw->store->view();
  for (int p = 0; p < passes; ++p)
    for (int y = 0; y < int(h); ++y) png_read_row(png, reinterpret_cast<png_bytep>(v.row(y)), nullptr);
  png_read_end(png, info);
  png_uint_32 exifLen = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifLen, &exif) && exif) {
    c->raw->orientation = ExifOrientation(exif, exifLen);
    if (ExifPreamble(exif, exifLen))
      CopyBlock(c->raw->exif, exif + 6, exifLen - 6);
    else
      CopyBlock(c->raw->exif, exif, exifLen);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

Image DecodePng(const uint8_t* data, size_t size, DecodedImage& out, std::string* error) {
  // Judge the size from IHDR itself: libpng reads on to the first IDAT before
  // it reports the header, and a file claiming a huge picture need not have one.
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
    auto be32 = [&](size_t at) {
      return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
    };
    if (const char* refusal = SizeRefusal(be32(16), be32(20))) {
      SetError(error, refusal);
      return {};
    }
  }
  RawPicture raw;
  PngDecodeCtx c;
  c.reader = {data, size, 0};
  c.raw = &raw;
  if (!DecodePngInto(&c)) {
    if (error) *error = c.message[0] ? c.message : "invalid PNG";
    return {};
  }
  return Finish(raw, out, error);
}

// ---------------------------------------------------------------------------
// WebP

Image DecodeWebp(const uint8_t* data, size_t size, DecodedImage& out, std::string* error) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) {
    SetError(error, "invalid WebP data");
    return {};
  }
  if (const char* refusal = SizeRefusal(f.width, f.height)) {
    SetError(error, refusal);
    return {};
  }
  // Transparent to start with: the first frame of an animation may cover only part of its canvas.
  auto store = TryAllocPixels(f.width, f.height, f.has_animation != 0);
  if (!store) {
    SetError(error, "not enough memory for the image");
    return {};
  }
  const PixelView v = store->view();
  const WebPData webpData{data, size};
  // Decodes one VP8/VP8L bitstream (with its ALPH chunk) into w x h pixels at (x, y).
  auto decodeInto = [&](const uint8_t* bits, size_t n, int x, int y, int w, int h) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return VP8_STATUS_INVALID_PARAM;
    config.options.use_threads = 1;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(v.row(y) + x);
    config.output.u.RGBA.stride = int(v.rowBytes);
    config.output.u.RGBA.size = v.rowBytes * size_t(h - 1) + size_t(w) * 4;
    const VP8StatusCode status = WebPDecode(bits, n, &config);
    WebPFreeDecBuffer(&config.output);
    return status;
  };
  if (f.has_animation) {
    // Only the first frame, where it sits on the transparent canvas: the
    // library's animation decoder would keep canvases for the later frames.
    WebPDemuxer* demux = WebPDemux(&webpData);
    WebPIterator it;
    if (!demux || !WebPDemuxGetFrame(demux, 1, &it)) {
      WebPDemuxDelete(demux);
      SetError(error, "invalid WebP animation");
      return {};
    }
    const bool inside = it.x_offset >= 0 && it.y_offset >= 0 && it.width > 0 && it.height > 0 &&
                        int64_t(it.x_offset) + it.width <= v.width && int64_t(it.y_offset) + it.height <= v.height;
    const VP8StatusCode status = inside ? decodeInto(it.fragment.bytes, it.fragment.size, it.x_offset, it.y_offset,
                                                     it.width, it.height)
                                        : VP8_STATUS_BITSTREAM_ERROR;
    WebPDemuxReleaseIterator(&it);
    WebPDemuxDelete(demux);
    if (status != VP8_STATUS_OK) {
      SetError(error, status == VP8_STATUS_NOT_ENOUGH_DATA ? "truncated WebP data" : "invalid WebP animation");
      return {};
    }
  } else {
    const VP8StatusCode status = decodeInto(data, size, 0, 0, v.width, v.height);
    if (status != VP8_STATUS_OK) {
      SetError(error, status == VP8_STATUS_NOT_ENOUGH_DATA ? "truncated WebP data" : "invalid WebP data");
      return {};
    }
  }
  RawPicture raw;
  raw.store = std::move(store);
  raw.mayHaveAlpha = f.has_alpha || f.has_animation;
  if (WebPDemuxer* demux = WebPDemux(&webpData)) {
    const uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator it;
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
      raw.orientation = ExifOrientation(it.chunk.bytes, it.chunk.size);
      if (ExifPreamble(it.chunk.bytes, it.chunk.size))
        CopyBlock(raw.exif, it.chunk.bytes + 6, it.chunk.size - 6);
      else
        CopyBlock(raw.exif, it.chunk.bytes, it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
      CopyBlock(raw.icc, it.chunk.bytes, it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
  }
  return Finish(raw, out, error);
}

// ---------------------------------------------------------------------------
// GIF

int GifRead(GifFileType* gif, GifByteType* out, int len) {
  auto* r = static_cast<PngReader*>(gif->UserData);
  if (len <= 0) return 0;
  const size_t n = std::min(size_t(len), r->size - r->pos);
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
  return int(n);
}

Image DecodeGif(const uint8_t* data, size_t size, std::string* error) {
  PngReader reader{data, size, 0};
  int code = 0;
  GifFileType* gif = DGifOpen(&reader, GifRead, &code);
  if (!gif) {
    SetError(error, GifErrorString(code));
    return {};
  }
  auto fail = [&](const char* why) {
    SetError(error, why ? why : "invalid GIF data");
    DGifCloseFile(gif, &code);
    return Image();
  };
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail(GifErrorString(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return fail("GIF file holds no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int extCode = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &extCode, &ext) == GIF_ERROR) return fail(GifErrorString(gif->Error));
      if (extCode == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
      while (ext)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail(GifErrorString(gif->Error));
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(GifErrorString(gif->Error));
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return fail("GIF image has no colour table");
    if (d.Width <= 0 || d.Height <= 0) return fail("GIF image is empty");
    // A frame reaching past the logical screen widens the canvas rather than being cut.
    const int64_t cw = std::max<int64_t>(gif->SWidth, int64_t(d.Left) + d.Width);
    const int64_t ch = std::max<int64_t>(gif->SHeight, int64_t(d.Top) + d.Height);
    if (const char* refusal = SizeRefusal(cw, ch)) return fail(refusal);
    auto store = TryAllocPixels(int(cw), int(ch), true);
    if (!store) return fail("not enough memory for the image");
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) {
      if (i == transparent) {
        palette[i] = 0;
      } else if (i < map->ColorCount) {
        const GifColorType& col = map->Colors[i];
        palette[i] = MakeColor(255, col.Red, col.Green, col.Blue);
      } else {
        palette[i] = MakeColor(255, 0, 0, 0);
      }
    }
    std::vector<GifPixelType> line(size_t(d.Width));
    const PixelView v = store->view();
    auto putLine = [&](int y) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
      uint32_t* out = v.row(d.Top + y) + d.Left;
      for (int x = 0; x < d.Width; ++x) out[x] = palette[line[size_t(x)]];
      return true;
    };
    if (d.Interlace) {
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = kStart[p]; y < d.Height; y += kStep[p])
          if (!putLine(y)) return fail(GifErrorString(gif->Error));
    } else {
      for (int y = 0; y < d.Height; ++y)
        if (!putLine(y)) return fail(GifErrorString(gif->Error));
    }
    DGifCloseFile(gif, &code);
    const bool opaque = !HasAnyTranslucentPixel(v);
    return Image::MakeFromStore(std::move(store), opaque);
  }
}

// ---------------------------------------------------------------------------
// TIFF

struct TiffMem {
  const uint8_t* data;
  toff_t size;
  toff_t pos;
  char message[256];
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (n <= 0 || m->pos >= m->size) return 0;
  const toff_t count = std::min<toff_t>(toff_t(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, size_t(count));
  m->pos += count;
  return tmsize_t(count);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t origin = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  if (off > ~toff_t(0) - origin) return toff_t(-1);
  m->pos = origin + off;
  return m->pos;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMem*>(h)->size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffErrorHandler(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMem*>(user);
  if (m && !m->message[0]) std::vsnprintf(m->message, sizeof(m->message), fmt, ap);
  return 1;
}

int TiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOut {
  std::vector<uint8_t>* bytes;
  toff_t pos;
  char message[256];
};

tmsize_t TiffOutRead(thandle_t h, void* buf, tmsize_t n) {
  auto* o = static_cast<TiffOut*>(h);
  if (n <= 0 || o->pos >= o->bytes->size()) return 0;
  const size_t count = std::min<size_t>(size_t(n), o->bytes->size() - o->pos);
  std::memcpy(buf, o->bytes->data() + o->pos, count);
  o->pos += count;
  return tmsize_t(count);
}

tmsize_t TiffOutWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* o = static_cast<TiffOut*>(h);
  if (n < 0) return -1;
  try {
    if (o->pos + size_t(n) > o->bytes->size()) o->bytes->resize(o->pos + size_t(n));
  } catch (...) {
    return -1;
  }
  std::memcpy(o->bytes->data() + o->pos, buf, size_t(n));
  o->pos += toff_t(n);
  return n;
}

toff_t TiffOutSeek(thandle_t h, toff_t off, int whence) {
  auto* o = static_cast<TiffOut*>(h);
  const toff_t origin = whence == SEEK_CUR ? o->pos : whence == SEEK_END ? o->bytes->size() : 0;
  o->pos = origin + off;
  return o->pos;
}

toff_t TiffOutSize(thandle_t h) { return static_cast<TiffOut*>(h)->bytes->size(); }

int TiffOutErrorHandler(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* o = static_cast<TiffOut*>(user);
  if (o && !o->message[0]) std::vsnprintf(o->message, sizeof(o->message), fmt, ap);
  return 1;
}

Image DecodeTiff(const uint8_t* data, size_t size, DecodedImage& out, std::string* error) {
  TiffMem mem{data, toff_t(size), 0, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) {
    SetError(error, "out of memory");
    return {};
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffErrorHandler, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffWarningHandler, nullptr);
  // "m": never map; the bytes are already in memory and must stay untouched.
  TIFF* tif = TIFFClientOpenExt("image", "rm", &mem, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                TiffUnmap, opts);
  TIFFOpenOptionsFree(opts);
  auto fail = [&](const char* why) {
    if (error) *error = mem.message[0] ? mem.message : why;
    if (tif) TIFFClose(tif);
    return Image();
  };
  if (!tif) return fail("invalid TIFF data");
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
    return fail("TIFF image has no size");
  if (const char* refusal = SizeRefusal(w, h)) {
    mem.message[0] = 0;
    return fail(refusal);
  }
  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif, emsg)) return fail(emsg);
  auto store = TryAllocPixels(int(w), int(h), true);
  if (!store) return fail("not enough memory for the image");
  const PixelView v = store->view();
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif, 1, emsg)) return fail(emsg);
  // Rows come out as stored; the orientation is applied below, all eight cases alike.
  rgba.req_orientation = rgba.orientation;
  const int orientation = rgba.orientation;
  const int ok = TIFFRGBAImageGet(&rgba, v.base, w, h);
  TIFFRGBAImageEnd(&rgba);
  if (!ok) return fail("invalid TIFF data");
  RawPicture raw;
  {
    // The library has already turned separated (CMYK) pixels into RGB; only
    // a profile of RGB or grey pixels still applies.
    uint16_t photometric = 0;
    uint32_t iccLen = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric != PHOTOMETRIC_SEPARATED &&
        TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc)
      CopyBlock(raw.icc, static_cast<const uint8_t*>(icc), iccLen);
  }
  TIFFClose(tif);
  // libtiff packs R in the low byte and premultiplies; swap to the engine's order.
  bool opaque = true;
  for (int y = 0; y < v.height; ++y) {
    uint32_t* r = v.row(y);
    for (int x = 0; x < v.width; ++x) {
      const uint32_t p = r[x];
      const uint32_t a = p >> 24;
      uint32_t red = p & 255, green = (p >> 8) & 255, blue = (p >> 16) & 255;
      if (a != 255) {
        opaque = false;
        // Alpha declared associated but written straight: keep the pixel valid.
        red = std::min(red, a), green = std::min(green, a), blue = std::min(blue, a);
      }
      r[x] = MakeColor(a, red, green, blue);
    }
  }
  raw.store = std::move(store);
  raw.premultiplied = true;
  raw.mayHaveAlpha = !opaque;
  raw.orientation = orientation;
  return Finish(raw, out, error);
}

// ---------------------------------------------------------------------------
// BMP

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The BMP reader pads a short file with black; catch uncompressed pixel data
// that ends early instead.
bool BmpTruncated(const uint8_t* data, size_t size) {
  if (size < 26) return true;
  const uint64_t offset = Le32(data + 10);
  const uint32_t headerSize = Le32(data + 14);
  uint64_t w, h, bpp, compression = 0;
  if (headerSize == 12) {
    w = Le16(data + 18), h = Le16(data + 20);
    bpp = Le16(data + 24);
  } else {
    if (size < 34) return true;
    const int32_t sw = int32_t(Le32(data + 18)), sh = int32_t(Le32(data + 22));
    w = uint64_t(sw < 0 ? -int64_t(sw) : sw), h = uint64_t(sh < 0 ? -int64_t(sh) : sh);
    bpp = Le16(data + 28);
    compression = Le32(data + 30);
  }
  // 0 = none, 3 = bit fields; compressed data has no fixed size to check.
  if (compression != 0 && compression != 3) return false;
  const uint64_t stride = (w * bpp + 31) / 32 * 4;
  return offset + stride * h > size;
}

Image DecodeBmp(const uint8_t* data, size_t size, std::string* error) {
  if (size > size_t(INT32_MAX)) {
    SetError(error, "file too large");
    return {};
  }
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, int(size), &w, &h, &comp)) {
    SetError(error, stbi_failure_reason() ? stbi_failure_reason() : "invalid BMP data");
    return {};
  }
  h = std::abs(h);  // negative for top-down files
  if (const char* refusal = SizeRefusal(w, h)) {
    SetError(error, refusal);
    return {};
  }
  if (BmpTruncated(data, size)) {
    SetError(error, "truncated BMP data");
    return {};
  }
  auto store = TryAllocPixels(w, h, false);
  if (!store) {
    SetError(error, "not enough memory for the image");
    return {};
  }
  int dw = 0, dh = 0;
  stbi_uc* rgba = stbi_load_from_memory(data, int(size), &dw, &dh, &comp, 4);
  if (!rgba || dw != w || dh != h) {
    stbi_image_free(rgba);
    SetError(error, stbi_failure_reason() ? stbi_failure_reason() : "invalid BMP data");
    return {};
  }
  const PixelView v = store->view();
  bool opaque = true;
  for (int y = 0; y < h; ++y) {
    const stbi_uc* s = rgba + size_t(y) * size_t(w) * 4;
    uint32_t* out = v.row(y);
    for (int x = 0; x < w; ++x, s += 4) {
      const TAlphaColor c = MakeColor(s[3], s[0], s[1], s[2]);
      if (s[3] != 255) opaque = false;
      out[x] = Premultiply(c);
    }
  }
  stbi_image_free(rgba);
  return Image::MakeFromStore(std::move(store), opaque);
}

// ---------------------------------------------------------------------------
// HEIF / HEIC / AVIF

// A colour description by primaries and transfer curve (as AVIF files mostly
// carry) as an ICC profile; empty for sRGB and for what we cannot describe.
std::vector<uint8_t> ProfileFromNclx(const heif_color_profile_nclx& n, std::string* warning) {
  // 1 BT.709 (= sRGB primaries), 2 unspecified.
  if (n.color_primaries == 1 || n.color_primaries == 2) return {};
  cmsToneCurve* curve = nullptr;
  switch (n.transfer_characteristics) {
    case 13:  // sRGB
    case 2: {
      const double p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
      curve = cmsBuildParametricToneCurve(nullptr, 4, p);
      break;
    }
    case 1: case 6: case 14: case 15: {  // BT.709 and its kin
      const double p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
      curve = cmsBuildParametricToneCurve(nullptr, 4, p);
      break;
    }
    case 8:  // linear
      curve = cmsBuildGamma(nullptr, 1.0);
      break;
    default:
      if (warning) *warning = "colour description (transfer " + std::to_string(n.transfer_characteristics) +
                              ") not supported; colours taken as sRGB";
      return {};
  }
  if (!curve) return {};
  const cmsCIExyY white{n.color_primary_white_x, n.color_primary_white_y, 1.0};
  const cmsCIExyYTRIPLE prim{{n.color_primary_red_x, n.color_primary_red_y, 1.0},
                             {n.color_primary_green_x, n.color_primary_green_y, 1.0},
                             {n.color_primary_blue_x, n.color_primary_blue_y, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE prof = cmsCreateRGBProfile(&white, &prim, curves);
  cmsFreeToneCurve(curve);
  std::vector<uint8_t> out;
  cmsUInt32Number len = 0;
  if (prof && cmsSaveProfileToMem(prof, nullptr, &len) && len > 0) {
    out.resize(len);
    if (!cmsSaveProfileToMem(prof, out.data(), &len)) out.clear();
  }
  if (prof) cmsCloseProfile(prof);
  return out;
}

Image DecodeHeif(const uint8_t* data, size_t size, DecodedImage& out, std::string* error) {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* himg = nullptr;
  heif_decoding_options* opts = nullptr;
  auto cleanup = [&] {
    if (opts) heif_decoding_options_free(opts);
    if (himg) heif_image_release(himg);
    if (handle) heif_image_handle_release(handle);
    if (ctx) heif_context_free(ctx);
  };
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    cleanup();
    return Image();
  };
  if (!ctx) return fail("out of memory");
  heif_error e = heif_context_read_from_memory_without_copy(ctx, data, size, nullptr);
  if (e.code != heif_error_Ok) return fail(std::string("invalid HEIF data: ") + e.message);
  e = heif_context_get_primary_image_handle(ctx, &handle);
  if (e.code != heif_error_Ok) return fail(std::string("invalid HEIF data: ") + e.message);
  if (const char* refusal = SizeRefusal(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)))
    return fail(refusal);
  RawPicture raw;
  raw.mayHaveAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
  switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
      const size_t n = heif_image_handle_get_raw_color_profile_size(handle);
      if (n > 0 && n < (size_t(1) << 26)) {
        try {
          raw.icc.resize(n);
        } catch (...) {
          return fail("not enough memory for the image");
        }
        if (heif_image_handle_get_raw_color_profile(handle, raw.icc.data()).code != heif_error_Ok) raw.icc.clear();
      }
      break;
    }
    case heif_color_profile_type_nclx: {
      heif_color_profile_nclx* nclx = nullptr;
      if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        std::string warning;
        raw.icc = ProfileFromNclx(*nclx, &warning);
        if (!warning.empty()) out.warnings.push_back(warning);
      }
      // Also after an error: the library may have made the profile before it
      // found a value it does not know.
      if (nclx) heif_nclx_color_profile_free(nclx);
      break;
    }
    default: break;
  }
  {
    // The Exif block of a HEIF file starts with the offset of its TIFF header.
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
      const size_t n = heif_image_handle_get_metadata_size(handle, id);
      std::vector<uint8_t> block;
      if (n > 4 && n < (size_t(1) << 26)) {
        try {
          block.resize(n);
        } catch (...) {
          block.clear();
        }
        if (!block.empty() && heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok) {
          const size_t skip = 4 + (size_t(block[0]) << 24 | size_t(block[1]) << 16 | size_t(block[2]) << 8 | block[3]);
          if (skip < n) CopyBlock(raw.exif, block.data() + skip, n - skip);
        }
      }
    }
  }
  // The container's own rotation and mirroring are applied by the library;
  // an Exif orientation inside a HEIF file is informative only.
  opts = heif_decoding_options_alloc();
  e = heif_decode_image(handle, &himg, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, opts);
  if (e.code != heif_error_Ok) return fail(std::string("HEIF decoding failed: ") + e.message);
  const int w = heif_image_get_width(himg, heif_channel_interleaved);
  const int h = heif_image_get_height(himg, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(himg, heif_channel_interleaved, &stride);
  if (!plane || !IsValidSize(w, h)) return fail("HEIF decoding failed");
  raw.store = TryAllocPixels(w, h, false);
  if (!raw.store) return fail("not enough memory for the image");
  const PixelView v = raw.store->view();
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = plane + size_t(y) * size_t(stride);
    uint32_t* d = v.row(y);
    for (int x = 0; x < w; ++x, s += 4) d[x] = MakeColor(s[3], s[0], s[1], s[2]);
  }
  cleanup();
  return Finish(raw, out, error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points

ImageFormat DetectImageFormat(const uint8_t* data, size_t size) {
  if (!data) return ImageFormat::Unknown;
  auto starts = [&](const char* sig, size_t n, size_t at = 0) {
    return size >= at + n && std::memcmp(data + at, sig, n) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return ImageFormat::Png;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return ImageFormat::WebP;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return ImageFormat::Gif;
  // Classic and BigTIFF, either byte order.
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return ImageFormat::Tiff;
  if (starts("BM", 2) && size >= 26) return ImageFormat::Bmp;
  // ISO media files whose brand is a still picture (HEIC, HEIF, AVIF).
  if (starts("ftyp", 4, 4) && size >= 12 && heif_check_filetype(data, int(std::min<size_t>(size, 1 << 16))) != heif_filetype_no)
    return ImageFormat::Heif;
  return ImageFormat::Unknown;
}

std::vector<uint8_t> EncodeJpeg(const Image& img, int quality, std::string* error) {
  if (!img) {
    SetError(error, "no image");
    return {};
  }
  JpegEncodeCtx c{img.PeekPixels(), std::clamp(quality, 1, 100), nullptr, 0, {}};
  std::vector<uint8_t> out;
  const bool ok = EncodeJpegInto(&c);
  if (ok) {
    try {
      out.assign(c.mem, c.mem + c.memSize);
    } catch (const std::bad_alloc&) {
      SetError(error, "out of memory");
    }
  } else if (error) {
    *error = std::string("JPEG encoding failed: ") + c.message;
  }
  std::free(c.mem);
  return out;
}

std::vector<uint8_t> EncodePng(const Image& img, std::string* error) {
  if (!img) {
    SetError(error, "no image");
    return {};
  }
  try {
    const ConstPixelView v = img.PeekPixels();
    const bool opaque = img.isOpaque() || !HasAnyTranslucentPixel(v);
    std::vector<uint8_t> out;
    std::string message;
    if (!EncodePngTo(v, opaque, out, message)) {
      if (error) *error = "PNG encoding failed: " + message;
      return {};
    }
    return out;
  } catch (const std::bad_alloc&) {
    SetError(error, "out of memory");
    return {};
  }
}

std::vector<uint8_t> EncodeTiff(const Image& img, std::string* error) {
  if (!img) {
    SetError(error, "no image");
    return {};
  }
  std::vector<uint8_t> out;
  TiffOut o{&out, 0, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) {
    SetError(error, "out of memory");
    return {};
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffOutErrorHandler, &o);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffWarningHandler, nullptr);
  TIFF* tif = TIFFClientOpenExt("image", "wm", &o, TiffOutRead, TiffOutWrite, TiffOutSeek, TiffClose, TiffOutSize,
                                TiffMap, TiffUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) {
    SetError(error, "TIFF encoding failed");
    return {};
  }
  const ConstPixelView v = img.PeekPixels();
  const bool opaque = img.isOpaque() || !HasAnyTranslucentPixel(v);
  const int spp = opaque ? 3 : 4;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(v.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(v.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (!opaque) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  bool ok = true;
  try {
    std::vector<uint8_t> row(size_t(v.width) * size_t(spp));
    for (int y = 0; y < v.height && ok; ++y) {
      const uint32_t* s = v.row(y);
      uint8_t* d = row.data();
      for (int x = 0; x < v.width; ++x) {
        const uint32_t c = opaque ? s[x] : Unpremultiply(s[x]);
        *d++ = uint8_t(c >> 16), *d++ = uint8_t(c >> 8), *d++ = uint8_t(c);
        if (!opaque) *d++ = uint8_t(c >> 24);
      }
      ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  TIFFClose(tif);
  if (!ok || out.empty()) {
    if (error) *error = std::string("TIFF encoding failed") + (o.message[0] ? std::string(": ") + o.message : "");
    return {};
  }
  return out;
}

std::vector<uint8_t> EncodeWebp(const Image& img, int quality, std::string* error) {
  if (!img) {
    SetError(error, "no image");
    return {};
  }
  const ConstPixelView v = img.PeekPixels();
  if (v.width > WEBP_MAX_DIMENSION || v.height > WEBP_MAX_DIMENSION) {
    SetError(error, "WebP encoding failed: image larger than 16383 pixels on a side");
    return {};
  }
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(std::clamp(quality, 0, 100))) ||
      !WebPPictureInit(&pic)) {
    SetError(error, "WebP encoding failed: library version mismatch");
    return {};
  }
  config.thread_level = 1;
  pic.use_argb = 0;
  pic.width = v.width;
  pic.height = v.height;
  std::vector<uint8_t> out;
  try {
    bool imported;
    const bool opaque = img.isOpaque() || !HasAnyTranslucentPixel(v);
    if (opaque) {
      imported = WebPPictureImportBGRX(&pic, reinterpret_cast<const uint8_t*>(v.base), int(v.rowBytes));
    } else {
      std::vector<uint32_t> straight(size_t(v.width) * size_t(v.height));
      for (int y = 0; y < v.height; ++y) {
        const uint32_t* s = v.row(y);
        uint32_t* d = straight.data() + size_t(y) * size_t(v.width);
        for (int x = 0; x < v.width; ++x) d[x] = Unpremultiply(s[x]);
      }
      imported = WebPPictureImportBGRA(&pic, reinterpret_cast<const uint8_t*>(straight.data()), v.width * 4);
    }
    if (!imported) {
      WebPPictureFree(&pic);
      SetError(error, "WebP encoding failed: out of memory");
      return {};
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &pic);
    const int code = pic.error_code;
    WebPPictureFree(&pic);
    if (ok) {
      try {
        out.assign(writer.mem, writer.mem + writer.size);
      } catch (const std::bad_alloc&) {
        SetError(error, "out of memory");
      }
    } else if (error) {
      *error = "WebP encoding failed (error " + std::to_string(code) + ")";
    }
    WebPMemoryWriterClear(&writer);
  } catch (const std::bad_alloc&) {
    WebPPictureFree(&pic);
    SetError(error, "out of memory");
    out.clear();
  }
  return out;
}

namespace {

DecodedImage DecodeWithin(const uint8_t* data, size_t size, int64_t pixelBudget, std::string* error) {
  struct Budget {
    int64_t saved = t_pixelBudget;
    explicit Budget(int64_t b) { t_pixelBudget = b; }
    ~Budget() { t_pixelBudget = saved; }
  } budget(pixelBudget);
  DecodedImage out;
  if (!data || size == 0) {
    SetError(error, "empty file");
    return out;
  }
  try {
    switch (DetectImageFormat(data, size)) {
      case ImageFormat::Jpeg: out.image = DecodeJpeg(data, size, out, error); break;
      case ImageFormat::Png: out.image = DecodePng(data, size, out, error); break;
      case ImageFormat::WebP: out.image = DecodeWebp(data, size, out, error); break;
      case ImageFormat::Gif: out.image = DecodeGif(data, size, error); break;
      case ImageFormat::Tiff: out.image = DecodeTiff(data, size, out, error); break;
      case ImageFormat::Bmp: out.image = DecodeBmp(data, size, error); break;
      case ImageFormat::Heif: out.image = DecodeHeif(data, size, out, error); break;
      case ImageFormat::Unknown: SetError(error, "not a picture"); break;
    }
  } catch (const std::bad_alloc&) {
    out.image = Image();
    SetError(error, "not enough memory for the image");
  }
  if (!out.image) {
    out.exif.clear();
    out.warnings.clear();
  }
  return out;
}

}  // namespace

DecodedImage DecodeImageDetailed(const uint8_t* data, size_t size, std::string* error) {
  return DecodeWithin(data, size, PixelLimit(), error);
}

Image DecodeImage(const uint8_t* data, size_t size, std::string* error) {
  return DecodeWithin(data, size, PixelLimit(), error).image;
}

Image DecodeOwnImage(const uint8_t* data, size_t size) { return DecodeWithin(data, size, 0, nullptr).image; }

}  // namespace lq
