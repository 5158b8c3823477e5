// Drawing the picture with cairo and writing it to the destination: the
// plot area of each panel, the frequency and time axes, the colour bar with
// its dB scale, the title, each in a function of its own, placed as the
// layout says. PNG through libpng; SVG and PDF through cairo's vector
// surfaces, with each plot an embedded image at its own resolution and the
// rest as vectors.
#ifndef WAVSPEC_PLOT_DRAWING_H
#define WAVSPEC_PLOT_DRAWING_H

#include <vector>

#include "core/failure.h"
#include "labels/labels.h"

class PlotGrid;
struct Layout;
struct Plan;

// Draws the picture, with the labels of `labels` over its plots where
// given, and writes it to the destination; every cairo object is gone by
// the time this returns, whatever it returns.
Failure DrawPicture(const Plan& plan, const Layout& layout, const PlotGrid& grid,
                    const std::vector<LabelFile>* labels = nullptr);

#endif
