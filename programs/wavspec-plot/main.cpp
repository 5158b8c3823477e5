// wavspec-plot: a spectrogram of an audio file, or of a wavspec record file,
// as a PNG, SVG or PDF picture with axes, units and a dB colour bar, or as
// an interactive HTML page.
//
// The run in four steps: what the user typed (options), what follows from
// it and from the input (the plan, where options and input are refused),
// the analysis into the plot's grid, and the drawing.
#include <malloc.h>

#include <memory>
#include <new>

#include "analysis/analysis.h"
#include "output/destination.h"
#include "picture/drawing.h"
#include "core/failure.h"
#include "page/html_view.h"
#include "options/options.h"
#include "plan/plan.h"
#include "analysis/plot_grid.h"
#include "input/sources.h"

namespace {

// The one warning of a run that drew NaN or infinite samples at the top of
// the scale.
void WarnOfNonFinite(const Options& options, const SourceFacts& facts, const AnalysisReport& report) {
  if (report.nonFinite == 0) return;
  const std::string count = std::to_string(report.nonFinite) + (report.nonFinite == 1 ? " value" : " values");
  if (options.recordFile) {
    Warn(ShownName(options.input) + ": " + count + " NaN or infinite, the first in record " +
         std::to_string(report.firstNonFinite) + ": drawn at the top of the scale");
  } else {
    Warn(ShownName(options.input) + ": " + count + " NaN or infinite, the first at " +
         Duration(static_cast<double>(report.firstNonFinite) / facts.rate) +
         ": the blocks that hold them are drawn at the top of the scale");
  }
}

void DrawSpectrogram(const Options& options) {
  const std::unique_ptr<SpectrumSource> source = options.recordFile ? OpenRecords(options) : OpenAudio(options);
  SourceFacts facts = source->Facts();
  Plan plan = MakePlan(options, facts);
  OpenDestination(options.image, options.input);
  std::unique_ptr<PlotGrid> grid;
  AnalysisReport report;
  if (plan.blocks < 0) {
    // A stream: its length is known once it has been read.
    GrowingGrid growing(plan);
    const LargeTransform transform = PrepareTransform(plan);
    report = AnalyseStream(*source, plan, transform, growing);
    if (report.madeUpEnd)
      Warn(ShownName(options.input) + ": libsndfile went on giving samples after the input ended: drawn up to " +
           Duration(static_cast<double>(report.frames) / facts.rate));
    FinishPlan(plan, options, facts, report.frames);
    grid = std::make_unique<PlotGrid>(plan);
    growing.Into(*grid);
  } else {
    grid = std::make_unique<PlotGrid>(plan);
    const LargeTransform transform = PrepareTransform(plan);
    report = Analyse(*source, plan, transform, *grid);
    if (report.endedAt >= 0) {
      // The file holds less than its header says: drawn over what it holds.
      Warn(ShownName(options.input) + ": ends after " + Duration(static_cast<double>(report.endedAt) / facts.rate) +
           ", not at the " + Duration(static_cast<double>(facts.frames) / facts.rate) +
           " its header gives: drawn over what it holds");
      facts.frames = report.endedAt;
      grid.reset();
      plan = MakePlan(options, facts);
      grid = std::make_unique<PlotGrid>(plan);
      report = Analyse(*source, plan, transform, *grid);
    }
  }
  WarnOfNonFinite(options, facts, report);
  if (plan.format == ImageFormat::kHtml) WritePage(plan, *grid);
  else DrawPicture(plan, *grid);
  CommitDestination();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // Blocks of a MiB or more (grids, buffers) straight from the kernel and
  // back to it when freed: glibc's own threshold rises to the size of the
  // last such block freed, after which each thread's heap keeps the blocks
  // it frees, and the peak memory grows with the threads.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  try {
    DrawSpectrogram(ParseOptions(argc, argv));
  } catch (const std::bad_alloc&) {
    Die("out of memory");
  }
  return 0;
}
