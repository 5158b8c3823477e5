// Where each part of the picture goes: margins made from the font's
// measured text extents, the ticks of every axis, the picture's size, and
// which texts fit. Every size is multiplied by the labels' scale.
#ifndef WAVSPEC_PLOT_LAYOUT_H
#define WAVSPEC_PLOT_LAYOUT_H

#include <string>
#include <vector>

#include "core/failure.h"
#include "plan/axes.h"
#include "plan/plan.h"

struct Layout {
  // Sizes at the plan's scale, in pixels.
  double labelSize = 13, titleSize = 15;
  double tick = 5;      // tick length
  double padding = 12;  // around the whole picture
  double barGap = 20;   // between the plot and the colour bar
  double barWidth = 16;
  double lineWidth = 1;
  double crisp = 0.5;  // what puts a line of lineWidth on whole pixels

  double left = 0, top = 0, panelGap = 0, bottom = 0, right = 0;
  int width = 0, height = 0;  // the whole picture
  std::vector<Tick> frequencyTicks, timeTicks, levelTicks;
  double barHeight = 0;  // the colour bar, as tall as the panels together
  // The texts that fit: the title (empty when too little of it would show;
  // cut with an ellipsis to titleWidth where it is wider), and whether each
  // axis title is drawn.
  std::string title;
  double titleWidth = 0;
  bool frequencyTitle = true, timeTitle = true, levelTitle = true;
  // The key of the label tiers' colours: a swatch and a name each, in the
  // title's row at the right when both fit there, else in a row of their
  // own under it; as many as fit the picture's width.
  struct KeyEntry {
    std::string name;
    int tier = 0;                        // its colour's number (TierColour)
    double x = 0, nameX = 0, width = 0;  // the swatch's left edge, the name's, its width
  };
  std::vector<KeyEntry> key;
  double keyY = 0, keySwatch = 0;  // the row's middle; the swatch's side

  double PanelTop(int panel, int plotHeight) const { return top + panel * (plotHeight + panelGap); }
};

// Measures the text and places everything; refuses a picture larger than
// kMaxSurface either way. `key`: the label tiers' names, in the order of
// their colours (none without label files; an empty name is a tier not
// drawn, left out of the key).
Result<Layout> ArrangePicture(const PlotMapping& mapping, const Labels& labels,
                              const std::vector<std::string>& key = {});

// The axes' titles, and the dB scale along the colour bar.
std::string FrequencyTitle(const PlotMapping& mapping, const Labels& labels);
std::string TimeTitle(const PlotMapping& mapping, const Labels& labels);
std::string LevelTitle(const Labels& labels);
Scale LevelScale(const Labels& labels, double pixels);

#endif
