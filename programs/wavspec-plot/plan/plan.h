// What follows from the command line and the input, worked out and checked
// once, before any sample is read: the analysis (N, hop, blocks, panels,
// window), how records and bins map to the plot's pixels, and what the
// picture shows and where. Every refusal of a combination of options, or
// of options that the input does not allow, is made here.
#ifndef WAVSPEC_PLOT_PLAN_H
#define WAVSPEC_PLOT_PLAN_H

#include <string>
#include <vector>

#include "plan/axes.h"
#include "levels/colormaps.h"
#include "picture/layout.h"
#include "options/options.h"

struct SourceFacts;

enum class FrequencyUnit { kHz, kBins };
enum class TimeUnit { kSeconds, kRecords };

struct Plan {
  // The analysis. Block b (0 <= b < blocks) starts at sample
  // (firstBlock + b) hop of the input, where samples before the input's
  // start or past its end count as 0; a record file's record b is its record
  // firstBlock + b.
  int points = 0;  // N: each record holds bins 0 ... N/2 - 1
  int hop = 0;     // samples from one block's start to the next
  long firstBlock = 0;
  long blocks = 0;  // records per panel; -1 while the length is unknown
  // The part drawn, [partStart, partEnd) in samples (partEnd -1 while the
  // length is unknown: a stream is read to its end).
  long partStart = 0, partEnd = 0;
  std::vector<int> channels;   // the 1-based channel of each panel
  std::vector<double> window;  // N weights, for audio
  bool fullScale = false;      // levels in dBFS (audio), else re the largest value
  double gain = 1;             // the window's coherent gain: what a full-scale sine at a bin centre reads
  double unit = 1;             // the source's full scale (SourceFacts::unit)

  // The plot area of each panel: records to columns, bins to rows. For an
  // interactive page this is the data it holds (every bin, up to four
  // columns per pixel of its plot), and `view` what it shows first.
  int width = 0, height = 0;
  int bins = 0;
  double binWidth = 1;         // Hz per bin (1 when frequencies count bins)
  Scale frequency;             // upwards along the height: row 0 shows frequency.hi
  Scale time;                  // along the width (seconds or records)
  double first = 0, step = 1;  // record b stands for [first + b step, first + (b + 1) step)
  // The first and the last record stand for the time up to the axis's ends
  // too, so that the edges show the nearest block rather than nothing.
  bool reachEdges = false;
  FrequencyUnit frequencyUnit = FrequencyUnit::kHz;
  TimeUnit timeUnit = TimeUnit::kSeconds;

  Merge merge = Merge::kMax;

  // The picture.
  ImageFormat format = ImageFormat::kPng;
  double top = 0;         // dB at the top of the colour scale
  double range = 120;     // dB from the top of the colour scale to its bottom
  std::string levelUnit;  // "dBFS", or "dB re max"
  Colormap colormap = Colormap::kMagma;
  bool bare = false;                    // the plot areas only
  double scale = 1;                     // of everything drawn
  std::string file;                     // the input's name without its folder, valid UTF-8
  std::string windowName;               // "Blackman"
  std::string title;                    // valid UTF-8; empty for none
  std::vector<std::string> panelNames;  // one per panel; shown when more than one
  Layout layout;                        // where everything goes (unless bare or a page)

  // An interactive page: the plot's size in CSS pixels and the ranges of
  // time and frequency shown first.
  int viewWidth = 0, viewHeight = 0;
  Scale viewTime, view;

  int Panels() const { return static_cast<int>(channels.size()); }
};

// Ends with Die, naming the option, when the options do not go together or
// the input does not allow them. For an input of unknown length (a pipe)
// the time axis and what depends on it wait for FinishPlan.
Plan MakePlan(const Options& options, const SourceFacts& facts);

// The rest of the plan once an input of unknown length has been read to its
// end: `frames` samples per channel.
void FinishPlan(Plan& plan, const Options& options, const SourceFacts& facts, long frames);

// The last block whose span reaches into a part that ends at sample `end`.
long LastBlockFor(const Plan& plan, long end);

#endif
