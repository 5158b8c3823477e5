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

namespace {

const char kFont[] = "DejaVu Sans";
const double kLabelSize = 13;
const double kTitleSize = 15;
const double kTick = 5;        // tick length, pixels
const double kPadding = 12;    // around the whole picture
const double kBarWidth = 16;
const int kMaxSurface = 32767;  // cairo's limit on either side

struct Rgb {
  unsigned char r, g, b;
};

// A polynomial fit of the magma colour map, t in [0, 1].
Rgb Magma(double t) {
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
    for (int i = 6; i >= 0; i--) v = v * t + kCoefficients[c][i];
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

int PaletteIndex(double fraction) { return static_cast<int>(std::lround(fraction * 255)); }

std::uint32_t Pixel(Rgb c) { return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b; }

// The panel's magnitudes into the surface at (x0, y0).
void FillPlot(cairo_surface_t* surface, int x0, int y0, const Drawing& d, int panel, const std::array<Rgb, 256>& palette) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const bool a8 = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
  const PlotGrid& grid = *d.grid;
  for (int y = 0; y < grid.Height(); y++) {
    unsigned char* row = data + static_cast<std::size_t>(y0 + y) * stride;
    for (int x = 0; x < grid.Width(); x++) {
      const int index = PaletteIndex(LevelFraction(grid.At(panel, x, y), d.reference, d.range));
      if (a8) row[x0 + x] = static_cast<unsigned char>(index);
      else reinterpret_cast<std::uint32_t*>(row)[x0 + x] = Pixel(palette[index]);
    }
  }
  cairo_surface_mark_dirty(surface);
}

void SetFont(cairo_t* cr, double size) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

struct FontSize {
  double ascent, descent;
  double Height() const { return ascent + descent; }
};

FontSize Measure(cairo_t* cr) {
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  return {extents.ascent, extents.descent};
}

// Text with its left, centre or right (align 0, 0.5, 1) at x and its
// vertical centre at y.
void ShowText(cairo_t* cr, const std::string& text, double x, double y, double align) {
  const FontSize f = Measure(cr);
  cairo_move_to(cr, x - align * TextWidth(cr, text), y + (f.ascent - f.descent) / 2);
  cairo_show_text(cr, text.c_str());
}

// Text turned a quarter left, centred on (x, y).
void ShowTextUpwards(cairo_t* cr, const std::string& text, double x, double y) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, -M_PI / 2);
  ShowText(cr, text, 0, 0, 0.5);
  cairo_restore(cr);
}

// Bins and records are counted: only the ticks at whole numbers.
std::vector<Tick> WholeTicks(std::vector<Tick> ticks) {
  ticks.erase(std::remove_if(ticks.begin(), ticks.end(), [](const Tick& t) { return t.value != std::floor(t.value); }),
              ticks.end());
  return ticks;
}

std::vector<Tick> FrequencyTicks(const Drawing& d, double minSpacing) {
  if (d.frequencyUnit == FrequencyUnit::kBins) return WholeTicks(LinearTicks(d.frequency, minSpacing));
  // Labels on a log axis stand at uneven steps, so they may come closer.
  if (d.frequency.log) return LogTicks(d.frequency, minSpacing / 2);
  return LinearTicks(d.frequency, minSpacing, d.frequency.hi > 2000 ? 1000 : 1);
}

std::string FrequencyTitle(const Drawing& d) {
  if (d.frequencyUnit == FrequencyUnit::kBins) return "Frequency bin";
  if (!d.frequency.log && d.frequency.hi > 2000) return "Frequency (kHz)";
  return "Frequency (Hz)";
}

std::vector<Tick> TimeAxisTicks(const Drawing& d, double minSpacing) {
  if (d.timeUnit == TimeUnit::kRecords) return WholeTicks(LinearTicks(d.time, minSpacing));
  return TimeTicks(d.time, minSpacing);
}

std::string TimeTitle(const Drawing& d) {
  return d.timeUnit == TimeUnit::kRecords ? "Record" : TimeAxisTitle(d.time);
}

Scale LevelScale(const Drawing& d, double pixels) { return Scale{-d.range, 0, pixels}; }

struct Layout {
  double left, top, panelGap, bottom, right;
  int width, height;
  std::vector<Tick> frequencyTicks, timeTicks, levelTicks;
  double barHeight;
  double PanelTop(int panel, int plotHeight) const { return top + panel * (plotHeight + panelGap); }
};

