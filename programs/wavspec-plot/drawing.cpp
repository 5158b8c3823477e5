/*
 * Paints the spectrogram into a cairo image surface in memory, then encodes that surface as PNG.
 * DrawPicture runs it all: it builds the palette, picks the 0 dB reference, and takes either the
 * bare path (pixels only) or the full one with title, axes and colour bar. Plot and bar pixels are
 * written straight into the surface's memory while text and lines go through the cairo context, so
 * each direct write is bracketed by a flush and a dirty mark. WritePng sends its bytes to
 * WriteDestination, so the destination must be open beforehand; putting the result in place is
 * left to the caller.
 */
#include "drawing.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "destination.h"
#include "fail.h"
#include "layout.h"
#include "plan.h"
#include "plot_grid.h"

namespace {

struct Rgb {
  unsigned char r, g, b;
};

// A polynomial fit of the magma colour map, t in [0, 1].
Rgb Magma(double t) {
  // One row each for red, green and blue, constant term first and the sixth power last.
  static const double kCoefficients[3][7] = {
      {-0.002136485053939582, 0.2516605407371642, 8.353717279216625, -27.66873308576866, 52.17613981234068,
       -50.76852536473588, 18.65570506591883},
      {-0.000749655052795221, 0.6775232436837668, -3.577719514958484, 14.26473078096533, -27.94360607168351,
       29.04658282127291, -11.48977351997711},
      {-0.005386127855323933, 2.494026599312351, 0.3144679030132573, -13.64921318813922, 12.94416944238394,
       4.23415299384598, -5.601961508734096},
  };
  unsigned char rgb[3];
  for (int c = 0; c < 3; c++) {
    double v = 0;
    // Horner's rule, from the highest power down.
    for (int i = 6; i >= 0; i--) v = v * t + kCoefficients[c][i];
    // The fit strays slightly outside [0, 1], so it is clamped before the cast: at t = 0 red is
    // about -0.002, which would round to -1 and wrap to 255.
    rgb[c] = static_cast<unsigned char>(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255));
  }
  return {rgb[0], rgb[1], rgb[2]};
}

// 256 steps of the colour scale, quiet to loud. Grey is linear in dB:
// 255 at 0 dB, 0 at -range.
std::array<Rgb, 256> Palette(bool gray) {
  std::array<Rgb, 256> palette;
  for (int i = 0; i < 256; i++) {
    const unsigned char g = static_cast<unsigned char>(i);
    palette[i] = gray ? Rgb{g, g, g} : Magma(i / 255.0);
  }
  return palette;
}

// The fraction must already lie in [0, 1], as LevelFraction guarantees, since callers index the
// 256 palette entries with the result unchecked. For example 0.5 gives 127.5, rounded to 128.
int PaletteIndex(double fraction) { return static_cast<int>(std::lround(fraction * 255)); }

// The layout of cairo's RGB24: a native-endian 32-bit word with red in bits 16 to 23, green below
// it, blue lowest and the top byte unused.
std::uint32_t Pixel(Rgb c) {
  return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
}

// The panel's magnitudes into the surface at (x0, y0).
void FillPlot(cairo_surface_t* surface, int x0, int y0, const Plan& p, const PlotGrid& grid, double reference,
              int panel, const std::array<Rgb, 256>& palette) {
  // Finishes any drawing cairo still has pending, so that it cannot land on top of the pixels
  // written here.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo may pad rows, so rows are stepped by the stride and not by the width.
  const int stride = cairo_image_surface_get_stride(surface);
  const bool a8 = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
  for (int y = 0; y < p.height; y++) {
    unsigned char* row = data + static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < p.width; x++) {
      const int index = PaletteIndex(LevelFraction(grid.At(panel, x, y), reference, p.range));
      // An A8 surface stores the index itself as the grey value, the same shade the grey palette
      // would give.
      if (a8) row[x0 + x] = static_cast<unsigned char>(index);
      else reinterpret_cast<std::uint32_t*>(row)[x0 + x] = Pixel(palette[static_cast<std::size_t>(index)]);
    }
  }
  // Tells cairo that the pixels changed behind its back, so that later drawing does not use a
  // stale copy.
  cairo_surface_mark_dirty(surface);
}

// Text with its left, centre or right (align 0, 0.5, 1) at x and its
// vertical centre at y.
void ShowText(cairo_t* cr, const std::string& text, double x, double y, double align) {
  // Measures with the font now set on the context, so callers select theirs with SetFont first.
  const FontSize f = Measure(cr);
  // Cairo places text by its baseline. With ascent 12 and descent 4 the baseline is y + 4, so the
  // text spans y - 8 to y + 8.
  cairo_move_to(cr, x - align * TextWidth(cr, text), y + (f.ascent - f.descent) / 2);
  cairo_show_text(cr, text.c_str());
}

