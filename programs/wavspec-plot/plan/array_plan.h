// What an array output (.npz, .npy, .csv) holds: the bins or the mel bands
// of each block, as magnitudes or as the levels drawn.
#ifndef WAVSPEC_PLOT_ARRAY_PLAN_H
#define WAVSPEC_PLOT_ARRAY_PLAN_H

#include <vector>

#include "core/failure.h"

struct Options;
struct Plan;
struct SourceFacts;

// A CSV holds at most this many values (about 200 MB of text): beyond it
// the numbers go to .npz or .npy.
const double kMaxCsvValues = 1e7;

struct ArrayPlan {
  bool levels = false;           // float32 dB as drawn, else float64 magnitudes
  int firstBin = 0, endBin = 0;  // the bins written, where there are no mel bands
  int mels = 0;                  // mel bands instead of the bins (0: none)
  std::vector<double> melWeights;        // mels rows of the record's bins (MelWeights)
  std::vector<double> frequencies;       // Hz (bins without a rate): of each bin, or each band's centre
  int Width() const { return mels > 0 ? mels : endBin - firstBin; }
  // Whether the levels' reference or top must be found in a first pass
  // over the input (a record file's largest value, --top auto).
  bool needsLargest = false;
};

// The array plan of a plan made for an array format, or the refusal; also
// refuses the array options for a picture or a page.
Failure PlanArrays(const Options& options, const SourceFacts& facts, Plan& plan);

#endif
