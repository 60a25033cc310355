/*
 * Works out the pixel budget for incoming pictures. A value set through SetPixelLimit wins;
 * otherwise the environment variable is used, and failing that a default based on memory. That
 * default uses the smallest headroom found among /proc/meminfo, the process's memory cgroup, and
 * its address-space and data rlimits. The environment or memory value is computed on the first
 * PixelLimit call and cached for the process, while the explicit value lives in an atomic that can
 * change at any time.
 */
#include "document/pixel_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace lq {

namespace {

// 0 means no explicit budget; SetPixelLimit clamps negative values to 0.
std::atomic<int64_t> g_explicitLimit{0};

// Returns -1 for an unreadable file, for the word "max" that marks no limit, and for anything that
// is not entirely a decimal number.
int64_t ReadNumber(const std::string& path) {
  std::ifstream f(path);
  std::string text;
  if (!(f >> text) || text == "max") return -1;
  int64_t v = -1;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && p == text.data() + text.size() ? v : -1;
}

// Room left under this process's memory cgroup limit; -1 without a limit.
int64_t CgroupRoom() {
  std::ifstream f("/proc/self/cgroup");
  std::string line;
  while (std::getline(f, line)) {
    // Each line has the form id:controllers:path.
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    std::vector<std::pair<std::string, std::string>> files;
    if (controllers.empty()) {  // the unified hierarchy
      // Tries the process's own group first and then the hierarchy root; the first pair that gives
      // a real limit and a usage wins.
      for (const std::string& dir : {"/sys/fs/cgroup" + path, std::string("/sys/fs/cgroup")})
        files.push_back({dir + "/memory.max", dir + "/memory.current"});
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      for (const std::string& dir : {"/sys/fs/cgroup/memory" + path, std::string("/sys/fs/cgroup/memory")})
        files.push_back({dir + "/memory.limit_in_bytes", dir + "/memory.usage_in_bytes"});
    }
    for (const auto& [limitFile, usageFile] : files) {
      const int64_t limit = ReadNumber(limitFile), usage = ReadNumber(usageFile);
      // Unlimited v1 groups report a number near 2^63.
      if (limit > 0 && limit < (int64_t(1) << 60) && usage >= 0) return std::max<int64_t>(0, limit - usage);
    }
  }
  return -1;
}

int64_t RlimitRoom(int resource) {
  struct rlimit r {};
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -1;
  // Clamped because rlim_t is unsigned and could exceed the int64_t range.
  return int64_t(std::min<rlim_t>(r.rlim_cur, rlim_t(INT64_MAX)));
}

}  // namespace

int64_t DefaultPixelLimit(int64_t availableBytes) {
  // 64e9 available bytes gives 64e9 / 4 / 24 = 666,666,666, rounded down to 666,000,000. 16e9
  // gives 166,000,000, which is below the floor, so the result is 200,000,000. An unknown amount
  // (-1) gives the floor as well.
  const int64_t fits = availableBytes > 0 ? availableBytes / 4 / kWorkingBytesPerPixel : 0;
  return std::max(kMinDefaultPixelLimit, fits / 1'000'000 * 1'000'000);
}

int64_t AvailableMemoryBytes() {
  int64_t room = -1;
  // Keeps the smallest non-negative value; a source that returns -1 has no limit and is ignored.
  auto take = [&](int64_t v) {
    if (v >= 0 && (room < 0 || v < room)) room = v;
  };
  {
    std::ifstream f("/proc/meminfo");
    std::string key, unit;
    int64_t kb = 0;
    while (f >> key >> kb >> unit)
      if (key == "MemAvailable:") take(kb * 1024);
  }
  take(CgroupRoom());
  take(RlimitRoom(RLIMIT_AS));
  take(RlimitRoom(RLIMIT_DATA));
  return room;
}

bool ParsePixelLimit(const std::string& text, int64_t& pixels) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v <= 0) return false;
  pixels = v;
  return true;
}

int64_t PixelLimit() {
  // Checked on every call, so a SetPixelLimit made after the cached value was computed still takes
  // effect.
  if (const int64_t set = g_explicitLimit.load()) return set;
  static const int64_t fromEnvironmentOrMemory = [] {
    int64_t v = 0;
    if (const char* env = std::getenv(kMaxPixelsVariable); env && ParsePixelLimit(env, v)) return v;
    return DefaultPixelLimit(AvailableMemoryBytes());
  }();
  return fromEnvironmentOrMemory;
}

void SetPixelLimit(int64_t pixels) { g_explicitLimit = std::max<int64_t>(0, pixels); }

std::string PixelLimitRefusal(int64_t w, int64_t h, int64_t limit) {
  // Empty or negative sizes are the decoders' to refuse; w <= limit / h is
  // w * h <= limit without the overflow.
  if (w <= 0 || h <= 0 || limit <= 0 || w <= limit / h) return {};
  const std::string size = std::to_string(w) + " x " + std::to_string(h);
  // 200000000 prints as "200 MP", while 150000001 prints as "150000001 pixels".
  const std::string budget = limit % 1'000'000 == 0 ? std::to_string(limit / 1'000'000) + " MP"
                                                    : std::to_string(limit) + " pixels";
  return "too large: " + size + " exceeds " + budget;
}

}  // namespace lq
