/*
 * Brings decoded pixels into sRGB with Little CMS. Pixels are 32-bit words with alpha in the top
 * byte and red, green and blue in bits 16–23, 8–15 and 0–7. ConvertToSrgb handles RGB and grey
 * profiles. RGB pixels are left alone when the profile acts as sRGB; otherwise a fast matrix path
 * is tried before the general transform. Grey pixels go through a 256-entry table.
 * ConvertCmykToSrgb uses the embedded profile, then a system profile, then a plain ink formula.
 * SrgbProfileBytes serialises the library's built-in sRGB profile.
 */
#include "document/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/gfx/parallel_range.h"

namespace lq {

namespace {

// The library reports problems through a process-wide handler; they reach the
// user as our own warnings instead of lines on stderr.
void QuietErrors() {
  // call_once sets the handler a single time, even when several threads decode at once.
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

// These deleters let unique_ptr own the library's opaque handles, so every early return closes
// them.
struct ProfileCloser {
  void operator()(void* p) const {
    if (p) cmsCloseProfile(static_cast<cmsHPROFILE>(p));
  }
};
struct TransformCloser {
  void operator()(void* t) const {
    if (t) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t));
  }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformCloser>;

// 132 bytes is the ICC header (128) plus the tag count (4), the least a profile can be. The upper
// bound keeps the size within cmsUInt32Number. A null Profile means no profile or one the library
// could not parse.
Profile OpenProfile(const uint8_t* icc, size_t size) {
  if (!icc || size < 132 || size > (size_t(1) << 30)) return Profile();
  return Profile(cmsOpenProfileFromMem(icc, cmsUInt32Number(size)));
}

// Rows in parallel: transforms made without a cache are safe to share.
void TransformRows(cmsHTRANSFORM t, PixelView v) {
  // Rows go in chunks of 64. Each row is converted in place, width pixels at a time.
  ParallelRange(0, v.height, 64, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) cmsDoTransform(t, v.row(y), v.row(y), cmsUInt32Number(v.width));
  });
}

// A profile that maps every colour onto itself (sRGB under another name, as
// most cameras and phones tag their pictures) leaves the pixels as they are.
bool IsIdentity(cmsHTRANSFORM t) {
  // Nine levels per channel are 0, 32, …, 224 and 256 clamped to 255, so 729 samples that include
  // the cube's corners. Alpha is part of the byte comparison and the caller's transform copies it,
  // so any single level of colour difference counts as not identity.
  uint32_t in[9 * 9 * 9], out[9 * 9 * 9];
  int n = 0;
  for (int r = 0; r < 9; ++r)
    for (int g = 0; g < 9; ++g)
      for (int b = 0; b < 9; ++b)
        in[n++] = 0xFF000000u | uint32_t(std::min(255, r * 32)) << 16 | uint32_t(std::min(255, g * 32)) << 8 |
                  uint32_t(std::min(255, b * 32));
  cmsDoTransform(t, in, out, cmsUInt32Number(n));
  return std::memcmp(in, out, sizeof(in)) == 0;
}

