// lumaquill-cli in pipelines: metadata carried or stripped, the 300 dpi tags,
// seeds, standard input and output, output checks, collision-free --out-dir,
// preset files and the ways an effect can be named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "document/codec.h"
#include "document/imagefile.h"
#include "document/metadata.h"
#include "document/presets.h"
#include "engine/catalogue.h"
#include "tests/cli/cli_process.h"
#include "tests/support/harness.h"

using namespace lq;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, so test processes running side by side never share a
    // scratch folder, and remove_all first clears anything an earlier run with the same id left
    // there.
    dir = fs::temp_directory_path() / ("lq_pipeline_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string P(const std::string& name) const { return (dir / name).string(); }
  // Every test passes bare names such as "cam.jpg" and reads results back through P, so relative
  // names in args are taken as files of the scratch folder.
  test::CliResult Cli(const std::vector<std::string>& args) { return test::RunCli(args, dir, dir); }
  void Write(const std::string& name, const Bytes& b) {
    // Parent folders are made first so nested names such as "b/p0.png" or "x/p.jpg" can be written
    // without a separate mkdir.
    fs::create_directories(fs::path(P(name)).parent_path());
    // The stream is a temporary opened in binary mode: bytes go out untranslated, and the file is
    // closed at the end of this statement, so it is complete before any CLI run reads it.
    std::ofstream(P(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  Bytes Read(const std::string& name) {
    const std::string s = test::SlurpFile(P(name));
    return Bytes(s.begin(), s.end());
  }
  // Decodes from the bytes, so the format comes from the content and not the extension; a failed
  // decode gives an Image that tests check as false.
  Image Load(const std::string& name) { return DecodeImage(Read(name)); }

  fs::path dir;
};

// A camera JPEG, 40 x 30 as stored and marked "turn a quarter clockwise",
// with a thumbnail, GPS position, XMP and IPTC.
Bytes CameraJpeg() {
  // Stored 40 wide and 30 high; with Orientation 6 below, a viewer turns it a quarter clockwise,
  // so the upright picture is 30 x 40, the size the tests expect back.
  Bytes jpeg = EncodeJpeg(test::TestPattern(40, 30), 90);
  const Bytes thumb = EncodeJpeg(test::TestPattern(8, 6), 50);
  // Exiv2 opens the encoded buffer in memory, and its existing metadata is read before the new
  // sets replace it.
  auto image = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
  image->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Lumacam";
  exif["Exif.Image.Model"] = "LQ-1";
  exif["Exif.Image.Orientation"] = uint16_t(6);
  // 72 per inch on the way in, so the 300/1 expected in the outputs must come from the CLI and not
  // from this file.
  exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
  exif["Exif.Photo.ColorSpace"] = uint16_t(0xFFFF);  // uncalibrated, as wide-gamut cameras say
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  // GPSLatitude is three rationals, degrees, minutes and seconds, given as text here; the first
  // test compares this exact string in the output.
  Exiv2::URationalValue lat;
  lat.read("52/1 31/1 0/1");
  exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
  // The thumbnail is embedded only so the first test can check that outputs drop it.
  Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(), long(thumb.size()));
  image->setExifData(exif);
  Exiv2::XmpData xmp;
  xmp["Xmp.dc.creator"] = "Ada Lovelace";
  image->setXmpData(xmp);
  Exiv2::IptcData iptc;
  iptc["Iptc.Application2.Caption"] = "Lake at dawn";
  image->setIptcData(iptc);
  // writeMetadata leaves the rewritten file in the image's own io, so the result is read from
  // offset 0 of that io and not taken from jpeg.
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf buf = io.read(long(io.size()));
  return Bytes(buf.pData_, buf.pData_ + buf.size_);
}

// Flattens the listed pairs into a map; a key listed twice keeps its last value, and a missing key
// read with operator[] gives an empty string, which the EXPECT_EQ checks then report as a
// mismatch.
std::map<std::string, std::string> Tags(const Bytes& file) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : ListMetadata(file.data(), file.size())) out[k] = v;
  return out;
}

