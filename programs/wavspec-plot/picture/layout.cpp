#include "picture/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fontconfig/fontconfig.h>

#include "plan/plan.h"

namespace {

// Bins and records are counted: only the ticks at whole numbers.
std::vector<Tick> WholeTicks(std::vector<Tick> ticks) {
  ticks.erase(std::remove_if(ticks.begin(), ticks.end(), [](const Tick& t) { return t.value != std::floor(t.value); }),
              ticks.end());
  return ticks;
}

std::vector<Tick> FrequencyTicks(const PlotMapping& m, const Labels& lab, double minSpacing) {
  if (lab.frequencyUnit == FrequencyUnit::kBins) return WholeTicks(LinearTicks(m.frequency, minSpacing));
  // Labels on a log axis stand at uneven steps, so they may come closer.
  if (m.frequency.log) return LogTicks(m.frequency, minSpacing / 2);
  return LinearTicks(m.frequency, minSpacing, m.frequency.hi > 2000 ? 1000 : 1);
}

std::vector<Tick> TimeAxisTicks(const PlotMapping& m, const Labels& lab, double minSpacing) {
  if (lab.timeUnit == TimeUnit::kRecords) return WholeTicks(LinearTicks(m.time, minSpacing));
  return TimeTicks(m.time, minSpacing);
}

// The longest start of text, cut between characters, that fits in width
// with an ellipsis after it; empty when fewer than a few characters would.
std::string Shortened(cairo_t* cr, const std::string& text, double width) {
  if (TextWidth(cr, text) <= width) return text;
  std::vector<std::size_t> cuts;  // where characters start
  for (std::size_t i = 1; i < text.size(); i++)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
  for (std::size_t k = cuts.size(); k-- > 0;) {
    if (k < 8) break;
    std::string cut = text.substr(0, cuts[k]);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    if (TextWidth(cr, cut + "\u2026") <= width) return cut + "\u2026";
  }
  return "";
}

// The font caches that cairo and fontconfig keep for the life of a
// process, given back when it ends in the builds that check for leaks
// (AddressSanitizer's leak checker takes fontconfig's caches for leaks), so
// that it sees only what the program itself holds. Other builds leave them
// to the process's end: cairo asserts when its caches are reset while a
// font it made on a failed allocation is still counted, which would turn a
// run that failed cleanly, or one already done, into an abort.
#if defined(__SANITIZE_ADDRESS__)
#define WAVSPEC_RELEASE_FONT_CACHES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WAVSPEC_RELEASE_FONT_CACHES 1
#endif
#endif
#ifdef WAVSPEC_RELEASE_FONT_CACHES
extern "C" void ReleaseFontCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}
#endif

}  // namespace

