#include "analysis/analysis.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "analysis/plot_grid.h"
#include "analysis/progress.h"
#include "core/threads.h"
#include "input/sources.h"
#include "plan/plan.h"

namespace {

// Ranges of blocks per thread (see RunRanges): four while a range's
// buffers are small and a reader goes on from range to range; past N =
// 4096 the buffers take megabytes, and more ranges than threads raised the
// peak memory by a few of them.
long RangesPerThread(const SpectrumSource& source, const Analysis& analysis) {
  return source.Resumable() && analysis.points <= 4096 ? 4 : 1;
}

// One thread per usable core, each with at least 2048 blocks. Each
// worker's grid holds only the columns of its own blocks, so the grids
// together take about one grid's memory however many there are.
long ThreadsFor(const SpectrumSource& source, const Analysis& analysis) {
  if (!source.Splittable()) return 1;
  return std::max(1L, std::min(UsableCores(), analysis.blocks / 2048));
}

// Whether groups of blocks that share their columns keep their squares in
// the transform's lanes, folded into the grid's maximum once (where the grid
// takes squares), up to N = 4096, where the grid's lanes stay small.
template <typename Grid>
bool SquaresInLanes(const Analysis& analysis, const Grid& grid) {
  return grid.TakesSquares() && analysis.points <= 4096;
}

// One range of blocks through a sink; what goes wrong comes back in the
// result, out of memory included.
template <typename Grid>
StreamEnd StreamInto(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform, long first,
                     long end, bool fromStart, Grid& grid, Progress& progress) {
  try {
    // Counted in batches, so that the threads do not meet on the counter.
    long uncounted = 0;
    auto count = [&](int panel, long blocks) {
      if (panel == 0 && (uncounted += blocks) >= 256) progress.Add(uncounted), uncounted = 0;
    };
    StreamRequest request;
    request.first = first;
    request.end = end;
    request.fromStart = fromStart;
    request.squares = grid.TakesSquares();
    request.squaresInLanes = SquaresInLanes(analysis, grid);
    StreamEnd result = source.Stream(
        analysis, transform, request,
        [&](int panel, long block, const double* values, bool squared) {
          grid.Add(panel, block, values, squared);
          count(panel, 1);
        },
        [&](int panel, long block, int width) {
          double* largest = grid.LargestSquaresFor(panel, block, width);
          if (largest != nullptr) count(panel, width);
          return largest;
        });
    progress.Add(uncounted);
    return result;
  } catch (const std::bad_alloc&) {
    StreamEnd result;
    result.failure = Failure::OutOfMemory();
    return result;
  }
}

// Every range run, on as many threads as asked for; the results of each, in
// order.
std::vector<StreamEnd> RunRanges(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                                 PlotGrid& grid, long threads) {
  const PlotMapping& mapping = grid.Mapping();
  // Threads that start late or run slowly (cores are shared, and busy
  // ones run slower) would leave the others idle at the end if each had one
  // range: there are several per thread, taken in turn (TakeInTurn).
  const long ranges = threads == 1 ? 1 : threads * RangesPerThread(source, analysis);
  // Range r is [split[r], split[r + 1]), none beginning inside a run of
  // blocks that share their columns, so that no column is made from two
  // ranges: every pixel then comes out as from one pass, whatever the merge.
  std::vector<long> split(static_cast<std::size_t>(ranges + 1), analysis.blocks);
  split[0] = 0;
  for (long r = 1; r < ranges; r++) {
    long b = std::max(r * analysis.blocks / ranges, split[static_cast<std::size_t>(r - 1)]);
    while (b > 0 && b < analysis.blocks && grid.SameColumns(b - 1, b)) b++;
    split[static_cast<std::size_t>(r)] = b;
  }
  auto range = [&](long r) {
    return std::make_pair(split[static_cast<std::size_t>(r)], split[static_cast<std::size_t>(r + 1)]);
  };
  // The columns [first, end) that range r's blocks go to.
  auto columns = [&](long r) {
    long first = 0, end = 0, lastFirst = 0, lastEnd = 0;
    grid.ColumnsOf(range(r).first, first, end);
    grid.ColumnsOf(range(r).second - 1, lastFirst, lastEnd);
    return std::make_pair(first, lastEnd);
  };

  auto progress = std::make_unique<Progress>(analysis.blocks);
  std::vector<StreamEnd> results(static_cast<std::size_t>(ranges));
  if (ranges == 1) {
    results[0] = StreamInto(source, analysis, transform, 0, analysis.blocks, false, grid, *progress);
    progress.reset();
    grid.Flush();
    return results;
  }

  // This thread and the workers take the ranges in turn, each into a grid
  // of its columns only, made when the range is taken and merged into the
  // grid when it is done: the grids alive at once take a fraction of one
  // grid's memory. A range whose grid cannot be had is left, as is every
  // range not yet taken once one has failed other than for memory.
  std::vector<unsigned char> done(static_cast<std::size_t>(ranges), 0);  // each written by one thread
  std::atomic<bool> failed{false};
  std::mutex merging;
  auto failedFor = [](const StreamEnd& r) { return r.failure.failed() && !r.failure.is(Failure::Kind::kOutOfMemory); };
  auto takeRange = [&](long r, SpareLanes& spares) {
    if (failed) return;
    if (range(r).first >= range(r).second) {
      done[static_cast<std::size_t>(r)] = 1;  // no blocks (its columns are another range's)
      return;
    }
    std::unique_ptr<PlotGrid> part;
    try {
      part = PlotGrid::Part(mapping, columns(r).first, columns(r).second, spares);
    } catch (const std::bad_alloc&) {}
    if (part == nullptr) return;
    StreamEnd& result = results[static_cast<std::size_t>(r)];
    result = StreamInto(source, analysis, transform, range(r).first, range(r).second, false, *part, *progress);
    part->Flush();
    done[static_cast<std::size_t>(r)] = 1;
    if (failedFor(result)) failed = true;
    if (result.failure.failed()) return;
    const std::lock_guard<std::mutex> lock(merging);
    grid.MergeFrom(*part);
  };
  {
    // libsndfile is opened for every thread first, while memory is
    // plentiful: it may not survive running short of it while it opens.
    const long readers = source.ReadyFor(threads);
    // Each thread's spares outlive every grid it makes, which give their
    // buffers back to them.
    std::vector<SpareLanes> spares(static_cast<std::size_t>(readers));
    TakeInTurn(ranges, readers, [&](long r, long t) { takeRange(r, spares[static_cast<std::size_t>(t)]); });
  }

  // A range that ran out of memory, or was left, is run again on this
  // thread once the workers have given their memory back, straight into
  // the grid.
  for (long r = 0; r < ranges; r++) {
    StreamEnd& result = results[static_cast<std::size_t>(r)];
    const bool again = done[static_cast<std::size_t>(r)] == 0 || result.failure.is(Failure::Kind::kOutOfMemory);
    if (!again) continue;
    if (std::any_of(results.begin(), results.end(), failedFor)) break;  // another failure ends the run anyway
    grid.Flush();
    grid.ClearColumns(columns(r).first, columns(r).second);
    result = StreamInto(source, analysis, transform, range(r).first, range(r).second, false, grid, *progress);
    done[static_cast<std::size_t>(r)] = 1;
  }
  progress.reset();
  grid.Flush();
  return results;
}

}  // namespace

