// Decoding in colour: embedded profiles converted to sRGB, damaged profiles and
// Exif blocks dropped with a warning, HEIF and AVIF pictures.
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "document/codec.h"
#include "document/imagefile.h"
#include "tests/support/harness.h"

namespace lq {
namespace {

using Bytes = std::vector<uint8_t>;

// Saturated colours and ramps, where wide-gamut pictures differ most from sRGB.
Image Swatches(int w = 48, int h = 32) {
  // Each pixel is one uint32 packed as 0xAARRGGBB, row by row. Red rises from 0 at the left to 255
  // at the right, and green does the same from top to bottom. Blue steps through 0, 85, 170 and
  // 255 in 8-pixel blocks. For example, with w = 48, x = 24 gives red 24*255/47 = 130. Because the
  // ramps divide by w - 1 and h - 1, both sizes must be at least 2.
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t r = uint32_t(x * 255 / (w - 1)), g = uint32_t(y * 255 / (h - 1)),
                     b = uint32_t(((x / 8 + y / 8) % 4) * 85);
      // Alpha is always 0xFF, which matches the opaque flag passed to MakeFromPixels.
      px[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return Image::MakeFromPixels(w, h, std::move(px), true);
}

// The first call, with a null buffer, only reports the profile's size in n; the second call writes
// the bytes. The profile is closed here, so the caller hands its handle over.
Bytes ProfileBytes(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

Bytes AdobeRgbProfile() {
  // One tone curve is shared by all three channels. It is freed only after the profile has been
  // serialised and closed.
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {g, g, g};
  Bytes out = ProfileBytes(cmsCreateRGBProfile(&d65, &prim, curves));
  cmsFreeToneCurve(g);
  return out;
}

Bytes DisplayP3Profile() {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE prim{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  // These are parameters for a Little CMS parametric curve of type 4, which give the sRGB transfer
  // curve; only the primaries differ from sRGB.
  const double p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* g = cmsBuildParametricToneCurve(nullptr, 4, p);
  cmsToneCurve* curves[3] = {g, g, g};
  Bytes out = ProfileBytes(cmsCreateRGBProfile(&d65, &prim, curves));
  cmsFreeToneCurve(g);
  return out;
}

// Returns the whole file in memory, with the ICC profile embedded when icc is not empty.
Bytes JpegWithProfile(const Image& img, const Bytes& icc, int quality = 95) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = JDIMENSION(img.width());
  cinfo.image_height = JDIMENSION(img.height());
  cinfo.input_components = 4;
  // Each packed pixel is read as four bytes taken as blue, green, red and an ignored fourth. This
  // matches the 0xAARRGGBB word on a little-endian machine.
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts the profile markers only after jpeg_start_compress and before the first
  // scanline.
  if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), unsigned(icc.size()));
  const ConstPixelView v = img.PeekPixels();
  while (cinfo.next_scanline < cinfo.image_height) {
    // The const_cast only satisfies JSAMPROW's type; libjpeg reads the row and does not write it.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(v.row(int(cinfo.next_scanline))));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(mem, mem + size);
  // jpeg_mem_dest allocated this buffer with malloc, so it is released with free once it has been
  // copied out.
  free(mem);
  return out;
}

// This is libpng's write callback: every chunk of output is appended to the Bytes set as the io
// pointer.
void PngToVector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

Bytes PngWithProfile(const Image& img, const Bytes& icc) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngToVector, nullptr);
  // The file holds 8-bit RGB with no alpha. The iCCP label below is the same whatever profile is
  // passed.
  png_set_IHDR(png, info, png_uint_32(img.width()), png_uint_32(img.height()), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) png_set_iCCP(png, info, "Display P3", 0, icc.data(), png_uint_32(icc.size()));
  png_write_info(png, info);
  // Set after png_write_info, these let libpng take 4-byte BGRX rows and drop the fourth byte.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  const ConstPixelView v = img.PeekPixels();
  for (int y = 0; y < v.height; ++y) png_write_row(png, reinterpret_cast<png_const_bytep>(v.row(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Little CMS's own conversion of the file's numbers to sRGB.
Image ConvertedByLcms(const Image& raw, const Bytes& icc) {
  // The undecorated decode is run through the profile with relative colorimetric intent, giving
  // the expected sRGB result.
  cmsHPROFILE src = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(src, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::vector<uint32_t> px(size_t(raw.width()) * size_t(raw.height()));
  for (int y = 0; y < raw.height(); ++y)
    cmsDoTransform(t, raw.PeekPixels().row(y), px.data() + size_t(y) * size_t(raw.width()),
                   cmsUInt32Number(raw.width()));
  cmsDeleteTransform(t);
  cmsCloseProfile(src);
  cmsCloseProfile(srgb);
  // The transform leaves the alpha bytes of the zero-filled buffer at 0, so every pixel is made
  // opaque here.
  for (uint32_t& c : px) c |= 0xFF000000u;
  return Image::MakeFromPixels(raw.width(), raw.height(), std::move(px), true);
}

// Mean CIEDE2000 difference between two sRGB pictures.
double MeanDeltaE2000(const Image& a, const Image& b) {
  // Both pictures are converted row by row to Lab doubles, and CIEDE2000 with unit weights is
  // averaged over all pixels. Rows of b are read with a's width, so b must be at least as large as
  // a.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  double sum = 0;
  const int n = a.width();
  std::vector<cmsCIELab> la(static_cast<size_t>(n)), lb(static_cast<size_t>(n));
  for (int y = 0; y < a.height(); ++y) {
    cmsDoTransform(t, a.PeekPixels().row(y), la.data(), cmsUInt32Number(n));
    cmsDoTransform(t, b.PeekPixels().row(y), lb.data(), cmsUInt32Number(n));
    for (int x = 0; x < n; ++x) sum += cmsCIE2000DeltaE(&la[size_t(x)], &lb[size_t(x)], 1, 1, 1);
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return sum / (double(a.width()) * a.height());
}

TEST(ColourProfiles, WideGamutPicturesComeOutAsLittleCmsConvertsThem) {
  const Image pic = Swatches();
  struct Case {
    const char* name;
    Bytes tagged, untagged, icc;
  };
  const Bytes adobe = AdobeRgbProfile(), p3 = DisplayP3Profile();
  const std::vector<Case> cases = {
      {"Adobe RGB JPEG", JpegWithProfile(pic, adobe), JpegWithProfile(pic, {}), adobe},
      {"Display P3 PNG", PngWithProfile(pic, p3), PngWithProfile(pic, {}), p3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same numbers without a profile decode as they are (taken as sRGB).
    const Image raw = DecodeImage(c.untagged);
    const DecodedImage decoded = DecodeImageDetailed(c.tagged.data(), c.tagged.size());
    ASSERT_TRUE(raw);
    ASSERT_TRUE(decoded.image);
    EXPECT_TRUE(decoded.warnings.empty());
    // The decoder must match Little CMS closely: a mean ΔE of at most 1.5 and no channel more than
    // 1 apart.
    const Image reference = ConvertedByLcms(raw, c.icc);
    EXPECT_LE(MeanDeltaE2000(decoded.image, reference), 1.5);
    EXPECT_LE(test::MaxChannelDiff(decoded.image, reference), 1);
    // Left unconverted the colours would be well outside that bound.
    EXPECT_GT(MeanDeltaE2000(raw, reference), 2.0);
  }
  // An sRGB profile changes nothing.
  const Bytes srgb = ProfileBytes(cmsCreate_sRGBProfile());
  // With an sRGB profile the pixels must come back exactly as written.
  EXPECT_EQ(test::MaxChannelDiff(DecodeImage(PngWithProfile(pic, srgb)), pic), 0);
}

Bytes Segment(uint8_t marker, const Bytes& payload) {
  // This is a JPEG marker segment. Its two-byte big-endian length counts itself plus the payload,
  // so the 314-byte ICC payload gives 316, written as 0x01 0x3C.
  Bytes s = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// Taking an explicit length keeps embedded NUL bytes, which a C string would cut off.
Bytes Text(const char* s, size_t n) { return Bytes(s, s + n); }

TEST(ColourProfiles, DamagedProfileOrExifBlockIsDroppedWithAWarning) {
  const Image pic = Swatches(24, 16);
  const Bytes plain = JpegWithProfile(pic, {});
  const Image expected = DecodeImage(plain);
  // An ICC chunk of noise, and an Exif block whose directory lies far outside it.
  Bytes badIcc = Text("ICC_PROFILE\0\x01\x01", 14);
  for (int i = 0; i < 300; ++i) badIcc.push_back(uint8_t(i * 37 + 11));
  Bytes badExif = Text("Exif\0\0II*\0\xF0\xFF\xFF\x7F\x05\x00\x0F\x01\x02\x00\xFF\xFF\xFF\xFF", 24);
  struct Case {
    const char* name;
    Bytes segments;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"noise for a profile", Segment(0xE2, badIcc), "colour profile"},
      {"broken Exif directory", Segment(0xE1, badExif), "metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = plain;
    // Offset 2 lies just after the start-of-image marker, so the damaged segment comes before the
    // file's own segments.
    file.insert(file.begin() + 2, c.segments.begin(), c.segments.end());
    std::string reason;
    const LoadedImage loaded = DecodeImageWithMetadata(file.data(), file.size(), &reason);
    // The picture must still decode pixel-identical to the plain file. The first warning must name
    // what was dropped, and no Exif may survive.
    ASSERT_TRUE(loaded.image) << reason;
    EXPECT_EQ(test::MaxChannelDiff(loaded.image, expected), 0);
    ASSERT_FALSE(loaded.warnings.empty());
    EXPECT_NE(loaded.warnings[0].find(c.warning), std::string::npos) << loaded.warnings[0];
    EXPECT_TRUE(loaded.metadata.exif.empty());
  }
}

// HEIF and AVIF fixtures are encoded here by libheif.
struct HeifWriter {
  // This is libheif's writer callback: each block of output is appended to the Bytes passed as
  // user data. It always reports success.
  static heif_error Write(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
  }
};

// On failure the function returns empty bytes and puts the reason in why, either because no
// encoder exists for the format or because encoding failed.
Bytes EncodeHeif(const Image& img, heif_compression_format format, std::string* why) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  Bytes out;
  if (heif_context_get_encoder_for_format(ctx, format, &enc).code != heif_error_Ok) {
    *why = "libheif has no encoder for this format here";
    heif_context_free(ctx);
    return out;
  }
  heif_encoder_set_lossy_quality(enc, 90);
  heif_image* him = nullptr;
  heif_image_create(img.width(), img.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &him);
  heif_image_add_plane(him, heif_channel_interleaved, img.width(), img.height(), 8);
  int stride = 0;
  // Pixels are copied as interleaved RGB, 3 bytes each. Rows are addressed with libheif's stride,
  // since a plane row may be wider than width * 3.
  uint8_t* plane = heif_image_get_plane(him, heif_channel_interleaved, &stride);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const uint32_t c = img.PeekPixels().row(y)[x];
      uint8_t* p = plane + size_t(y) * size_t(stride) + size_t(x) * 3;
      p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    }
  heif_image_handle* handle = nullptr;
  heif_error e = heif_context_encode_image(ctx, him, enc, nullptr, &handle);
  if (e.code == heif_error_Ok) {
    // The struct's first field is the writer API version that libheif expects.
    heif_writer writer{1, &HeifWriter::Write};
    heif_context_write(ctx, &writer, &out);
  } else {
    *why = e.message;
  }
  // The handle exists only if encoding succeeded. Everything else is released whether or not it
  // did.
  if (handle) heif_image_handle_release(handle);
  heif_image_release(him);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

TEST(HeifPictures, HeicAndAvifDecode) {
  const Image pic = Swatches(64, 48);
  // HEVC and AV1 both sit in the HEIF container, so both must be detected as ImageFormat::Heif.
  for (auto [name, format] : {std::pair{"HEIC", heif_compression_HEVC}, std::pair{"AVIF", heif_compression_AV1}}) {
    SCOPED_TRACE(name);
    std::string why;
    const Bytes bytes = EncodeHeif(pic, format, &why);
    ASSERT_FALSE(bytes.empty()) << why;
    EXPECT_EQ(DetectImageFormat(bytes.data(), bytes.size()), ImageFormat::Heif);
    std::string error;
    const Image img = DecodeImage(bytes, &error);
    ASSERT_TRUE(img) << error;
    EXPECT_EQ(img.width(), 64);
    EXPECT_EQ(img.height(), 48);
    EXPECT_TRUE(img.isOpaque());
    // Lossy, with chroma subsampling: close, not equal.
    EXPECT_LE(MeanDeltaE2000(img, pic), 4.0);
    // Cut short, it is refused with a reason rather than half decoded.
    Bytes cut(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() / 2));
    EXPECT_FALSE(DecodeImage(cut, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace lq
