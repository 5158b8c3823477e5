// Drawing the picture with cairo and writing it to the destination: the
// plot area of each panel, the frequency and time axes, the colour bar with
// its dB scale, the title, each in a function of its own, placed as the
// plan's layout says. PNG through libpng; SVG and PDF through cairo's
// vector surfaces, with each plot an embedded image at its own resolution
// and the rest as vectors.
#ifndef WAVSPEC_PLOT_DRAWING_H
#define WAVSPEC_PLOT_DRAWING_H

class PlotGrid;
struct Plan;

// A magnitude in dB against the reference; minus infinity for none.
double Decibels(double magnitude, double reference);

// The level of a magnitude on the colour scale: 0 at top - range dB or
// below (and for 0), 1 at top dB or above.
double LevelFraction(double magnitude, double reference, double top, double range);

// The magnitude drawn as 0 dB: a full-scale sine at a bin centre for audio
// (the window's coherent gain: 0.42 for Blackman), the largest value for a
// record file.
double ReferenceLevel(const Plan& plan, const PlotGrid& grid);

// Draws the picture and writes it to the destination (Die on failure).
void DrawPicture(const Plan& plan, const PlotGrid& grid);

#endif
