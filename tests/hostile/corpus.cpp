/*
 * Builds picture files byte by byte for the tests: small valid files in each decoded format, and a
 * hostile corpus of headers that claim huge sizes, cut data, an empty file and text. Little- and
 * big-endian writers append to a byte vector. Format helpers wrap payloads in chunks, or call
 * giflib, libwebp, zlib and libheif to make real encoded data. HostileCorpus puts the pieces
 * together: each entry pairs the bytes with the refusal text expected from the decoder, or, for
 * files that must load, their width and height.
 */
#include "tests/hostile/corpus.h"

#include <gif_lib.h>
#include <libheif/heif.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "document/codec.h"

namespace lq::test {

namespace {

using Bytes = std::vector<uint8_t>;

// Le writers append the low byte first; Be32(0x01020304) appends 01 02 03 04.
void Le16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Le24(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); }
void Le32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void Be32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

// A picture of w x h with a few colours, opaque.
Image Pattern(int w, int h) {
  auto store = AllocPixels(w, h, false);
  const PixelView v = store->view();
  // std::max(1, w - 1) keeps a one-pixel-wide picture from dividing by zero; for w = 24, column 23
  // gets 23 * 255 / 23 = 255.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v.row(y)[x] = MakeColor(255, uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)),
                              uint8_t((x + y) % 2 ? 200 : 40));
  return Image::MakeFromStore(std::move(store), true);
}

// ---------------------------------------------------------------------------
// GIF

// Screen w x h with a two-colour table, then one image descriptor.
Bytes GifHeader(int screenW, int screenH) {
  // Screen width and height follow the six-byte signature, low byte first.
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  Le16(b, uint32_t(screenW));
  Le16(b, uint32_t(screenH));
  b.insert(b.end(), {0x80, 0, 0});                // global table of 2 colours
  b.insert(b.end(), {0, 0, 0, 0xFF, 0xFF, 0xFF});  // black, white
  return b;
}

// The frame size is written as given, so it may exceed the screen; frame_16000.gif relies on that.
void GifFrame(Bytes& b, int left, int top, int w, int h) {
  b.push_back(0x2C);
  Le16(b, uint32_t(left));
  Le16(b, uint32_t(top));
  Le16(b, uint32_t(w));
  Le16(b, uint32_t(h));
  b.push_back(0);
  // LZW, minimum code size 2: clear, index 0, end (three 3-bit codes).
  b.insert(b.end(), {0x02, 0x02, 0x44, 0x01, 0x00});
}