// The JPEG's header segments in order: marker and payload.
std::vector<std::pair<uint8_t, Bytes>> Segments(const Bytes& jpeg) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  // Starts at 2 to step over the SOI marker at the head of every JPEG.
  size_t at = 2;
  // Stops at SOS (FF DA), where entropy-coded data starts and the header segments end, or at any
  // byte that is not FF.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // The length is big-endian and counts its own two bytes but not the marker; for a JFIF APP0 of
    // length 16 the payload is the 14 bytes after the length.
    const size_t len = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // The payload runs from at + 4 to at + 2 + len, so it holds len - 2 bytes.
    out.push_back({jpeg[at + 1], Bytes(jpeg.begin() + ptrdiff_t(at + 4), jpeg.begin() + ptrdiff_t(at + 2 + len))});
    at += 2 + len;
  }
  return out;
}

// The count is explicit because the expected strings contain NUL bytes, which would end a strlen
// early.
bool StartsWith(const Bytes& b, const char* s, size_t n) { return b.size() >= n && std::memcmp(b.data(), s, n) == 0; }

TEST_F(Pipeline, MetadataIsCarriedUprightAndStrippedOnRequest) {
  Write("cam.jpg", CameraJpeg());
  // The same camera JPEG goes to three formats, each written once kept and once with --strip.
  for (const char* ext : {"jpg", "png", "webp"}) {
    SCOPED_TRACE(ext);
    const std::string out = std::string("out.") + ext, stripped = std::string("bare.") + ext;
    ASSERT_EQ(Cli({"apply", "Adjustments", "cam.jpg", "-o", out}).status, 0);
    ASSERT_EQ(Cli({"apply", "Adjustments", "cam.jpg", "-o", stripped, "--strip"}).status, 0);
    const Bytes bytes = Read(out);
    const Image img = DecodeImage(bytes);
    ASSERT_TRUE(img);
    // Upright pixels, so the tag says 1 and the size is the turned one.
    EXPECT_EQ(img.width(), 30);
    EXPECT_EQ(img.height(), 40);
    auto tags = Tags(bytes);
    EXPECT_EQ(tags["Exif.Image.Make"], "Lumacam");
    EXPECT_EQ(tags["Exif.Image.Model"], "LQ-1");
    EXPECT_EQ(tags["Exif.Photo.DateTimeOriginal"], "2024:05:06 07:08:09");
    EXPECT_EQ(tags["Exif.GPSInfo.GPSLatitude"], "52/1 31/1 0/1");
    EXPECT_EQ(tags["Exif.Image.Orientation"], "1");
    EXPECT_EQ(tags["Exif.Photo.PixelXDimension"], "30");
    EXPECT_EQ(tags["Exif.Photo.PixelYDimension"], "40");
    EXPECT_EQ(tags["Exif.Image.XResolution"], "300/1");
    EXPECT_EQ(tags["Exif.Image.ResolutionUnit"], "2");
    EXPECT_EQ(tags["Exif.Photo.ColorSpace"], "1");  // the pixels are sRGB now
    // The camera thumbnail is not carried: its offset tag is absent from the output.
    EXPECT_EQ(tags.count("Exif.Thumbnail.JPEGInterchangeFormat"), 0u);
    EXPECT_NE(tags["Xmp.dc.creator"].find("Ada Lovelace"), std::string::npos);
    // IPTC where the format has a place for it, else inside the XMP.
    if (std::string(ext) == "webp")
      EXPECT_NE(tags["Xmp.dc.description"].find("Lake at dawn"), std::string::npos);
    else
      EXPECT_EQ(tags["Iptc.Application2.Caption"], "Lake at dawn");
    // A re-read of the written file loads upright again, not turned twice.
    EXPECT_EQ(test::MaxChannelDiff(DecodeImage(bytes), img), 0);

    // The stripped file is checked only for the personal tags; what --strip does to orientation or
    // resolution tags is not asserted here.
    auto bare = Tags(Read(stripped));
    for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal",
                            "Exif.GPSInfo.GPSLatitude", "Xmp.dc.creator", "Iptc.Application2.Caption"})
      EXPECT_EQ(bare.count(key), 0u) << key;
  }
}

