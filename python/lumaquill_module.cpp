// The engine for Python: effects on NumPy arrays (H x W x 3 or H x W x 4,
// uint8, straight alpha), scripts, and the program's own file reading and
// writing. Effects run with the GIL released on a headless host of their own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/runner.h"
#include "cli/script_job.h"
#include "document/imagefile.h"
#include "effects/overlay/builtin_pictures.h"
#include "effects/overlay/frame.h"
#include "effects/overlay/texture_overlay.h"
#include "engine/catalogue.h"
#include "engine/headless_host.h"
#include "engine/random.h"
#include "script/parser.h"
#include "script/script_file.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace lq::python {
namespace {

using Array = py::array_t<uint8_t>;

// Effects reach the host through the process's one current driver, so runs
// take turns; each still uses every core.
std::timed_mutex& RunMutex() {
  // Shared by Apply and RunScript. It is a timed mutex so a caller waiting for its turn can keep
  // polling for Ctrl+C and cancel.
  static std::timed_mutex m;
  return m;
}

// Created once at module import; ThrowCancelled depends on it being set by then.
PyObject* g_cancelled = nullptr;  // lumaquill.Cancelled

// Sets the pending Python error and throws, so pybind11 raises lumaquill.Cancelled. Callers reach
// this only with the GIL held, outside their release blocks.
[[noreturn]] void ThrowCancelled() {
  PyErr_SetString(g_cancelled, "cancelled");
  throw py::error_already_set();
}

// --- arrays <-> images ----------------------------------------------------

Image ImageFromArray(const py::array& arr) {
  // Checks run in order: dtype, shape, contiguity, size. Each raises ValueError naming what was
  // passed.
  if (arr.dtype().kind() != 'u' || arr.dtype().itemsize() != 1)
    throw py::value_error("image must be a uint8 array (H x W x 3 or H x W x 4), got dtype " +
                          std::string(py::str(arr.dtype())));
  if (arr.ndim() != 3 || (arr.shape(2) != 3 && arr.shape(2) != 4))
    throw py::value_error("image must have shape (H, W, 3) or (H, W, 4), got " +
                          std::string(py::str(py::object(arr.attr("shape")))));
  // The loops below index the buffer as packed rows of w * c bytes, which only a C-contiguous
  // array has.
  if (!(arr.flags() & py::array::c_style))
    throw py::value_error("image must be C-contiguous; pass numpy.ascontiguousarray(image)");
  const int64_t h = arr.shape(0), w = arr.shape(1), c = arr.shape(2);
  if (!IsValidSize(w, h)) throw py::value_error("image size " + std::to_string(w) + "x" + std::to_string(h) +
                                                " is empty or too large");
  const auto* src = static_cast<const uint8_t*>(arr.data());
  std::vector<uint32_t> bgra(size_t(w * h));
  {
    py::gil_scoped_release release;
    const size_t n = bgra.size();
    if (c == 4) {
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = src + i * 4;
        // Bytes R, G, B, A pack as 0xAARRGGBB; for example (10, 20, 30, 40) becomes 0x280A141E.
        bgra[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = src + i * 3;
        // Three-channel input is given full alpha.
        bgra[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      }
    }
    // Four channels are straight alpha, matching the arrays; three channels are opaque.
    const ImageInfo info = ImageInfo::Make(int(w), int(h), c == 4 ? AlphaType::Unpremul : AlphaType::Opaque);
    Image img = Image::MakeRasterCopy(info, bgra.data(), info.minRowBytes());
    // Returning here reacquires the GIL as the release guard ends. An empty copy falls through, so
    // bad_alloc is thrown only after the GIL is held again.
    if (img) return img;
  }
  throw std::bad_alloc();
}

Array ArrayFromImage(const Image& img, int channels) {
  const int w = img.width(), h = img.height();
  // The NumPy array has to be allocated while the GIL is still held.
  Array out({py::ssize_t(h), py::ssize_t(w), py::ssize_t(channels)});
  uint8_t* dst = out.mutable_data();
  {
    py::gil_scoped_release release;
    std::vector<uint32_t> row(static_cast<size_t>(w));
    // Each row is read back as straight alpha whatever alpha type the image holds. One row buffer
    // serves every row.
    const ImageInfo info = ImageInfo::Make(w, 1, AlphaType::Unpremul);
    for (int y = 0; y < h; ++y) {
      img.ReadPixels(info, row.data(), info.minRowBytes(), 0, y);
      uint8_t* d = dst + size_t(y) * size_t(w) * size_t(channels);
      for (int x = 0; x < w; ++x, d += channels) {
        const uint32_t v = row[size_t(x)];
        d[0] = uint8_t(v >> 16);
        d[1] = uint8_t(v >> 8);
        d[2] = uint8_t(v);
        // For three channels alpha is dropped.
        if (channels == 4) d[3] = uint8_t(v >> 24);
      }
    }
  }
  return out;
}

// str, bytes and os.PathLike objects count as paths, so a str never reaches array conversion.
bool IsPath(const py::handle& h) {
  return py::isinstance<py::str>(h) || py::isinstance<py::bytes>(h) ||
         py::hasattr(h, "__fspath__");
}

std::string PathString(const py::handle& h) {
  // os.fsdecode turns bytes and PathLike objects into str, which is then cast to std::string.
  py::object p = py::module_::import("os").attr("fsdecode")(h);
  return p.cast<std::string>();
}

// A picture file: RGBA when it has any translucent pixel, else RGB.
struct Source {
  Image image;
  int channels = 3;
};

[[noreturn]] void ThrowOSError(const std::string& message, const std::string& path) {
  // Builds OSError(2, message, path), so the exception carries errno 2 and the file name.
  PyErr_SetObject(PyExc_OSError, py::make_tuple(2, message, path).ptr());
  throw py::error_already_set();
}

Source ReadSource(const std::string& path) {
  std::string message;
  Image img;
  {
    py::gil_scoped_release release;
    // The file is read with the GIL released; `message` is filled on failure.
    img = ReadImageFile(path, &message);
  }
  if (!img) ThrowOSError(message.empty() ? LoadFailedMessage(path) : message, path);
  // Images whose type is already opaque skip the pixel scan.
  const bool translucent = !img.isOpaque() && HasAnyTranslucentPixel(img.PeekPixels());
  return {img, translucent ? 4 : 3};
}

Source SourceOf(const py::handle& image) {
  if (IsPath(image)) return ReadSource(PathString(image));
  // Anything array-like is converted without forcing a dtype; ImageFromArray still rejects
  // anything that is not uint8.
  py::array arr = py::array::ensure(image);
  if (!arr) throw py::type_error("image must be a NumPy array or a path");
  Source s;
  s.image = ImageFromArray(arr);
  // The result keeps the channel count of the input array.
  s.channels = int(arr.shape(2));
  return s;
}

// --- watching a run: progress, Ctrl+C, cancel from elsewhere ----------------

// Called on the running thread while the GIL is released. Takes the GIL at most
// every 50 ms to look for signals and the caller's cancel object, and to pass
// progress on. Any Python exception stops the run and is re-raised afterwards.
class Watch {
 public:
  Watch(py::object progress, py::object cancel) : progress_(std::move(progress)), cancel_(std::move(cancel)) {}

  // True when the run should stop.
  bool Poll(int percent) {
    // Once stopped, Poll answers at once and never takes the GIL again.
    if (stop_) return true;
    const auto now = std::chrono::steady_clock::now();
    const bool newPercent = percent >= 0 && percent != sent_;
    // Throttle: the GIL is taken only for a new percent, or when 50 ms have passed. Repeating 37
    // within 20 ms returns false without touching Python.
    if (!newPercent && now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    py::gil_scoped_acquire gil;
    try {
      // PyErr_CheckSignals runs Python's signal handlers; a KeyboardInterrupt they raise is caught
      // below and stored, like any other error.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!cancel_.is_none() && py::bool_(cancel_.attr("is_set")())) {
        cancelled_ = true;
        stop_ = true;
        return true;
      }
      // Progress is only ever reported as rising; a lower percent is never sent.
      if (newPercent && !progress_.is_none() && percent > sent_) {
        sent_ = percent;
        progress_(percent);
      }
    } catch (py::error_already_set& e) {
      // The error is kept for Rethrow, so no Python exception crosses into engine code.
      error_ = std::move(e);
      stop_ = true;
    }
    return stop_;
  }

  // With the GIL released, at the end of a run: a cancel asked for before the
  // result is handed back still counts.
  bool Stopped() {
    if (stop_) return true;
    // Clearing last_ makes the Poll below skip the 50 ms throttle.
    last_ = {};
    return Poll(-1);
  }

  // At the end of a run that succeeded: the callback sees 100 last.
  void Finish() {
    if (progress_.is_none() || sent_ == 100) return;
    sent_ = 100;
    progress_(100);
  }

  // With the GIL held: raises what stopped the run, if anything did.
  void Rethrow() {
    // A stored Python error wins over a cancel.
    if (error_) {
      py::error_already_set e = std::move(*error_);
      error_.reset();
      throw e;
    }
    if (cancelled_) ThrowCancelled();
  }

  // Drops the callback references under the GIL, because releasing a py::object changes reference
  // counts.
  void Release() {
    py::gil_scoped_acquire gil;
    progress_ = py::none();
    cancel_ = py::none();
  }

 private:
  py::object progress_, cancel_;
  std::optional<py::error_already_set> error_;
  bool stop_ = false, cancelled_ = false;
  int sent_ = -1;
  std::chrono::steady_clock::time_point last_{};
};

// Waits for the turn to run, still answering Ctrl+C and cancel. False when
// the wait was stopped.
bool TakeTurn(std::unique_lock<std::timed_mutex>& lock, Watch& watch) {
  // Tries in 20 ms slices and polls between them, so a cancel or Ctrl+C ends the wait.
  while (!lock.try_lock_for(std::chrono::milliseconds(20)))
    if (watch.Poll(-1)) return false;
  return true;
}

// --- effects ----------------------------------------------------------------

int EffectNumber(const py::handle& effect) {
  std::string word;
  // bool is tested first because Python bool is a subclass of int, and True would otherwise select
  // an effect number.
  if (py::isinstance<py::bool_>(effect)) throw py::type_error("effect must be a number or a name");
  if (py::isinstance<py::int_>(effect))
    word = std::to_string(effect.cast<long long>());
  else if (py::isinstance<py::str>(effect))
    word = effect.cast<std::string>();
  else
    throw py::type_error("effect must be a number or a name");
  // Numbers and names go through the same parser as text.
  const int number = cli::ParseEffect(word);
  if (number < 0 || !FindEffectProc(number))
    throw py::value_error("unknown effect '" + word + "' (see lumaquill.effects())");
  return number;
}

std::array<int, 5> EffectParams(const EffectInfo& info, const py::handle& params) {
  // Starts from the defaults, so a short list changes only the leading parameters: [30] sets P1
  // and keeps P2 to P5.
  std::array<int, 5> p = info.defaults;
  if (params.is_none()) return p;
  // A str is itself a sequence, so it is rejected on its own.
  if (py::isinstance<py::str>(params) || !py::isinstance<py::sequence>(params))
    throw py::type_error("params must be a sequence of up to five integers 0..100");
  py::sequence seq = py::reinterpret_borrow<py::sequence>(params);
  if (seq.size() > 5) throw py::value_error("an effect takes at most five parameters, got " + std::to_string(seq.size()));
  for (size_t k = 0; k < seq.size(); ++k) {
    py::object v = seq[k];
    // Requiring __index__ accepts Python and NumPy integers and rejects floats.
    if (py::isinstance<py::bool_>(v) || !py::hasattr(v, "__index__"))
      throw py::type_error("parameter P" + std::to_string(k + 1) + " must be an integer");
    const long long x = py::int_(v).cast<long long>();
    if (x < 0 || x > 100)
      throw py::value_error("parameter P" + std::to_string(k + 1) + " must be 0..100, got " + std::to_string(x));
    p[k] = int(x);
  }
  return p;
}

std::optional<uint32_t> SeedOf(const py::handle& seed) {
  if (seed.is_none()) return std::nullopt;
  if (py::isinstance<py::bool_>(seed) || !py::isinstance<py::int_>(seed))
    throw py::type_error("seed must be an integer 0..4294967295");
  const py::int_ v = py::reinterpret_borrow<py::int_>(seed);
  // The range is compared on Python ints before the cast, so an oversized seed raises ValueError
  // rather than overflowing.
  if (v < py::int_(0) || v > py::int_(0xFFFFFFFFull))
    throw py::value_error("seed takes a number 0..4294967295, got " + std::string(py::str(seed)));
  return uint32_t(v.cast<unsigned long long>());
}

// A built-in picture by name, or an image file.
Image PictureArgument(const char* what, const py::handle& arg, const std::vector<std::string>& builtins,
                      Image (*builtin)(const std::string&)) {
  // None gives an empty image, which callers treat as "no picture".
  if (arg.is_none()) return {};
  if (!IsPath(arg)) return SourceOf(arg).image;
  const std::string word = PathString(arg);
  // A built-in name takes precedence over a file of the same name.
  if (Image img = builtin(word)) return img;
  if (fs::exists(word)) return ReadSource(word).image;
  std::string names;
  for (const std::string& n : builtins) names += (names.empty() ? "" : ", ") + n;
  throw py::value_error(std::string("no ") + what + " named '" + word + "' and no such file (built-in: " +
                        (names.empty() ? "none" : names) + ")");
}

py::list Effects() {
  py::list out;
  for (const EffectInfo& e : Catalogue()) {
    py::list params;
    // Always five entries; a missing label becomes an empty string.
    for (size_t i = 0; i < 5; ++i) {
      py::dict p;
      p["label"] = e.labels[i] ? e.labels[i] : "";
      p["default"] = e.defaults[i];
      params.append(p);
    }
    py::dict d;
    d["number"] = e.number;
    d["name"] = e.listName;
    d["scriptId"] = e.scriptId ? py::object(py::str(e.scriptId)) : py::object(py::none());
    d["parameters"] = params;
    out.append(d);
  }
  return out;
}

Array Apply(const py::object& image, const py::object& effect, const py::object& params, const py::object& seed,
            const py::object& texture, const py::object& frame, const py::object& progress,
            const py::object& cancel) {
  // Every argument is checked and every file read before the GIL is released, so bad input fails
  // before the turn is taken.
  const int number = EffectNumber(effect);
  const std::array<int, 5> p = EffectParams(*FindEffect(number), params);
  const std::optional<uint32_t> seedValue = SeedOf(seed);
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) throw py::type_error("progress must be callable");
  if (!cancel.is_none() && !py::hasattr(cancel, "is_set"))
    throw py::type_error("cancel must have is_set() (a threading.Event)");
  const Source src = SourceOf(image);
  const Image textureImg = PictureArgument("texture", texture, BuiltinTextureNames(), &BuiltinTexture);
  const Image frameImg = PictureArgument("frame", frame, BuiltinFrameNames(), &BuiltinFrame);

  Watch watch(progress, cancel);
  Image result;
  std::string error;
  bool stopped = false;
  {
    py::gil_scoped_release release;
    // Deferred so that TakeTurn can lock it in slices while still polling.
    std::unique_lock<std::timed_mutex> turn(RunMutex(), std::defer_lock);
    if (!TakeTurn(turn, watch)) {
      stopped = true;
    } else {
      // The stream lives on this stack for the run. Without a seed nothing is bound and the
      // process-wide word is used.
      std::atomic<uint32_t> stream{seedValue.value_or(0)};
      RandomStreamScope seeded(seedValue ? &stream : nullptr);
      HeadlessHost host;
      host.SetHistoryEnabled(false);
      host.showsWorkInProgress = false;
      std::atomic<int> percent{-1};
      host.onProgress = [&](int v) { percent = v; };
      EffectDriver& d = host.driver();
      d.VIrImage = src.image;
      d.VIrSourceImage = src.image;
      // The loop below runs until this counter moves past the value recorded here.
      const int ended = host.fullRunsEnded;
      d.ProcessEffect(number, p[0], p[1], p[2], p[3], p[4], false);
      // A message at this point means the effect did not start, so the loop is skipped.
      if (!host.messages.empty()) {
        error = host.messages.back();
      } else {
        host.loop().RunUntil([&] {
          // A stop only raises the driver's Cancel flag; the loop keeps turning until the run
          // reports that it has ended.
          if (watch.Poll(percent.load())) d.Cancel = true;
          return host.fullRunsEnded != ended;
        });
        // Checked once more after the run, so a cancel that arrives after the effect finishes
        // still discards the result.
        if (watch.Stopped()) {
          stopped = true;
        } else if (host.lastOutcome == EffectHost::Outcome::Succeeded) {
          result = d.VIrImage;
          // The texture is applied first and the frame after it, both on the effect's result.
          if (textureImg) result = ApplyCustomTexture(result, textureImg, 50, 1.0f);
          if (frameImg) {
            TFrameLayout layout = ComputeFrameLayout(result.width(), result.height(), frameImg, 20);
            if (layout.valid) result = ComposeFrame(result, frameImg, layout, 0xFFFFFFFFu);
            else error = "the frame has no transparent window at its centre";
          }
        } else if (host.lastOutcome == EffectHost::Outcome::Aborted) {
          stopped = true;
        } else {
          error = host.messages.empty() ? "the effect failed" : host.messages.back();
        }
      }
      // The driver is shut down before the host goes out of scope, still without the GIL.
      host.ShutdownDriver();
    }
  }
  // Back under the GIL, failures are raised in order: Python error, cancel, then effect error.
  watch.Rethrow();
  if (stopped) ThrowCancelled();
  if (!error.empty()) throw py::value_error(error);
  // Only a successful run reports 100.
  watch.Finish();
  watch.Release();
  return ArrayFromImage(result, src.channels);
}

// --- scripts ------------------------------------------------------------------

std::vector<TScriptCommand> ParsedScript(const py::object& textOrPath) {
  std::vector<std::string> lines;
  std::string name = "script";
  // bytes and PathLike objects are always paths; a str may be script text or a path.
  const bool pathLike = py::hasattr(textOrPath, "__fspath__") || py::isinstance<py::bytes>(textOrPath);
  if (!pathLike && !py::isinstance<py::str>(textOrPath)) throw py::type_error("script must be text or a path");
  std::string text = pathLike ? PathString(textOrPath) : textOrPath.cast<std::string>();
  // A one-line text naming an existing file is that file.
  std::error_code ec;
  // A one-line str naming an existing regular file is loaded as that file. The error_code overload
  // keeps an invalid path from throwing.
  if (pathLike || (text.find('\n') == std::string::npos && !text.empty() && fs::is_regular_file(text, ec))) {
    TScriptFile file;
    std::string err;
    if (!LoadScriptFile(text, file, &err)) ThrowOSError(err, text);
    lines = std::move(file.Lines);
    name = text;
  } else {
    lines = SplitScriptText(text);
  }
  TScriptParseResult parsed = ParseScript(lines);
  if (!parsed.Ok) {
    std::string msg = "Script has errors:";
    for (const std::string& e : parsed.Errors) msg += "\n" + e;
    throw py::value_error(msg);
  }
  // An empty script is reported under its file name, or "script" for text.
  if (parsed.Commands.empty()) throw py::value_error(name + ": Script is empty");
  return std::move(parsed.Commands);
}

Array RunScript(const py::object& textOrPath, const py::object& image, const py::object& seed,
                const py::object& cancel) {
  const std::vector<TScriptCommand> script = ParsedScript(textOrPath);
  const std::optional<uint32_t> seedValue = SeedOf(seed);
  if (!cancel.is_none() && !py::hasattr(cancel, "is_set"))
    throw py::type_error("cancel must have is_set() (a threading.Event)");
  const Source src = SourceOf(image);
  Watch watch(py::none(), cancel);
  Image result;
  std::string error;
  bool stopped = false;
  {
    py::gil_scoped_release release;
    std::unique_lock<std::timed_mutex> turn(RunMutex(), std::defer_lock);
    if (!TakeTurn(turn, watch)) {
      stopped = true;
    } else {
      std::atomic<uint32_t> stream{seedValue.value_or(0)};
      RandomStreamScope seeded(seedValue ? &stream : nullptr);
      HeadlessHost host;
      host.SetHistoryEnabled(false);
      host.showsWorkInProgress = false;
      const TScriptContext context = cli::CliScriptContext(host.driver(), script);
      std::atomic<bool> done{false}, stop{false};
      // The binding is thread_local, so it is captured here and bound again inside the worker;
      // otherwise a seeded script would draw from the process-wide word.
      std::thread worker([&, random = BoundRandomStream()] {
        RandomStreamScope bound(random);
        TScriptEngine engine;
        engine.OnCancel = [&stop] { return stop.load(); };
        result = engine.Run(script, src.image, src.image, context, error);
        done = true;
      });
      // This thread turns the host loop while the worker runs the script. A stop reaches the
      // script through OnCancel and the driver through Cancel.
      host.loop().RunUntil([&] {
        if (watch.Poll(-1)) {
          stop = true;
          host.driver().Cancel = true;
        }
        return done.load();
      });
      // The worker is joined before pending loop work is processed and the driver shut down.
      worker.join();
      host.loop().ProcessPending();
      host.ShutdownDriver();
      // A stop that was requested counts as a cancel even if the script went on to finish.
      if (stop || watch.Stopped()) stopped = true;
    }
  }
  watch.Rethrow();
  if (stopped) ThrowCancelled();
  // An empty result means the script failed; its error text is used when there is one.
  if (!result) throw py::value_error(error.empty() ? "the script failed" : error);
  watch.Release();
  return ArrayFromImage(result, src.channels);
}

// --- files ------------------------------------------------------------------------

Array Load(const py::object& path) {
  if (!IsPath(path)) throw py::type_error("path must be a str or os.PathLike");
  const Source s = ReadSource(PathString(path));
  return ArrayFromImage(s.image, s.channels);
}

void Save(const py::object& array, const py::object& path, int quality) {
  if (!IsPath(path)) throw py::type_error("path must be a str or os.PathLike");
  const std::string file = PathString(path);
  // Quality is checked first, then the extension, and both before the array is converted.
  if (quality < 1 || quality > 100) throw py::value_error("quality must be 1..100, got " + std::to_string(quality));
  if (SaveFormatFor(file, true) == SaveFormat::Invalid)
    throw py::value_error("cannot write " + file + ": unknown extension '" + fs::path(file).extension().string() +
                          "' (use .jpg, .jpeg, .png, .webp, .tif or .tiff)");
  py::array arr = py::array::ensure(array);
  if (!arr) throw py::type_error("image must be a NumPy array");
  const Image img = ImageFromArray(arr);
  std::string error;
  bool ok;
  {
    // The file is written with the GIL released.
    py::gil_scoped_release release;
    SaveOptions options;
    options.quality = quality;
    options.format = SaveFormatFor(file, true);
    ok = WriteImageFile(img, file, &error, options);
  }
  if (!ok) ThrowOSError("Error saving image: " + error, file);
}

}  // namespace
}  // namespace lq::python

