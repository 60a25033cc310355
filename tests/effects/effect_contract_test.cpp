// What every effect owes the driver and its callers, checked for all nineteen
// routines and the brushstroke frame from one table: cancelling, stale
// previews, tiny and very long pictures, destinations of the wrong size,
// transparency and repeatability. What is peculiar to one effect lives in
// that effect's own test file.
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "effects/painting/brushstrokes_frame.h"
#include "engine/catalogue.h"
#include "engine/cpu.h"
#include "engine/random.h"
#include "resources/repository.h"
#include "tests/support/harness.h"

using namespace lq;
using namespace lq::test;

namespace {

// Generous limits that only stop a hung run from hanging the suite.
constexpr int kHangGuardMs = 600000;

struct Row {
  int number;
  const char* name;
  std::array<int, 5> p;
  // Full runs report progress while they work (the Orton filter only says
  // when it has finished).
  bool reportsProgress;
  // Fully transparent source pixels this far or farther from any visible
  // pixel stay transparent: 0 for effects that keep transparency pixel by
  // pixel, the reach of a stroke or wash for those that paint strokes
  // starting on visible pixels.
  int transparentBeyond;
  // One seed gives one picture. Watercolor reseeds from the clock and Oil
  // pastel from the current millisecond at their start, on purpose.
  bool oneSeedOnePicture;
  // Painting effects that only keep a stroke when it brings the canvas closer
  // to the picture: painted over the picture itself, nothing changes.
  bool paintingOverItselfChangesNothing = false;
  // Painting effects leave pictures narrower or lower than this as they were
  // (0: no such limit).
  int smallestPainted = 0;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.number << " " << r.name; }

const Row kRoutines[] = {
    {100, "PencilSketch1", {20, 50, 65, 5, 80}, true, 4, true},  // turned by 30 degrees and back: resampled edges
    {101, "PencilSketch2", {10, 40, 30, 0, 30}, true, 0, true},
    {102, "PencilSketch3", {20, 80, 30, 25, 0}, true, 0, true},
    {200, "BlackAndWhite", {50, 50, 50, 0, 0}, true, 0, true},
    {201, "Stippling", {50, 0, 0, 0, 0}, true, 0, true},
    {202, "FeltTipPen", {65, 70, 30, 5, 40}, true, 0, true},
    {203, "ComicPrint", {10, 0, 100, 50, 60}, true, 0, true},
    {300, "Watercolor", {30, 40, 40, 100, 20}, true, 60, false},  // rays fade over transparency
    {301, "Watercolor2", {90, 20, 60, 20, 55}, true, 0, true},
    {302, "OilPastel", {10, 70, 30, 30, 100}, true, 200, false, false, 100},       // marks up to 283 pixels, turned
    {303, "WatercolorSplashes", {10, 70, 50, 50, 80}, true, 200, true, true, 10},  // splashes up to 283 pixels
    {304, "Impasto", {10, 50, 50, 50, 100}, true, 190, true, true, 50},            // dabs up to 256 pixels, turned
    {305, "Brushstrokes2", {50, 30, 25, 60, 70}, true, 100, true, false, 10},
    {306, "SmoothPainting", {35, 0, 0, 0, 0}, true, 40, true},           // strokes up to 35 pixels
    {307, "StochasticPainting", {10, 50, 20, 50, 90}, true, 100, true, true},  // strokes up to about 100 pixels
    {400, "OrtonFilter", {40, 25, 50, 50, 40}, false, 0, true},
    {401, "Adjustments", {52, 52, 55, 15, 52}, true, 0, true},
    {402, "VintageSepia", {0, 70, 50, 50, 0}, true, 0, true},
    {403, "RetroFilm", {30, 35, 60, 20, 25}, true, 0, true},
};

// The brushstroke frame as the contract sees it: border 30, brush 40, white.
// Its strokes run over the picture's edges by up to one strip (48 pixels).
constexpr int64_t kFrameBorder = 30;
constexpr int64_t kFrameBrush = 40;
const Row kFrame = {kBrushstrokesFrame, "BrushstrokesFrame", {0, 0, 0, 0, 0}, true, 48, true};

class ContractHost : public HookedHost {
 public:
  ~ContractHost() override { ShutdownDriver(); }
  void ShowProgress(int percent) override {
    if (percent >= 0 && percent <= 100) ++progressShown;
    HeadlessHost::ShowProgress(percent);
  }
  void SetPreviewPercent(int value, bool visible) override {
    ++previewPercents;
    HeadlessHost::SetPreviewPercent(value, visible);
  }
  // Every picture the workspace was repainted with.
  void RepaintWorkspace() override {
    if (driver().VIrImage) shownPictures.insert(driver().VIrImage.uniqueID());
    HeadlessHost::RepaintWorkspace();
  }
  std::atomic<int> progressShown{0};
  int previewPercents = 0;
  std::set<uint32_t> shownPictures;
};

// Left half fully transparent, right half an opaque test pattern.
Image HalfTransparent(int w, int h) {
  Image pattern = TestPattern(w, h);
  ConstPixelView v = pattern.PeekPixels();
  std::vector<uint32_t> px(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x) px[size_t(y) * w + x] = v.at(x, y);
  return Image::MakeFromPixels(w, h, std::move(px));
}

class EffectContract : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Row& r = GetParam();
    if (r.number != kBrushstrokesFrame) {
      ASSERT_NE(FindEffectProc(r.number), nullptr);
    }
  }
  void TearDown() override { wrap_.reset(); }
  bool IsFrame() const { return GetParam().number == kBrushstrokesFrame; }
  // Has the routine call onStart first, so a hook armed there counts only
  // what the routine itself does, nothing the driver does before it.
  void WrapRoutine(std::function<void()> onStart) { wrap_.emplace(GetParam().number, std::move(onStart)); }
  // One synchronous run (the script path); the frame through its script command.
  Image RunOnce(const Image& src) {
    if (IsFrame()) return MakeBrushstrokesFrameImage(src, Repository().Picture("TemplateMatchingBrushes"),
                                                      0xFFFFFFFF, kFrameBorder, kFrameBrush);
    return RunSync(host, GetParam().number, src, GetParam().p);
  }
  // A full run through the driver (the frame through its tool); true when it
  // replaced the current picture.
  bool RunFullAndWait(const Image& src) {
    host.SetImage(src);
    return RunFullOnCurrentPicture();
  }
  bool RunFullOnCurrentPicture() {
    if (IsFrame()) {
      bool done = false, replaced = false;
      if (!AddBrushstrokesFrame(0xFFFFFFFF, kFrameBorder, kFrameBrush, [&](bool r) {
            done = true;
            replaced = r;
          }))
        return false;
      host.loop().RunUntil([&] { return done; }, kHangGuardMs);
      return replaced;
    }
    return host.RunFull(GetParam().number, GetParam().p, kHangGuardMs) == EffectHost::Outcome::Succeeded;
  }
  int ExpectedWidth(int w) const { return IsFrame() ? int(w + 2 * kFrameBorder) : w; }
  int ExpectedHeight(int h) const { return IsFrame() ? int(h + 2 * kFrameBorder) : h; }

  ContractHost host;
  std::optional<RoutineStartHook> wrap_;
};

