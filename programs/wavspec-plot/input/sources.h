// Where the magnitudes come from: an audio file analysed with the shared
// engine, window and weighting, or a record file that wavspec wrote.
#ifndef WAVSPEC_PLOT_SOURCES_H
#define WAVSPEC_PLOT_SOURCES_H

#include <functional>
#include <memory>
#include <string>

class LargeTransform;
struct Options;
struct Plan;

// What a source knows of its input once opened, before any sample is read.
struct SourceFacts {
  double rate = 0;  // Hz; 0 when unknown (a record file without --rate)
  int channels = 1;
  long frames = 0;  // audio: samples per channel; -1 when unknown until read to the end (a pipe)
  long bytes = 0;   // record file: its size
  // Audio: magnitudes of samples in full-scale units (a full-scale sine at
  // a bin centre reads 0.42), so levels are dBFS. Record files: no known
  // full scale, levels are relative to the largest value.
  bool fullScale = false;
  // The magnitude of a full-scale sine at a bin centre, in the units the
  // source's magnitudes come in, divided by the window's gain: 1 for
  // samples in full-scale units, 2^15 or 2^31 for integer PCM read as such.
  double unit = 1;
};

// Receives record `block` of panel `panel`: N/2 magnitudes or, when
// `squared`, their squares before the root (LargeTransform::
// SquaredMagnitudes4), which a source sends only when asked for them.
using RecordSink = std::function<void(int panel, long block, const double* values, bool squared)>;

// Where `width` blocks of panel `panel` from `block` on may keep their
// squared magnitudes in the transform's lanes (PlotGrid::LargestSquaresFor),
// or null: they go to the RecordSink then. A source asks only when the
// RecordSink takes squares.
using LanesSink = std::function<double*(int panel, long block, int width)>;

// How a stream of records ended.
struct StreamEnd {
  std::string error;        // what went wrong, or ""
  bool seekFailed = false;  // the input could not be reached by seeking: read it from the start instead
  long endedAt = -1;        // where an input ended before its header said it would (samples), else -1
  long frames = -1;         // for an input of unknown length: the samples it held
  bool madeUpEnd = false;   // libsndfile went on making up frames after that end (see FrameReader)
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
  // Streams records [first, end) of every panel of the plan to sink, in
  // block order within each panel (end -1: to the end of an input of
  // unknown length). With `sequential`, the input is read from its start
  // rather than reached by seeking; with `squares`, the sink takes squared
  // magnitudes wherever they come cheaper, and blocks may go to `lanes`
  // instead (where it is given).
  virtual StreamEnd Stream(const Plan& plan, const LargeTransform& transform, long first, long end, bool sequential,
                           bool squares, const RecordSink& sink, const LanesSink& lanes = nullptr) = 0;
};

// Both end with Die when the input cannot be opened or read as such.
std::unique_ptr<SpectrumSource> OpenAudio(const Options& options);
std::unique_ptr<SpectrumSource> OpenRecords(const Options& options);

#endif