Result<LargeTransform> PrepareTransform(const Analysis& analysis) {
  LargeTransform transform;
  if (analysis.fullScale && !transform.Prepare(analysis.points)) return Failure::OutOfMemory();
  return transform;
}

AnalysisReport ReportOf(const std::vector<StreamEnd>& results) {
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

Result<AnalysisReport> Analyse(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                               PlotGrid& grid) {
  std::vector<StreamEnd> results = RunRanges(source, analysis, transform, grid, ThreadsFor(source, analysis));
  auto seekFailed = [](const StreamEnd& r) { return r.failure.is(Failure::Kind::kSeek); };
  for (const StreamEnd& r : results)
    if (r.failure.failed() && !seekFailed(r)) return r.failure;
  if (std::any_of(results.begin(), results.end(), seekFailed)) {
    // One pass from the start, as a file that cannot seek is read.
    grid.Clear();
    {
      Progress progress(analysis.blocks);
      results = {StreamInto(source, analysis, transform, 0, analysis.blocks, true, grid, progress)};
    }
    grid.Flush();
    if (results[0].failure.failed()) return results[0].failure;
  }
  return ReportOf(results);
}

Result<AnalysisReport> AnalyseStream(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                                     GrowingGrid& grid) {
  StreamEnd result;
  {
    Progress progress(0);
    result = StreamInto(source, analysis, transform, 0, -1, true, grid, progress);
  }
  if (result.failure.failed()) return result.failure;
  return ReportOf({result});
}
