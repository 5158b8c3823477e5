// wavspec-plot: a spectrogram of an audio file, or of a wavspec record file,
// as a PNG picture with axes, units and a dB colour bar.
//
// The run in four steps: what the user typed (options), what follows from
// it and from the input (the plan, where every refusal is made), the
// analysis into the plot's grid, and the drawing.
#include <memory>
#include <new>

#include "analysis.h"
#include "destination.h"
#include "drawing.h"
#include "fail.h"
#include "html_view.h"
#include "options.h"
#include "plan.h"
#include "plot_grid.h"
#include "sources.h"

namespace {

void DrawSpectrogram(const Options& options) {
  const std::unique_ptr<SpectrumSource> source = options.recordFile ? OpenRecords(options) : OpenAudio(options);
  const Plan plan = MakePlan(options, source->Facts());
  OpenDestination(options.image, options.input);
  PlotGrid grid(plan);
  Analyse(*source, plan, grid);
  if (plan.format == ImageFormat::kHtml) WritePage(plan, grid);
  else DrawPicture(plan, grid);
  CommitDestination();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    DrawSpectrogram(ParseOptions(argc, argv));
  } catch (const std::bad_alloc&) {
    Die("out of memory");
  }
  return 0;
}