TEST_F(Pipeline, EveryViewerReads300Dpi) {
  Write("cam.jpg", CameraJpeg());
  // A PNG with no metadata at all must end up with the same 300 dpi tags as the camera file.
  Write("plain.png", EncodePng(test::TestPattern(20, 10)));
  for (const char* in : {"cam.jpg", "plain.png"}) {
    SCOPED_TRACE(in);
    ASSERT_EQ(Cli({"apply", "Adjustments", in, "-o", "o.jpg"}).status, 0);
    ASSERT_EQ(Cli({"apply", "Adjustments", in, "-o", "o.png"}).status, 0);
    ASSERT_EQ(Cli({"apply", "Adjustments", in, "-o", "o.tif"}).status, 0);
    // JPEG: JFIF says 300 per inch, and one Exif block follows it, readable.
    const Bytes jpeg = Read("o.jpg");
    const auto segs = Segments(jpeg);
    ASSERT_GE(segs.size(), 2u);
    // The JFIF APP0 must be the very first segment.
    EXPECT_EQ(segs[0].first, 0xE0);
    ASSERT_TRUE(StartsWith(segs[0].second, "JFIF\0", 5));
    // JFIF payload layout: "JFIF\0" in bytes 0 to 4, version in 5 and 6, units at 7 (1 means per
    // inch), then X and Y density as big-endian pairs at 8-9 and 10-11.
    EXPECT_EQ(segs[0].second[7], 1);  // dots per inch
    EXPECT_EQ(segs[0].second[8] << 8 | segs[0].second[9], 300);
    EXPECT_EQ(segs[0].second[10] << 8 | segs[0].second[11], 300);
    // The Exif APP1 follows the JFIF segment directly.
    EXPECT_EQ(segs[1].first, 0xE1);
    EXPECT_TRUE(StartsWith(segs[1].second, "Exif\0\0", 6));
    int exifBlocks = 0;
    // Counts APP1 segments that begin with the Exif header; a copied input block alongside a new
    // one would make this 2.
    for (const auto& [marker, payload] : segs) exifBlocks += marker == 0xE1 && StartsWith(payload, "Exif\0\0", 6);
    EXPECT_EQ(exifBlocks, 1);
    auto tags = Tags(jpeg);
    EXPECT_EQ(tags["Exif.Image.XResolution"], "300/1");
    EXPECT_EQ(tags["Exif.Image.YResolution"], "300/1");
    EXPECT_EQ(tags["Exif.Image.ResolutionUnit"], "2");
    // PNG: pHYs right after IHDR, 11811 per metre.
    const Bytes png = Read("o.png");
    // 33 is the 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC); 21 is a
    // whole pHYs chunk (4 length, 4 type, 9 data, 4 CRC).
    ASSERT_GT(png.size(), 33u + 21u);
    // Offset 37 is 33 plus the 4 length bytes, so the match begins at the chunk type; 0x2E23 is
    // 11811 for X and for Y, and the unit byte 1 means per metre, and 300 / 0.0254 rounds to
    // 11811.
    EXPECT_TRUE(StartsWith(Bytes(png.begin() + 37, png.end()), "pHYs\0\0\x2E\x23\0\0\x2E\x23\x01", 13));
    // TIFF: 300 per inch.
    auto tiff = Tags(Read("o.tif"));
    EXPECT_EQ(tiff["Exif.Image.XResolution"], "300/1");
    EXPECT_EQ(tiff["Exif.Image.ResolutionUnit"], "2");
    // The TIFF must also load back, not just carry the tag.
    EXPECT_TRUE(Load("o.tif"));
  }
}

