#include "picture/drawing.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "levels/colormaps.h"
#include "output/destination.h"
#include "core/failure.h"
#include "picture/layout.h"
#include "core/threads.h"
#include "plan/plan.h"
#include "analysis/plot_grid.h"
#include "picture/png_writer.h"

namespace {

int PaletteIndex(double fraction) { return static_cast<int>(std::lround(fraction * 255)); }

std::uint32_t Pixel(Rgb c) {
  return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
}

// A bare grey picture is one channel of grey levels (A8), every other an
// RGB one.
bool GreyLevels(const Plan& p) { return p.bare && p.colormap == Colormap::kGray; }

// The palette index of a grid value, without a logarithm for each: the
// index rises with the value in 256 steps, so it is the number of steps'
// thresholds at or below the value, each threshold found once as the
// smallest float whose index (by LevelFraction) passes it.
//
// Most values are answered from a table over the top 16 bits of a finite
// non-negative float (its exponent and 7 bits of its fraction), whose
// patterns order such floats: where the smallest and the largest float of
// such a bucket have the same index, every float in it has that index.
class LevelIndex {
 public:
  LevelIndex(double reference, double top, double range)
      : reference_(reference), top_(top), range_(range), bucket_(kBuckets) {
    for (int i = 0; i < 255; i++) thresholds_[static_cast<std::size_t>(i)] = Smallest(i + 1);
    // One sweep over the buckets and the thresholds together.
    std::size_t low = 0, high = 0;
    for (std::uint32_t key = 0; key < kBuckets; key++) {
      const float first = FromBits(key << 16), last = FromBits(key << 16 | 0xFFFFu);
      while (low < thresholds_.size() && thresholds_[low] <= first) low++;
      while (high < thresholds_.size() && thresholds_[high] <= last) high++;
      bucket_[key] = low == high ? static_cast<std::int16_t>(low) : kSearch;
    }
  }

  int operator()(float value) const {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t key = bits >> 16;
    if (key < kBuckets && bucket_[key] != kSearch) return bucket_[key];
    return static_cast<int>(std::upper_bound(thresholds_.begin(), thresholds_.end(), value) - thresholds_.begin());
  }

 private:
  int Exact(float value) const { return PaletteIndex(LevelFraction(value, reference_, top_, range_)); }

  // The smallest non-negative float (by bisection on the bit patterns, which
  // order them) whose index is at least `index`; infinity when none is.
  float Smallest(int index) const {
    const float infinity = HUGE_VALF;
    if (Exact(infinity) < index) return infinity;
    std::uint32_t lo = 0, hi = 0x7F800000u;  // 0 and infinity
    while (hi - lo > 1) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      float v;
      std::memcpy(&v, &mid, sizeof v);
      if (Exact(v) >= index) hi = mid;
      else lo = mid;
    }
    float v;
    std::memcpy(&v, &hi, sizeof v);
    return Exact(0.0f) >= index ? 0.0f : v;
  }

  static float FromBits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  // The buckets of the finite non-negative floats (0x7F80 is infinity's).
  static constexpr std::uint32_t kBuckets = 0x7F80;
  static constexpr std::int16_t kSearch = -1;  // a bucket that holds a threshold

  double reference_, top_, range_;
  std::array<float, 255> thresholds_;
  std::vector<std::int16_t> bucket_;
};

void Check(cairo_status_t status) {
  if (status == CAIRO_STATUS_NO_MEMORY) Die("out of memory");
  if (status != CAIRO_STATUS_SUCCESS) Die(std::string("cannot draw the picture: ") + cairo_status_to_string(status));
}