PYBIND11_MODULE(lumaquill, m) {
  using namespace lq::python;
  m.doc() = "Lumaquill effects on NumPy arrays (H x W x 3 or 4, uint8, straight alpha).";
  // A new exception class derived from Exception, created once per import and kept in g_cancelled.
  g_cancelled = PyErr_NewExceptionWithDoc("lumaquill.Cancelled", "A run stopped by its cancel object.",
                                          PyExc_Exception, nullptr);
  m.add_object("Cancelled", py::handle(g_cancelled));
  m.def("effects", &Effects,
        "The effects: number, name, scriptId, parameters (label, default), as `lumaquill-cli effects --json`.");
  // Everything after params is keyword-only.
  m.def("apply", &Apply, py::arg("image"), py::arg("effect"), py::arg("params") = py::none(), py::kw_only(),
        py::arg("seed") = py::none(), py::arg("texture") = py::none(), py::arg("frame") = py::none(),
        py::arg("progress") = py::none(), py::arg("cancel") = py::none(),
        "Applies an effect (number, name or script id) to an array or picture file; returns a new array.");
  m.def("run_script", &RunScript, py::arg("script"), py::arg("image"), py::kw_only(), py::arg("seed") = py::none(),
        py::arg("cancel") = py::none(), "Runs a script (its text or a .lqs file) on an array or picture file.");
  m.def("load", &Load, py::arg("path"), "Reads a picture file: H x W x 3, or H x W x 4 when it has transparency.");
  m.def("save", &Save, py::arg("image"), py::arg("path"), py::arg("quality") = lq::kSaveQuality,
        "Writes an array as JPEG, PNG, WebP or TIFF (by extension), marked as 300 dpi; atomically.");
}
