// Where each part of the picture goes: margins made from the font's
// measured text extents, the ticks of every axis, the picture's size.
#ifndef WAVSPEC_PLOT_LAYOUT_H
#define WAVSPEC_PLOT_LAYOUT_H

#include <cairo.h>

#include <string>
#include <vector>

#include "axes.h"

struct Plan;

const char kFont[] = "DejaVu Sans";
const double kLabelSize = 13;
const double kTitleSize = 15;
const double kTick = 5;      // tick length, pixels
const double kPadding = 12;  // around the whole picture
const double kBarWidth = 16;
const int kMaxSurface = 32767;  // cairo's limit on either side

struct Layout {
  double left = 0, top = 0, panelGap = 0, bottom = 0, right = 0;
  int width = 0, height = 0;  // the whole picture
  std::vector<Tick> frequencyTicks, timeTicks, levelTicks;
  double barHeight = 0;  // the colour bar, as tall as the panels together
  double PanelTop(int panel, int plotHeight) const { return top + panel * (plotHeight + panelGap); }
};

// Measures the text and places everything; Die when the picture would be
// larger than cairo can draw.
Layout ArrangePicture(const Plan& plan);

// The axes' titles, and the dB scale along the colour bar.
std::string FrequencyTitle(const Plan& plan);
std::string TimeTitle(const Plan& plan);
Scale LevelScale(const Plan& plan, double pixels);

// Text in the picture's font.
void SetFont(cairo_t* cr, double size);
double TextWidth(cairo_t* cr, const std::string& text);
struct FontSize {
  double ascent, descent;
  double Height() const { return ascent + descent; }
};
FontSize Measure(cairo_t* cr);

#endif
