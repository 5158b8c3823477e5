// Drawing the picture with cairo and writing it as PNG to the destination:
// the plot area of each panel, the frequency and time axes, the colour bar
// with its dB scale, the title, each in a function of its own, placed as
// the plan's layout says.
#ifndef WAVSPEC_PLOT_DRAWING_H
#define WAVSPEC_PLOT_DRAWING_H

class PlotGrid;
struct Plan;

// The level of a magnitude on the colour scale: 0 at -range dB or below
// (and for 0), 1 at 0 dB or above.
double LevelFraction(double magnitude, double reference, double range);

// Draws the picture and writes it to the destination (Die on failure).
void DrawPicture(const Plan& plan, const PlotGrid& grid);

#endif