Layout Arrange(cairo_t* cr, const Drawing& d) {
  const PlotGrid& grid = *d.grid;
  Layout l;
  SetFont(cr, kLabelSize);
  const FontSize label = Measure(cr);
  const int panels = grid.Panels();
  const bool named = panels > 1;

  l.frequencyTicks = FrequencyTicks(d, 2.2 * label.Height());
  double widest = 0;
  for (const Tick& t : l.frequencyTicks) widest = std::max(widest, TextWidth(cr, t.label));

  // Time labels at least their own width and a gap apart.
  double spacing = 60;
  for (int attempt = 0; attempt < 3; attempt++) {
    l.timeTicks = TimeAxisTicks(d, spacing);
    double w = 0;
    for (const Tick& t : l.timeTicks) w = std::max(w, TextWidth(cr, t.label));
    if (w + 16 <= spacing) break;
    spacing = w + 16;
  }

  l.panelGap = named ? std::round(label.Height() + 10) : 0;
  l.barHeight = panels * grid.Height() + (panels - 1) * l.panelGap;
  l.levelTicks = LinearTicks(LevelScale(d, l.barHeight), std::max(2.6 * label.Height(), l.barHeight / 13));
  double widestLevel = 0;
  for (const Tick& t : l.levelTicks) widestLevel = std::max(widestLevel, TextWidth(cr, t.label));

  SetFont(cr, kTitleSize);
  const FontSize title = Measure(cr);
  l.left = kPadding + label.Height() + 10 + widest + 4 + kTick;
  l.top = kPadding + title.Height() + 10 + (named ? l.panelGap : 0);
  l.bottom = kTick + 4 + label.Height() + 8 + label.Height() + kPadding;
  l.right = 20 + kBarWidth + kTick + 4 + widestLevel + 10 + label.Height() + kPadding;
  const double width = std::ceil(l.left + grid.Width() + l.right);
  const double height = std::ceil(l.top + l.barHeight + l.bottom);
  if (width > kMaxSurface || height > kMaxSurface)
    Die("the picture would be " + std::to_string(static_cast<long>(width)) + " x " +
        std::to_string(static_cast<long>(height)) + " pixels, more than 32767 either way: lower --width or --height, or pick a --channel");
  l.width = static_cast<int>(width);
  l.height = static_cast<int>(height);
  // Whole pixels, so that lines and the plot's own pixels meet exactly.
  l.left = std::round(l.left);
  l.top = std::round(l.top);
  return l;
}

void DrawFrequencyAxis(cairo_t* cr, const Drawing& d, const Layout& l, double panelTop) {
  const int h = d.grid->Height();
  SetFont(cr, kLabelSize);
  for (const Tick& t : l.frequencyTicks) {
    const double y = std::round(panelTop + h - d.frequency.Position(t.value)) + 0.5;
    cairo_move_to(cr, l.left - kTick, y);
    cairo_line_to(cr, l.left, y);
    cairo_stroke(cr);
    ShowText(cr, t.label, l.left - kTick - 4, y, 1);
  }
  ShowTextUpwards(cr, FrequencyTitle(d), kPadding + Measure(cr).Height() / 2, panelTop + h / 2.0);
}

void DrawTimeAxis(cairo_t* cr, const Drawing& d, const Layout& l, double plotBottom) {
  SetFont(cr, kLabelSize);
  const FontSize label = Measure(cr);
  for (const Tick& t : l.timeTicks) {
    const double x = std::round(l.left + d.time.Position(t.value)) + 0.5;
    cairo_move_to(cr, x, plotBottom);
    cairo_line_to(cr, x, plotBottom + kTick);
    cairo_stroke(cr);
    ShowText(cr, t.label, x, plotBottom + kTick + 4 + label.Height() / 2, 0.5);
  }
  ShowText(cr, TimeTitle(d), l.left + d.grid->Width() / 2.0,
           plotBottom + kTick + 4 + label.Height() + 8 + label.Height() / 2, 0.5);
}

