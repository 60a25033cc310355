/*
 * Backs the "resources" subcommand. Without --sheet, it lists every picture name from Repository()
 * with its width and height, or "missing" when the width is not positive. With --sheet, it draws
 * all the pictures onto one overview image, encodes it as PNG and writes it through a ".part" file
 * that is renamed onto the target. The --sheet value is a function-local static, so it is still
 * alive when the callback reads it after parsing.
 */
#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/output.h"
#include "cli/commands.h"
#include "document/codec.h"
#include "resources/overview_sheet.h"
#include "resources/repository.h"

namespace lq::cli {

namespace {

int ListPictures() {
  const ResourceRepository& repo = Repository();
  for (const std::string& name : repo.PictureNames()) {
    auto [w, h] = repo.PictureSize(name);
    if (w > 0)
      Print("{:<26} {:>5} x {}\n", name, w, h);
    else
      Print("{:<26} missing\n", name);
  }
  return 0;
}

// Written beside the target first and renamed, so a failed write never
// leaves a truncated file behind.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Flushing is checked too, so a buffered write error is caught before the rename. ok holds only
  // if both the write and the flush succeeded.
  ok = (std::fflush(f) == 0) && ok;
  if (!ok) *error = std::strerror(errno);
  std::fclose(f);
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  // After any failure the partial file is deleted, and the target keeps whatever it held before.
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

int WriteSheet(const std::string& path) {
  Image sheet = MakeOverviewSheet(Repository());
  std::vector<uint8_t> png = EncodePng(sheet);
  // An empty encoding is the only sign of failure that is checked here.
  if (png.empty()) {
    Print(stderr, "lumaquill-cli: could not make the overview sheet\n");
    return 1;
  }
  std::string error;
  if (!WriteFileAtomically(path, png, &error)) {
    Print(stderr, "lumaquill-cli: cannot write {}: {}\n", path, error);
    return 1;
  }
  Print("{} ({} x {})\n", path, sheet.width(), sheet.height());
  return 0;
}

}  // namespace

void AddResourcesCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("resources", "List the embedded pictures with their sizes, or draw them on one sheet");
  static std::string sheet;
  cmd->add_option("--sheet", sheet, "Write an overview sheet of every picture to this PNG file");
  // An empty --sheet value, whether given or not, means list the pictures.
  cmd->callback([&status] { status = sheet.empty() ? ListPictures() : WriteSheet(sheet); });
}

}  // namespace lq::cli
