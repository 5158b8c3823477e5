#include "picture/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <cairo.h>

#include "picture/text.h"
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
  if (m.frequency.Warped()) return WarpedTicks(m.frequency, minSpacing);
  return LinearTicks(m.frequency, minSpacing, m.frequency.hi > 2000 ? 1000 : 1);
}

std::vector<Tick> TimeAxisTicks(const PlotMapping& m, const Labels& lab, double minSpacing) {
  if (lab.timeUnit == TimeUnit::kRecords) return WholeTicks(LinearTicks(m.time, minSpacing));
  return TimeTicks(m.time, minSpacing);
}

}  // namespace

std::string FrequencyTitle(const PlotMapping& m, const Labels& lab) {
  if (lab.frequencyUnit == FrequencyUnit::kBins) return "Frequency bin";
  if (m.frequency.Warped())
    return std::string("Frequency (Hz, ") +
           (m.frequency.warp == FrequencyWarp::kMel ? "mel" : m.frequency.warp == FrequencyWarp::kBark ? "Bark" : "ERB") +
           " scale)";
  if (m.frequency.log) return "Frequency (Hz, log scale)";
  if (m.frequency.hi > 2000) return "Frequency (kHz)";
  return "Frequency (Hz)";
}

std::string TimeTitle(const PlotMapping& m, const Labels& lab) {
  return lab.timeUnit == TimeUnit::kRecords ? "Record" : TimeAxisTitle(m.time);
}

std::string LevelTitle(const Labels& lab) { return "Level (" + lab.levelUnit + ")"; }

Scale LevelScale(const Labels& lab, double pixels) { return Scale{lab.top - lab.range, lab.top, pixels}; }

