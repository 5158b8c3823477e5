/*
 * Encodes an 8-bit picture row by row through libpng and passes the encoded bytes to the caller's
 * sink as they are produced. A Context, reachable from the callbacks through libpng's error and
 * I/O pointers, carries the sink in and the error message out. Any libpng error jumps back into
 * WritePng, which frees the structures and returns the message; an empty string means success.
 */
#include "png_writer.h"

#include <png.h>

namespace {

struct Context {
  const std::function<bool(const unsigned char*, std::size_t)>* sink;
  std::string error;
};

// libpng requires that an error handler not return, hence the jump; the message is stored first,
// because its pointer may not outlive it.
extern "C" void PngError(png_structp png, png_const_charp message) {
  static_cast<Context*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

extern "C" void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  if (!(*static_cast<Context*>(png_get_io_ptr(png))->sink)(data, length))
    png_error(png, "the destination refused the bytes");
}

// Given in place of a null pointer, for which libpng would use its default flush and treat the I/O
// pointer as a FILE*.
extern "C" void PngFlush(png_structp) {}

}  // namespace

std::string WritePng(const PngShape& shape, const std::function<const unsigned char*(int y)>& row,
                     const std::function<bool(const unsigned char*, std::size_t)>& sink) {
  Context context{&sink, ""};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    return "out of memory";
  }
  // Errors raised by the calls below resume here. png and info are set before this point and not
  // changed until they are destroyed, so their values still hold after the jump.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    // libpng says "Out of memory" (or "... out of memory ...") when an allocation fails.
    if (context.error.find("ut of memory") != std::string::npos) return "out of memory";
    return context.error.empty() ? "libpng failed" : context.error;
  }
  png_set_write_fn(png, &context, PngWrite, PngFlush);
  png_set_compression_level(png, shape.level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, shape.filter == PngShape::Filter::kUp ? PNG_FILTER_UP : PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height), 8,
               shape.gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Each row must supply width bytes for gray or 3 * width for RGB. libpng copies it before
  // returning, so the callback may reuse one buffer.
  for (int y = 0; y < shape.height; y++) png_write_row(png, row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return "";
}