void DrawColourBar(cairo_t* cr, cairo_surface_t* surface, const Drawing& d, const Layout& l,
                   const std::array<Rgb, 256>& palette) {
  const int x0 = static_cast<int>(l.left) + d.grid->Width() + 20;
  const int y0 = static_cast<int>(l.top);
  const int rows = static_cast<int>(std::round(l.barHeight));
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int r = 0; r < rows; r++) {
    // Row r shows the level at its centre, 0 dB at the top.
    const double fraction = 1 - (r + 0.5) / rows;
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y0 + r) * stride);
    for (int x = 0; x < kBarWidth; x++) row[x0 + x] = Pixel(palette[PaletteIndex(fraction)]);
  }
  cairo_surface_mark_dirty(surface);
  cairo_rectangle(cr, x0 - 0.5, y0 - 0.5, kBarWidth + 1, rows + 1);
  cairo_stroke(cr);

  SetFont(cr, kLabelSize);
  const Scale levels = LevelScale(d, rows);
  const double right = x0 + kBarWidth;
  for (const Tick& t : l.levelTicks) {
    const double y = std::round(y0 + rows - levels.Position(t.value)) + 0.5;
    cairo_move_to(cr, right, y);
    cairo_line_to(cr, right + kTick, y);
    cairo_stroke(cr);
    ShowText(cr, t.label, right + kTick + 4, y, 0);
  }
  ShowTextUpwards(cr, "Level (" + d.levelUnit + ")", l.width - kPadding - Measure(cr).Height() / 2, y0 + rows / 2.0);
}

void DrawTitle(cairo_t* cr, const Drawing& d) {
  SetFont(cr, kTitleSize);
  ShowText(cr, d.title, kPadding, kPadding + Measure(cr).Height() / 2, 0);
}

void Check(cairo_status_t status) {
  if (status == CAIRO_STATUS_NO_MEMORY) Die("out of memory");
  if (status != CAIRO_STATUS_SUCCESS) Die(std::string("cannot draw the picture: ") + cairo_status_to_string(status));
}

extern "C" void PngError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

extern "C" void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  if (!WriteDestination(data, length)) png_error(png, "the destination refused the bytes");
}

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
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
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
      png_write_row(png, line);
      continue;
    }
    for (int x = 0; x < width; x++) {
      std::uint32_t p;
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
  if (!(magnitude > 0) || !(reference > 0)) return 0;
  const double db = 20 * std::log10(magnitude / reference);
  return std::fmin(1.0, std::fmax(0.0, (db + range) / range));
}

void DrawPicture(const Drawing& d) {
  const PlotGrid& grid = *d.grid;
  const std::array<Rgb, 256> palette = Palette(d.gray);

  if (d.bare) {
    // Panels stacked without gaps; a grey picture is one channel.
    const long height = static_cast<long>(grid.Height()) * grid.Panels();
    if (height > kMaxSurface) Die("the picture would be taller than 32767 pixels: lower --height or pick a --channel");
    cairo_surface_t* surface = cairo_image_surface_create(d.gray ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_RGB24, grid.Width(),
                                                          static_cast<int>(height));
    Check(cairo_surface_status(surface));
    for (int p = 0; p < grid.Panels(); p++) FillPlot(surface, 0, p * grid.Height(), d, p, palette);
    WritePng(surface);
    cairo_surface_destroy(surface);
    return;
  }

  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* measure = cairo_create(scratch);
  const Layout l = Arrange(measure, d);
  cairo_destroy(measure);
  cairo_surface_destroy(scratch);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
  Check(cairo_surface_status(surface));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);

  DrawTitle(cr, d);
  for (int p = 0; p < grid.Panels(); p++) {
    const double top = l.PanelTop(p, grid.Height());
    FillPlot(surface, static_cast<int>(l.left), static_cast<int>(top), d, p, palette);
    cairo_rectangle(cr, l.left - 0.5, top - 0.5, grid.Width() + 1, grid.Height() + 1);
    cairo_stroke(cr);
    DrawFrequencyAxis(cr, d, l, top);
    if (grid.Panels() > 1) {
      SetFont(cr, kLabelSize);
      ShowText(cr, d.panelNames[p], l.left, top - l.panelGap / 2, 0);
    }
  }
  DrawTimeAxis(cr, d, l, l.top + l.barHeight);
  DrawColourBar(cr, surface, d, l, palette);
  Check(cairo_status(cr));
  cairo_destroy(cr);
  WritePng(surface);
  cairo_surface_destroy(surface);
  // Nothing is drawn after this: give back the font caches that cairo and
  // fontconfig keep for the life of a process, so that a leak checker sees
  // only what the program itself holds.
  cairo_debug_reset_static_data();
  FcFini();
}
