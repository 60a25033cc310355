/*
 * Shared plumbing for the picture-writing commands. It holds a process-wide verbosity level,
 * registers output options and turns them into checked OutputSettings, and picks an output format
 * from path and --format. It also reads input from a file or standard input and writes results to
 * a file or standard output. Callers register options with AddOutputOptions and validate them with
 * CheckOutputOptions. Then, for each picture, they call ResolveOutputFile, LoadInput and
 * SaveOutput, and end with ExitStatus. Standard input and output go through raw descriptors with
 * EINTR retried.
 */
#include "cli/pipeline.h"

#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "cli/runner.h"

namespace lq::cli {

namespace fs = std::filesystem;

namespace {
// Atomic so any thread may read the level; it stays Normal until SetVerbosity runs.
std::atomic<Verbosity> g_verbosity{Verbosity::Normal};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Appends every byte from fd to out in 64 KiB reads until end of file. An interrupted read is
// retried unless Ctrl+C was pressed, so a read from a stalled pipe ends with "cancelled" instead
// of waiting.
bool ReadAll(int fd, std::vector<uint8_t>& out, std::string* error) {
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) {
      if (Runner::Interrupted()) {
        *error = "cancelled";
        return false;
      }
      continue;
    }
    if (n < 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

// Loops because write may take fewer bytes than asked. A write that returns zero is reported as
// EIO so the loop cannot spin forever.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::string* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot write to standard output: ") + std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    done += size_t(n);
  }
  return true;
}
}  // namespace

Verbosity CurrentVerbosity() { return g_verbosity.load(); }
void SetVerbosity(Verbosity v) { g_verbosity = v; }
bool Quiet() { return g_verbosity.load() == Verbosity::Quiet; }
bool Verbose() { return g_verbosity.load() == Verbosity::Verbose; }

// Accepts an optional sign, then decimal digits or 0x/0X hex; "-0x1F" gives -31. A bare "0x" has
// too few characters for the hex branch, so from_chars reads "0" and the leftover "x" makes it
// fail. Magnitudes above INT64_MAX are refused, so the negation cannot overflow.
bool ParseNumber(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  bool negative = false;
  if (*b == '+' || *b == '-') negative = *b++ == '-';
  int base = 10;
  if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) b += 2, base = 16;
  uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(b, e, u, base);
  if (ec != std::errc() || ptr != e || u > uint64_t(INT64_MAX)) return false;
  *v = negative ? -int64_t(u) : int64_t(u);
  return true;
}

void AddOutputOptions(CLI::App* cmd, OutputOptions& o) {
  cmd->add_option("--quality", o.quality, "JPEG and WebP quality 1..100 (default 80)");
  cmd->add_option("--format", o.format,
                  "output format jpg, png, webp or tif where no file extension decides (standard output, "
                  "--out-dir, batch)");
  cmd->add_flag("--strip", o.strip, "write no Exif, XMP or IPTC metadata (camera, date, GPS position, ...)");
  cmd->add_option("--seed", o.seed,
                  "N (decimal or 0x hex): the same N on the same picture gives the same pixels; without it every "
                  "run differs");
}

// Copies values into *s one by one and stops at the first bad one, so on false *s may already hold
// quality and strip. Format and seed are only written when given; otherwise s keeps its earlier
// values.
bool CheckOutputOptions(const std::string& who, const OutputOptions& o, OutputSettings* s) {
  if (o.quality < 1 || o.quality > 100) {
    fmt::print(stderr, "{}: --quality must be 1..100, got {}\n", who, o.quality);
    return false;
  }
  s->quality = o.quality;
  s->strip = o.strip;
  if (!o.format.empty()) {
    s->format = SaveFormatNamed(o.format);
    if (s->format == SaveFormat::Invalid) {
      fmt::print(stderr, "{}: --format must be jpg, png, webp or tif, got '{}'\n", who, o.format);
      return false;
    }
  }
  if (!o.seed.empty()) {
    int64_t v = 0;
    // Parsed as a signed 64-bit number and then bounded: "-1" and "0x100000000" fail, while
    // "0xFFFFFFFF" gives 4294967295.
    if (!ParseNumber(o.seed, &v) || v < 0 || v > int64_t(UINT32_MAX)) {
      fmt::print(stderr, "{}: --seed takes a number 0..4294967295 (decimal or 0x hex), got '{}'\n", who, o.seed);
      return false;
    }
    s->seeded = true;
    s->seed = uint32_t(v);
  }
  return true;
}

