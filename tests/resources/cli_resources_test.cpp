// lumaquill-cli resources: the listing and the overview sheet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "document/codec.h"
#include "resources/repository.h"

namespace lq {
namespace {

namespace fs = std::filesystem;

// Exit status of the run, left at -1 when the shell or program did not exit normally; out and err
// hold the whole captured text of stdout and stderr.
struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs the resources subcommand of LQ_RESOURCES_CLI through the shell, with both output streams
// redirected into files in a temporary folder named after this process, so test processes running
// side by side do not mix their output. It then reads both files back and deletes the folder.
CliRun RunResources(const std::string& args) {
  fs::path dir = fs::temp_directory_path() / ("lq_res_cli_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string cmd = std::string(LQ_RESOURCES_CLI) + " resources " + args + " >" + (dir / "out").string() + " 2>" +
                    (dir / "err").string();
  CliRun r;
  int rc = std::system(cmd.c_str());
  // WEXITSTATUS is only meaningful after a normal exit, so a run killed by a signal reports -1,
  // which fails every status check below.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  r.out = slurp(dir / "out");
  r.err = slurp(dir / "err");
  fs::remove_all(dir);
  return r;
}

// The embedded pictures have stated sizes; each listing line is the name,
// padding and "W x H".
TEST(ResourcesCommand, ListsEveryPictureWithItsSize) {
  // With no arguments the command prints the listing, one picture per line.
  CliRun r = RunResources("");
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> listed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // The whole line must match a name without spaces, at least one space, then "W x H"; a header,
    // a blank-padded line or any other text fails the test.
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"((\S+) +(\d+ x \d+))"))) << line;
    // emplace leaves the map unchanged and returns false when the name is already there, so a name
    // printed twice is reported.
    EXPECT_TRUE(listed.emplace(m[1], m[2]).second) << "listed twice: " << m[1];
  }
  const std::pair<const char*, const char*> kStatedSizes[] = {
      {"Brushes", "2048 x 1536"},           {"DefaultBrushes", "2048 x 1536"},
      {"PastelBrushes", "2048 x 512"},      {"WatercolorBrushes", "2048 x 768"},
      {"TemplateMatchingBrushes", "1250 x 2000"}, {"PaintBrushSim", "80 x 80"},
      {"PaintBrushSim2", "54 x 56"},        {"PaintBrushSim3", "38 x 39"},
      {"PencilTexture", "512 x 166"},       {"OldFilmTexture", "2904 x 2064"},
      {"WatercolorTexture", "1024 x 1024"}, {"VCLwatercolortexture", "1024 x 768"},
      {"TextureList/Canvas", "1024 x 1024"}, {"TextureList/Paper", "1024 x 1024"},
      {"TextureList/Impasto", "1024 x 1024"}, {"TextureList/watercolor", "1024 x 1024"},
      {"TextureList/cardboard", "1024 x 1024"}, {"TextureList/fabric", "1024 x 1024"},
      {"FrameList/1", "2225 x 2196"},       {"FrameList/2", "2244 x 2424"},
      {"FrameList/3", "1122 x 1212"},       {"FrameList/4", "816 x 1456"},
      {"FrameList/5", "2260 x 3000"},       {"FrameList/6", "1100 x 1100"},
      {"FrameList/7", "2024 x 2416"},       {"Frame", "2244 x 2424"},  // starts as frame "2"
  };
  // ASSERT before indexing: listed[name] on a missing key would insert an empty entry and report a
  // confusing mismatch.
  for (auto [name, size] : kStatedSizes) {
    ASSERT_TRUE(listed.count(name)) << name;
    EXPECT_EQ(listed[name], size) << name;
  }
  // The sample picture and the logo are the program's own choice of size:
  // for them the listing must agree with the pictures it actually holds.
  EXPECT_EQ(listed.size(), Repository().PictureNames().size());
  // Equal counts plus a matching size for every repository name mean the listing and PictureNames
  // hold the same names, with nothing extra on either side.
  for (const std::string& name : Repository().PictureNames()) {
    auto [w, h] = Repository().PictureSize(name);
    EXPECT_EQ(listed[name], std::to_string(w) + " x " + std::to_string(h)) << name;
  }
}

TEST(ResourcesCommand, WritesTheOverviewSheet) {
  // The process id in the file name keeps parallel runs from writing the same sheet.
  fs::path out = fs::temp_directory_path() / ("lq_sheet_" + std::to_string(getpid()) + ".png");
  CliRun r = RunResources("--sheet " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  fs::remove(out);
  // The sheet must decode as a picture and be larger than 1000 pixels each way, so an empty or
  // tiny file fails here.
  Image sheet = DecodeImage(bytes);
  ASSERT_TRUE(sheet);
  EXPECT_GT(sheet.width(), 1000);
  EXPECT_GT(sheet.height(), 1000);

  // Writing into a folder that does not exist must fail with exit status 1 and name the path on
  // stderr.
  CliRun bad = RunResources("--sheet /nonexistent-dir/sheet.png");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("cannot write /nonexistent-dir/sheet.png"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace lq
