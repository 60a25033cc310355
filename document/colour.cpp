#include "document/colour.h"

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "engine/gfx/parallel_range.h"

namespace lq {

namespace {

// The library reports problems through a process-wide handler; they reach the
// user as our own warnings instead of lines on stderr.
void QuietErrors() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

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

Profile OpenProfile(const uint8_t* icc, size_t size) {
  if (!icc || size < 132 || size > (size_t(1) << 30)) return Profile();
  return Profile(cmsOpenProfileFromMem(icc, cmsUInt32Number(size)));
}

// Rows in parallel: transforms made without a cache are safe to share.
void TransformRows(cmsHTRANSFORM t, PixelView v) {
  ParallelRange(0, v.height, 64, [&](int lo, int hi) {
    for (int y = lo; y < hi; ++y) cmsDoTransform(t, v.row(y), v.row(y), cmsUInt32Number(v.width));
  });
}

// A profile that maps every colour onto itself (sRGB under another name, as
// most cameras and phones tag their pictures) leaves the pixels as they are.
bool IsIdentity(cmsHTRANSFORM t) {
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

}  // namespace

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
  if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) {
    if (warning) *warning = "colour profile of an unusable kind dropped; colours taken as sRGB";
    return false;
  }
  if (space == cmsSigRgbData) {
    Transform t(cmsCreateTransform(src.get(), TYPE_BGRA_8, srgb.get(), TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                   cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
    if (!t) {
      if (warning) *warning = "colour profile could not be applied; colours taken as sRGB";
      return false;
    }
    if (!IsIdentity(t.get())) TransformRows(t.get(), v);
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
    uint8_t greys[256], bgr[256 * 3];
    for (int i = 0; i < 256; ++i) greys[i] = uint8_t(i);
    cmsDoTransform(t.get(), greys, bgr, 256);
    uint32_t table[256];
    for (int i = 0; i < 256; ++i)
      table[i] = uint32_t(bgr[i * 3 + 2]) << 16 | uint32_t(bgr[i * 3 + 1]) << 8 | bgr[i * 3];
    ParallelRange(0, v.height, 64, [&](int lo, int hi) {
      for (int y = lo; y < hi; ++y) {
        uint32_t* r = v.row(y);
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
    Transform t(cmsCreateTransform(src.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(), TYPE_BGRA_8,
                                   INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (t) {
      ParallelRange(0, v.height, 64, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
          uint32_t* r = v.row(y);
          cmsDoTransform(t.get(), r, r, cmsUInt32Number(v.width));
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
  if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &n)) return {};
  std::vector<uint8_t> out(n);
  cmsSaveProfileToMem(srgb.get(), out.data(), &n);
  return out;
}

}  // namespace lq
