// Labels drawn over the plots: a span of time across a panel's height, a
// box where a label has a frequency band too, a line for a point; each
// tier (or file) in a colour of its own, its texts in rows from the top of
// the plot that never overlap: a text goes to the first of a few rows
// where it fits whole, else it is cut with an ellipsis to the room there
// is, else left out.
#ifndef WAVSPEC_PLOT_LABEL_MARKS_H
#define WAVSPEC_PLOT_LABEL_MARKS_H

#include <cairo.h>

#include <vector>

#include "labels/labels.h"

class Text;
struct Analysis;
struct PlotMapping;

// The colour of the label files' tier number `tier` (counted over every
// file in order), as red, green, blue from 0 to 1.
struct LabelColour {
  double r, g, b;
};
LabelColour TierColour(int tier);

// The labels of a panel over its plot, whose top left corner is at (x0,
// y0); `textSize` in pixels, `scale` the picture's.
void DrawLabelMarks(cairo_t* cr, Text& text, const std::vector<LabelFile>& files, const PlotMapping& mapping,
                    const Analysis& analysis, int panel, double x0, double y0, double textSize, double scale);

// Whether a label is drawn on a panel (and measured there): a selection
// table's row of a channel only on that channel's panel.
bool LabelOnPanel(const Label& label, const Analysis& analysis, int panel);

// Whether a label reaches into the part drawn (time and band).
bool LabelInside(const Label& label, const PlotMapping& mapping);

#endif
