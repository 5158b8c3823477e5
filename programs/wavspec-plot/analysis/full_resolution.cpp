#include "analysis/full_resolution.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "core/threads.h"
#include "plan/plan.h"

namespace {

// At least this many blocks per thread: fewer do not pay for its start
// and its buffers.
const long kBlocksPerThread = 256;

StreamEnd StreamRange(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform, long first,
                      long end, bool fromStart, BlockSink sink, void* context) {
  try {
    StreamRequest request;
    request.first = first;
    request.end = end;
    request.fromStart = fromStart;
    return source.Stream(analysis, transform, request, [&](int panel, long block, const double* values, bool) {
      sink(context, panel, block, values);
    });
  } catch (const std::bad_alloc&) {
    StreamEnd result;
    result.failure = Failure::OutOfMemory();
    return result;
  }
}


}  // namespace

Result<AnalysisReport> AnalyseBlocks(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                                     long threads, BlockSink sink, void* context) {
  if (threads <= 0) threads = UsableCores();
  threads = source.Splittable() ? std::max(1L, std::min(threads, analysis.blocks / kBlocksPerThread)) : 1;
  // Several ranges per thread, taken in turn, where a reader goes on from
  // one to the next: a thread that starts late leaves none idle at the end.
  const long ranges = threads == 1 ? 1 : threads * (source.Resumable() && analysis.points <= 4096 ? 4 : 1);
  std::vector<StreamEnd> results(static_cast<std::size_t>(ranges));
  auto run = [&](long r) {
    results[static_cast<std::size_t>(r)] = StreamRange(source, analysis, transform, r * analysis.blocks / ranges,
                                                       (r + 1) * analysis.blocks / ranges, false, sink, context);
  };
  if (ranges == 1) {
    run(0);
  } else {
    const long readers = source.ReadyFor(threads);
    TakeInTurn(ranges, readers, [&](long r, long) { run(r); });
  }
  auto seekFailed = [](const StreamEnd& r) { return r.failure.is(Failure::Kind::kSeek); };
  for (const StreamEnd& r : results)
    if (r.failure.failed() && !seekFailed(r)) return r.failure;
  if (std::any_of(results.begin(), results.end(), seekFailed)) {
    // One pass from the start, as a file that cannot seek is read.
    results = {StreamRange(source, analysis, transform, 0, analysis.blocks, true, sink, context)};
    if (results[0].failure.failed()) return results[0].failure;
  }
  return ReportOf(results);
}

Result<AnalysisReport> AnalyseStreamBlocks(SpectrumSource& source, const Analysis& analysis,
                                           const LargeTransform& transform, BlockSink sink, void* context) {
  const StreamEnd result = StreamRange(source, analysis, transform, 0, -1, true, sink, context);
  if (result.failure.failed()) return result.failure;
  return ReportOf({result});
}
