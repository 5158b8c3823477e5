// Every record of the plan from the source into the grid, on as many
// threads as help.
#ifndef WAVSPEC_PLOT_ANALYSIS_H
#define WAVSPEC_PLOT_ANALYSIS_H

class PlotGrid;
class SpectrumSource;
struct Plan;

// A long seekable audio file is cut into ranges of blocks analysed side by
// side, each into a grid of its own, merged at the end, so the picture is
// the same bytes as from one pass. Every thread is joined
// before this returns or ends the run with Die (a source's error, or out of
// memory anywhere).
void Analyse(SpectrumSource& source, const Plan& plan, PlotGrid& grid);

#endif