void SetFont(cairo_t* cr, double size) {
#ifdef WAVSPEC_RELEASE_FONT_CACHES
  static const bool released = std::atexit(ReleaseFontCaches) == 0;
  (void)released;
#endif
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

FontSize Measure(cairo_t* cr) {
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  return {extents.ascent, extents.descent};
}

std::string FrequencyTitle(const PlotMapping& m, const Labels& lab) {
  if (lab.frequencyUnit == FrequencyUnit::kBins) return "Frequency bin";
  if (!m.frequency.log && m.frequency.hi > 2000) return "Frequency (kHz)";
  return "Frequency (Hz)";
}

std::string TimeTitle(const PlotMapping& m, const Labels& lab) {
  return lab.timeUnit == TimeUnit::kRecords ? "Record" : TimeAxisTitle(m.time);
}

std::string LevelTitle(const Labels& lab) { return "Level (" + lab.levelUnit + ")"; }

Scale LevelScale(const Labels& lab, double pixels) { return Scale{lab.top - lab.range, lab.top, pixels}; }

Result<Layout> ArrangePicture(const PlotMapping& m, const Labels& lab) {
  Layout l;
  const double s = lab.scale;
  l.labelSize = 13 * s;
  l.titleSize = 15 * s;
  l.tick = 5 * s;
  l.barWidth = 16 * s;
  l.lineWidth = s;
  l.crisp = static_cast<long>(std::lround(l.lineWidth)) % 2 == 1 ? 0.5 : 0;
  // A small plot gets narrow margins.
  const bool compact = m.width < 400 * s || m.height < 200 * s;
  l.padding = (compact ? 4 : 12) * s;
  l.barGap = (compact ? 10 : 20) * s;

  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  SetFont(cr, l.labelSize);
  const FontSize label = Measure(cr);
  const int panels = m.panels;
  const bool named = panels > 1;

  l.frequencyTicks = FrequencyTicks(m, lab, 2.2 * label.Height());
  double widest = 0;
  for (const Tick& t : l.frequencyTicks) widest = std::max(widest, TextWidth(cr, t.label));

  // Time labels at least their own width and a gap apart.
  double spacing = 60 * s;
  for (int attempt = 0; attempt < 3; attempt++) {
    l.timeTicks = TimeAxisTicks(m, lab, spacing);
    double w = 0;
    for (const Tick& t : l.timeTicks) w = std::max(w, TextWidth(cr, t.label));
    if (w + 16 * s <= spacing) break;
    spacing = w + 16 * s;
  }

  l.panelGap = named ? std::round(label.Height() + 10 * s) : 0;
  l.barHeight = panels * m.height + (panels - 1) * l.panelGap;
  l.levelTicks = LinearTicks(LevelScale(lab, l.barHeight), std::max(2.6 * label.Height(), l.barHeight / 13));
  double widestLevel = 0;
  for (const Tick& t : l.levelTicks) widestLevel = std::max(widestLevel, TextWidth(cr, t.label));

  // An axis title goes only where it fits beside its axis.
  l.frequencyTitle = TextWidth(cr, FrequencyTitle(m, lab)) <= m.height;
  l.levelTitle = TextWidth(cr, LevelTitle(lab)) <= l.barHeight;
  const double timeTitleWidth = TextWidth(cr, TimeTitle(m, lab));

  // Each margin summed from the outside in (the order of the additions
  // fixes the last bit, and with it the picture's size).
  l.left = l.padding;
  if (l.frequencyTitle) l.left = l.left + label.Height() + 10 * s;
  l.left = l.left + widest + 4 * s + l.tick;
  l.right = l.barGap + l.barWidth + l.tick + 4 * s + widestLevel;
  if (l.levelTitle) l.right = l.right + 10 * s + label.Height();
  l.right = l.right + l.padding;
  const double width = std::ceil(l.left + m.width + l.right);
  l.timeTitle = timeTitleWidth <= width - 2 * l.padding;
  l.bottom = l.tick + 4 * s + label.Height();
  if (l.timeTitle) l.bottom = l.bottom + 8 * s + label.Height();
  l.bottom = l.bottom + l.padding;

  SetFont(cr, l.titleSize);
  const FontSize title = Measure(cr);
  l.title = lab.title.empty() ? "" : Shortened(cr, lab.title, width - 2 * l.padding);
  l.top = l.padding;
  if (!l.title.empty()) l.top = l.top + title.Height() + 10 * s;
  else if (!named) l.top = l.top + label.Height() / 2;  // room for the top tick's label
  l.top = l.top + (named ? l.panelGap : 0);
  const double height = std::ceil(l.top + l.barHeight + l.bottom);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  if (status == CAIRO_STATUS_NO_MEMORY) return Failure::OutOfMemory();
  if (status != CAIRO_STATUS_SUCCESS)
    return Failure::Output(std::string("cannot lay out the picture: ") + cairo_status_to_string(status));

  l.width = static_cast<int>(std::min<double>(width, 1 << 30));
  l.height = static_cast<int>(std::min<double>(height, 1 << 30));
  // Whole pixels, so that lines and the plot's own pixels meet exactly.
  l.left = std::round(l.left);
  l.top = std::round(l.top);
  if (l.width > kMaxSurface || l.height > kMaxSurface)
    return Failure::Refused(
        lab.input + ": the picture would be " + std::to_string(l.width) + " x " + std::to_string(l.height) +
        " pixels, more than 32767 either way: lower --width, --height or --scale, or pick a --channel");
  return l;
}
