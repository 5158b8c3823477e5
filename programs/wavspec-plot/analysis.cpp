#include "analysis.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fail.h"
#include "plan.h"
#include "plot_grid.h"
#include "progress.h"
#include "sources.h"

namespace {

// One thread per usable core, each with at least 2048 blocks. Each
// worker's grid holds only the columns of its own blocks, so the grids
// together take about one grid's memory however many there are.
long ThreadsFor(const SpectrumSource& source, const Plan& plan) {
  if (!source.Splittable()) return 1;
  return std::max(1L, std::min(UsableCores(), plan.blocks / 2048));
}

// One range of blocks through a sink; what goes wrong comes back in the
// result, out of memory included.
template <typename Grid>
StreamEnd StreamInto(SpectrumSource& source, const Plan& plan, const LargeTransform& transform, long first, long end,
                     bool sequential, Grid& grid, Progress& progress) {
  try {
    // Counted in batches, so that the threads do not meet on the counter.
    long uncounted = 0;
    StreamEnd result = source.Stream(plan, transform, first, end, sequential, grid.TakesSquares(),
                                     [&](int panel, long block, const double* values, bool squared) {
                                       grid.Add(panel, block, values, squared);
                                       if (panel == 0 && ++uncounted == 256) progress.Add(uncounted), uncounted = 0;
                                     });
    progress.Add(uncounted);
    return result;
  } catch (const std::bad_alloc&) {
    StreamEnd result;
    result.error = "out of memory";
    return result;
  } catch (const std::exception& e) {
    StreamEnd result;
    result.error = e.what();
    return result;
  }
}

// Every range on its thread; the results of each, in order.
std::vector<StreamEnd> RunRanges(SpectrumSource& source, const Plan& plan, const LargeTransform& transform,
                                 PlotGrid& grid, long threads) {
  // Range t is [split[t], split[t + 1]), none beginning inside a run of
  // blocks that share their columns, so that no column is made from two
  // ranges: every pixel then comes out as from one pass, whatever the merge.
  std::vector<long> split(static_cast<std::size_t>(threads + 1), plan.blocks);
  split[0] = 0;
  for (long t = 1; t < threads; t++) {
    long b = std::max(t * plan.blocks / threads, split[static_cast<std::size_t>(t - 1)]);
    while (b > 0 && b < plan.blocks && grid.SameColumns(b - 1, b)) b++;
    split[static_cast<std::size_t>(t)] = b;
  }
  auto range = [&](long t) {
    return std::make_pair(split[static_cast<std::size_t>(t)], split[static_cast<std::size_t>(t + 1)]);
  };
  // The columns [first, end) that range t's blocks go to.
  auto columns = [&](long t) {
    long first = 0, end = 0, lastFirst = 0, lastEnd = 0;
    grid.ColumnsOf(range(t).first, first, end);
    grid.ColumnsOf(range(t).second - 1, lastFirst, lastEnd);
    return std::make_pair(first, lastEnd);
  };

  // Range t > 0 goes to a worker of its own, with a grid of its range's
  // columns only, while threads and memory can be had; the other ranges
  // are this thread's, after its own.
  auto progress = std::make_unique<Progress>(plan.blocks);
  std::vector<std::unique_ptr<PlotGrid>> grids(static_cast<std::size_t>(threads));
  std::vector<StreamEnd> results(static_cast<std::size_t>(threads));
  std::vector<bool> done(static_cast<std::size_t>(threads), false);
  std::vector<std::thread> workers;
  for (long t = 1; t < threads; t++) {
    std::unique_ptr<PlotGrid>& mine = grids[static_cast<std::size_t>(t)];
    mine = PlotGrid::Part(plan, columns(t).first, columns(t).second);
    if (mine == nullptr) break;
    try {
      workers.emplace_back([&, t] {
        PlotGrid& part = *grids[static_cast<std::size_t>(t)];
        results[static_cast<std::size_t>(t)] =
            StreamInto(source, plan, transform, range(t).first, range(t).second, false, part, *progress);
        part.Flush();
      });
    } catch (const std::exception&) {
      mine.reset();
      break;
    }
  }
  const std::size_t workerCount = workers.size();
  // This thread's ranges: its own, then those no worker took, in order,
  // until one fails.
  for (long t = 0; t < threads; t++) {
    if (t >= 1 && t <= static_cast<long>(workerCount)) continue;
    grid.Flush();
    results[static_cast<std::size_t>(t)] =
        StreamInto(source, plan, transform, range(t).first, range(t).second, false, grid, *progress);
    done[static_cast<std::size_t>(t)] = true;
    if (!results[static_cast<std::size_t>(t)].error.empty() || results[static_cast<std::size_t>(t)].seekFailed) break;
  }
  for (std::thread& w : workers) w.join();
  for (std::size_t t = 1; t <= workerCount; t++) done[t] = true;

  // A range that ran out of memory, or was left when another did, is run
  // again on this thread once the workers have given their memory back,
  // into its columns cleared first.
  for (long t = 0; t < threads; t++) {
    StreamEnd& r = results[static_cast<std::size_t>(t)];
    const bool again = !done[static_cast<std::size_t>(t)] || r.error == "out of memory";
    if (!again) continue;
    if (std::any_of(results.begin(), results.end(), [](const StreamEnd& e) {
          return (!e.error.empty() && e.error != "out of memory") || e.seekFailed;
        }))
      break;  // another failure ends the run anyway
    grids[static_cast<std::size_t>(t)].reset();
    grid.Flush();
    grid.ClearColumns(columns(t).first, columns(t).second);
    r = StreamInto(source, plan, transform, range(t).first, range(t).second, false, grid, *progress);
    done[static_cast<std::size_t>(t)] = true;
  }
  progress.reset();
  grid.Flush();
  for (const auto& g : grids)
    if (g != nullptr) grid.MergeFrom(*g);
  return results;
}

}  // namespace

long UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

LargeTransform PrepareTransform(const Plan& plan) {
  LargeTransform transform;
  if (plan.fullScale && !transform.Prepare(plan.points)) Die("out of memory");
  return transform;
}

// The report of the ranges' results.
AnalysisReport Report(const std::vector<StreamEnd>& results) {
  AnalysisReport report;
  for (const StreamEnd& r : results) {
    if (r.endedAt >= 0) report.endedAt = report.endedAt < 0 ? r.endedAt : std::min(report.endedAt, r.endedAt);
    if (r.nonFinite > 0 && report.nonFinite == 0) report.firstNonFinite = r.firstNonFinite;
    report.nonFinite += r.nonFinite;
    report.frames = r.frames;
    report.madeUpEnd = report.madeUpEnd || r.madeUpEnd;
  }
  return report;
}

AnalysisReport Analyse(SpectrumSource& source, const Plan& plan, const LargeTransform& transform, PlotGrid& grid) {
  std::vector<StreamEnd> results = RunRanges(source, plan, transform, grid, ThreadsFor(source, plan));
  for (const StreamEnd& r : results)
    if (!r.error.empty()) Die(r.error);
  const bool seekFailed = std::any_of(results.begin(), results.end(), [](const StreamEnd& r) { return r.seekFailed; });
  if (seekFailed) {
    // One pass from the start, as a file that cannot seek is read.
    grid.Clear();
    {
      Progress progress(plan.blocks);
      results = {StreamInto(source, plan, transform, 0, plan.blocks, true, grid, progress)};
    }
    grid.Flush();
    if (!results[0].error.empty()) Die(results[0].error);
  }
  return Report(results);
}

AnalysisReport AnalyseStream(SpectrumSource& source, const Plan& plan, const LargeTransform& transform,
                             GrowingGrid& grid) {
  StreamEnd result;
  {
    Progress progress(0);
    result = StreamInto(source, plan, transform, 0, -1, true, grid, progress);
  }
  if (!result.error.empty()) Die(result.error);
  return Report({result});
}