// Text turned a quarter left, centred on (x, y).
void ShowTextUpwards(cairo_t* cr, const std::string& text, double x, double y) {
  cairo_save(cr);
  // Moving the origin before rotating makes (x, y) the pivot. Positive angles turn clockwise on
  // cairo's downward y axis, hence the minus sign.
  cairo_translate(cr, x, y);
  cairo_rotate(cr, -M_PI / 2);
  ShowText(cr, text, 0, 0, 0.5);
  cairo_restore(cr);
}

void DrawFrequencyAxis(cairo_t* cr, const Plan& p, double panelTop) {
  const Layout& l = p.layout;
  const int h = p.height;
  SetFont(cr, kLabelSize);
  for (const Tick& t : l.frequencyTicks) {
    // Positions count upwards from the panel's bottom edge, while y grows downwards. The added
    // half centres the one-unit line on a pixel row: 330.5 fills row 330 alone, where 330 would
    // smear over two rows. Position 0 falls on the frame's bottom line.
    const double y = std::round(panelTop + h - p.frequency.Position(t.value)) + 0.5;
    cairo_move_to(cr, l.left - kTick, y);
    cairo_line_to(cr, l.left, y);
    cairo_stroke(cr);
    ShowText(cr, t.label, l.left - kTick - 4, y, 1);
  }
  ShowTextUpwards(cr, FrequencyTitle(p), kPadding + Measure(cr).Height() / 2, panelTop + h / 2.0);
}

void DrawTimeAxis(cairo_t* cr, const Plan& p, double plotBottom) {
  const Layout& l = p.layout;
  SetFont(cr, kLabelSize);
  const FontSize label = Measure(cr);
  for (const Tick& t : l.timeTicks) {
    const double x = std::round(l.left + p.time.Position(t.value)) + 0.5;
    cairo_move_to(cr, x, plotBottom);
    cairo_line_to(cr, x, plotBottom + kTick);
    cairo_stroke(cr);
    ShowText(cr, t.label, x, plotBottom + kTick + 4 + label.Height() / 2, 0.5);
  }
  ShowText(cr, TimeTitle(p), l.left + p.width / 2.0, plotBottom + kTick + 4 + label.Height() + 8 + label.Height() / 2,
           0.5);
}

void DrawColourBar(cairo_t* cr, cairo_surface_t* surface, const Plan& p, const std::array<Rgb, 256>& palette) {
  const Layout& l = p.layout;
  const int x0 = static_cast<int>(l.left) + p.width + 20;
  const int y0 = static_cast<int>(l.top);
  // The bar runs from the top of the first panel to the bottom of the last, in whole pixel rows.
  const int rows = static_cast<int>(std::round(l.barHeight));
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int r = 0; r < rows; r++) {
    // Row r shows the level at its centre, 0 dB at the top.
    const double fraction = 1 - (r + 0.5) / rows;
    auto* row =
        reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y0 + r) * static_cast<std::size_t>(stride));
    // With 100 rows the top one has fraction 0.995 and index 254, the bottom one 0.005 and index
    // 1. The pixels are 32-bit words, so the surface must be RGB24.
    for (int x = 0; x < kBarWidth; x++) row[x0 + x] = Pixel(palette[static_cast<std::size_t>(PaletteIndex(fraction))]);
  }
  cairo_surface_mark_dirty(surface);
  // Half a pixel outside the bar, so that the outline surrounds the colours without covering them.
  cairo_rectangle(cr, x0 - 0.5, y0 - 0.5, kBarWidth + 1, rows + 1);
  cairo_stroke(cr);

  SetFont(cr, kLabelSize);
  // Built on the rounded row count, so that the ticks line up with the rows just painted.
  const Scale levels = LevelScale(p, rows);
  const double right = x0 + kBarWidth;
  for (const Tick& t : l.levelTicks) {
    const double y = std::round(y0 + rows - levels.Position(t.value)) + 0.5;
    cairo_move_to(cr, right, y);
    cairo_line_to(cr, right + kTick, y);
    cairo_stroke(cr);
    ShowText(cr, t.label, right + kTick + 4, y, 0);
  }
  ShowTextUpwards(cr, "Level (" + p.levelUnit + ")", l.width - kPadding - Measure(cr).Height() / 2, y0 + rows / 2.0);
}

void DrawTitle(cairo_t* cr, const Plan& p) {
  SetFont(cr, kTitleSize);
  ShowText(cr, p.title, kPadding, kPadding + Measure(cr).Height() / 2, 0);
}

void Check(cairo_status_t status) {
  if (status == CAIRO_STATUS_NO_MEMORY) Die("out of memory");
  if (status != CAIRO_STATUS_SUCCESS) Die(std::string("cannot draw the picture: ") + cairo_status_to_string(status));
}