// The panel's magnitudes into an image surface at (x0, y0), on every
// usable core. The grid keeps each column's values together, so the plot
// is filled in bands of 16 columns, which reads the grid in runs and
// writes each row's pixels of a band in one or two cache lines.
void FillPlot(cairo_surface_t* surface, int x0, int y0, const Plan& p, const PlotGrid& grid, double reference,
              int panel) {
  const Palette& palette = PaletteOf(p.colormap);
  const LevelIndex index(reference, p.top, p.range);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // A surface cairo has put in an error state (its memory ran out while
  // text was drawn, say) has no pixels to fill.
  Check(cairo_surface_status(surface));
  if (data == nullptr) Die("out of memory");
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const bool a8 = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
  const int kBand = 16;
  const long bands = (p.width + kBand - 1) / kBand;
  ShareOut(bands, std::min(UsableCores(), bands), [&](long first, long end) {
    const float* columns[kBand];
    for (long band = first; band < end; band++) {
      const int left = static_cast<int>(band) * kBand, count = std::min(p.width - left, kBand);
      for (int c = 0; c < count; c++) columns[c] = grid.ColumnAt(panel, left + c);
      for (int y = 0; y < p.height; y++) {
        unsigned char* row = data + static_cast<std::size_t>(y0 + y) * stride;
        if (a8) {
          for (int c = 0; c < count; c++) row[x0 + left + c] = static_cast<unsigned char>(index(columns[c][y]));
        } else {
          std::uint32_t* pixels = reinterpret_cast<std::uint32_t*>(row) + x0 + left;
          for (int c = 0; c < count; c++) pixels[c] = Pixel(palette[static_cast<std::size_t>(index(columns[c][y]))]);
        }
      }
    }
  });
  cairo_surface_mark_dirty(surface);
}

bool IsImage(cairo_surface_t* surface) { return cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE; }