// The routines alone: previews and caller-supplied destinations do not apply
// to the frame.
class RoutineContract : public EffectContract {};
// The rows whose pictures follow from the seed alone.
class SeededContract : public EffectContract {};

class PaintOverContract : public EffectContract {};
class SmallPictureContract : public EffectContract {};

std::vector<Row> RowsWhere(bool (*keep)(const Row&)) {
  std::vector<Row> rows;
  for (const Row& r : kRoutines)
    if (keep(r)) rows.push_back(r);
  return rows;
}

std::vector<Row> SeededRows() {
  std::vector<Row> rows;
  for (const Row& r : kRoutines)
    if (r.oneSeedOnePicture) rows.push_back(r);
  rows.push_back(kFrame);
  return rows;
}

}  // namespace

// Cancelling a full run after its first report: the run ends as cancelled,
// the picture stays as it was, the routine sends at most the one report that
// was already on its way, and its worker ends.
TEST_P(EffectContract, CancelAfterTheFirstReportEndsTheRunWithoutAResult) {
  const Row& r = GetParam();
  Image src = r.reportsProgress ? LoadPhoto("astronaut") : TestPattern(1600, 1200);
  host.SetImage(src);
  const int historyBefore = host.history().Count();
  // The first hand-off of the routine (the frame: of its worker) cancels the
  // run before it reaches the UI thread. A look that reports nothing while it
  // works is cancelled as it starts.
  auto cancel = [&] { host.driver().CancelRuns(); };  // what Escape does
  if (IsFrame()) {
    host.hooked.Arm(cancel);
  } else {
    WrapRoutine([&, cancel] {
      if (r.reportsProgress)
        host.hooked.Arm(cancel);
      else
        cancel();
    });
  }
  host.progressShown = 0;
  EXPECT_FALSE(RunFullOnCurrentPicture());
  if (r.reportsProgress) {
    EXPECT_TRUE(host.hooked.Fired());
  }
  if (!IsFrame()) {
    EXPECT_EQ(host.lastOutcome, EffectHost::Outcome::Aborted);
  }
  EXPECT_LE(host.progressShown.load(), 1) << "progress reported after the cancel";
  EXPECT_EQ(host.driver().VIrSourceImage, src);
  EXPECT_LE(host.history().Count(), historyBefore + 1);  // at most the recorded abort
  EXPECT_FALSE(host.driver().IsEffectRunning());
  EXPECT_EQ(host.progress, -1);
  EXPECT_TRUE(host.driver().WaitForWorkers(kHangGuardMs));
  EXPECT_EQ(host.driver().ActiveWorkers(), 0);
  host.driver().Cancel = false;
}