// Profiles described by three primaries and three curves (Adobe RGB, Display
// P3, ProPhoto, most camera and phone profiles) reduce to: each channel through
// its curve to light, a 3 x 3 matrix into sRGB's primaries, the sRGB curve back.
// Tables make that a few lookups and nine multiplications a pixel, several
// times faster than the general transform, to within a level of it.
bool ConvertMatrixShaper(cmsHPROFILE src, cmsHPROFILE srgb, PixelView v) {
  // Returns false before touching any pixel, so the caller can fall back to the general transform.
  if (!cmsIsMatrixShaper(src) || cmsGetColorSpace(src) != cmsSigRgbData) return false;
  const cmsTagSignature trcTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  const cmsTagSignature xyzTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  double from[3][3], to[3][3];  // columns: the primaries in the connection space
  float linear[3][256];
  for (int c = 0; c < 3; ++c) {
    auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(src, trcTags[c]));
    auto* a = static_cast<cmsCIEXYZ*>(cmsReadTag(src, xyzTags[c]));
    auto* b = static_cast<cmsCIEXYZ*>(cmsReadTag(srgb, xyzTags[c]));
    if (!curve || !a || !b) return false;
    // Curves are sampled at each byte value, giving linear light per input level.
    for (int i = 0; i < 256; ++i) linear[c][i] = cmsEvalToneCurveFloat(curve, cmsFloat32Number(i / 255.0));
    from[0][c] = a->X, from[1][c] = a->Y, from[2][c] = a->Z;
    to[0][c] = b->X, to[1][c] = b->Y, to[2][c] = b->Z;
  }
  // m = to^-1 * from
  const double det = to[0][0] * (to[1][1] * to[2][2] - to[1][2] * to[2][1]) -
                     to[0][1] * (to[1][0] * to[2][2] - to[1][2] * to[2][0]) +
                     to[0][2] * (to[1][0] * to[2][1] - to[1][1] * to[2][0]);
  // A singular sRGB colourant matrix cannot be inverted; the general transform takes over.
  if (std::abs(det) < 1e-9) return false;
  double inv[3][3];
  inv[0][0] = (to[1][1] * to[2][2] - to[1][2] * to[2][1]) / det;
  inv[0][1] = (to[0][2] * to[2][1] - to[0][1] * to[2][2]) / det;
  inv[0][2] = (to[0][1] * to[1][2] - to[0][2] * to[1][1]) / det;
  inv[1][0] = (to[1][2] * to[2][0] - to[1][0] * to[2][2]) / det;
  inv[1][1] = (to[0][0] * to[2][2] - to[0][2] * to[2][0]) / det;
  inv[1][2] = (to[0][2] * to[1][0] - to[0][0] * to[1][2]) / det;
  inv[2][0] = (to[1][0] * to[2][1] - to[1][1] * to[2][0]) / det;
  inv[2][1] = (to[0][1] * to[2][0] - to[0][0] * to[2][1]) / det;
  inv[2][2] = (to[0][0] * to[1][1] - to[0][1] * to[1][0]) / det;
  // Maps linear source RGB to linear sRGB: source primaries into the connection space, then out
  // through sRGB's primaries.
  float m[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m[r][c] = float(inv[r][0] * from[0][c] + inv[r][1] * from[1][c] + inv[r][2] * from[2][c]);
  // Light 0..1 in kSteps to the sRGB byte, rounded.
  constexpr int kSteps = 16384;
  // The static is built once, thread-safely, and shared by all calls. Example: light 0.5 is step
  // 8192, giving 1.055·0.5^(1/2.4) − 0.055 ≈ 0.7354, then ×255 ≈ 187.5, stored as 188.
  static const std::vector<uint8_t> encode = [] {
    std::vector<uint8_t> t(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) {
      const double l = double(i) / kSteps;
      const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
      t[size_t(i)] = uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255.0));
    }
    return t;
  }();
  const uint8_t* enc = encode.data();
  // Colours outside sRGB give results below 0 or above 1 and are clamped to the ends; +0.5 rounds
  // to the nearest step.
  auto out = [enc](float l) { return enc[int(std::clamp(l, 0.0f, 1.0f) * float(kSteps) + 0.5f)]; };
  ParallelRange(0, v.height, 64, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) {
      uint32_t* row = v.row(y);
      for (int x = 0; x < v.width; ++x) {
        const uint32_t p = row[x];
        const float r = linear[0][(p >> 16) & 255], g = linear[1][(p >> 8) & 255], b = linear[2][p & 255];
        // Alpha passes through untouched; only the three colour bytes are rewritten.
        row[x] = (p & 0xFF000000u) | uint32_t(out(m[0][0] * r + m[0][1] * g + m[0][2] * b)) << 16 |
                 uint32_t(out(m[1][0] * r + m[1][1] * g + m[1][2] * b)) << 8 |
                 uint32_t(out(m[2][0] * r + m[2][1] * g + m[2][2] * b));
      }
    }
  });
  return true;
}

}  // namespace