// giflib hands its output here; UserData is the vector given to EGifOpen, and returning len
// reports every byte as written.
int GifWriteToVector(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// Two frames of w x h: the first all index 1 (red), the second all index 2 (blue).
Bytes GifTwoFrames(int w, int h) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, GifWriteToVector, &err);
  if (!gif) throw std::runtime_error("giflib");
  EGifSetGifVersion(gif, true);
  // Index 1 is red and index 2 is blue, which the two frames fill.
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  for (GifPixelType index : {GifPixelType(1), GifPixelType(2)}) {
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> line(size_t(w), index);
    for (int y = 0; y < h; ++y) EGifPutLine(gif, line.data(), w);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// ---------------------------------------------------------------------------
// WebP

void Chunk(Bytes& b, const char* fourcc, const Bytes& payload) {
  b.insert(b.end(), fourcc, fourcc + 4);
  Le32(b, uint32_t(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  if (payload.size() & 1) b.push_back(0);
}

Bytes Riff(const Bytes& body) {
  Bytes b{'R', 'I', 'F', 'F'};
  // The RIFF size counts the "WEBP" tag as well as the body, hence the + 4.
  Le32(b, uint32_t(body.size() + 4));
  b.insert(b.end(), {'W', 'E', 'B', 'P'});
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The "VP8L" chunk (header included) of a lossless w x h picture of one colour.
Bytes Vp8lChunk(int w, int h, uint32_t bgra) {
  std::vector<uint32_t> px(size_t(w) * size_t(h), bgra);
  uint8_t* out = nullptr;
  // The encoder returns a whole RIFF file; skipping its first 12 bytes (RIFF header and "WEBP")
  // leaves the VP8L chunk. Below 20 bytes there would be no room for those 12 bytes plus a chunk
  // header.
  const size_t n = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(px.data()), w, h, w * 4, &out);
  if (n < 20) throw std::runtime_error("libwebp");
  Bytes chunk(out + 12, out + n);
  WebPFree(out);
  return chunk;
}

struct AnimFrame {
  int x, y, w, h;  // x and y even
  uint32_t bgra;
};

// VP8X and ANMF store sizes minus one in 24 bits (a canvas of 16384 is written as 16383), and
// frame offsets are halved, which is why they must be even.
Bytes WebpAnimation(int canvasW, int canvasH, const std::vector<AnimFrame>& frames) {
  Bytes body;
  Bytes vp8x{0x02 | 0x10, 0, 0, 0};  // animation, alpha
  Le24(vp8x, uint32_t(canvasW - 1));
  Le24(vp8x, uint32_t(canvasH - 1));
  Chunk(body, "VP8X", vp8x);
  Bytes anim;
  Le32(anim, 0);  // background
  Le16(anim, 0);  // loop for ever
  Chunk(body, "ANIM", anim);
  for (const AnimFrame& f : frames) {
    Bytes anmf;
    Le24(anmf, uint32_t(f.x / 2));
    Le24(anmf, uint32_t(f.y / 2));
    Le24(anmf, uint32_t(f.w - 1));
    Le24(anmf, uint32_t(f.h - 1));
    Le24(anmf, 100);  // duration
    anmf.push_back(0x02);  // no blending
    const Bytes image = Vp8lChunk(f.w, f.h, f.bgra);
    anmf.insert(anmf.end(), image.begin(), image.end());
    Chunk(body, "ANMF", anmf);
  }
  return Riff(body);
}

// ---------------------------------------------------------------------------
// PNG

void PngChunk(Bytes& b, const char* type, const uint8_t* data, size_t n) {
  Be32(b, uint32_t(n));
  const size_t at = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data, data + n);
  Be32(b, uint32_t(crc32(0, b.data() + at, uInt(n + 4))));
}

// IHDR: width, height, bit depth 8, the given colour type, then compression, filter and interlace
// all zero.
Bytes PngSignatureAndHeader(uint32_t w, uint32_t h, uint8_t colourType) {
  Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  Be32(ihdr, w);
  Be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
  PngChunk(b, "IHDR", ihdr.data(), ihdr.size());
  return b;
}

// ---------------------------------------------------------------------------
// TIFF and BMP headers that claim a size their data does not have

Bytes TiffClaiming(uint32_t w, uint32_t h) {
  // Nine IFD entries at offset 8 give dataAt = 8 + 2 + 9 * 12 + 4 = 122, just past the next-IFD
  // link, where the 16 strip bytes go.
  Bytes b{'I', 'I', 42, 0};
  Le32(b, 8);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
  const Entry entries[] = {{256, 4, w}, {257, 4, h},       {258, 3, 8},      {259, 3, 1},     {262, 3, 1},
                           {273, 4, dataAt}, {277, 3, 1}, {278, 4, h}, {279, 4, 16}};
  Le16(b, 9);
  for (const Entry& e : entries) {
    Le16(b, e.tag);
    Le16(b, e.type);
    Le32(b, 1);
    // A short value sits in the first two bytes of the four-byte value field, and the other two
    // are zero.
    if (e.type == 3) {
      Le16(b, e.value);
      Le16(b, 0);
    } else {
      Le32(b, e.value);
    }
  }
  Le32(b, 0);
  b.resize(b.size() + 16, 0x80);
  return b;
}

// 24-bit BMP: a header for w x h and `dataBytes` bytes of pixels.
Bytes Bmp(int w, int h, size_t dataBytes, uint8_t fill) {
  // The 14-byte file header plus the 40-byte info header put the pixels at 54. The size fields
  // count only dataBytes: 2 x 2 at 24 bits needs rows of 6 bytes padded to 8, so 16 bytes, while
  // 64 * 64 * 3 / 4 bytes is a quarter of what 64 x 64 needs.
  Bytes b{'B', 'M'};
  Le32(b, uint32_t(54 + dataBytes));
  Le32(b, 0);
  Le32(b, 54);
  Le32(b, 40);
  Le32(b, uint32_t(w));
  Le32(b, uint32_t(h));
  Le16(b, 1);
  Le16(b, 24);
  for (int i = 0; i < 6; ++i) Le32(b, 0);
  b.resize(b.size() + dataBytes, fill);
  return b;
}

// 2 x 2 RGB, uncompressed, one strip.
Bytes SmallTiff() {
  Bytes b{'I', 'I', 42, 0};
  Le32(b, 8);
  // BitsPerSample has three values, too many for the entry itself, so they sit at bpsAt = 8 + 2 +
  // 10 * 12 + 4 = 134, and the 12 pixel bytes (2 x 2 x 3) start 6 bytes later, at 140.
  const uint32_t bpsAt = 8 + 2 + 10 * 12 + 4, dataAt = bpsAt + 6;
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[] = {{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 3, bpsAt}, {259, 3, 1, 1}, {262, 3, 1, 2},
                           {273, 4, 1, dataAt}, {277, 3, 1, 3}, {278, 3, 1, 2}, {279, 4, 1, 12}, {284, 3, 1, 1}};
  Le16(b, 10);
  for (const Entry& e : entries) {
    Le16(b, e.tag);
    Le16(b, e.type);
    Le32(b, e.count);
    if (e.type == 3 && e.count == 1) {
      Le16(b, e.value);
      Le16(b, 0);
    } else {
      Le32(b, e.value);
    }
  }
  Le32(b, 0);
  for (int i = 0; i < 3; ++i) Le16(b, 8);
  b.insert(b.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  return b;
}

// Collects libheif's output into the vector passed as userdata and always reports success.
heif_error HeifWrite(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A 16 x 16 picture in HEIF (HEVC) or AVIF (AV1); empty when this libheif
// has no encoder for it.
Bytes SmallHeif(heif_compression_format format) {
  Bytes out;
  // An empty result tells SmallValidFiles to leave the format out.
  if (!heif_have_encoder_for_format(format)) return out;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* img = nullptr;
  if (heif_context_get_encoder_for_format(ctx, format, &encoder).code == heif_error_Ok &&
      heif_image_create(16, 16, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code == heif_error_Ok &&
      heif_image_add_plane(img, heif_channel_interleaved, 16, 16, 8).code == heif_error_Ok) {
    int stride = 0;
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        uint8_t* px = p + y * stride + x * 3;
        px[0] = uint8_t(x * 16), px[1] = uint8_t(y * 16), px[2] = 128;
      }
    heif_encoder_set_lossy_quality(encoder, 50);
    heif_writer writer{1, HeifWrite};
    // On any encode or write failure the partial output is dropped; the image, encoder and context
    // are released on every path below.
    if (heif_context_encode_image(ctx, img, encoder, nullptr, nullptr).code != heif_error_Ok ||
        heif_context_write(ctx, &writer, &out).code != heif_error_Ok)
      out.clear();
  }
  if (img) heif_image_release(img);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(ctx);
  return out;
}

}  // namespace

// 13 header bytes, 6 of colour table, 15 of frame and 1 trailer make the 35 bytes the corpus entry
// names.
Bytes GifScreen16000() {
  Bytes b = GifHeader(16000, 16000);
  GifFrame(b, 0, 0, 1, 1);
  b.push_back(0x3B);
  return b;
}

Bytes WebpAnimatedCanvas16384() { return WebpAnimation(16384, 16384, {{0, 0, 1, 1, 0xFF000000u}}); }

Bytes PngBombZeros(int side) {
  // Every row is a zero filter byte and zero samples: the image data is
  // side * (side + 1) zero bytes. After a full flush the compressor starts
  // afresh, so equal pieces of zeros give equal bytes: two pieces are
  // compressed and the second repeated, instead of deflating 400 MB.
  const uint64_t total = uint64_t(side) * uint64_t(side + 1);
  // Rows per piece: as many as fit in 16 MiB, at most side and at least 1. For side 20000 a row is
  // 20001 bytes, giving 838 rows, a piece of 16760838 bytes, 23 whole pieces and a rest of 726
  // rows (14520726 bytes).
  const uint64_t rowsPerPiece = std::max(1, std::min(side, int((size_t(16) << 20) / size_t(side + 1))));
  const uint64_t piece = rowsPerPiece * uint64_t(side + 1), pieces = uint64_t(side) / rowsPerPiece;
  const uint64_t rest = total - pieces * piece;
  const std::vector<uint8_t> zeros(piece, 0);
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("zlib");
  // Feeds n zero bytes and drains the 64 KiB buffer until all input is consumed and the last call
  // left room to spare.
  auto compress = [&](size_t n, int flush) {
    Bytes out;
    uint8_t buf[1 << 16];
    z.next_in = const_cast<uint8_t*>(zeros.data());
    z.avail_in = uInt(n);
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (z.avail_out == 0 || z.avail_in > 0);
    return out;
  };
  Bytes stream = compress(piece, Z_FULL_FLUSH);  // zlib header and the first piece
  if (pieces > 1) {
    // After the first full flush, each further piece compresses to the same bytes, so this output
    // is copied pieces - 1 times.
    const Bytes again = compress(piece, Z_FULL_FLUSH);
    for (uint64_t i = 1; i < pieces; ++i) stream.insert(stream.end(), again.begin(), again.end());
  }
  // Z_FINISH ends the stream, and its four-byte trailer is the checksum of only the three pieces
  // this stream saw.
  Bytes tail = compress(size_t(rest), Z_FINISH);
  deflateEnd(&z);
  // The trailer holds the checksum of what this stream saw; put the whole data's in its place.
  uLong adler = adler32(0, nullptr, 0);
  const uLong pieceSum = adler32(adler32(0, nullptr, 0), zeros.data(), uInt(piece));
  for (uint64_t i = 0; i < pieces; ++i) adler = adler32_combine(adler, pieceSum, z_off_t(piece));
  adler = adler32_combine(adler, adler32(adler32(0, nullptr, 0), zeros.data(), uInt(rest)), z_off_t(rest));
  // The trailer is dropped and the combined checksum written big-endian in its place.
  tail.resize(tail.size() - 4);
  Be32(tail, uint32_t(adler));
  stream.insert(stream.end(), tail.begin(), tail.end());

  // Colour type 0 at 8 bits gives one byte per sample, so a row is one filter byte plus side
  // bytes, matching side + 1 above.
  Bytes b = PngSignatureAndHeader(uint32_t(side), uint32_t(side), 0);
  // The stream is split into IDAT chunks of at most 1 MiB, which a PNG reader joins back together.
  for (size_t at = 0; at < stream.size(); at += size_t(1) << 20)
    PngChunk(b, "IDAT", stream.data() + at, std::min(stream.size() - at, size_t(1) << 20));
  PngChunk(b, "IEND", nullptr, 0);
  return b;
}

// HEIC and AVIF are added only when libheif can encode them.
std::vector<std::pair<std::string, Bytes>> SmallValidFiles() {
  const Image pic = Pattern(24, 16);
  std::vector<std::pair<std::string, Bytes>> files = {
      {"small.png", EncodePng(pic)},
      {"small.jpg", EncodeJpeg(pic, 80)},
      {"small.webp", EncodeWebp(pic, 80)},
      {"lossless.webp", Riff([] {
         Bytes body;
         // lossless.webp is a bare RIFF holding only a VP8L chunk, with no VP8X header.
         const Bytes c = Vp8lChunk(5, 3, 0x80FF8000u);
         body.insert(body.end(), c.begin(), c.end());
         return body;
       }())},
      {"animated.webp", WebpAnimation(8, 8, {{2, 2, 4, 4, 0xFFFF0000u}, {0, 0, 8, 8, 0xFF0000FFu}})},
      {"two_frames.gif", GifTwoFrames(6, 4)},
      {"small.tif", SmallTiff()},
      {"small.bmp", Bmp(2, 2, 16, 0x7F)},
  };
  if (Bytes heic = SmallHeif(heif_compression_HEVC); !heic.empty()) files.emplace_back("small.heic", heic);
  if (Bytes avif = SmallHeif(heif_compression_AV1); !avif.empty()) files.emplace_back("small.avif", avif);
  return files;
}

// In each entry the fourth value is the expected refusal text, empty when the file must decode,
// followed by the expected width and height.
std::vector<HostileFile> HostileCorpus() {
  std::vector<HostileFile> c;
  c.push_back({"screen_16000.gif", "35-byte GIF: 16000 x 16000 screen around one 1 x 1 frame", GifScreen16000(),
               "too large: 16000 x 16000 exceeds 100 MP"});
  {
    Bytes b = GifHeader(1, 1);
    GifFrame(b, 0, 0, 16000, 16000);
    b.push_back(0x3B);
    c.push_back({"frame_16000.gif", "GIF: 1 x 1 screen, first frame claims 16000 x 16000", b,
                 "too large: 16000 x 16000 exceeds 100 MP"});
  }
  c.push_back({"canvas_16384.webp", "animated WebP: 16384 x 16384 canvas, one 1 x 1 frame",
               WebpAnimatedCanvas16384(), "too large: 16384 x 16384 exceeds 100 MP"});
  c.push_back({"zeros_20000.png", "PNG bomb: 20000 x 20000 grey zeros, deflated to about 390 KB", PngBombZeros(20000),
               "too large: 20000 x 20000 exceeds 100 MP"});
  {
    // Only a header and an end chunk, with no image data at all.
    Bytes b = PngSignatureAndHeader(1000000, 1000000, 2);
    PngChunk(b, "IEND", nullptr, 0);
    c.push_back({"ihdr_1000000.png", "PNG header alone: 1000000 x 1000000", b, "too large: 1000000 x 1000000"});
  }
  {
    Bytes b = EncodeJpeg(Pattern(16, 16), 80);
    // Scanning from 2 skips the start marker. In the first FF C0 frame header, bytes 5 and 6 after
    // the marker hold the height and bytes 7 and 8 the width, both big-endian; the i + 9 bound
    // keeps these writes inside the file.
    for (size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {
        b[i + 5] = 0xFF, b[i + 6] = 0xDC, b[i + 7] = 0xFF, b[i + 8] = 0xDC;  // 65500 x 65500
        break;
      }
    c.push_back({"sof_65500.jpg", "JPEG of 16 x 16 whose frame header claims 65500 x 65500", b,
                 "too large: 65500 x 65500 exceeds 100 MP"});
  }
  c.push_back({"claims_100000.tif", "TIFF header: 100000 x 100000, 16 bytes of strip", TiffClaiming(100000, 100000),
               "too large: 100000 x 100000 exceeds 100 MP"});
  c.push_back({"claims_30000.bmp", "BMP header: 30000 x 30000, 24 bits, 16 bytes of pixels", Bmp(30000, 30000, 16, 0),
               "too large: 30000 x 30000 exceeds 100 MP"});
  {
    HostileFile f{"two_frames.gif", "GIF animation of two 6 x 4 frames: the first loads", GifTwoFrames(6, 4), "", 6, 4};
    c.push_back(std::move(f));
  }
  // The expected size is the 8 x 8 canvas, not the 4 x 4 first frame.
  c.push_back({"offset_frame.webp", "animated WebP: 8 x 8 canvas, first frame 4 x 4 at (2, 2)",
               WebpAnimation(8, 8, {{2, 2, 4, 4, 0xFFFF0000u}, {0, 0, 8, 8, 0xFF0000FFu}}), "", 8, 8});
  {
    Bytes b = EncodePng(Pattern(64, 64));
    // Halving keeps the header and cuts into the image data.
    b.resize(b.size() / 2);
    c.push_back({"half.png", "PNG cut in half", b, "truncated"});
  }
  c.push_back({"truncated.bmp", "BMP of 64 x 64 with a quarter of its pixels", Bmp(64, 64, 64 * 64 * 3 / 4, 0x40),
               "truncated"});
  c.push_back({"empty.png", "zero bytes", {}, "empty file"});
  {
    const std::string t = "These are not the pixels you are looking for.\n";
    c.push_back({"notes.jpg", "text named .jpg", Bytes(t.begin(), t.end()), "not a picture"});
  }
  // The expected width and height come from decoding each file here.
  for (auto& [name, bytes] : SmallValidFiles()) {
    const Image img = DecodeImage(bytes);
    c.push_back({"valid_" + name, "small valid file", bytes, "", img.width(), img.height()});
  }
  return c;
}

}  // namespace lq::test
