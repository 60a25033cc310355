// Pictures larger than the pixel budget, animations, stale temporary files
// and text that must not reach a terminal raw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "document/codec.h"
#include "document/history.h"
#include "document/imagefile.h"
#include "document/pixel_limit.h"
#include "document/textio.h"
#include "tests/hostile/corpus.h"
#include "tests/support/harness.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Sets the process's budget for one test and puts the default back after.
struct ScopedPixelLimit {
  explicit ScopedPixelLimit(int64_t n) { SetPixelLimit(n); }
  ~ScopedPixelLimit() { SetPixelLimit(0); }
};

TEST(PixelLimit, DefaultIsTheLargerOf200MPAndAQuarterOfMemory) {
  EXPECT_EQ(DefaultPixelLimit(-1), 200'000'000);  // memory unknown
  EXPECT_EQ(DefaultPixelLimit(int64_t(1) << 30), 200'000'000);
  EXPECT_EQ(DefaultPixelLimit(int64_t(16) << 30), 200'000'000);
  // 22 GiB: a quarter is 5.5 GiB, at 24 bytes a pixel 246 million, in whole millions.
  EXPECT_EQ(DefaultPixelLimit(int64_t(22) << 30), 246'000'000);
  // 64 GiB: 715.8 million.
  EXPECT_EQ(DefaultPixelLimit(int64_t(64) << 30), 715'000'000);
  EXPECT_GE(PixelLimit(), 200'000'000);
}