// A preview made stale while its routine runs shows nothing more: neither a
// picture nor a percent reaches the panel after a newer preview started.
TEST_P(RoutineContract, StalePreviewNeverDraws) {
  const Row& r = GetParam();
  Image photo = LoadPhoto("coffee").MakeSubset(IRect::MakeXYWH(60, 40, 225, 225));
  host.SetImage(photo);
  host.driver().FPreviewZoomFactor = 1.0f;
  host.driver().PreviewStartX = 0;
  host.driver().PreviewStartY = 0;
  int drawsAtStale = -1, percentsAtStale = -1;
  WrapRoutine([&] {
    host.hooked.Arm([&] {
      host.driver().InvalidatePreviews();  // what a newer preview's launch does
      drawsAtStale = host.previewDraws;
      percentsAtStale = host.previewPercents;
    });
  });
  host.driver().ProcessEffect(r.number, r.p[0], r.p[1], r.p[2], r.p[3], r.p[4], true);
  ASSERT_TRUE(host.driver().WaitForWorkers(kHangGuardMs));
  host.loop().ProcessPending();
  // The routine or, at the latest, the driver's final draw handed something over.
  ASSERT_TRUE(host.hooked.Fired());
  EXPECT_EQ(host.previewDraws, drawsAtStale);
  EXPECT_EQ(host.previewPercents, percentsAtStale);
}

// One pixel, one row, one column: a picture of the right size and no error,
// in full runs, synchronous runs and previews.
TEST_P(EffectContract, TinyPicturesGiveAPictureOfTheirSize) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 37}, {37, 1}, {2, 2}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Image src = TestPattern(w, h);
    Image out;
    EXPECT_NO_THROW(out = RunOnce(src));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.width(), ExpectedWidth(w));
    EXPECT_EQ(out.height(), ExpectedHeight(h));
    EXPECT_TRUE(AllPremultipliedValid(out));
    ASSERT_TRUE(RunFullAndWait(src));
    EXPECT_EQ(host.driver().VIrImage.width(), ExpectedWidth(w));
    EXPECT_EQ(host.driver().VIrImage.height(), ExpectedHeight(h));
    if (!IsFrame()) {
      Image preview;
      EXPECT_NO_THROW(preview = RunRoutine(GetParam().number, src, GetParam().p, true));
      ASSERT_TRUE(preview);
      EXPECT_TRUE(AllPremultipliedValid(preview));
    }
  }
}

// A very long, thin strip (a panorama cut to a sliver).
TEST_P(EffectContract, LongStripGivesAPictureOfItsSize) {
  Image src = TestPattern(30000, 10);
  Image out;
  EXPECT_NO_THROW(out = RunOnce(src));
  ASSERT_TRUE(out);
  EXPECT_EQ(out.width(), ExpectedWidth(30000));
  EXPECT_EQ(out.height(), ExpectedHeight(10));
  EXPECT_TRUE(AllPremultipliedValid(out));
}

