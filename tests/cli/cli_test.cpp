/*
 * End-to-end tests that run the lumaquill-cli program as a child process. They cover the effects
 * listing and version, usage errors, applying effects with unreadable inputs, cancelling with
 * SIGINT, and custom brush files. Most tests use RunCli, which passes the arguments to
 * test::RunCli and gets back the status and captured streams. The interrupt test uses TerminalCli
 * instead, so the program draws progress that the test can wait on. The Cli fixture gives each
 * test a fresh temporary directory for its outputs.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "document/codec.h"
#include "tests/cli/cli_process.h"
#include "tests/cli/cli_terminal.h"
#include "tests/support/harness.h"

using namespace lq;
namespace fs = std::filesystem;

namespace {

using Result = test::CliResult;

// Runs lumaquill-cli with the arguments; captures stdout and stderr.
Result RunCli(const std::vector<std::string>& args) {
  // One directory per process for test::RunCli. Unlike the fixture directory, it is neither
  // cleared nor removed here.
  fs::path dir = fs::temp_directory_path() / ("lqcli_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return test::RunCli(args, dir);
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lqcli_test_" + std::to_string(getpid()));
    // Clears anything left by an earlier run with the same process id before recreating the
    // directory.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const std::string& name) { return (dir / name).string(); }
  fs::path dir;
};

}  // namespace

TEST_F(Cli, EffectsListsTheWholeCatalogue) {
  Result r = RunCli({"effects"});
  EXPECT_EQ(r.status, 0);
  int lines = 0;
  for (char c : r.out) lines += c == '\n';
  // An exact newline count, so an added or dropped line in the listing fails here.
  EXPECT_EQ(lines, 19);
  EXPECT_NE(r.out.find("300  Watercolor"), std::string::npos);
  EXPECT_NE(r.out.find("iterations=30, brush complexity=40, brush size=40, opacity=100, edge intensity=20"),
            std::string::npos);
  EXPECT_NE(r.out.find("203  Comic print           -"), std::string::npos);
  EXPECT_NE(RunCli({"--version"}).out.find("4.20"), std::string::npos);
}

TEST_F(Cli, BadUsageGivesOneLineAndNonZeroStatus) {
  std::string in = test::SourcePath("resources/photos/chelsea.png");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the whole line on standard error
  };
  // Every case must exit with status 2 and print exactly the given line on standard error.
  const std::vector<Case> cases = {
      {{"frobnicate"}, "lumaquill-cli: unknown command 'frobnicate' (see --help)"},
      {{"apply"}, "lumaquill-cli apply: missing EFFECT (see lumaquill-cli effects)"},
      {{"apply", "NoSuchEffect", in, "-o", Path("x.png")},
       "lumaquill-cli apply: unknown effect 'NoSuchEffect' (see lumaquill-cli effects)"},
      {{"apply", "100", in}, "lumaquill-cli apply: give either -o OUT or --out-dir DIR"},
      {{"apply", "100", in, in, "-o", Path("x.png")}, "lumaquill-cli apply: -o takes one input; use --out-dir for several"},
      {{"apply", "100", "20", "500", in, "-o", Path("x.png")},
       "lumaquill-cli apply: parameter P2 must be 0..100, got 500"},
  };
  for (const Case& c : cases) {
    Result r = RunCli(c.args);
    // c.args[0] is printed to identify which case failed.
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, c.message + "\n");
  }
  // None of the rejected commands may create the output they named.
  EXPECT_FALSE(fs::exists(Path("x.png")));
}

TEST_F(Cli, ApplyWritesOutputsAndReportsUnreadableInputs) {
  std::string in = test::SourcePath("resources/photos/chelsea.png");
  Result r = RunCli({"apply", "BlackAndWhite", "50", in, "-o", Path("bw.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream f(Path("bw.png"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Image out = DecodeImage(bytes);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.width(), 451);

  std::ofstream(Path("broken.jpg")) << "this is not a picture";
  // The broken file comes first: the run ends with status 1 yet still processes the good one.
  // Outputs take the input's name with _LQ added.
  r = RunCli({"apply", "100", Path("broken.jpg"), in, "--out-dir", Path("outs")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to load image: "), std::string::npos);
  EXPECT_NE(r.err.find("broken.jpg"), std::string::npos);
  EXPECT_TRUE(fs::exists(Path("outs/chelsea_LQ.png")));
  EXPECT_FALSE(fs::exists(Path("outs/broken_LQ.jpg")));
}

TEST_F(Cli, InterruptCancelsAndLeavesNoOutput) {
  // A picture large enough that the run is still going when the signal comes.
  Image big = test::TestPattern(3000, 3000);
  std::vector<uint8_t> png = EncodePng(big);
  std::ofstream(Path("big.png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                        std::streamsize(png.size()));
  std::string out = Path("big_out.png");
  test::TerminalCli program;
  // Standard output goes to ".out" inside the test directory; standard error goes to the terminal
  // that WaitFor reads.
  ASSERT_TRUE(program.Start({LQ_CLI_PATH, "apply", "100", Path("big.png"), "-o", out}, Path(".out")));
  // Interrupt once the effect has reported progress of its own (the bar at
  // 1% or more): the handler is in place and the run is under way.
  const std::regex working(R"(\] +[1-9][0-9]*%)");
  ASSERT_TRUE(program.WaitFor([&](const std::string& t) { return std::regex_search(t, working); })) << program.text();
  program.Signal(SIGINT);
  const int st = program.Finish();
  ASSERT_TRUE(WIFEXITED(st));
  // 128 + SIGINT, as shells report an interrupted command.
  EXPECT_EQ(WEXITSTATUS(st), 130);
  EXPECT_FALSE(fs::exists(out));
  // No partial output with ".tmp" in its name may be left in the directory.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos);
}

namespace {

Image ReadPng(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return DecodeImage(bytes);
}

// A soft round brush on a transparent square, its centre shifted right by `dx`.
Image RoundBrush(int dx) {
  // Pixels start at 0, so everything outside the brush disc stays transparent.
  std::vector<uint32_t> px(128 * 128, 0);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // r is the distance from the shifted centre in units of a 20-pixel radius, measured at pixel
      // centres.
      double ux = x + 0.5 - 64 - dx, uy = y + 0.5 - 64, r = std::sqrt(ux * ux + uy * uy) / 20;
      // Only the top byte is set, to (1 - r) * 255. For example, pixel (63, 63) with dx 0 has r ≈
      // 0.035 and gets 246, while r >= 1 stays 0.
      if (r < 1) px[size_t(y) * 128 + x] = uint32_t(std::lround((1 - r) * 255)) << 24;
    }
  return Image::MakeFromPixels(128, 128, std::move(px));
}

}  // namespace

// Custom brushes reach the painting effects: Oil Pastel keeps only brushes
// crossing the cell's centre column, so with nothing but an off-centre brush
// the picture stays as it was, and with a centred one it is painted.
TEST_F(Cli, ApplyPaintsWithCustomBrushes) {
  std::string in = test::SourcePath("resources/photos/chelsea.png");
  Image photo = ReadPng(in);
  ASSERT_TRUE(test::WritePng(RoundBrush(50), Path("side.png")));
  ASSERT_TRUE(test::WritePng(RoundBrush(0), Path("centre.png")));

  // Effect 302 with its five parameters and only the off-centre brush.
  Result r = RunCli({"apply", "302", "10", "30", "5", "10", "100", in, "-o", Path("kept.png"), "--brushes",
                     Path("side.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Pixel-identical: with no usable brush, effect 302 changes nothing.
  EXPECT_EQ(test::MaxChannelDiff(ReadPng(Path("kept.png")), photo), 0);

  r = RunCli({"apply", "302", "10", "30", "5", "10", "100", in, "-o", Path("painted.png"), "--brushes",
              Path("side.png"), Path("centre.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Adding the centred brush must change some channel by more than 40.
  EXPECT_GT(test::MaxChannelDiff(ReadPng(Path("painted.png")), photo), 40);

  // Effect 304 paints even with only the off-centre brush.
  r = RunCli({"apply", "304", in, "-o", Path("impasto.png"), "--brushes", Path("side.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(test::MaxChannelDiff(ReadPng(Path("impasto.png")), photo), 40);
}

TEST_F(Cli, CustomBrushErrors) {
  std::string in = test::SourcePath("resources/photos/chelsea.png");
  std::ofstream(Path("junk.png")) << "not a picture";
  // An undecodable picture and a missing zip give status 1 before any output is written.
  Result r = RunCli({"apply", "304", in, "-o", Path("out.png"), "--brushes", Path("junk.png"), Path("none.zip")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error loading custom brushes"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("out.png")));

  ASSERT_TRUE(test::WritePng(RoundBrush(0), Path("centre.png")));
  // Giving --brushes to effect 300 is a usage error, status 2.
  r = RunCli({"apply", "300", in, "-o", Path("out.png"), "--brushes", Path("centre.png")});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(fs::exists(Path("out.png")));
}