namespace {

// The margins and texts of a picture with the sizes of l, measured with
// Pango on cr.
Result<Layout> Place(const PlotMapping& m, const Labels& lab, const std::vector<std::string>& key, Layout l,
                     cairo_t* cr) {
  const double s = lab.scale;
  Text text(cr);
  if (!text.ok()) return Failure::OutOfMemory();
  text.SetSize(l.labelSize);
  const FontSize label = text.Size();
  const int panels = m.panels;
  const bool named = panels > 1;

  l.frequencyTicks = FrequencyTicks(m, lab, 2.2 * label.Height());
  double widest = 0;
  for (const Tick& t : l.frequencyTicks) widest = std::max(widest, text.Width(t.label));

  // Time labels at least their own width and a gap apart.
  double spacing = 60 * s;
  for (int attempt = 0; attempt < 3; attempt++) {
    l.timeTicks = TimeAxisTicks(m, lab, spacing);
    double w = 0;
    for (const Tick& t : l.timeTicks) w = std::max(w, text.Width(t.label));
    if (w + 16 * s <= spacing) break;
    spacing = w + 16 * s;
  }

  l.panelGap = named ? std::round(label.Height() + 10 * s) : 0;
  l.barHeight = panels * m.height + (panels - 1) * l.panelGap;
  l.levelTicks = LinearTicks(LevelScale(lab, l.barHeight), std::max(2.6 * label.Height(), l.barHeight / 13));
  double widestLevel = 0;
  for (const Tick& t : l.levelTicks) widestLevel = std::max(widestLevel, text.Width(t.label));

  // An axis title goes only where it fits beside its axis.
  l.frequencyTitle = text.Width(FrequencyTitle(m, lab)) <= m.height;
  l.levelTitle = text.Width(LevelTitle(lab)) <= l.barHeight;
  const double timeTitleWidth = text.Width(TimeTitle(m, lab));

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

  text.SetSize(l.titleSize);
  const FontSize title = text.Size();
  // A title wider than the picture is cut with an ellipsis where it is
  // drawn, or left out when only a few of its characters would show.
  l.titleWidth = width - 2 * l.padding;
  if (!lab.title.empty() && (text.Width(lab.title) <= l.titleWidth || text.ShowsAFewCharacters(lab.title, l.titleWidth)))
    l.title = lab.title;

  // The label tiers' key, from the right: in the title's row when both fit
  // there, else in a row of its own; the entries that fit the width.
  bool keyRow = false;
  if (!key.empty()) {
    text.SetSize(l.labelSize);
    l.keySwatch = std::round(0.7 * label.Height());
    const double inside = 4 * s, between = 12 * s, available = width - 2 * l.padding;
    double used = 0;
    for (std::size_t i = 0; i < key.size(); i++) {
      if (key[i].empty()) continue;
      const double w = std::min(text.Width(key[i]), 160 * s);
      const double need = (l.key.empty() ? 0 : between) + l.keySwatch + inside + w;
      if (used + need > available) break;
      l.key.push_back({key[i], static_cast<int>(i), 0, 0, w});
      used += need;
    }
    text.SetSize(l.titleSize);
    const bool beside = !l.title.empty() && text.Width(l.title) + 24 * s + used <= available;
    keyRow = !beside && !l.key.empty();
    double x = width - l.padding - used;
    for (Layout::KeyEntry& e : l.key) {
      e.x = x;
      e.nameX = x + l.keySwatch + inside;
      x = e.nameX + e.width + between;
    }
    l.keyY = beside ? l.padding + title.Height() / 2
                    : l.padding + (l.title.empty() ? 0 : title.Height() + 4 * s) + label.Height() / 2;
  }
  l.top = l.padding;
  if (!l.title.empty()) l.top = l.top + title.Height() + 10 * s;
  if (keyRow) l.top = l.top + label.Height() + (l.title.empty() ? 10 : 4) * s;
  else if (l.title.empty() && !named) l.top = l.top + label.Height() / 2;  // room for the top tick's label
  l.top = l.top + (named ? l.panelGap : 0);
  const double height = std::ceil(l.top + l.barHeight + l.bottom);

  l.width = static_cast<int>(std::min<double>(width, 1 << 30));
  l.height = static_cast<int>(std::min<double>(height, 1 << 30));
  // Whole pixels, so that lines and the plot's own pixels meet exactly.
  l.left = std::round(l.left);
  l.top = std::round(l.top);
  return l;
}

// Draws every text of the picture once on the scratch surface, at the
// sizes and turns the picture draws them: the fonts they need (fallbacks for
// other scripts included) are then loaded while memory is plentiful, before
// the grid and the picture's pixels take theirs. fontconfig, which finds
// them, crashes when one of its allocations fails.
void Rehearse(const PlotMapping& m, const Labels& lab, const Layout& l, cairo_t* cr) {
  Text text(cr);
  if (!text.ok()) return;
  text.SetSize(l.labelSize);
  for (const std::vector<Tick>* ticks : {&l.frequencyTicks, &l.timeTicks, &l.levelTicks})
    for (const Tick& t : *ticks) text.Show(t.label, 0, 0, 0);
  text.Show(FrequencyTitle(m, lab), 0, 0, 0.5, -1, true);
  text.Show(LevelTitle(lab), 0, 0, 0.5, -1, true);
  text.Show(TimeTitle(m, lab), 0, 0, 0.5);
  if (m.panels > 1)
    for (const std::string& name : lab.panelNames) text.Show(name, 0, 0, 0);
  if (!l.title.empty()) {
    text.SetSize(l.titleSize);
    text.Show(l.title, 0, 0, 0, l.titleWidth);
  }
  text.SetSize(l.labelSize);
  for (const Layout::KeyEntry& e : l.key) text.Show(e.name, 0, 0, 0, e.width);
}

}  // namespace


Result<Layout> ArrangePicture(const PlotMapping& m, const Labels& lab, const std::vector<std::string>& key) {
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
  Result<Layout> placed = Place(m, lab, key, l, cr);
  if (!placed.failed()) Rehearse(m, lab, placed.value(), cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  if (placed.failed()) return placed;
  if (status == CAIRO_STATUS_NO_MEMORY) return Failure::OutOfMemory();
  if (status != CAIRO_STATUS_SUCCESS)
    return Failure::Output(std::string("cannot lay out the picture: ") + cairo_status_to_string(status));
  l = placed.take();
  if (l.width > kMaxSurface || l.height > kMaxSurface)
    return Failure::Refused(
        lab.input + ": the picture would be " + std::to_string(l.width) + " x " + std::to_string(l.height) +
        " pixels, more than 32767 either way: lower --width, --height or --scale, or pick a --channel");
  return l;
}
