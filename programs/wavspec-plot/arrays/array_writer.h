// The spectrogram's numbers into the destination, as numpy's .npz or .npy
// (arrays/npy_format.h) or as CSV, written as the blocks come.
//
// A file's blocks are known before the first is read: the array's header
// is written first, and the blocks are computed in ranges on every core,
// each range writing its blocks straight to their place in the file (so
// memory stays a few buffers per thread, whatever the length) and keeping
// the CRC-32 of what it wrote, joined in order at the end. A stream's
// length is known only at its end: its blocks are written in order, the
// first channel in place and the others to temporary files appended at
// the end, and the header and the archive's sizes are filled in then.
//
// Members of the .npz: `magnitudes` (float64, channels x blocks x bins, in
// full-scale units: a full-scale sine at a bin centre reads `gain`), or
// `levels` (float32 dB as drawn, clamped to the colour scale) with
// --levels; `times` (each block's centre, s), `frequencies` (Hz: the bins,
// or the mel bands' centres), `channels` (1-based), `rate`, `points`,
// `hop`, `window`, `gain`, `unit`, `part` (start and end, s), and with
// mel bands `mel_weights` (bands x the record's bins). A .npy holds the
// first alone; a CSV one channel, a row per block: its time, then its
// values, under a header row of the frequencies.
#ifndef WAVSPEC_PLOT_ARRAY_WRITER_H
#define WAVSPEC_PLOT_ARRAY_WRITER_H

#include <cstdint>
#include <functional>

#include "analysis/analysis.h"
#include "arrays/npy_format.h"
#include "core/failure.h"
#include "plan/plan.h"

class SpectrumSource;
struct Options;
struct SourceFacts;

// Where the bytes go: written at offsets (from several threads at once),
// and the size set once they are all there. The file's bytes are the same
// whatever the target, so that a target may as well be memory: a .npy's
// data lands at the offsets past its header (a multiple of 64 bytes), in
// numpy's C order, where an array of that shape may receive it.
struct ArrayTarget {
  WriteAt write;
  std::function<Failure(std::uint64_t size)> resize;
};

// The opened destination (output/destination.h), which must be seekable.
ArrayTarget DestinationTarget();

// The plan of a stream once it has been read to its end (`frames` samples
// per channel): the caller's re-plan, Complete with its options and facts.
using Completion = std::function<Result<Plan>(long frames)>;

// Writes the plan's arrays, in options.format (kNpz, kNpy or kCsv), into
// the target. A stream's members after its blocks (the times, the part)
// come from the plan that `complete` gives once the stream is read; the
// plan given is left as it is. The report is the analysis's.
Result<AnalysisReport> WriteArrays(SpectrumSource& source, const Plan& planned, const Completion& complete,
                                   const Options& options, const SourceFacts& facts, const LargeTransform& transform,
                                   const ArrayTarget& target = DestinationTarget());

// The top of the colour scale that --top auto gives for the loudest level
// (dB, minus infinity for silence): rounded up to a multiple of 5 dB,
// within -400 ... 400, and 0 for silence.
double AutoTop(double loudest);

#endif