// A caller's destination must be of the picture's size: another size is
// refused before anything is drawn, never half a picture reported as done.
TEST_P(RoutineContract, DestinationOfAnotherSizeIsRefused) {
  const Row& r = GetParam();
  Image src = TestPattern(60, 40);
  for (auto [w, h] : {std::pair{30, 20}, {90, 70}, {60, 39}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto dest = Surface::MakeRaster(w, h);
    dest->GetCanvas()->Clear(0xFFFF0000);
    EXPECT_THROW(host.driver().ProcessEffectOnSurface(src, *dest, r.number, r.p[0], r.p[1], r.p[2], r.p[3], r.p[4]),
                 std::invalid_argument);
    EXPECT_EQ(MaxChannelDiff(dest->MakeImageSnapshot(), Solid(w, h, 0xFFFF0000)), 0);
  }
}

// Fully transparent parts of the picture stay transparent, beyond the reach
// of strokes that start on the visible part; with "Erase background" on for
// the effects that offer it.
TEST_P(EffectContract, TransparentPartsStayTransparent) {
  const Row& r = GetParam();
  Image src = HalfTransparent(480, 160);
  host.driver().FEraseBdChecked = true;
  host.SetImage(src);
  Image out = RunOnce(src);
  ASSERT_TRUE(out);
  EXPECT_TRUE(AllPremultipliedValid(out));
  const int off = IsFrame() ? int(kFrameBorder) : 0;  // the frame's picture sits inside its border
  ConstPixelView v = out.PeekPixels();
  int opaqueRight = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x + r.transparentBeyond < 240; ++x) ASSERT_EQ(GetA(v.at(x + off, y + off)), 0u) << x << "," << y;
    opaqueRight += GetA(v.at(400 + off, y + off)) != 0;
  }
  EXPECT_GT(opaqueRight, 80);  // the visible half was drawn, not wiped
}

// A host without a display (the command line) is given the result alone: no
// work-in-progress pictures, each of which would hold a copy of the picture.
TEST_P(RoutineContract, HostWithoutDisplayGetsTheResultAlone) {
  const Row& r = GetParam();
  host.showsWorkInProgress = false;
  Image src = r.reportsProgress ? LoadPhoto("astronaut") : TestPattern(1600, 1200);
  host.SetImage(src);
  host.shownPictures.clear();
  ASSERT_TRUE(RunFullOnCurrentPicture());
  host.shownPictures.erase(src.uniqueID());                     // still the picture
  host.shownPictures.erase(host.driver().VIrImage.uniqueID());  // the result
  EXPECT_TRUE(host.shownPictures.empty()) << host.shownPictures.size() << " pictures shown while the run worked";
  EXPECT_EQ(host.progress, -1);  // the end was still reported
}

// One seed gives one picture.
TEST_P(SeededContract, SameSeedSamePicture) {
  Image src = LoadPhoto("chelsea").MakeSubset(IRect::MakeXYWH(100, 50, 220, 160));
  host.SetImage(src);
  RandSeed.store(0x5EED1234u);
  Image a = RunOnce(src);
  RandSeed.store(0x5EED1234u);
  Image b = RunOnce(src);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(MaxChannelDiff(a, b), 0);
}

