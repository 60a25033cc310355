// lumaquill-cli apply EFFECT [P1 .. P5] INPUT... (-o OUT | --out-dir DIR)
//   [--brush-frame WIDTH [--frame-brush N]] [--texture NAME|FILE ...] [--frame NAME|FILE ...]
//   [--brushes FILE...] [--preset FILE.lqk] [--seed N] [--quality Q] [--format F] [--strip];
//   EFFECT "none" applies only the frames and texture; "-" reads standard input, -o - writes standard output.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "document/batch_plan.h"
#include "cli/commands.h"
#include "cli/pipeline.h"
#include "cli/image_io.h"
#include "cli/runner.h"
#include "effects/overlay/builtin_pictures.h"
#include "effects/overlay/frame.h"
#include "effects/overlay/texture_overlay.h"
#include "effects/painting/brushstrokes_frame.h"
#include "document/presets.h"
#include "engine/catalogue.h"
#include "engine/random.h"
#include "i18n/translate.h"
#include "resources/brush_loader.h"

namespace lq::cli {

namespace fs = std::filesystem;

namespace {

// --- Brushstroke frame (--brush-frame) ------------------------------------
// Painted right after the effect, in the border colour of --frame-color.

constexpr int64_t kNoBrushFrame = INT64_MIN;

// Width starts at the sentinel kNoBrushFrame (INT64_MIN), so a width that was never given can be
// told apart from any value the user types, including 0 and negatives, which
// CheckBrushFrameOptions then rejects.
struct BrushFrameOptions {
  int64_t width = kNoBrushFrame;
  int64_t brush = 40;
};

void AddBrushFrameOptions(CLI::App* cmd, BrushFrameOptions& o) {
  cmd->add_option("--brush-frame", o.width,
                  "brushstroke frame after the effect: border width in pixels on every side, in the colour of "
                  "--frame-color (0: strokes over the picture's edges only)");
  cmd->add_option("--frame-brush", o.brush, "stroke size of the brushstroke frame (default 40)");
}

// Every other function asks this rather than comparing with the sentinel, so absence is decided in
// one place.
bool WantsBrushFrame(const BrushFrameOptions& o) { return o.width != kNoBrushFrame; }

// False (with a message) for values no frame can take.
bool CheckBrushFrameOptions(const BrushFrameOptions& o) {
  // With no frame asked for, --frame-brush is not checked at all: --frame-brush 0 on its own
  // passes.
  if (!WantsBrushFrame(o)) return true;
  if (o.width < 0) {
    fmt::print(stderr, "lumaquill-cli apply: --brush-frame must be 0 or more, got {}\n", o.width);
    return false;
  }
  if (o.brush < 1) {
    fmt::print(stderr, "lumaquill-cli apply: --frame-brush must be 1 or more, got {}\n", o.brush);
    return false;
  }
  return true;
}

// The frame tool of the studio on the runner's host, with its progress line
// and Ctrl+C as cancel. Empty with *error set when it did not frame.
Image ApplyBrushFrame(Runner& runner, const Image& img, const BrushFrameOptions& o, TAlphaColor colour,
                      std::string* error) {
  // Checked before the host is touched, so a Ctrl+C during the effect ends here without starting
  // the frame tool.
  if (Runner::Interrupted()) {
    *error = "cancelled";
    return {};
  }
  HeadlessHost& host = runner.host();
  EffectDriver& d = host.driver();
  // The tool's result is read back from VIrImage at the end, so both driver images are pointed at
  // this picture first.
  d.VIrImage = img;
  d.VIrSourceImage = img;
  // Cleared so that any message present afterwards came from this frame run; the last one becomes
  // the error text.
  host.messages.clear();
  bool done = false, replaced = false;
  // The callback records completion and whether the picture was replaced; a false return means the
  // tool never started, so no callback will come.
  if (!AddBrushstrokesFrame(colour, o.width, o.brush, [&](bool r) {
        done = true;
        replaced = r;
      })) {
    *error = host.messages.empty() ? "the frame could not start" : host.messages.back();
    return {};
  }
  // Turns the host loop until the callback fires; an interrupt only raises Cancel, and the loop
  // still waits for the tool to report done.
  host.loop().RunUntil([&] {
    if (Runner::Interrupted()) d.Cancel = true;
    return done;
  });
  // Only a replaced picture is success; otherwise the error prefers the host's last message, then
  // "cancelled", then "not framed".
  if (replaced) return d.VIrImage;
  *error = !host.messages.empty() ? host.messages.back() : (Runner::Interrupted() ? "cancelled" : "not framed");
  return {};
}

// ---------------------------------------------------------------------------

struct ApplyOptions {
  // RunApply splits these: the first word is the effect, then up to five leading integers, the
  // rest inputs. For "apply 100 30 a.jpg" that gives effect 100, P1 = 30, input a.jpg.
  std::vector<std::string> words;  // EFFECT, up to five integers, then inputs
  std::string out;
  std::string outDir;
  // Applied to the result, in this order.
  std::string texture;
  int textureStrength = 50;
  float textureScale = 1.0f;
  std::string frame;
  int frameMargin = 20;
  std::string frameColor = "#FFFFFFFF";
  // Accepted only with effects 302, 303 and 304; any other effect, including none, is refused
  // before loading.
  std::vector<std::string> brushes;  // custom brushes (PNG or ZIP) for 302, 303, 304
  BrushFrameOptions brushFrame;
  std::string preset;  // .lqk file giving the effect's five values
  OutputOptions output;
};

// A built-in picture by name, or an image file; the error names both.
Image PictureArgument(const std::string& what, const std::string& word, const std::vector<std::string>& builtins,
                      Image (*builtin)(const std::string&)) {
  // The built-in name wins, so a file named like a built-in picture is never read.
  if (Image img = builtin(word)) return img;
  std::string err;
  // The file is loaded only if it exists; a load failure leaves its reason in err, printed below
  // instead of the list of names.
  if (fs::exists(word))
    if (Image img = LoadImage(word, &err)) return img;
  std::string names;
  // Joins the names with ", "; an empty list is printed as "none".
  for (const std::string& n : builtins) names += (names.empty() ? "" : ", ") + n;
  if (fs::exists(word))
    fmt::print(stderr, "lumaquill-cli apply: {}\n", err);
  else
    fmt::print(stderr, "lumaquill-cli apply: no {} named '{}' and no such file (built-in: {})\n", what, word,
               names.empty() ? "none" : names);
  return {};
}

// #AARRGGBB or #RRGGBB (opaque).
bool ParseColor(const std::string& s, TAlphaColor* c) {
  // Seven characters means #RRGGBB and nine #AARRGGBB. from_chars must consume every hex digit:
  // "#FF8000" gives 0xFF8000, ORed to 0xFFFF8000; "#12345G" stops early and fails.
  if (s.size() != 7 && s.size() != 9) return false;
  if (s[0] != '#') return false;
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data() + 1, s.data() + s.size(), v, 16);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  *c = s.size() == 7 ? (0xFF000000u | v) : v;
  return true;
}

constexpr const char* kWho = "lumaquill-cli apply";

int RunApply(const ApplyOptions& o) {
  if (o.words.empty()) {
    fmt::print(stderr, "lumaquill-cli apply: missing EFFECT (see lumaquill-cli effects)\n");
    return 2;
  }
  // "none": no effect, only the texture and frame options.
  const bool noEffect = o.words[0] == "none";
  // ParseEffect reports failure as a negative number; a known number also needs a registered
  // routine to run.
  int number = noEffect ? -1 : ParseEffect(o.words[0]);
  if (!noEffect && (number < 0 || !FindEffectProc(number))) {
    fmt::print(stderr, "lumaquill-cli apply: unknown effect '{}' (see lumaquill-cli effects)\n", o.words[0]);
    return 2;
  }
  if (!CheckBrushFrameOptions(o.brushFrame)) return 2;
  if (noEffect && o.texture.empty() && o.frame.empty() && !WantsBrushFrame(o.brushFrame)) {
    fmt::print(stderr, "lumaquill-cli apply: 'none' needs --texture, --frame or --brush-frame\n");
    return 2;
  }
  OutputSettings settings;
  if (!CheckOutputOptions(kWho, o.output, &settings)) return 2;
  const EffectInfo* info = noEffect ? nullptr : FindEffect(number);
  // Stays all zero for none, where no effect runs and p is never read.
  std::array<int, 5> p{};
  if (info) p = {info->defaults[0], info->defaults[1], info->defaults[2], info->defaults[3], info->defaults[4]};
  // Precedence is defaults, then the preset, then integers typed on the command line, which
  // overwrite the preset's values below.
  if (!o.preset.empty()) {
    if (noEffect) {
      fmt::print(stderr, "lumaquill-cli apply: --preset needs an effect\n");
      return 2;
    }
    // The studio's reading of the file: what it names replaces the defaults.
    ParamTable table;
    InitializeParameters(table);
    std::string error;
    const PresetLoad loaded = LoadParameters(o.preset, table, &error);
    if (loaded != PresetLoad::Loaded) {
      fmt::print(stderr, "lumaquill-cli apply: {}{}\n", Translate("Error loading parameters: "),
                 loaded == PresetLoad::Missing ? o.preset + ": no such file" : error);
      return 2;
    }
    const TParameters* set = ParamsFor(table, number);
    // The set is read with indices 1..5 for P1..P5, and each value passes through ClampParam,
    // whereas typed values out of 0..100 are an error.
    for (int k = 0; k < 5; ++k) p[size_t(k)] = ClampParam(set->Value(k + 1));
  }
  // i starts after EFFECT and stops at the first word that is not an integer, which becomes the
  // first input. With none no integers are taken, so in "none 5 a.jpg" the word 5 is an input.
  size_t i = 1;
  for (int k = 0; k < 5 && i < o.words.size() && !noEffect; ++k, ++i) {
    int v;
    if (!ParseInt(o.words[i], &v)) break;
    if (v < 0 || v > 100) {
      fmt::print(stderr, "lumaquill-cli apply: parameter P{} must be 0..100, got {}\n", k + 1, v);
      return 2;
    }
    p[size_t(k)] = v;
  }
  std::vector<std::string> inputs(o.words.begin() + long(i), o.words.end());
  if (inputs.empty()) {
    fmt::print(stderr, "lumaquill-cli apply: no input files\n");
    return 2;
  }
  // Exactly one of -o and --out-dir: both given or neither is an error.
  if (o.out.empty() == o.outDir.empty()) {
    fmt::print(stderr, "lumaquill-cli apply: give either -o OUT or --out-dir DIR\n");
    return 2;
  }
  if (!o.out.empty() && inputs.size() != 1) {
    fmt::print(stderr, "lumaquill-cli apply: -o takes one input; use --out-dir for several\n");
    return 2;
  }
  // With the one-input rule of -o, standard input can only be the sole input of a run.
  if (std::count(inputs.begin(), inputs.end(), "-") > 0 && o.out.empty()) {
    fmt::print(stderr, "lumaquill-cli apply: standard input (-) needs -o OUT or -o -\n");
    return 2;
  }
  if (o.textureStrength < 0 || o.textureStrength > 100) {
    fmt::print(stderr, "lumaquill-cli apply: --texture-strength must be 0..100, got {}\n", o.textureStrength);
    return 2;
  }
  // Written as !(x > 0) so that NaN fails too; isfinite rejects infinity.
  if (!(o.textureScale > 0) || !std::isfinite(o.textureScale)) {
    fmt::print(stderr, "lumaquill-cli apply: --texture-scale must be above 0, got {}\n", o.textureScale);
    return 2;
  }
  if (o.frameMargin < 0 || o.frameMargin > 10000) {
    fmt::print(stderr, "lumaquill-cli apply: --frame-margin must be 0..10000, got {}\n", o.frameMargin);
    return 2;
  }
  TAlphaColor frameColor = 0;
  if (!ParseColor(o.frameColor, &frameColor)) {
    fmt::print(stderr, "lumaquill-cli apply: --frame-color must be #AARRGGBB or #RRGGBB, got '{}'\n", o.frameColor);
    return 2;
  }
  // Where every result goes, settled before any picture is read.
  std::vector<TBatchItem> plan;
  // Invalid means no format was forced; each output's format is then taken from its own name in
  // the loop.
  SaveFormat outFormat = settings.format;
  if (!o.out.empty()) {
    outFormat = ResolveOutputFile(kWho, o.out, settings);
    if (outFormat == SaveFormat::Invalid) return 2;
    plan.push_back({inputs[0], o.out, false});
  } else {
    std::error_code ec;
    // The error code is ignored: only whether a directory exists afterwards decides, so an
    // existing folder is fine.
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir)) {
      fmt::print(stderr, "lumaquill-cli apply: cannot create directory {}\n", o.outDir);
      return 1;
    }
    // An empty extension is passed when no format was forced. Names are planned for all inputs
    // together, and renamed items are reported before any work.
    plan = PlanOutputs(inputs, o.outDir, outFormat == SaveFormat::Invalid ? "" : ExtensionFor(outFormat));
    if (!Quiet())
      for (const TBatchItem& it : plan)
        if (it.renamed)
          fmt::print(stderr, "{}: {} is written as {}: its usual name belongs to another file of this run\n", kWho,
                     it.input, it.output);
  }
  // Texture and frame are loaded once and shared by every input; a bad one stops the run before
  // any picture is read.
  Image texture, frame;
  if (!o.texture.empty() &&
      !(texture = PictureArgument("texture", o.texture, BuiltinTextureNames(), &BuiltinTexture)))
    return 2;
  if (!o.frame.empty() && !(frame = PictureArgument("frame", o.frame, BuiltinFrameNames(), &BuiltinFrame)))
    return 2;

  // Created only after every argument check, so a usage error exits before the host is set up.
  Runner runner;
  if (!o.brushes.empty()) {
    if (number != 302 && number != 303 && number != 304) {
      fmt::print(stderr, "lumaquill-cli apply: --brushes applies to effects 302, 303 and 304 only\n");
      return 2;
    }
    BrushLoadResult loaded = LoadBrushesToRepository(o.brushes);
    // A count of zero or less means no brush was loaded and ends the run with status 1.
    if (loaded.count <= 0) {
      fmt::print(stderr, "{}\n", Translate(kBrushLoadError));
      return 1;
    }
    // What loading custom brushes in the window does for the selected effect.
    EffectDriver& d = runner.host().driver();
    // The general atlas and count are set for every brush effect; the effect's own switch and
    // atlas follow, and only 304 also takes its own count.
    d.Brushes = loaded.atlas;
    d.GlobalBrushCount = loaded.count;
    if (number == 302) {
      d.CustomBrushesOn302 = true;
      d.CustomBrushBitmap302 = loaded.atlas;
    } else if (number == 303) {
      d.CustomBrushesOn303 = true;
      d.CustomBrushBitmap303 = loaded.atlas;
    } else {
      d.CustomBrushesOn304 = true;
      d.CustomBrushBitmap304 = loaded.atlas;
      d.CustomBrushCount304 = loaded.count;
    }
  }
  int written = 0;
  // The interrupt is checked between pictures; a picture already started ends inside the runner or
  // the frame tool.
  for (const TBatchItem& item : plan) {
    if (Runner::Interrupted()) break;
    const std::string& in = item.input;
    std::string err;
    LoadedImage loaded = LoadInput(kWho, in, &err);
    // A picture that cannot be loaded is reported and skipped; written stays short of the plan, so
    // the exit status reports failure.
    if (!loaded.image) {
      fmt::print(stderr, "{}\n", err);
      continue;
    }
    const Image& src = loaded.image;
    // Every picture of a seeded run starts the same sequence afresh.
    std::atomic<uint32_t> stream{settings.seed};
    RandomStreamScope seeded(settings.seeded ? &stream : nullptr);
    const std::string label = in == "-" ? "standard input" : fs::path(in).filename().string();
    // With none the source passes unchanged to the later steps.
    Image result = noEffect ? src : runner.Apply(number, p, src, label, &err);
    if (!result) {
      fmt::print(stderr, "{}: {}\n", in, err);
      continue;
    }
    // The order is effect, brushstroke frame, texture, frame, as the help text gives it.
    if (WantsBrushFrame(o.brushFrame) && !(result = ApplyBrushFrame(runner, result, o.brushFrame, frameColor, &err))) {
      fmt::print(stderr, "{}: {}\n", in, err);
      continue;
    }
    if (texture) result = ApplyCustomTexture(result, texture, o.textureStrength, o.textureScale);
    if (frame) {
      TFrameLayout layout = ComputeFrameLayout(result.width(), result.height(), frame, o.frameMargin);
      // Without a valid layout the picture is still saved, unframed, and counts as written.
      if (!layout.valid)
        fmt::print(stderr, "{}: the frame has no transparent window at its centre; not framed\n", in);
      else
        result = ComposeFrame(result, frame, layout, frameColor);
    }
    const SaveFormat format = outFormat != SaveFormat::Invalid ? outFormat : SaveFormatFor(item.output, true);
    // The loaded metadata goes along, so the output settings decide whether it is kept or
    // stripped.
    if (!SaveOutput(result, item.output, format, settings, &loaded.metadata, &err)) {
      fmt::print(stderr, "{}: {}\n", item.output, err);
      continue;
    }
    if (Verbose())
      fmt::print(stderr, "{}: {} -> {} ({}x{}{}{})\n", kWho, in, item.output == "-" ? "standard output" : item.output,
                 result.width(), result.height(), settings.seeded ? fmt::format(", seed {}", settings.seed) : "",
                 loaded.metadata.empty() ? "" : settings.strip ? ", metadata stripped" : ", metadata kept");
    ++written;
  }
  if (Runner::Interrupted()) fmt::print(stderr, "Cancelled.\n");
  // True only when every planned picture was written; a skipped, failed or interrupted one makes
  // it false.
  return ExitStatus(written == int(plan.size()));
}

}  // namespace