TEST_F(Pipeline, OneSeedGivesOnePictureForEveryEffect) {
  Write("in.png", EncodePng(test::TestPattern(48, 36)));
  // The count is pinned at 19, so any change to the catalogue shows up here.
  ASSERT_EQ(Catalogue().size(), 19u);
  for (const EffectInfo& e : Catalogue()) {
    SCOPED_TRACE(e.listName);
    // Effects are named by their number in this loop.
    const std::string n = std::to_string(e.number);
    // Two runs with the same seed must give outputs with no channel differing at all.
    ASSERT_EQ(Cli({"apply", n, "in.png", "-o", "a.png", "--seed", "7"}).status, 0);
    ASSERT_EQ(Cli({"apply", n, "in.png", "-o", "b.png", "--seed", "7"}).status, 0);
    const Image a = Load("a.png"), b = Load("b.png");
    ASSERT_TRUE(a);
    EXPECT_EQ(test::MaxChannelDiff(a, b), 0);
  }
  // Scripts too.
  std::ofstream(P("look.lqs")) << "EFFECT Watercolor 30 40 40 100 20\nEFFECT OilPastel 10 70 30 30 100\n";
  // "0x7" and "7" must parse to the same seed, so both script runs match exactly.
  ASSERT_EQ(Cli({"run", "look.lqs", "in.png", "-o", "r1.png", "--seed", "0x7"}).status, 0);
  ASSERT_EQ(Cli({"run", "look.lqs", "in.png", "-o", "r2.png", "--seed", "7"}).status, 0);
  EXPECT_EQ(test::MaxChannelDiff(Load("r1.png"), Load("r2.png")), 0);
  // In a batch, each file gets what it gets alone, however many run at once.
  for (int i = 0; i < 3; ++i) Write("b/p" + std::to_string(i) + ".png", EncodePng(test::TestPattern(48, 36)));
  for (const char* effect : {"Watercolor", "Brushstrokes2", "StochasticPainting"}) {
    SCOPED_TRACE(effect);
    ASSERT_EQ(Cli({"apply", effect, "in.png", "-o", "alone.png", "--seed", "7"}).status, 0);
    // -j 3 runs the three files at once; outputs land in bo as p{i}_LQ.png.
    ASSERT_EQ(Cli({"-q", "batch", "--effect", effect, "-j", "3", "--seed", "7", "--out-dir", "bo", "b"}).status, 0);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(test::MaxChannelDiff(Load("bo/p" + std::to_string(i) + "_LQ.png"), Load("alone.png")), 0) << i;
  }
}

TEST_F(Pipeline, StandardInputToStandardOutput) {
  Write("in.png", EncodePng(test::TestPattern(160, 120)));
  // The same input through files gives the reference for the piped run.
  ASSERT_EQ(Cli({"apply", "Adjustments", "in.png", "-o", "file.png"}).status, 0);
  // "-" stands for standard input and output; since it has no extension, --format must name the
  // encoder (the next test refuses "-o -" without it).
  const std::string cmd = std::string("cd '") + dir.string() + "' && " + LQ_CLI_PATH +
                          " apply Adjustments - -o - --format png < in.png > piped.png 2> piped.err";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << test::SlurpFile(P("piped.err"));
  // Standard error must stay empty in a clean piped run.
  EXPECT_TRUE(test::SlurpFile(P("piped.err")).empty());
  const Image piped = Load("piped.png"), file = Load("file.png");
  ASSERT_TRUE(piped);
  EXPECT_EQ(test::MaxChannelDiff(piped, file), 0);
  // JPEG quality reaches the encoder.
  const std::string lo = std::string("cd '") + dir.string() + "' && " + LQ_CLI_PATH +
                         " apply Adjustments - -o - --format jpg --quality 5 < in.png > lo.jpg";
  const std::string hi = std::string("cd '") + dir.string() + "' && " + LQ_CLI_PATH +
                         " apply Adjustments - -o - --format jpg --quality 100 < in.png > hi.jpg";
  ASSERT_EQ(std::system(lo.c_str()), 0);
  ASSERT_EQ(std::system(hi.c_str()), 0);
  // Quality 5 must give under half the bytes of quality 100.
  EXPECT_LT(Read("lo.jpg").size() * 2, Read("hi.jpg").size());
  // And the quality 100 file must be closer to the reference than the quality 5 one.
  EXPECT_LT(test::MaxChannelDiff(Load("hi.jpg"), file), test::MaxChannelDiff(Load("lo.jpg"), file));
}

