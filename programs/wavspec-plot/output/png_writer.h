// PNG files written with libpng and zlib, compressed on several threads,
// to any sink.
#ifndef WAVSPEC_PLOT_PNG_WRITER_H
#define WAVSPEC_PLOT_PNG_WRITER_H

#include <cstddef>
#include <functional>
#include <string>

#include "core/failure.h"

struct PngShape {
  int width = 0, height = 0;
  bool gray = false;  // one grey byte per pixel, else red, green, blue
  int level = 1;      // zlib's compression level
  // The filter on every row (a fixed one: libpng's choice per row costs
  // more than it saves here).
  enum class Filter { kUp, kNone } filter = Filter::kUp;
};

// Takes the file's bytes in order; a failure stops the writing.
using PngSink = std::function<Failure(const unsigned char*, std::size_t)>;

// Writes the image whose row y row(y, out) puts into out (width bytes, or
// 3 width) through sink. row is called from up to `threads` threads at
// once, for different rows. The bytes written do not depend on `threads`.
// Returns what the sink said when it refused the bytes, out of memory, or
// "WHAT: " and the complaint of libpng or zlib.
Failure WritePng(const PngShape& shape, const std::function<void(int y, unsigned char* out)>& row, const PngSink& sink,
                 long threads, const std::string& what);

#endif
