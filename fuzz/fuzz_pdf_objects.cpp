// libFuzzer target: the check of a PDF's objects against its table
// (picture/pdf_objects.h) on any bytes, taken in pieces of the size the
// first byte gives (1 to 256), as cairo's writes come.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "picture/pdf_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{1} + data[0];
  PdfObjects objects;
  for (std::size_t at = 1; at < size; at += piece) objects.Take(data + at, std::min(piece, size - at));
  static_cast<void>(objects.Complete());
  return 0;
}
