#include "picture/drawing.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/plot_grid.h"
#include "core/threads.h"
#include "levels/colormaps.h"
#include "levels/levels.h"
#include "output/destination.h"
#include "output/png_writer.h"
#include "picture/label_marks.h"
#include "picture/layout.h"
#include "picture/pdf_objects.h"
#include "picture/text.h"
#include "plan/plan.h"

namespace {

std::uint32_t Pixel(Rgb c) {
  return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
}

// What one picture is drawn from.
struct Picture {
  const PlotMapping& m;
  const Labels& lab;
  const Layout& l;
  const PlotGrid& grid;
  double reference;  // the magnitude drawn as 0 dB
  const Analysis& analysis;
  const std::vector<LabelFile>* labels;  // drawn over the plots; may be null
};

void DrawLabels(cairo_t* cr, Text& text, const Picture& pic, int panel, double x0, double y0) {
  if (pic.labels == nullptr || pic.labels->empty()) return;
  DrawLabelMarks(cr, text, *pic.labels, pic.m, pic.analysis, panel, x0, y0, pic.l.labelSize * 0.92, pic.lab.scale);
}

// A bare grey picture is one channel of grey levels (A8), every other an
// RGB one.
bool GreyLevels(const Labels& lab) { return lab.bare && lab.colormap == Colormap::kGray; }

Failure Check(cairo_status_t status) {
  if (status == CAIRO_STATUS_SUCCESS) return Failure::None();
  if (status == CAIRO_STATUS_NO_MEMORY) return Failure::OutOfMemory();
  return Failure::Output(std::string("cannot draw the picture: ") + cairo_status_to_string(status));
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The panel's magnitudes into an image surface at (x0, y0), on every
// usable core. The grid keeps each column's values together, so the plot
// is filled in bands of 16 columns, which reads the grid in runs and
// writes each row's pixels of a band in one or two cache lines.
Failure FillPlot(cairo_surface_t* surface, int x0, int y0, const Picture& pic, int panel) {
  const PlotMapping& m = pic.m;
  const Palette& palette = PaletteOf(pic.lab.colormap);
  const LevelIndex index(pic.reference, pic.lab.top, pic.lab.range);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // A surface cairo has put in an error state (its memory ran out while
  // text was drawn, say) has no pixels to fill.
  if (Failure f = Check(cairo_surface_status(surface)); f.failed()) return f;
  if (data == nullptr) return Failure::OutOfMemory();
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const bool a8 = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
  const int kBand = 16;
  const long bands = (m.width + kBand - 1) / kBand;
  ShareOut(bands, std::min(UsableCores(), bands), [&](long first, long end) {
    const float* columns[kBand];
    for (long band = first; band < end; band++) {
      const int left = static_cast<int>(band) * kBand, count = std::min(m.width - left, kBand);
      for (int c = 0; c < count; c++) columns[c] = pic.grid.ColumnAt(panel, left + c);
      for (int y = 0; y < m.height; y++) {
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
  return Failure::None();
}

bool IsImage(cairo_surface_t* surface) { return cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE; }

// The plots drawn into SVG and PDF documents, kept until the process ends.
// A document refers to a plot's image through a snapshot that cairo keeps
// attached to the image after the document is gone, and copies whenever
// the image is destroyed; when that copy cannot be had, cairo crashes.
// Never destroyed, an image is never copied (the copy would have been as
// large), and the memory goes back when the run ends.
std::vector<cairo_surface_t*>& KeptPlots() {
  static std::vector<cairo_surface_t*>* kept = new std::vector<cairo_surface_t*>;
  return *kept;
}

// A panel's plot at (x0, y0): straight into the pixels of an image surface,
// or as an embedded image, one of its pixels to one unit, never smoothed.
Failure DrawPlot(cairo_t* cr, const Picture& pic, int panel, int x0, int y0) {
  cairo_surface_t* target = cairo_get_target(cr);
  if (IsImage(target)) return FillPlot(target, x0, y0, pic, panel);
  std::vector<cairo_surface_t*>& kept = KeptPlots();
  kept.reserve(kept.size() + 1);  // before the image: its pointer is then kept without a failure
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pic.m.width, pic.m.height);
  kept.push_back(image);
  if (Failure f = Check(cairo_surface_status(image)); f.failed()) return f;
  if (Failure f = FillPlot(image, 0, 0, pic, panel); f.failed()) return f;
  cairo_save(cr);
  cairo_set_source_surface(cr, image, x0, y0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x0, y0, pic.m.width, pic.m.height);
  cairo_fill(cr);
  cairo_restore(cr);
  return Failure::None();
}

void DrawFrequencyAxis(cairo_t* cr, Text& text, const Picture& pic, double panelTop) {
  const Layout& l = pic.l;
  const int h = pic.m.height;
  text.SetSize(l.labelSize);
  for (const Tick& t : l.frequencyTicks) {
    const double y = std::round(panelTop + h - pic.m.frequency.Position(t.value)) + l.crisp;
    cairo_move_to(cr, l.left - l.tick, y);
    cairo_line_to(cr, l.left, y);
    cairo_stroke(cr);
    text.Show(t.label, l.left - l.tick - 4 * pic.lab.scale, y, 1);
  }
  if (l.frequencyTitle)
    text.Show(FrequencyTitle(pic.m, pic.lab), l.padding + text.Size().Height() / 2, panelTop + h / 2.0, 0.5, -1, true);
}

void DrawTimeAxis(cairo_t* cr, Text& text, const Picture& pic, double plotBottom) {
  const Layout& l = pic.l;
  const double s = pic.lab.scale;
  text.SetSize(l.labelSize);
  const FontSize label = text.Size();
  for (const Tick& t : l.timeTicks) {
    const double x = std::round(l.left + pic.m.time.Position(t.value)) + l.crisp;
    cairo_move_to(cr, x, plotBottom);
    cairo_line_to(cr, x, plotBottom + l.tick);
    cairo_stroke(cr);
    text.Show(t.label, x, plotBottom + l.tick + 4 * s + label.Height() / 2, 0.5);
  }
  if (!l.timeTitle) return;
  const std::string title = TimeTitle(pic.m, pic.lab);
  const double middle = std::min(std::max(l.left + pic.m.width / 2.0, l.padding + text.Width(title) / 2),
                                 l.width - l.padding - text.Width(title) / 2);
  text.Show(title, middle, plotBottom + l.tick + 4 * s + label.Height() + 8 * s + label.Height() / 2, 0.5);
}

void DrawColourBar(cairo_t* cr, Text& text, const Picture& pic) {
  const Layout& l = pic.l;
  const Palette& palette = PaletteOf(pic.lab.colormap);
  const int x0 = static_cast<int>(l.left) + pic.m.width + static_cast<int>(std::lround(l.barGap));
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

  text.SetSize(l.labelSize);
  const Scale levels = LevelScale(pic.lab, rows);
  const double right = x0 + columns;
  for (const Tick& t : l.levelTicks) {
    const double y = std::round(y0 + rows - levels.Position(t.value)) + l.crisp;
    cairo_move_to(cr, right, y);
    cairo_line_to(cr, right + l.tick, y);
    cairo_stroke(cr);
    text.Show(t.label, right + l.tick + 4 * pic.lab.scale, y, 0);
  }
  if (l.levelTitle)
    text.Show(LevelTitle(pic.lab), l.width - l.padding - text.Size().Height() / 2, y0 + rows / 2.0, 0.5, -1, true);
}

void DrawTitle(Text& text, const Layout& l) {
  if (l.title.empty()) return;
  text.SetSize(l.titleSize);
  text.Show(l.title, l.padding, l.padding + text.Size().Height() / 2, 0, l.titleWidth);
}

// Which colour is which label tier: a swatch in its colour, outlined, and
// its name.
void DrawKey(cairo_t* cr, Text& text, const Layout& l) {
  if (l.key.empty()) return;
  text.SetSize(l.labelSize);
  const double half = l.lineWidth / 2;
  for (const Layout::KeyEntry& e : l.key) {
    const LabelColour c = TierColour(e.tier);
    cairo_rectangle(cr, std::round(e.x) + half, std::round(l.keyY - l.keySwatch / 2) + half, l.keySwatch - l.lineWidth,
                    l.keySwatch - l.lineWidth);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text.Show(e.name, e.nameX, l.keyY, 0, e.width);
  }
}

// The destination as cairo's vector surfaces and our PNG writer see it: what
// it said when it refused bytes is kept here, to be said once cairo or
// libpng is done (ending the run inside one of their calls would leave
// their objects half made).
struct Writer {
  Failure failure;
  bool pdf = false;
  PdfObjects objects;  // a PDF's, as written (see pdf_objects.h)
  bool Take(const unsigned char* bytes, std::size_t count) {
    if (failure.failed()) return false;
    if (pdf) objects.Take(bytes, count);
    failure = WriteDestination(bytes, count);
    return !failure.failed();
  }
};

// The surface as an 8-bit grey (A8) or RGB PNG, compressed on every
// usable core. Our writer rather than cairo's, for that and for the
// compression level: zlib's fastest level with the Up filter is several
// times quicker on a spectrogram's noise than the default, for a file
// about a third larger.
Failure WriteSurfacePng(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  PngShape shape;
  shape.width = cairo_image_surface_get_width(surface);
  shape.height = cairo_image_surface_get_height(surface);
  shape.gray = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const std::size_t width = static_cast<std::size_t>(shape.width);
  return WritePng(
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
      WriteDestination, UsableCores(), "cannot write the image");
}

// cairo's SVG and PDF surfaces write through this, with the Writer as its
// closure.
extern "C" cairo_status_t WriteVector(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<Writer*>(closure)->Take(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

cairo_surface_t* CreateSurface(const Labels& lab, Writer& writer, int width, int height) {
  switch (lab.format) {
    case ImageFormat::kSvg: {
      cairo_surface_t* svg = cairo_svg_surface_create_for_stream(WriteVector, &writer, width, height);
      cairo_svg_surface_set_document_unit(svg, CAIRO_SVG_UNIT_PX);
      return svg;
    }
    case ImageFormat::kPdf:
      writer.pdf = true;
      return cairo_pdf_surface_create_for_stream(WriteVector, &writer, width, height);
    default: return cairo_image_surface_create(GreyLevels(lab) ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_RGB24, width, height);
  }
}

// Writes what was drawn: a PNG from an image surface, or the rest of a
// vector document.
Failure Finish(cairo_surface_t* surface, Writer& writer) {
  if (IsImage(surface)) return WriteSurfacePng(surface);
  cairo_surface_finish(surface);
  if (writer.failure.failed()) return writer.failure;
  if (Failure f = Check(cairo_surface_status(surface)); f.failed()) return f;
  // cairo can lose a failed allocation while it writes the fonts, and
  // leave them out: a PDF without its text is no picture.
  if (writer.pdf && !writer.objects.Complete())
    return Failure::Output("cannot draw the picture: cairo left objects out of the PDF (short of memory?)");
  return Failure::None();
}

// Everything but the writing, onto the surface.
Failure Draw(cairo_surface_t* surface, const Picture& pic) {
  const Context context(cairo_create(surface), cairo_destroy);
  cairo_t* cr = context.get();
  const PlotMapping& m = pic.m;
  if (pic.lab.bare) {
    // Panels stacked without gaps.
    for (int panel = 0; panel < m.panels; panel++)
      if (Failure f = DrawPlot(cr, pic, panel, 0, panel * m.height); f.failed()) return f;
    if (pic.labels != nullptr && !pic.labels->empty()) {
      Text text(cr);
      if (!text.ok()) return Failure::OutOfMemory();
      for (int panel = 0; panel < m.panels; panel++) DrawLabels(cr, text, pic, panel, 0, panel * m.height);
    }
    return Check(cairo_status(cr));
  }

  const Layout& l = pic.l;
  cairo_set_source_rgb(cr, 1, 1, 1);
  if (IsImage(surface)) {
    // White around the plots only: FillPlot writes every pixel of each, on
    // every core, so that the pages under them are first touched there.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, 0, l.width, l.height);
    for (int panel = 0; panel < m.panels; panel++)
      cairo_rectangle(cr, static_cast<int>(l.left), static_cast<int>(l.PanelTop(panel, m.height)), m.width, m.height);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  } else {
    cairo_paint(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, l.lineWidth);

  Text text(cr);
  if (!text.ok()) return Failure::OutOfMemory();
  DrawTitle(text, l);
  DrawKey(cr, text, l);
  const double half = l.lineWidth / 2;
  for (int panel = 0; panel < m.panels; panel++) {
    const double top = l.PanelTop(panel, m.height);
    if (Failure f = DrawPlot(cr, pic, panel, static_cast<int>(l.left), static_cast<int>(top)); f.failed()) return f;
    DrawLabels(cr, text, pic, panel, static_cast<int>(l.left), static_cast<int>(top));
    cairo_rectangle(cr, l.left - half, top - half, m.width + l.lineWidth, m.height + l.lineWidth);
    cairo_stroke(cr);
    DrawFrequencyAxis(cr, text, pic, top);
    if (m.panels > 1) {
      text.SetSize(l.labelSize);
      text.Show(pic.lab.panelNames[static_cast<std::size_t>(panel)], l.left, top - l.panelGap / 2, 0);
    }
  }
  DrawTimeAxis(cr, text, pic, l.top + l.barHeight);
  DrawColourBar(cr, text, pic);
  return Check(cairo_status(cr));
}

}  // namespace

Failure DrawPicture(const Plan& plan, const Layout& layout, const PlotGrid& grid,
                    const std::vector<LabelFile>* labels) {
  const Picture pic{plan.mapping, plan.labels, layout, grid,
                    ReferenceLevel(plan.analysis.FullScaleMagnitude(), grid.Largest()), plan.analysis, labels};
  const bool bare = plan.labels.bare;
  const int width = bare ? plan.mapping.width : layout.width;
  const int height = bare ? plan.mapping.height * plan.mapping.panels : layout.height;
  Writer writer;
  const Surface surface(CreateSurface(plan.labels, writer, width, height), cairo_surface_destroy);
  if (Failure f = Check(cairo_surface_status(surface.get())); f.failed()) return f;
  if (Failure f = Draw(surface.get(), pic); f.failed()) return f;
  return Finish(surface.get(), writer);
}