// A panel's plot at (x0, y0): straight into the pixels of an image surface,
// or as an embedded image, one of its pixels to one unit, never smoothed.
void DrawPlot(cairo_t* cr, const Plan& p, const PlotGrid& grid, double reference, int panel, int x0, int y0) {
  cairo_surface_t* target = cairo_get_target(cr);
  if (IsImage(target)) {
    FillPlot(target, x0, y0, p, grid, reference, panel);
    return;
  }
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
  Check(cairo_surface_status(image));
  FillPlot(image, 0, 0, p, grid, reference, panel);
  cairo_save(cr);
  cairo_set_source_surface(cr, image, x0, y0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x0, y0, p.width, p.height);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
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

void DrawFrequencyAxis(cairo_t* cr, const Plan& p, double panelTop) {
  const Layout& l = p.layout;
  const int h = p.height;
  SetFont(cr, l.labelSize);
  for (const Tick& t : l.frequencyTicks) {
    const double y = std::round(panelTop + h - p.frequency.Position(t.value)) + l.crisp;
    cairo_move_to(cr, l.left - l.tick, y);
    cairo_line_to(cr, l.left, y);
    cairo_stroke(cr);
    ShowText(cr, t.label, l.left - l.tick - 4 * p.scale, y, 1);
  }
  if (l.frequencyTitle)
    ShowTextUpwards(cr, FrequencyTitle(p), l.padding + Measure(cr).Height() / 2, panelTop + h / 2.0);
}

void DrawTimeAxis(cairo_t* cr, const Plan& p, double plotBottom) {
  const Layout& l = p.layout;
  const double s = p.scale;
  SetFont(cr, l.labelSize);
  const FontSize label = Measure(cr);
  for (const Tick& t : l.timeTicks) {
    const double x = std::round(l.left + p.time.Position(t.value)) + l.crisp;
    cairo_move_to(cr, x, plotBottom);
    cairo_line_to(cr, x, plotBottom + l.tick);
    cairo_stroke(cr);
    ShowText(cr, t.label, x, plotBottom + l.tick + 4 * s + label.Height() / 2, 0.5);
  }
  if (!l.timeTitle) return;
  const double middle = std::min(std::max(l.left + p.width / 2.0, l.padding + TextWidth(cr, TimeTitle(p)) / 2),
                                 l.width - l.padding - TextWidth(cr, TimeTitle(p)) / 2);
  ShowText(cr, TimeTitle(p), middle, plotBottom + l.tick + 4 * s + label.Height() + 8 * s + label.Height() / 2, 0.5);
}

void DrawColourBar(cairo_t* cr, const Plan& p) {
  const Layout& l = p.layout;
  const Palette& palette = PaletteOf(p.colormap);
  const int x0 = static_cast<int>(l.left) + p.width + static_cast<int>(std::lround(l.barGap));
  const int y0 = static_cast<int>(l.top);
  const int rows = static_cast<int>(std::round(l.barHeight));
  const int columns = static_cast<int>(std::lround(l.barWidth));
  cairo_surface_t* target = cairo_get_target(cr);
  // Row r shows the level at its centre, the top of the scale at the top.
  auto colourOf = [&](int r) { return palette[static_cast<std::size_t>(PaletteIndex(1 - (r + 0.5) / rows))]; };
  if (IsImage(target)) {
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    for (int r = 0; r < rows; r++) {
      auto* row =
          reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y0 + r) * static_cast<std::size_t>(stride));
      for (int x = 0; x < columns; x++) row[x0 + x] = Pixel(colourOf(r));
    }
    cairo_surface_mark_dirty(target);
  } else {
    // Bands of one colour each, as vectors.
    for (int r = 0; r < rows;) {
      const Rgb c = colourOf(r);
      int end = r + 1;
      auto same = [&c](Rgb o) { return o.r == c.r && o.g == c.g && o.b == c.b; };
      while (end < rows && same(colourOf(end))) end++;
      cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
      cairo_rectangle(cr, x0, y0 + r, columns, end - r);
      cairo_fill(cr);
      r = end;
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  const double half = l.lineWidth / 2;
  cairo_rectangle(cr, x0 - half, y0 - half, columns + l.lineWidth, rows + l.lineWidth);
  cairo_stroke(cr);

  SetFont(cr, l.labelSize);
  const Scale levels = LevelScale(p, rows);
  const double right = x0 + columns;
  for (const Tick& t : l.levelTicks) {
    const double y = std::round(y0 + rows - levels.Position(t.value)) + l.crisp;
    cairo_move_to(cr, right, y);
    cairo_line_to(cr, right + l.tick, y);
    cairo_stroke(cr);
    ShowText(cr, t.label, right + l.tick + 4 * p.scale, y, 0);
  }
  if (l.levelTitle) ShowTextUpwards(cr, LevelTitle(p), l.width - l.padding - Measure(cr).Height() / 2, y0 + rows / 2.0);
}

void DrawTitle(cairo_t* cr, const Plan& p) {
  const Layout& l = p.layout;
  if (l.title.empty()) return;
  SetFont(cr, l.titleSize);
  ShowText(cr, l.title, l.padding, l.padding + Measure(cr).Height() / 2, 0);
}

// The surface as an 8-bit grey (A8) or RGB PNG, compressed on every
// usable core. Our writer rather than cairo's, for that and for the
// compression level: zlib's fastest level with the Up filter is several
// times quicker on a spectrogram's noise than the default, for a file
// about a third larger.
// What went wrong while writing, kept to be said once the surface is gone
// (ending the run inside a cairo or libpng call would leave their objects
// half made).
std::string WriteFailure;

bool Write(const unsigned char* bytes, std::size_t count) {
  WriteFailure = TryWriteDestination(bytes, count);
  return WriteFailure.empty();
}

std::string WriteSurfacePng(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  PngShape shape;
  shape.width = cairo_image_surface_get_width(surface);
  shape.height = cairo_image_surface_get_height(surface);
  shape.gray = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const std::size_t width = static_cast<std::size_t>(shape.width);
  const std::string error = WritePng(
      shape,
      [&](int y, unsigned char* out) {
        const unsigned char* line = data + static_cast<std::size_t>(y) * stride;
        if (shape.gray) {
          std::memcpy(out, line, width);
          return;
        }
        for (std::size_t x = 0; x < width; x++) {
          std::uint32_t px;
          std::memcpy(&px, line + 4 * x, 4);
          out[3 * x] = static_cast<unsigned char>(px >> 16);
          out[3 * x + 1] = static_cast<unsigned char>(px >> 8);
          out[3 * x + 2] = static_cast<unsigned char>(px);
        }
      },
      Write, UsableCores());
  if (!WriteFailure.empty() || error == "out of memory") return WriteFailure.empty() ? error : WriteFailure;
  return error.empty() ? "" : "cannot write the image: " + error;
}

// cairo's SVG and PDF surfaces write through this.
extern "C" cairo_status_t WriteVector(void*, const unsigned char* data, unsigned int length) {
  return Write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

cairo_surface_t* CreateSurface(const Plan& p, int width, int height) {
  switch (p.format) {
    case ImageFormat::kSvg: {
      cairo_surface_t* svg = cairo_svg_surface_create_for_stream(WriteVector, nullptr, width, height);
      cairo_svg_surface_set_document_unit(svg, CAIRO_SVG_UNIT_PX);
      return svg;
    }
    case ImageFormat::kPdf: return cairo_pdf_surface_create_for_stream(WriteVector, nullptr, width, height);
    default: return cairo_image_surface_create(GreyLevels(p) ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_RGB24, width, height);
  }
}

// Writes what was drawn: a PNG from an image surface, or the rest of a
// vector document.
void Finish(cairo_surface_t* surface) {
  std::string error;
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (IsImage(surface)) {
    error = WriteSurfacePng(surface);
  } else {
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
    if (!WriteFailure.empty()) error = WriteFailure;
  }
  cairo_surface_destroy(surface);
  if (!error.empty()) Die(error);
  Check(status);
}

}  // namespace

double Decibels(double magnitude, double reference) {
  if (!(magnitude > 0) || !(reference > 0)) return -HUGE_VAL;
  return 20 * std::log10(magnitude / reference);
}

double LevelFraction(double magnitude, double reference, double top, double range) {
  const double db = Decibels(magnitude, reference);
  if (db == -HUGE_VAL) return 0;
  return std::fmin(1.0, std::fmax(0.0, (db - top + range) / range));
}

double ReferenceLevel(const Plan& p, const PlotGrid& grid) { return p.fullScale ? p.gain * p.unit : grid.Largest(); }

void DrawPicture(const Plan& p, const PlotGrid& grid) {
  const double reference = ReferenceLevel(p, grid);

  if (p.bare) {
    // Panels stacked without gaps.
    cairo_surface_t* surface = CreateSurface(p, p.width, p.height * p.Panels());
    Check(cairo_surface_status(surface));
    cairo_t* cr = cairo_create(surface);
    for (int panel = 0; panel < p.Panels(); panel++) DrawPlot(cr, p, grid, reference, panel, 0, panel * p.height);
    Check(cairo_status(cr));
    cairo_destroy(cr);
    Finish(surface);
    return;
  }

  const Layout& l = p.layout;
  cairo_surface_t* surface = CreateSurface(p, l.width, l.height);
  Check(cairo_surface_status(surface));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  if (IsImage(surface)) {
    // White around the plots only: FillPlot writes every pixel of each, on
    // every core, so that the pages under them are first touched there.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, 0, l.width, l.height);
    for (int panel = 0; panel < p.Panels(); panel++)
      cairo_rectangle(cr, static_cast<int>(l.left), static_cast<int>(l.PanelTop(panel, p.height)), p.width, p.height);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  } else {
    cairo_paint(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, l.lineWidth);

  DrawTitle(cr, p);
  const double half = l.lineWidth / 2;
  for (int panel = 0; panel < p.Panels(); panel++) {
    const double top = l.PanelTop(panel, p.height);
    DrawPlot(cr, p, grid, reference, panel, static_cast<int>(l.left), static_cast<int>(top));
    cairo_rectangle(cr, l.left - half, top - half, p.width + l.lineWidth, p.height + l.lineWidth);
    cairo_stroke(cr);
    DrawFrequencyAxis(cr, p, top);
    if (p.Panels() > 1) {
      SetFont(cr, l.labelSize);
      ShowText(cr, p.panelNames[static_cast<std::size_t>(panel)], l.left, top - l.panelGap / 2, 0);
    }
  }
  DrawTimeAxis(cr, p, l.top + l.barHeight);
  DrawColourBar(cr, p);
  Check(cairo_status(cr));
  cairo_destroy(cr);
  Finish(surface);
}
