// How large a picture from outside may be. A picture's size is read from its
// header and checked against this budget before any of its pixels are
// allocated, so a tiny file that declares a gigantic picture costs nothing.
#pragma once

#include <cstdint>
#include <string>

namespace lq {

// Environment variable that sets the budget in pixels (`--max-pixels` of the
// command line wins over it).
inline constexpr const char* kMaxPixelsVariable = "LUMAQUILL_MAX_PIXELS";

// The floor of the default budget: 200 million pixels, enough for the largest
// photographs cameras and phones take (16320 x 12240 from a 200 MP phone
// sensor), so that a machine short of memory still opens every one of them.
inline constexpr int64_t kMinDefaultPixelLimit = 200'000'000;

// Bytes of memory a picture takes while an effect works on it (the picture,
// its result and the effect's working copies).
inline constexpr int64_t kWorkingBytesPerPixel = 24;

// The default for a process that may use `availableBytes`: the larger of 200
// million pixels and what fits in a quarter of that memory, in whole millions.
int64_t DefaultPixelLimit(int64_t availableBytes);

// Memory this process can still have: the system's available memory, less
// under a cgroup limit (a container, a Slurm job) or an address-space
// limit. -1 when none of them can be read.
int64_t AvailableMemoryBytes();

// The budget in force: the last SetPixelLimit, else kMaxPixelsVariable when
// it holds a positive whole number, else DefaultPixelLimit of this process's
// memory (worked out once).
int64_t PixelLimit();
// 0 returns to the variable or the default.
void SetPixelLimit(int64_t pixels);

// Reads a budget as given by a user: a positive whole number of pixels.
bool ParsePixelLimit(const std::string& text, int64_t& pixels);

// "" when w x h pixels are within `limit`, else the reason a picture of that
// size is refused: "too large: 16384 x 16384 exceeds 200 MP".
std::string PixelLimitRefusal(int64_t w, int64_t h, int64_t limit);

}  // namespace lq
