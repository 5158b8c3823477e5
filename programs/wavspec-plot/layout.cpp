/*
 * Works out where the parts of the picture go: ArrangePicture turns a plan into ticks, margins and
 * the size of the whole surface. The margins depend on how wide the tick labels are, so ticks are
 * chosen first and their text is measured with cairo. TextWidth and Measure use whatever font the
 * context holds, so SetFont has to run before them.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>

#include "fail.h"
#include "plan.h"

namespace {

// Bins and records are counted: only the ticks at whole numbers.
std::vector<Tick> WholeTicks(std::vector<Tick> ticks) {
  ticks.erase(std::remove_if(ticks.begin(), ticks.end(), [](const Tick& t) { return t.value != std::floor(t.value); }),
              ticks.end());
  return ticks;
}

std::vector<Tick> FrequencyTicks(const Plan& p, double minSpacing) {
  if (p.frequencyUnit == FrequencyUnit::kBins) return WholeTicks(LinearTicks(p.frequency, minSpacing));
  // Labels on a log axis stand at uneven steps, so they may come closer.
  if (p.frequency.log) return LogTicks(p.frequency, minSpacing / 2);
  // The 2000 here must match the one in FrequencyTitle, or the labels and the title would disagree
  // about Hz and kHz.
  return LinearTicks(p.frequency, minSpacing, p.frequency.hi > 2000 ? 1000 : 1);
}

std::vector<Tick> TimeAxisTicks(const Plan& p, double minSpacing) {
  if (p.timeUnit == TimeUnit::kRecords) return WholeTicks(LinearTicks(p.time, minSpacing));
  return TimeTicks(p.time, minSpacing);
}

}  // namespace

void SetFont(cairo_t* cr, double size) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // The advance counts spaces at the ends of the text, which the extents' width leaves out.
  return extents.x_advance;
}

FontSize Measure(cairo_t* cr) {
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  return {extents.ascent, extents.descent};
}

std::string FrequencyTitle(const Plan& p) {
  if (p.frequencyUnit == FrequencyUnit::kBins) return "Frequency bin";
  if (!p.frequency.log && p.frequency.hi > 2000) return "Frequency (kHz)";
  return "Frequency (Hz)";
}

std::string TimeTitle(const Plan& p) { return p.timeUnit == TimeUnit::kRecords ? "Record" : TimeAxisTitle(p.time); }

Scale LevelScale(const Plan& p, double pixels) { return Scale{-p.range, 0, pixels}; }

Layout ArrangePicture(const Plan& p) {
  // Nothing is drawn on this one pixel; cairo just needs a surface to measure text.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  Layout l;
  SetFont(cr, kLabelSize);
  const FontSize label = Measure(cr);
  const int panels = p.Panels();
  const bool named = panels > 1;

  l.frequencyTicks = FrequencyTicks(p, 2.2 * label.Height());
  double widest = 0;
  for (const Tick& t : l.frequencyTicks) widest = std::max(widest, TextWidth(cr, t.label));

  // Time labels at least their own width and a gap apart.
  double spacing = 60;
  // Spacing decides the labels and their width decides the spacing, so this repeats, three times
  // at most. If the widest is 50, 66 exceeds 60 and the ticks are chosen again at 66.
  for (int attempt = 0; attempt < 3; attempt++) {
    l.timeTicks = TimeAxisTicks(p, spacing);
    double w = 0;
    for (const Tick& t : l.timeTicks) w = std::max(w, TextWidth(cr, t.label));
    if (w + 16 <= spacing) break;
    spacing = w + 16;
  }

  l.panelGap = named ? std::round(label.Height() + 10) : 0;
  // Gaps lie only between panels: three of height 200 with gaps of 24 make 648.
  l.barHeight = panels * p.height + (panels - 1) * l.panelGap;
  l.levelTicks = LinearTicks(LevelScale(p, l.barHeight), std::max(2.6 * label.Height(), l.barHeight / 13));
  double widestLevel = 0;
  for (const Tick& t : l.levelTicks) widestLevel = std::max(widestLevel, TextWidth(cr, t.label));

  SetFont(cr, kTitleSize);
  const FontSize title = Measure(cr);
  // Cairo keeps a context's first error, so one check covers all the measuring, but it must be
  // read before the context is destroyed.
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  if (status == CAIRO_STATUS_NO_MEMORY) Die("out of memory");

  l.left = kPadding + label.Height() + 10 + widest + 4 + kTick;
  l.top = kPadding + title.Height() + 10 + (named ? l.panelGap : 0);
  l.bottom = kTick + 4 + label.Height() + 8 + label.Height() + kPadding;
  l.right = 20 + kBarWidth + kTick + 4 + widestLevel + 10 + label.Height() + kPadding;
  const double width = std::ceil(l.left + p.width + l.right);
  const double height = std::ceil(l.top + l.barHeight + l.bottom);
  // Tested as doubles, because converting one beyond int's range is undefined.
  if (width > kMaxSurface || height > kMaxSurface)
    Die("the picture would be " + std::to_string(static_cast<long>(width)) + " x " +
        std::to_string(static_cast<long>(height)) +
        " pixels, more than 32767 either way: lower --width or --height, or pick a --channel");
  l.width = static_cast<int>(width);
  l.height = static_cast<int>(height);
  // Whole pixels, so that lines and the plot's own pixels meet exactly.
  l.left = std::round(l.left);
  // The size came from the unrounded margins, so rounding shifts the plot by half a pixel at most.
  l.top = std::round(l.top);
  return l;
}
