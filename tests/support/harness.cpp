/*
 * Builds and loads test pictures, writes PNGs, runs an effect routine, and compares pictures by
 * hash, by channel difference and by premultiplied validity. A routine can run directly, on a
 * bounded oneTBB arena with a fixed random stream, or through a host's driver. RunRoutine is the
 * common path: it installs a RunContext scope that the routine can read while it runs, and
 * RunSeededOnThreads wraps it in an arena. CancelAfterFirstProgress pairs a RoutineStartHook with
 * the host's HookedDispatcher so the cancel is set on the worker. It then puts back the host's
 * progress callback and Cancel flag for later runs.
 */
#include "tests/support/harness.h"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>

#include "document/codec.h"
#include "engine/random.h"

namespace lq::test {

// LQ_SOURCE_DIR comes from the build; the relative part is appended unchanged.
std::string SourcePath(const std::string& relative) { return std::string(LQ_SOURCE_DIR) + "/" + relative; }

Image LoadPhoto(const std::string& name) {
  std::ifstream f(SourcePath("resources/photos/" + name + ".png"), std::ios::binary);
  // The extra parentheses around the first iterator keep this from parsing as a function
  // declaration. A missing file leaves the stream failed and bytes empty.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return DecodeImage(bytes);
}

Image Solid(int w, int h, TAlphaColor c) {
  // Premultiplies once and fills every pixel with that value. The opaque flag is set only when the
  // top byte is 255, so 0x80FF0000 gives a non-opaque image.
  return Image::MakeFromPixels(w, h, std::vector<uint32_t>(size_t(w) * size_t(h), Premultiply(c)),
                               (c >> 24) == 255);
}

Image TestPattern(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A one-pixel-wide or one-pixel-high image takes 128 here, which avoids dividing by w - 1 or
      // h - 1 = 0. For w = 120, x = 119 gives 255 and x = 60 gives 60*255/119 = 128.
      int r = w > 1 ? x * 255 / (w - 1) : 128;
      int g = h > 1 ? y * 255 / (h - 1) : 128;
      // Blue alternates in 16-pixel squares. For w = 120, h = 80, the dark block below covers x
      // from 46 to 74 and y from 31 to 49.
      int b = ((x / 16 + y / 16) % 2) ? 200 : 40;
      if (std::abs(x - w / 2) < w / 8 && std::abs(y - h / 2) < h / 8) r = g = b = 20;
      px[size_t(y) * w + x] = MakeColor(255, r, g, b);
    }
  return Image::MakeFromPixels(w, h, std::move(px), true);
}

bool WritePng(const Image& img, const std::string& path) {
  std::vector<uint8_t> bytes = EncodePng(img);
  // An encoder that yields no bytes is reported as failure before any file is created. A failed
  // write afterwards can leave a partial file behind.
  if (bytes.empty()) return false;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

Image RunRoutine(int number, const Image& src, std::array<int, 5> p, bool preview) {
  TEffectProc proc = FindEffectProc(number);
  // Returns an empty Image when no routine is registered under the number, when src is empty, or
  // when the surface cannot be made.
  if (!proc || !src) return {};
  auto dest = Surface::MakeRaster(src.width(), src.height());
  if (!dest) return {};
  auto ctx = std::make_shared<RunContext>();
  ctx->kind = preview ? RunKind::Preview : RunKind::Synchronous;
  ctx->effectNumber = number;
  ctx->generation = Driver().FPreviewGeneration.load();
  RunScope scope(ctx);
  // For these routine numbers the brush atlas is chosen in the context before proc runs, so the
  // routine finds it already set.
  if (number == 302 || number == 303 || number == 304 || number == 307) Driver().ChooseBrushAtlas(number, *ctx);
  proc(src, *dest, p[0], p[1], p[2], p[3], p[4], preview);
  return dest->MakeImageSnapshot();
}

Image RunSeededOnThreads(int number, const Image& src, std::array<int, 5> p, uint32_t seed, int threads) {
  // Both the global cap and the arena size live only until return. Nested parallel work inside
  // RunRoutine therefore uses at most `threads` threads.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
  tbb::task_arena arena(threads);
  std::atomic<uint32_t> stream{seed};
  // The stream counter starts at seed for every call, so repeated calls with the same seed start
  // from the same state.
  RandomStreamScope scope(&stream);
  Image out;
  arena.execute([&] { out = RunRoutine(number, src, p, false); });
  return out;
}

Image RunSync(HeadlessHost& host, int number, const Image& src, std::array<int, 5> p) {
  auto dest = Surface::MakeRaster(src.width(), src.height());
  if (!dest) return {};
  // Unlike RunRoutine, this goes through the driver's own synchronous entry, so the driver's setup
  // is included. src is not checked for emptiness.
  host.driver().ProcessEffectOnSurface(src, *dest, number, p[0], p[1], p[2], p[3], p[4]);
  return dest->MakeImageSnapshot();
}

CancelResult CancelAfterFirstProgress(HookedHost& host, int number, const Image& src, std::array<int, 5> p,
                                      int timeoutMs) {
  CancelResult r;
  host.SetImage(src);
  // The end count is taken first so the wait stops at this run's end, not at an earlier one.
  int ended = host.fullRunsEnded;
  auto saved = host.onProgress;
  // r is captured by reference, so the saved callback must be restored before r goes out of scope.
  host.onProgress = [&](int v) {
    if (v >= 0 && v <= 100) r.sawProgress = true;
  };
  {
    // Arming on the routine's own thread at its start counts only the routine's reports. With
    // reportsOnly, the first queued hand-off sets Cancel on the worker before it is queued.
    RoutineStartHook start(number, [&host] { host.hooked.Arm([&host] { host.driver().Cancel = true; }, true); });
    host.driver().ProcessEffect(number, p[0], p[1], p[2], p[3], p[4], false);
    host.loop().RunUntil([&] { return host.fullRunsEnded != ended; }, timeoutMs);
  }
  host.onProgress = saved;
  // A report counts only if the hook actually fired on it.
  r.sawProgress = r.sawProgress && host.hooked.Fired();
  r.outcome = host.lastOutcome;
  // Cleared so the flag does not carry into the next run on this host.
  host.driver().Cancel = false;
  return r;
}

uint64_t PixelHash(const Image& img) {
  uint64_t h = 1469598103934665603ull;
  ConstPixelView v = img.PeekPixels();
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) {
      h ^= v.at(x, y);
      h *= 1099511628211ull;
    }
  // Width and height are mixed in after the pixels. As a result, a 4x2 and a 2x4 image with the
  // same pixel words hash differently.
  return h ^ (uint64_t(v.width) << 40) ^ uint64_t(v.height);
}

int MaxChannelDiff(const Image& a, const Image& b) {
  // Also returns -1 when either image is empty.
  if (!a || !b || a.width() != b.width() || a.height() != b.height()) return -1;
  ConstPixelView va = a.PeekPixels(), vb = b.PeekPixels();
  int worst = 0;
  for (int y = 0; y < va.height; ++y)
    for (int x = 0; x < va.width; ++x) {
      uint32_t pa = va.at(x, y), pb = vb.at(x, y);
      // All four bytes are compared, alpha included. For example, 0xFF102030 against 0xFF102838
      // gives per-byte differences of 8, 8, 0 and 0, so the result is 8.
      for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(int((pa >> s) & 255) - int((pb >> s) & 255)));
    }
  return worst;
}

bool AllPremultipliedValid(const Image& img) {
  ConstPixelView v = img.PeekPixels();
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x)
      if (!IsValidPremul(v.at(x, y))) return false;
  return true;
}

}  // namespace lq::test
