// PNG files written with libpng and zlib, compressed on several threads,
// to any sink.
#ifndef WAVSPEC_PLOT_PNG_WRITER_H
#define WAVSPEC_PLOT_PNG_WRITER_H

#include <cstddef>
#include <functional>
#include <string>

struct PngShape {
  int width = 0, height = 0;
  bool gray = false;     // one grey byte per pixel, else red, green, blue
  int level = 1;         // zlib's compression level
  // The filter on every row (a fixed one: libpng's choice per row costs
  // more than it saves here).
  enum class Filter { kUp, kNone } filter = Filter::kUp;
};

// Writes the image whose row y row(y, out) puts into out (width bytes, or
// 3 width) through sink, which returns false on failure. row is called
// from up to `threads` threads at once, for different rows. The bytes
// written do not depend on `threads`. Returns "" when all went well,
// "out of memory", or libpng's or the sink's complaint.
std::string WritePng(const PngShape& shape, const std::function<void(int y, unsigned char* out)>& row,
                     const std::function<bool(const unsigned char*, std::size_t)>& sink, long threads);

#endif
