// Writes the hostile-file corpus into a folder, with an index of what each
// file is and what loading it must give:
//   lq_hostile_corpus DIR            every case
//   lq_hostile_corpus --seeds DIR    small valid files and the small cases (fuzzing seeds)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/hostile/corpus.h"

int main(int argc, char** argv) {
  const bool seeds = argc == 3 && std::strcmp(argv[1], "--seeds") == 0;
  if (argc != 2 && !seeds) {
    std::fprintf(stderr, "usage: lq_hostile_corpus [--seeds] DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream index;
  if (!seeds) index.open(dir / "INDEX.txt");
  int written = 0;
  for (const lq::test::HostileFile& f : lq::test::HostileCorpus()) {
    // Fuzzing wants small inputs: the 390 KB bomb would only slow it down.
    if (seeds && f.bytes.size() > 4096) continue;
    std::ofstream out(dir / f.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "lq_hostile_corpus: cannot write %s\n", (dir / f.name).c_str());
      return 1;
    }
    ++written;
    if (index.is_open())
      index << f.name << " (" << f.bytes.size() << " bytes): " << f.what << " -> "
            << (f.refusal.empty() ? "loads, " + std::to_string(f.width) + " x " + std::to_string(f.height)
                                  : "refused: " + f.refusal)
            << " [budget " << lq::test::kCorpusPixelBudget << " pixels]\n";
  }
  std::printf("%d files in %s\n", written, dir.c_str());
  return 0;
}
