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

// The cores this process may run on (taskset, cpusets), at least one.
long UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Up to eight threads, one per usable core, each with at least 2048
// blocks, while the grids together stay within 64 MiB.
long ThreadsFor(const SpectrumSource& source, const Plan& plan) {
  if (!source.Splittable()) return 1;
  const double gridBytes = 4.0 * plan.Panels() * plan.width * plan.height;
  long threads = std::min(UsableCores(), 8L);
  threads = std::min<long>(threads, std::max(1L, plan.blocks / 2048));
  return std::min<long>(threads, std::max(1L, static_cast<long>((64 << 20) / gridBytes)));
}

// One range of blocks through a sink; what goes wrong comes back in the
// result, out of memory included.
template <typename Grid>
StreamEnd StreamInto(SpectrumSource& source, const Plan& plan, const LargeTransform& transform, long first, long end,
                     bool sequential, Grid& grid, Progress& progress) {
  try {
    // Counted in batches, so that the threads do not meet on the counter.
    long uncounted = 0;
    StreamEnd result =
        source.Stream(plan, transform, first, end, sequential, [&](int panel, long block, const double* magnitudes) {
          grid.Add(panel, block, magnitudes);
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

  // Range t > 0 goes to a worker of its own while threads can be had; the
  // ranges left over when one cannot are taken by this thread after its own.
  auto progress = std::make_unique<Progress>(plan.blocks);
  std::vector<std::unique_ptr<PlotGrid>> grids;
  for (long t = 1; t < threads; t++) grids.push_back(std::make_unique<PlotGrid>(plan));
  std::vector<StreamEnd> results(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  long started = 1;
  for (; started < threads; started++) {
    try {
      workers.emplace_back([&, started] {
        const auto r = range(started);
        PlotGrid& mine = *grids[static_cast<std::size_t>(started - 1)];
        results[static_cast<std::size_t>(started)] =
            StreamInto(source, plan, transform, r.first, r.second, false, mine, *progress);
        mine.Flush();
      });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  results[0] = StreamInto(source, plan, transform, range(0).first, range(0).second, false, grid, *progress);
  for (long t = started; t < threads; t++) {
    const StreamEnd& before = results[static_cast<std::size_t>(t - 1)];
    if (!before.error.empty() || before.seekFailed) break;
    grid.Flush();
    results[static_cast<std::size_t>(t)] =
        StreamInto(source, plan, transform, range(t).first, range(t).second, false, grid, *progress);
  }
  for (std::thread& w : workers) w.join();
  progress.reset();
  grid.Flush();
  for (const auto& g : grids) grid.MergeFrom(*g);
  return results;
}

}  // namespace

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
    Progress progress(plan.blocks);
    results = {StreamInto(source, plan, transform, 0, plan.blocks, true, grid, progress)};
    grid.Flush();
    if (!results[0].error.empty()) Die(results[0].error);
  }
  return Report(results);
}

AnalysisReport AnalyseStream(SpectrumSource& source, const Plan& plan, const LargeTransform& transform,
                             GrowingGrid& grid) {
  Progress progress(0);
  const StreamEnd result = StreamInto(source, plan, transform, 0, -1, true, grid, progress);
  if (!result.error.empty()) Die(result.error);
  return Report({result});
}