// Returns true when the pixels are now sRGB, including when nothing had to change. On false the
// pixels are unchanged and warning, when given, says why.
bool ConvertToSrgb(PixelView v, const uint8_t* icc, size_t size, std::string* warning) {
  QuietErrors();
  Profile src = OpenProfile(icc, size);
  if (!src) {
    if (warning) *warning = "unreadable colour profile dropped; colours taken as sRGB";
    return false;
  }
  Profile srgb(cmsCreate_sRGBProfile());
  const cmsColorSpaceSignature space = cmsGetColorSpace(src.get());
  const cmsProfileClassSignature cls = cmsGetDeviceClass(src.get());
  // Device-link, abstract and named-colour profiles do not describe a source colour space that can
  // be mapped to sRGB.
  if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) {
    if (warning) *warning = "colour profile of an unusable kind dropped; colours taken as sRGB";
    return false;
  }
  if (space == cmsSigRgbData) {
    // NOCACHE lets the same transform serve the threads of TransformRows. COPY_ALPHA carries alpha
    // through, which IsIdentity relies on.
    Transform t(cmsCreateTransform(src.get(), TYPE_BGRA_8, srgb.get(), TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                   cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
    if (!t) {
      if (warning) *warning = "colour profile could not be applied; colours taken as sRGB";
      return false;
    }
    // Checks run cheapest first. The transform is built even when the matrix path wins, because
    // IsIdentity needs it.
    if (!IsIdentity(t.get()) && !ConvertMatrixShaper(src.get(), srgb.get(), v)) TransformRows(t.get(), v);
    return true;
  }
  if (space == cmsSigGrayData) {
    // A grey picture was widened to R = G = B; its 256 greys map through a table.
    Transform t(cmsCreateTransform(src.get(), TYPE_GRAY_8, srgb.get(), TYPE_BGR_8, INTENT_PERCEPTUAL,
                                   cmsFLAGS_NOCACHE));
    if (!t) {
      if (warning) *warning = "colour profile could not be applied; colours taken as sRGB";
      return false;
    }
    // Every pixel is checked before any is changed, so a rejection leaves the picture intact.
    for (int y = 0; y < v.height; ++y) {
      const uint32_t* r = v.row(y);
      for (int x = 0; x < v.width; ++x) {
        const uint32_t c = r[x];
        if (((c >> 16) & 255) != (c & 255) || ((c >> 8) & 255) != (c & 255)) {
          if (warning) *warning = "grey colour profile on a colour picture dropped; colours taken as sRGB";
          return false;
        }
      }
    }
    // The 256 greys pass through the transform once. Each BGR triplet is packed with red at bit
    // 16.
    uint8_t greys[256], bgr[256 * 3];
    for (int i = 0; i < 256; ++i) greys[i] = uint8_t(i);
    cmsDoTransform(t.get(), greys, bgr, 256);
    uint32_t table[256];
    for (int i = 0; i < 256; ++i)
      table[i] = uint32_t(bgr[i * 3 + 2]) << 16 | uint32_t(bgr[i * 3 + 1]) << 8 | bgr[i * 3];
    ParallelRange(0, v.height, 64, [&](int lo, int hi) {
      for (int y = lo; y < hi; ++y) {
        uint32_t* r = v.row(y);
        // Indexing by the low byte works because the check above proved all three channels equal.
        for (int x = 0; x < v.width; ++x) r[x] = (r[x] & 0xFF000000u) | table[r[x] & 255];
      }
    });
    return true;
  }
  if (warning) *warning = "colour profile does not fit the picture; colours taken as sRGB";
  return false;
}

void ConvertCmykToSrgb(PixelView v, bool inverted, const uint8_t* icc, size_t size,
                       std::vector<std::string>* warnings) {
  QuietErrors();
  Profile src = OpenProfile(icc, size);
  // A profile that is present but unreadable or not CMYK is dropped with a warning. With no
  // profile at all, the standard profile follows without a warning.
  if (icc && size && (!src || cmsGetColorSpace(src.get()) != cmsSigCmykData)) {
    if (warnings) warnings->push_back("colour profile does not fit the CMYK picture; standard CMYK used");
    src.reset();
  }
  if (!src) {
    // Ghostscript's press profile, when the system has it.
    static const char* kStandard[] = {"/usr/share/color/icc/ghostscript/default_cmyk.icc"};
    for (const char* path : kStandard)
      if (!src) src = Profile(cmsOpenProfileFromFile(path, "r"));
  }
  if (src) {
    Profile srgb(cmsCreate_sRGBProfile());
    // Inverted pixels store 255 minus each ink, which the reversed CMYK type undoes.
    Transform t(cmsCreateTransform(src.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(), TYPE_BGRA_8,
                                   INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (t) {
      ParallelRange(0, v.height, 64, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
          uint32_t* r = v.row(y);
          cmsDoTransform(t.get(), r, r, cmsUInt32Number(v.width));
          // The fourth input byte was K, not alpha, so every pixel is forced opaque.
          for (int x = 0; x < v.width; ++x) r[x] |= 0xFF000000u;
        }
      });
      return;
    }
  }
  // No profile at all: ink subtracts from white.
  ParallelRange(0, v.height, 64, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) {
      auto* p = reinterpret_cast<uint8_t*>(v.row(y));
      for (int x = 0; x < v.width; ++x, p += 4) {
        // Example of the formula: no cyan and no black give c = 255 and k = 255, so r = (65025 +
        // 127) / 255 = 255. Half black (k = 127 after inversion) gives (255·127 + 127) / 255 =
        // 127.
        unsigned c = p[0], m = p[1], ye = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        const uint8_t r = uint8_t((c * k + 127) / 255), g = uint8_t((m * k + 127) / 255),
                      b = uint8_t((ye * k + 127) / 255);
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      }
    }
  });
}

std::vector<uint8_t> SrgbProfileBytes() {
  Profile srgb(cmsCreate_sRGBProfile());
  cmsUInt32Number n = 0;
  // The first call, with a null buffer, asks only for the size; the second writes the profile. An
  // empty result means the profile could not be made.
  if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &n)) return {};
  std::vector<uint8_t> out(n);
  cmsSaveProfileToMem(srgb.get(), out.data(), &n);
  return out;
}

}  // namespace lq