std::string ExtensionFor(SaveFormat f) {
  switch (f) {
    case SaveFormat::Jpeg: return ".jpg";
    case SaveFormat::WebP: return ".webp";
    case SaveFormat::Tiff: return ".tif";
    // Every other value, Png and Invalid included, maps to ".png".
    default: return ".png";
  }
}

// Checks in order. Standard output needs --format and must not be a terminal. A file name needs a
// known extension or --format, and when both are present they must agree. Finally, the parent
// folder must exist and the path must not itself be a folder.
SaveFormat ResolveOutputFile(const std::string& who, const std::string& path, const OutputSettings& s) {
  if (path == "-") {
    if (s.format == SaveFormat::Invalid) {
      fmt::print(stderr, "{}: writing to standard output (-o -) needs --format jpg|png|webp|tif\n", who);
      return SaveFormat::Invalid;
    }
    // A picture's bytes would only garble the terminal.
    if (isatty(STDOUT_FILENO)) {
      fmt::print(stderr, "{}: standard output is a terminal; redirect it to a file or a pipe\n", who);
      return SaveFormat::Invalid;
    }
    return s.format;
  }
  const SaveFormat byName = SaveFormatFor(path, true);
  if (byName == SaveFormat::Invalid && s.format == SaveFormat::Invalid) {
    fmt::print(stderr, "{}: cannot write {}: unknown extension '{}' (use .jpg, .jpeg, .png, .webp, .tif or .tiff, "
               "or --format)\n", who, path, fs::path(path).extension().string());
    return SaveFormat::Invalid;
  }
  // For example, out.png with --format jpg prints "out.png is not a .jpg file name (--format jpg)"
  // and returns Invalid.
  if (byName != SaveFormat::Invalid && s.format != SaveFormat::Invalid && byName != s.format) {
    fmt::print(stderr, "{}: {} is not a {} file name (--format {})\n", who, path, ExtensionFor(s.format),
               Lower(ExtensionFor(s.format).substr(1)));
    return SaveFormat::Invalid;
  }
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  // Passing ec keeps is_directory from throwing; a parent that cannot be examined is reported as
  // missing.
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    fmt::print(stderr, "{}: cannot write {}: no folder {}\n", who, path, parent.string());
    return SaveFormat::Invalid;
  }
  if (fs::is_directory(path, ec)) {
    fmt::print(stderr, "{}: cannot write {}: it is a folder\n", who, path);
    return SaveFormat::Invalid;
  }
  // By this point a known extension and --format are equal whenever both are set.
  return byName != SaveFormat::Invalid ? byName : s.format;
}

// Standard input is read in full before decoding, and an empty stream gets the reason "empty
// file". The decoder's reason is added to *error only in verbose mode. Warnings are printed only
// after a successful load and never when quiet.
LoadedImage LoadInput(const std::string& who, const std::string& path, std::string* error) {
  LoadedImage in;
  std::string reason;
  if (path == "-") {
    std::vector<uint8_t> bytes;
    if (ReadAll(STDIN_FILENO, bytes, &reason)) {
      if (bytes.empty())
        reason = "empty file";
      else
        in = DecodeImageWithMetadata(bytes.data(), bytes.size(), &reason);
    }
  } else {
    in = ReadImageFileWithMetadata(path, nullptr, &reason);
  }
  const std::string name = path == "-" ? "standard input" : path;
  if (!in.image) {
    *error = LoadFailedMessage(name) + (Verbose() && !reason.empty() ? " (" + reason + ")" : "");
    return in;
  }
  if (!Quiet())
    for (const std::string& w : in.warnings) fmt::print(stderr, "{}: warning: {}: {}\n", who, name, w);
  return in;
}

bool SaveOutput(const Image& img, const std::string& path, SaveFormat format, const OutputSettings& s,
                const ImageMetadata* metadata, std::string* error) {
  SaveOptions options;
  options.quality = s.quality;
  options.format = format;
  // --strip works by passing no metadata pointer at all.
  options.metadata = s.strip ? nullptr : metadata;
  if (path == "-") {
    const std::vector<uint8_t> bytes = EncodeImageAs(img, format, options, error);
    // An empty encoding counts as failure, leaving *error as EncodeImageAs set it.
    if (bytes.empty()) return false;
    return WriteAll(STDOUT_FILENO, bytes, error);
  }
  return WriteImageFile(img, path, error, options);
}

int ExitStatus(bool allWell) {
  // Interruption outranks success: a run that finished after Ctrl+C still exits with 130.
  if (Runner::Interrupted()) return 130;
  return allWell ? 0 : 1;
}

}  // namespace lq::cli