// The AVX2 kernels give the baseline kernels' pixels, so a picture does not
// depend on the processor it was made on.
TEST_P(RoutineContract, SamePictureWithoutAvx2) {
  if (!ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
  const Image src = LoadPhoto("coffee");
  auto run = [&](bool avx2) {
    g_avx2Disabled = !avx2;
    std::atomic<uint32_t> stream{0x5EED1234u};  // seeds even the effects that reseed from the clock
    RandomStreamScope seeded(&stream);
    Image out = RunOnce(src);
    g_avx2Disabled = false;
    return out;
  };
  const Image wide = run(true);
  const Image baseline = run(false);
  ASSERT_TRUE(wide);
  ASSERT_TRUE(baseline);
  EXPECT_EQ(MaxChannelDiff(wide, baseline), 0);
}

// Effects that split one run's work across cores give the same picture for
// the same seed on one core as on several. The pictures are large enough for
// several bands, tiles and batches; splashes are kept small for several tiles.
TEST(SplitAcrossCores, SameSeedSamePictureOnOneCoreOrSeveral) {
  struct Split {
    int number;
    const char* name;
    std::array<int, 5> p;
  };
  const Split kSplit[] = {
      {101, "PencilSketch2", {10, 40, 30, 0, 30}},
      {102, "PencilSketch3", {20, 80, 30, 25, 0}},
      {301, "Watercolor2", {90, 20, 60, 20, 55}},
      {303, "WatercolorSplashes", {5, 30, 50, 50, 80}},
      {306, "SmoothPainting", {35, 0, 0, 0, 0}},
  };
  ContractHost host;
  const Image src = LoadPhoto("coffee");
  for (const Split& s : kSplit) {
    SCOPED_TRACE(s.name);
    auto run = [&](int threads) {
      Image out;
      tbb::task_arena arena(threads);
      arena.execute([&] {
        RandSeed.store(0x5EED1234u);
        out = RunRoutine(s.number, src, s.p, false);
      });
      return out;
    };
    const Image one = run(1);
    tbb::global_control more(tbb::global_control::max_allowed_parallelism, 4);
    const Image several = run(4);
    ASSERT_TRUE(one);
    ASSERT_TRUE(several);
    EXPECT_EQ(MaxChannelDiff(one, several), 0);
    EXPECT_GT(MaxChannelDiff(one, src), 0);
  }
}

// With "Erase background" off the painting starts from the picture shown;
// over the photograph itself no stroke brings it closer, so none is kept.
TEST_P(PaintOverContract, PaintingOverThePictureItselfChangesNothing) {
  Image photo = LoadPhoto("coffee").MakeSubset(IRect::MakeXYWH(150, 100, 200, 150));
  host.driver().FEraseBdChecked = false;
  host.driver().VIrImage = photo;
  EXPECT_EQ(MaxChannelDiff(RunSync(host, GetParam().number, photo, GetParam().p), photo), 0);
}

// Too small to paint: the picture stays as it was (never a blank page), in
// synchronous runs, previews and full runs alike; at the limit it is painted.
TEST_P(SmallPictureContract, SmallPicturesStayAsTheyWere) {
  const Row& r = GetParam();
  const int n = r.smallestPainted;
  host.driver().FEraseBdChecked = true;
  for (auto [w, h] : {std::pair{n - 1, 200}, {200, n - 1}, {600, 1}, {1, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Image img = TestPattern(w, h);
    EXPECT_EQ(MaxChannelDiff(RunSync(host, r.number, img, r.p), img), 0);
    EXPECT_EQ(MaxChannelDiff(RunRoutine(r.number, img, r.p, true), img), 0);
  }
  Image small = TestPattern(n - 1, n - 1);
  ASSERT_TRUE(RunFullAndWait(small));
  EXPECT_EQ(MaxChannelDiff(host.driver().VIrImage, small), 0);
  Image enough = TestPattern(n, n);
  Image painted = RunSync(host, r.number, enough, r.p);
  EXPECT_GT(MaxChannelDiff(painted, enough), 0);
  EXPECT_GT(MaxChannelDiff(painted, Solid(n, n, 0xFFFFFFFF)), 30);  // paint, not a blank page
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
  return std::to_string(info.param.number) + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectContract, testing::ValuesIn(kRoutines), RowName);
INSTANTIATE_TEST_SUITE_P(Frame, EffectContract, testing::Values(kFrame), RowName);
INSTANTIATE_TEST_SUITE_P(Effects, RoutineContract, testing::ValuesIn(kRoutines), RowName);
INSTANTIATE_TEST_SUITE_P(Effects, SeededContract, testing::ValuesIn(SeededRows()), RowName);
INSTANTIATE_TEST_SUITE_P(Effects, PaintOverContract,
                         testing::ValuesIn(RowsWhere([](const Row& r) { return r.paintingOverItselfChangesNothing; })),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Effects, SmallPictureContract,
                         testing::ValuesIn(RowsWhere([](const Row& r) { return r.smallestPainted > 0; })), RowName);
