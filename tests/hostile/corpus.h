// Crafted picture files that try to make the program do huge work from a few
// bytes, and unusual but valid files beside them. Everything is generated
// here; nothing large is stored in the repository.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lq::test {

// The budget the expectations below are stated for (--max-pixels).
inline constexpr int64_t kCorpusPixelBudget = 100'000'000;

struct HostileFile {
  std::string name;  // file name with its extension
  std::string what;  // one line for people
  std::vector<uint8_t> bytes;
  // Loading under kCorpusPixelBudget: empty when the file loads, else a part
  // of the reason it is refused with.
  std::string refusal;
  int width = 0, height = 0;  // the picture's size when it loads
};

// Every case, the 20000 x 20000 PNG of zeros (about 390 KB) included.
std::vector<HostileFile> HostileCorpus();

// The individual files the tests name.
std::vector<uint8_t> GifScreen16000();        // 35 bytes: a 16000 x 16000 screen, one 1 x 1 frame
std::vector<uint8_t> WebpAnimatedCanvas16384();  // animated WebP, 16384 x 16384 canvas, one 1 x 1 frame
std::vector<uint8_t> PngBombZeros(int side);  // side x side grey zeros, deflated as far as it goes

// Small valid files of every format the decoder reads (seeds for fuzzing):
// name and bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SmallValidFiles();

}  // namespace lq::test