TEST_F(Pipeline, BadOutputIsRefusedBeforeAnyWork) {
  // The input cannot even be read: had any work started, the load would fail first.
  Write("broken.png", Bytes{'n', 'o', 't'});
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"apply", "Watercolor", "broken.png", "-o", "out.xyz"}, "unknown extension"},
      {{"apply", "Watercolor", "broken.png", "-o", "out"}, "unknown extension"},
      {{"apply", "Watercolor", "broken.png", "-o", "-"}, "--format"},
      {{"apply", "Watercolor", "broken.png", "-o", "out.png", "--format", "jpg"}, "--format jpg"},
      {{"apply", "Watercolor", "broken.png", "-o", "nofolder/out.png"}, "no folder"},
      {{"apply", "Watercolor", "broken.png", "-o", "out.png", "--quality", "0"}, "--quality"},
      {{"apply", "Watercolor", "broken.png", "--out-dir", "d", "--format", "gif"}, "--format"},
      {{"run", "x.lqs", "broken.png", "-o", "out.bmp"}, ""},
  };
  for (const Case& c : cases) {
    // args[4] is the output name, or "d" for the --out-dir case, which labels each case in the
    // trace.
    SCOPED_TRACE(c.args[4]);
    const test::CliResult r = Cli(c.args);
    // Status 2 marks a usage error.
    EXPECT_EQ(r.status, 2) << r.err;
    // The run case expects an empty text, which find always locates; that case checks only the
    // status and the missing load error.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Failed to load"), std::string::npos) << r.err;
  }
  // Only broken.png may remain, so no output, folder "d" or "nofolder" was created by any refused
  // case.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "broken.png");
}