// Libpng requires that an error handler does not return. This one keeps the message in WritePng's
// string and jumps back to its setjmp.
extern "C" void PngError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
extern "C" void PngWarning(png_structp, png_const_charp) {}

extern "C" void PngWrite(png_structp, png_bytep data, png_size_t length) { WriteDestination(data, length); }

extern "C" void PngFlush(png_structp) {}

// The surface as an 8-bit grey (A8) or RGB PNG. libpng rather than cairo's
// own writer, for the compression level: zlib's fastest level with the Up
// filter is several times quicker on a spectrogram's noise than the
// default, for a file about a third larger.
void WritePng(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const bool gray = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) Die("out of memory");
  // Errors in the calls below come back here. The row buffer and the message are created before
  // this point, and png and info are not changed after it, so all are still valid after the jump;
  // nothing with a destructor may be created in between.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    // libpng says "Out of memory" (or "... out of memory ...") when an allocation fails.
    if (error.find("ut of memory") != std::string::npos) Die("out of memory");
    Die("cannot write the image: " + error);
  }
  png_set_write_fn(png, nullptr, PngWrite, PngFlush);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) {
    const unsigned char* line = data + static_cast<std::size_t>(y) * stride;
    if (gray) {
      // A8 rows already hold one byte per pixel; libpng reads only the width, not the padding.
      png_write_row(png, line);
      continue;
    }
    for (int x = 0; x < width; x++) {
      std::uint32_t p;
      // Copied as a native word, so the shifts below hold for either byte order: 0x00FC8961
      // becomes 252, 137, 97.
      std::memcpy(&p, line + 4 * x, 4);
      row[3 * x] = static_cast<unsigned char>(p >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(p >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

}  // namespace

double LevelFraction(double magnitude, double reference, double range) {
  // Written as negated comparisons so that NaN also gives 0. A reference of 0, from a grid with
  // nothing above 0, puts the whole picture at the bottom of the scale.
  if (!(magnitude > 0) || !(reference > 0)) return 0;
  // With a range of 120, a magnitude a thousandth of the reference is -60 dB and gives 0.5.
  const double db = 20 * std::log10(magnitude / reference);
  return std::fmin(1.0, std::fmax(0.0, (db + range) / range));
}

void DrawPicture(const Plan& p, const PlotGrid& grid) {
  const std::array<Rgb, 256> palette = Palette(p.gray);
  // A full-scale sine at a bin centre reads 0.42: that is 0 dBFS.
  const double reference = p.fullScale ? 0.42 : grid.Largest();

  if (p.bare) {
    // Panels stacked without gaps; a grey picture is one channel.
    cairo_surface_t* surface =
        cairo_image_surface_create(p.gray ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_RGB24, p.width, p.height * p.Panels());
    // On failure cairo returns a surface in an error state, not null, so the status is checked
    // before its pixels are touched.
    Check(cairo_surface_status(surface));
    for (int panel = 0; panel < p.Panels(); panel++)
      FillPlot(surface, 0, panel * p.height, p, grid, reference, panel, palette);
    WritePng(surface);
    cairo_surface_destroy(surface);
    return;
  }

  const Layout& l = p.layout;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
  Check(cairo_surface_status(surface));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Black and the line width stay set on the context for all the text and lines that follow.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);

  DrawTitle(cr, p);
  for (int panel = 0; panel < p.Panels(); panel++) {
    const double top = l.PanelTop(panel, p.height);
    FillPlot(surface, static_cast<int>(l.left), static_cast<int>(top), p, grid, reference, panel, palette);
    cairo_rectangle(cr, l.left - 0.5, top - 0.5, p.width + 1, p.height + 1);
    cairo_stroke(cr);
    DrawFrequencyAxis(cr, p, top);
    if (p.Panels() > 1) {
      SetFont(cr, kLabelSize);
      ShowText(cr, p.panelNames[static_cast<std::size_t>(panel)], l.left, top - l.panelGap / 2, 0);
    }
  }
  DrawTimeAxis(cr, p, l.top + l.barHeight);
  DrawColourBar(cr, surface, p, palette);
  // A cairo context keeps its first error and ignores later drawing, so one check here covers
  // everything drawn through it.
  Check(cairo_status(cr));
  cairo_destroy(cr);
  WritePng(surface);
  // Cairo's static data may be reset only once no cairo object is left, so the context and the
  // surface go first.
  cairo_surface_destroy(surface);
  // Nothing is drawn after this: give back the font caches that cairo and
  // fontconfig keep for the life of a process, so that a leak checker sees
  // only what the program itself holds.
  cairo_debug_reset_static_data();
  // After cairo's reset, because cairo's font caches hold fontconfig objects.
  FcFini();
}