TEST(PixelLimit, RefusalNamesTheSizeAndTheBudget) {
  EXPECT_EQ(PixelLimitRefusal(16000, 16000, 256'000'000), "");  // exactly at the budget
  EXPECT_EQ(PixelLimitRefusal(16001, 16000, 256'000'000), "too large: 16001 x 16000 exceeds 256 MP");
  EXPECT_EQ(PixelLimitRefusal(300, 200, 59'999), "too large: 300 x 200 exceeds 59999 pixels");
  // Sizes whose product does not fit in 64 bits.
  EXPECT_EQ(PixelLimitRefusal(int64_t(1) << 40, int64_t(1) << 40, 256'000'000),
            "too large: 1099511627776 x 1099511627776 exceeds 256 MP");
  int64_t n = 0;
  EXPECT_TRUE(ParsePixelLimit("1000000", n));
  EXPECT_EQ(n, 1'000'000);
  for (const char* bad : {"", "0", "-5", "12MP", "1e6", " 7"}) EXPECT_FALSE(ParsePixelLimit(bad, n)) << bad;
}

// Every decoder asks before it allocates: one pixel under the picture's size
// refuses it with the message, its exact size lets it load.
TEST(PixelLimit, EveryDecoderRefusesAboveTheBudgetAndLoadsAtIt) {
  for (const auto& [name, bytes] : test::SmallValidFiles()) {
    SCOPED_TRACE(name);
    const Image img = DecodeImage(bytes);
    ASSERT_TRUE(img);
    const int64_t pixels = int64_t(img.width()) * img.height();
    {
      ScopedPixelLimit limit(pixels - 1);
      std::string error;
      EXPECT_FALSE(DecodeImage(bytes, &error));
      EXPECT_EQ(error, "too large: " + std::to_string(img.width()) + " x " + std::to_string(img.height()) +
                           " exceeds " + std::to_string(pixels - 1) + " pixels");
    }
    ScopedPixelLimit limit(pixels);
    EXPECT_TRUE(DecodeImage(bytes));
  }
}

TEST(PixelLimit, CorpusGivesItsExpectedOutcome) {
  ScopedPixelLimit limit(test::kCorpusPixelBudget);
  for (const test::HostileFile& f : test::HostileCorpus()) {
    SCOPED_TRACE(f.name + ": " + f.what);
    std::string error;
    const Image img = DecodeImage(f.bytes, &error);
    if (f.refusal.empty()) {
      ASSERT_TRUE(img) << error;
      EXPECT_EQ(img.width(), f.width);
      EXPECT_EQ(img.height(), f.height);
    } else {
      EXPECT_FALSE(img);
      EXPECT_NE(error.find(f.refusal), std::string::npos) << error;
    }
  }
  // At the default's floor the GIF screen, the big WebP canvas and the PNG
  // bomb are refused too.
  ScopedPixelLimit floor(kMinDefaultPixelLimit);
  std::string error;
  EXPECT_FALSE(DecodeImage(test::GifScreen16000(), &error));
  EXPECT_EQ(error, "too large: 16000 x 16000 exceeds 200 MP");
  EXPECT_FALSE(DecodeImage(test::WebpAnimatedCanvas16384(), &error));
  EXPECT_EQ(error, "too large: 16384 x 16384 exceeds 200 MP");
  EXPECT_FALSE(DecodeImage(test::PngBombZeros(20000), &error));
  EXPECT_EQ(error, "too large: 20000 x 20000 exceeds 200 MP");
}

// The first frame of an animation, where it sits on a transparent canvas;
// later frames play no part.
TEST(PixelLimit, AnimatedWebpGivesItsFirstFrameOnTheCanvas) {
  Bytes anim;
  for (const auto& [name, bytes] : test::SmallValidFiles())
    if (name == "animated.webp") anim = bytes;  // 8 x 8 canvas, red 4 x 4 at (2, 2), then blue everywhere
  ASSERT_FALSE(anim.empty());
  const Image img = DecodeImage(anim);
  ASSERT_TRUE(img);
  ASSERT_EQ(img.width(), 8);
  const ConstPixelView v = img.PeekPixels();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
      EXPECT_EQ(v.row(y)[x], inside ? 0xFFFF0000u : 0u) << x << "," << y;
    }
  EXPECT_FALSE(img.isOpaque());
}

// Pictures the program made itself come back whatever the budget: a picture
// enlarged past it must still undo and redo.
TEST(PixelLimit, HistoryAndOwnPicturesIgnoreTheBudget) {
  const Image big = test::TestPattern(40, 30);
  const Bytes png = EncodePng(big);
  ScopedPixelLimit limit(100);
  EXPECT_FALSE(DecodeImage(png));
  const Image back = DecodeOwnImage(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(test::MaxChannelDiff(back, big), 0);

  TImageHistory history;
  const Image small = test::TestPattern(8, 8);
  history.Save(small, small);
  history.Save(big, big);
  Image display, source;
  ASSERT_TRUE(history.Undo(display, source));
  EXPECT_EQ(display.width(), 8);
  ASSERT_TRUE(history.Redo(display, source));
  ASSERT_TRUE(display);
  EXPECT_EQ(display.width(), 40);
  EXPECT_EQ(display.height(), 30);
}

TEST(PixelLimit, OutputFormatLimitsAreKnownBeforeTheWork) {
  EXPECT_EQ(SaveSizeRefusal("a.webp", 16383, 16383), "");
  EXPECT_EQ(SaveSizeRefusal("a.WEBP", 16384, 9), "WebP pictures can be at most 16383 x 16383 pixels; this one is 16384 x 9");
  EXPECT_EQ(SaveSizeRefusal("a.jpg", 65535, 10), "");
  EXPECT_EQ(SaveSizeRefusal("a.jpeg", 10, 65536), "JPEG pictures can be at most 65535 x 65535 pixels; this one is 10 x 65536");
  EXPECT_EQ(SaveSizeRefusal("a.png", 100000, 100000), "");
  EXPECT_EQ(SaveSizeRefusal("a.tif", 100000, 100000), "");  // the save's own message covers it
}

TEST(TerminalText, ControlsAreEscapedAndTextIsKept) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain text, ünïcode → ok", "plain text, ünïcode → ok"},
      {"\x1B]0;pwned\x07", "\\x1B]0;pwned\\x07"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7F", "del\\x7F"},
      {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},  // C1 CSI as UTF-8
      {"\x9B" "2J", "\\x9B2J"},           // a lone byte that is not UTF-8
      {"\xE2\x82", "\\xE2\\x82"},         // cut sequence
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
}

class TemporaryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lq_temporaries_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Make(const std::string& name, int ageSeconds = 0) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << "partial";
    if (ageSeconds) {
      struct timeval times[2];
      gettimeofday(&times[0], nullptr);
      times[0].tv_sec -= ageSeconds;
      times[1] = times[0];
      utimes(path.c_str(), times);
    }
    return fs::path(path).filename().string();
  }
  fs::path dir_;
};

// A save removes what saves killed half-way left in its folder, and nothing else.
TEST_F(TemporaryFiles, ASaveRemovesStaleTemporariesOfDeadProcessesOnly) {
  // A process that is certainly gone: our own child, reaped.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string target = (dir_ / "photo_LQ.png").string();
  const std::string dead = Make(fs::path(TemporaryFileName(target, child, 3, 77)).filename());
  const std::string live = Make(fs::path(TemporaryFileName(target, getppid(), 1, 5)).filename());
  const std::string ours = Make(fs::path(TemporaryFileName(target, getpid(), 9, 9)).filename());
  // From another machine or boot (unknown tag): kept while recent, removed after a day.
  const std::string elsewhereNew = Make(".photo_LQ.png.tmp-12345-0badf00d-0-1");
  const std::string elsewhereOld = Make(".other.jpg.tmp-12345-0badf00d-0-2", 2 * 24 * 3600);
  // Not ours at all.
  const std::string notes = Make(".notes.tmp-123");
  const std::string plain = Make("photo.png.tmp-1-2-3-4");

  const Image img = test::TestPattern(8, 8);
  std::string error;
  ASSERT_TRUE(WriteImageFile(img, target, &error)) << error;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"photo_LQ.png", live, ours, elsewhereNew, notes, plain}));
}

}  // namespace
}  // namespace lq