TEST_F(Pipeline, OutDirNamesNeverCollide) {
  const Bytes png = EncodePng(test::TestPattern(12, 8));
  Write("a.gif", png);  // the content decides, not the name
  Write("a.tif", png);
  Write("a.bmp", png);
  Write("x/p.jpg", png);
  Write("y/p.jpg", png);
  // Three inputs share the stem "a" and two share "p", from different folders; all five go into d.
  const test::CliResult r = Cli({"apply", "Adjustments", "a.gif", "a.tif", "a.bmp", "x/p.jpg", "y/p.jpg", "--out-dir", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The three "a" files hold PNG bytes, so all are written as .png, numbered _2 and _3 in the
  // order given; the two p.jpg files clash the same way.
  for (const char* name : {"d/a_LQ.png", "d/a_LQ_2.png", "d/a_LQ_3.png", "d/p_LQ.jpg", "d/p_LQ_2.jpg"})
    EXPECT_TRUE(Load(name)) << name;
  // Every renaming is announced.
  EXPECT_NE(r.err.find("a.tif is written as d/a_LQ_2.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("y/p.jpg is written as d/p_LQ_2.jpg"), std::string::npos) << r.err;
  // batch --out-dir plans the same way, with the format asked for.
  const test::CliResult b = Cli({"batch", "--effect", "Adjustments", "--out-dir", "e", "--format", "webp", "x/p.jpg", "y/p.jpg"});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(Load("e/p_LQ.webp"));
  EXPECT_TRUE(Load("e/p_LQ_2.webp"));
  // Nothing is written beside the inputs when --out-dir is given.
  EXPECT_FALSE(fs::exists(P("x/p_LQ.jpg")));
}

TEST_F(Pipeline, PresetFilesAreTheStudios) {
  // Two effects in one preset: five Watercolor values, one in hex (0x33 is 51), and one value for
  // Comic print.
  ASSERT_EQ(Cli({"preset", "save", "mine.lqk", "--effect", "Watercolor", "31", "41", "0x33", "61", "71", "--effect",
                 "Comic print", "9"}).status, 0);
  // Byte for byte what the studio writes for the same table.
  ParamTable want;
  InitializeParameters(want);
  *ParamsFor(want, 300) = {31, 41, 51, 61, 71, "iterations", "brush complexity", "brush size", "opacity", "edge intensity"};
  // Entry 203 is Comic print; only its first value changes, the rest keep InitializeParameters'
  // defaults.
  ParamsFor(want, 203)->Value1 = 9;
  // The CLI's file must equal FormatParameters' text byte for byte.
  EXPECT_EQ(test::SlurpFile(P("mine.lqk")), FormatParameters(want));
  // The studio's reader takes it back.
  ParamTable read;
  InitializeParameters(read);
  // The loader reports Loaded, and re-formatting what it read gives the same text.
  ASSERT_EQ(LoadParameters(P("mine.lqk"), read), PresetLoad::Loaded);
  EXPECT_EQ(FormatParameters(read), FormatParameters(want));
  // And a file the studio saved drives apply as the values themselves do.
  ParamTable studio;
  InitializeParameters(studio);
  // A preset saved through the library, with only the first and fifth values of entry 401 changed.
  ParamsFor(studio, 401)->Value1 = 80;
  ParamsFor(studio, 401)->Value5 = 10;
  ASSERT_TRUE(SaveParameters(P("studio.lqk"), studio));
  Write("in.png", EncodePng(test::TestPattern(32, 24)));
  ASSERT_EQ(Cli({"apply", "Adjustments", "in.png", "-o", "p.png", "--preset", "studio.lqk"}).status, 0);
  // For p.png to match, the preset must reach the Adjustments run with 80 and 10 and the other
  // three values as given here.
  ASSERT_EQ(Cli({"apply", "Adjustments", "80", "52", "55", "15", "10", "in.png", "-o", "v.png"}).status, 0);
  ASSERT_EQ(Cli({"apply", "Adjustments", "in.png", "-o", "d.png"}).status, 0);
  EXPECT_EQ(test::MaxChannelDiff(Load("p.png"), Load("v.png")), 0);
  // The default run differs, so the preset did change the result.
  EXPECT_GT(test::MaxChannelDiff(Load("p.png"), Load("d.png")), 0);
  // A preset file that is not there is a usage error, status 2.
  EXPECT_EQ(Cli({"apply", "Adjustments", "in.png", "-o", "m.png", "--preset", "missing.lqk"}).status, 2);
}

TEST_F(Pipeline, EffectsAnswerToEveryName) {
  Write("in.png", EncodePng(test::TestPattern(32, 24)));
  // A number, the exact name, the name in other letter case, and hex 0xCB (203) with both prefix
  // cases and mixed-case digits.
  const std::vector<std::string> names = {"203", "Comic print", "comic PRINT", "0xCB", "0XcB"};
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(Cli({"apply", names[i], "in.png", "-o", std::to_string(i) + ".png", "--seed", "3"}).status, 0) << names[i];
  // Every naming must give the same picture as the decimal "203", all with seed 3.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_EQ(test::MaxChannelDiff(Load("0.png"), Load(std::to_string(i) + ".png")), 0);
  // 0x12C is 300, so a hex name can reach another entry too.
  EXPECT_EQ(Cli({"apply", "0x12C", "in.png", "-o", "w.png"}).status, 0);
  // A leading part of a name is not enough: "Comic" alone is refused.
  EXPECT_EQ(Cli({"apply", "Comic", "in.png", "-o", "w.png"}).status, 2);
  const std::string json = Cli({"effects", "--json"}).out;
  // The JSON text is matched exactly, so key order, spacing and the null scriptId are all fixed by
  // this test.
  EXPECT_NE(json.find(R"({"number": 203, "name": "Comic print", "scriptId": null, "parameters": [{"label": "dot spacing", "default": 10})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("number": 300, "name": "Watercolor", "scriptId": "Watercolor")"), std::string::npos);
  // -q keeps a batch silent; -v tells what became of each file.
  EXPECT_TRUE(Cli({"-q", "batch", "--effect", "401", "in.png"}).out.empty());
  // -v reports on standard error each input, its output and the size.
  EXPECT_NE(Cli({"apply", "401", "in.png", "-o", "v.png", "-v"}).err.find("in.png -> v.png (32x24)"), std::string::npos);
}

}  // namespace