void AddApplyCommand(CLI::App& app, int& status) {
  // Shared so the callback owns the options after this function returns; CLI11 fills them while
  // parsing, before the callback runs.
  auto opts = std::make_shared<ApplyOptions>();
  auto* cmd = app.add_subcommand(
      "apply",
      "Apply an effect: EFFECT (number, script id or name, or none), up to five parameters 0..100 "
      "(missing ones take the defaults), then the input files; optionally a brushstroke frame, a texture and a "
      "frame after it");
  // The only positional option, so every word not taken by a flag lands here, in order.
  cmd->add_option("words", opts->words, "EFFECT [P1 .. P5] INPUT...")->required();
  cmd->add_option("-o,--out", opts->out,
                  "output file (one input), - for standard output; the extension (or --format) picks the format");
  cmd->add_option("--out-dir", opts->outDir,
                  "output folder; each output is named name_LQ.ext (name_LQ_2.ext, ... when taken)");
  cmd->add_option("--preset", opts->preset, "parameter file (.lqk) giving the effect's five values");
  AddOutputOptions(cmd, opts->output);
  cmd->add_option("--texture", opts->texture,
                  "texture overlay after the effect: a built-in texture (Canvas, Paper, Impasto, watercolor, "
                  "cardboard, fabric) or an image file");
  cmd->add_option("--texture-strength", opts->textureStrength, "texture strength 0..100 (default 50)");
  cmd->add_option("--texture-scale", opts->textureScale, "texture scale (default 1)");
  cmd->add_option("--frame", opts->frame,
                  "picture frame after the texture: a built-in frame 1..7 or an image file with a "
                  "transparent window");
  cmd->add_option("--frame-margin", opts->frameMargin, "margin between picture and frame in pixels (default 20)");
  cmd->add_option("--frame-color", opts->frameColor,
                  "margin colour of --frame and border colour of --brush-frame, #AARRGGBB (default #FFFFFFFF)");
  AddBrushFrameOptions(cmd, opts->brushFrame);
  cmd->add_option("--brushes", opts->brushes,
                  "custom brushes for 302, 303 and 304: PNG files and ZIP archives of PNG files "
                  "(after the inputs, or once per file)");
  // status is captured by reference: the caller's int must outlive parsing, and it receives
  // RunApply's code.
  cmd->callback([opts, &status] { status = RunApply(*opts); });
}

}  // namespace lq::cli
