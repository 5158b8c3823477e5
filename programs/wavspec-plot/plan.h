// What follows from the command line and the input, worked out and checked
// once, before any sample is read: the analysis (N, hop, blocks, panels,
// window), how records and bins map to the plot's pixels, and what the
// picture shows and where. Every refusal of a combination of options, or
// of options that the input does not allow, is made here.
#ifndef WAVSPEC_PLOT_PLAN_H
#define WAVSPEC_PLOT_PLAN_H

#include <string>
#include <vector>

#include "axes.h"
#include "layout.h"

struct Options;
struct SourceFacts;

enum class FrequencyUnit { kHz, kBins };
enum class TimeUnit { kSeconds, kRecords };

struct Plan {
  // The analysis.
  int points = 0;              // N: each record holds bins 0 ... N/2 - 1
  int hop = 0;                 // samples from one block's start to the next
  long blocks = 0;             // records per panel
  std::vector<int> channels;   // the 1-based channel of each panel
  std::vector<double> window;  // N weights, for audio
  bool fullScale = false;      // levels in dBFS (audio), else re the largest value

  // The plot area of each panel: records to columns, bins to rows.
  int width = 0, height = 0;
  int bins = 0;
  double binWidth = 1;         // Hz per bin (1 when frequencies count bins)
  Scale frequency;             // upwards along the height: row 0 shows frequency.hi
  Scale time;                  // along the width (seconds or records)
  double first = 0, step = 1;  // record b stands for [first + b step, first + (b + 1) step)
  FrequencyUnit frequencyUnit = FrequencyUnit::kHz;
  TimeUnit timeUnit = TimeUnit::kSeconds;

  // The picture.
  double range = 120;     // dB from the top of the colour scale to its bottom
  std::string levelUnit;  // "dBFS", or "dB re max"
  bool gray = false;
  bool bare = false;  // the plot areas only
  std::string title;
  std::vector<std::string> panelNames;  // one per panel; shown when more than one
  Layout layout;                        // where everything goes (unless bare)

  int Panels() const { return static_cast<int>(channels.size()); }
};

// Ends with Die, naming the option, when the options do not go together or
// the input does not allow them.
Plan MakePlan(const Options& options, const SourceFacts& facts);

#endif
