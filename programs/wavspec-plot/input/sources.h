// Where the magnitudes come from: an audio file analysed with the shared
// engine, window and weighting, or a record file that wavspec wrote.
#ifndef WAVSPEC_PLOT_SOURCES_H
#define WAVSPEC_PLOT_SOURCES_H

#include <functional>
#include <memory>
#include <string>

#include "core/failure.h"
#include "plan/source_facts.h"

class LargeTransform;
struct Analysis;
struct Options;

// Receives record `block` of panel `panel`: N/2 magnitudes or, when
// `squared`, their squares before the root (LargeTransform::
// SquaredMagnitudes4), which a source sends only when asked for them.
using RecordSink = std::function<void(int panel, long block, const double* values, bool squared)>;

// Where `width` blocks of panel `panel` from `block` on may keep their
// squared magnitudes in the transform's lanes (PlotGrid::LargestSquaresFor),
// or null: they go to the RecordSink then. A source asks only when the
// RecordSink takes squares.
using LanesSink = std::function<double*(int panel, long block, int width)>;

// What one Stream call is to do.
struct StreamRequest {
  long first = 0, end = -1;  // the blocks [first, end) of every panel; end -1: to the end of a stream
  bool fromStart = false;    // read the input from its start rather than reach `first` by seeking
  bool squares = false;      // the sink takes squared magnitudes wherever they come cheaper
  // Groups of blocks that share their columns may keep their squares in
  // the transform's lanes, given to the LanesSink (see SquaresInLanes in
  // the analysis).
  bool squaresInLanes = false;
};

// How a stream of records ended.
struct StreamEnd {
  // What went wrong: kSeek when the input could not be reached by seeking
  // (read it from the start instead), kOutOfMemory, kInput.
  Failure failure;
  long endedAt = -1;       // where an input ended before its header said it would (samples), else -1
  long frames = -1;        // for an input of unknown length: the samples it held
  bool madeUpEnd = false;  // libsndfile went on making up frames after that end (see FrameReader)
  // Samples (or record values) that are NaN or infinite: how many, and
  // where the first stands (samples, or the record), drawn at the top of
  // the scale.
  long nonFinite = 0;
  long firstNonFinite = -1;
};

class SpectrumSource {
 public:
  virtual ~SpectrumSource() = default;
  virtual const SourceFacts& Facts() const = 0;
  // True when Stream may be called for disjoint block ranges at once, from
  // several threads (a seekable audio file).
  virtual bool Splittable() const { return false; }
  // Readies a splittable source for up to `ranges` Stream calls at once
  // (an audio file opened that many times, while memory is plentiful);
  // returns how many it can take, at least one.
  virtual long ReadyFor(long ranges) { return ranges; }
  // True when one reader may go on from range to range (seeks are exact),
  // so that ranges may be more than the threads.
  virtual bool Resumable() const { return false; }
  // Streams the records the request names, of every panel of the
  // analysis, to sink, in block order within each panel; groups of blocks
  // may go to `lanes` instead where the request allows it.
  virtual StreamEnd Stream(const Analysis& analysis, const LargeTransform& transform, const StreamRequest& request,
                           const RecordSink& sink, const LanesSink& lanes = nullptr) = 0;
};

// The input opened, or why it cannot be read as such.
Result<std::unique_ptr<SpectrumSource>> OpenAudio(const Options& options);
Result<std::unique_ptr<SpectrumSource>> OpenRecords(const Options& options);

#endif
