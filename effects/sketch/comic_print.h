// Comic print: a four-colour halftone with ink contours. The routine itself
// is registered as effect 203; the helper here is shared with its tests.
#pragma once

#include <cstdint>
#include <vector>

namespace lq::comic {

// Sums of a plane of 16-bit values over the square window of radius r around
// each pixel, clipped to the plane, for the rows of one band taken from top
// to bottom. Column sums over the window's rows move down with the band, so
// a band costs two row updates a row, not a window's worth of reads a pixel.
class WindowSums {
 public:
  WindowSums(const uint16_t* plane, int w, int h, int r, int firstRow);
  // Moves the window to the next row of the band.
  void NextRow();
  // The sum over the window around column x of the current row.
  int64_t Sum(int x);

 private:
  void AddRow(int y, int sign);

  const uint16_t* plane_;
  int w_, h_, r_, y_;
  bool prefixReady_ = false;
  std::vector<int32_t> columns_;  // at most (2r + 1) x 65535 each: r up to 16000
  std::vector<int64_t> prefix_;   // prefix sums of columns_ along the current row
};

}  // namespace lq::comic
