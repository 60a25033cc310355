// What the picture-writing commands (apply, run, batch) share: output format,
// quality, metadata, seed, standard input and output, how much is said.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "document/imagefile.h"

namespace lq::cli {

enum class Verbosity { Quiet, Normal, Verbose };
// Set by -q / -v before any command runs.
Verbosity CurrentVerbosity();
void SetVerbosity(Verbosity v);
bool Quiet();
bool Verbose();

struct OutputOptions {
  int quality = kSaveQuality;
  std::string format;  // jpg, png, webp or tif; empty: by the output's extension
  bool strip = false;
  std::string seed;  // empty: a new random sequence every run
};
void AddOutputOptions(CLI::App* cmd, OutputOptions& o);

// The options checked. `seeded` runs draw every random number from a stream
// started at `seed`, one per picture.
struct OutputSettings {
  int quality = kSaveQuality;
  SaveFormat format = SaveFormat::Invalid;  // Invalid: by extension
  bool strip = false;
  bool seeded = false;
  uint32_t seed = 0;
};
// Prints what is wrong, prefixed by `who`, and returns false on bad values.
bool CheckOutputOptions(const std::string& who, const OutputOptions& o, OutputSettings* s);

// The format an explicit output path is written in: its extension, or
// --format for "-" (standard output) and names without a known extension.
// Prints what is wrong and returns Invalid when neither decides or they disagree,
// or when the folder the file would go to does not exist.
SaveFormat ResolveOutputFile(const std::string& who, const std::string& path, const OutputSettings& s);

// ".jpg", ".png", ".webp", ".tif".
std::string ExtensionFor(SaveFormat f);

// An input picture: a file, or "-" for standard input. Warnings about what
// was left out are printed (not with -q); on failure an empty image and
// *error = "Failed to load image: " + name.
LoadedImage LoadInput(const std::string& who, const std::string& path, std::string* error);

// Writes a result: "-" is standard output. The source's metadata goes along
// unless --strip. On failure *error says why and an existing file is left as it was.
bool SaveOutput(const Image& img, const std::string& path, SaveFormat format, const OutputSettings& s,
                const ImageMetadata* metadata, std::string* error);

// Numbers on the command line: decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& s, int64_t* v);

// The process's exit status: 130 after Ctrl+C, else 0 when all went well and 1 otherwise.
int ExitStatus(bool allWell);

}  // namespace lq::cli
