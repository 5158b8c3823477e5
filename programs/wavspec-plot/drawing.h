// Drawing the picture with cairo and writing it as PNG to the destination:
// the plot area of each panel, the frequency and time axes, the colour bar
// with its dB scale, the title. One function per part; every position of
// text comes from the font's measured extents.
#ifndef WAVSPEC_PICTURE_RENDER_H
#define WAVSPEC_PICTURE_RENDER_H

#include <string>
#include <vector>

#include "axes.h"
#include "plot_grid.h"

enum class FrequencyUnit { kHz, kBins };
enum class TimeUnit { kSeconds, kRecords };

struct Drawing {
  const PlotGrid* grid = nullptr;
  Scale time;       // along the plot's width (seconds or records)
  Scale frequency;  // along each panel's height, upwards (Hz or bins)
  FrequencyUnit frequencyUnit = FrequencyUnit::kHz;
  TimeUnit timeUnit = TimeUnit::kSeconds;
  double reference = 1;  // the magnitude drawn as 0 dB
  double range = 120;    // dB from the top of the scale to its bottom
  std::string levelUnit; // "dBFS", or "dB re max"
  bool gray = false;
  bool bare = false;
  std::string title;
  std::vector<std::string> panelNames;  // one per panel; shown when more than one
};

// The level of a magnitude on the colour scale: 0 at -range dB or below
// (and for 0), 1 at 0 dB or above.
double LevelFraction(double magnitude, double reference, double range);

// Draws the picture and writes it to the destination (Die on failure).
void DrawPicture(const Drawing& drawing);

#endif
