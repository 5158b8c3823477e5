// What follows from the command line and the input, worked out and checked
// once, before any sample is read, as three values each owned by the stage
// that reads it: the analysis (what the sources compute), the mapping of
// records and bins to the plot's pixels (what the grids fill), and the
// labels (what the picture and the page say and how they colour it). Every
// refusal of a combination of options, or of options that the input does
// not allow, is made here; where the picture goes on the page is the
// layout's (picture/layout.h), made from this plan.
#ifndef WAVSPEC_PLOT_PLAN_H
#define WAVSPEC_PLOT_PLAN_H

#include <string>
#include <vector>

#include "plan/array_plan.h"
#include "core/failure.h"
#include "levels/colormaps.h"
#include "options/options.h"
#include "plan/axes.h"

struct SourceFacts;

// The largest side of a picture, in pixels (cairo's limit).
const int kMaxSurface = 32767;

enum class FrequencyUnit { kHz, kBins };
enum class TimeUnit { kSeconds, kRecords };

// What the sources compute. Block b (0 <= b < blocks) starts at sample
// (firstBlock + b) hop of the input, where samples before the input's
// start or past its end count as 0; a record file's record b is its record
// firstBlock + b.
struct Analysis {
  int points = 0;  // N: each record holds bins 0 ... N/2 - 1
  int hop = 0;     // samples from one block's start to the next
  long firstBlock = 0;
  long blocks = 0;  // records per panel; -1 while the length is unknown (a stream)
  // The part drawn, [partStart, partEnd) in samples (partEnd -1 while the
  // length is unknown: a stream is read to its end).
  long partStart = 0, partEnd = 0;
  // --end or --duration asked for more than the input holds: the part is
  // drawn up to its end (the run says so once).
  bool cutAtEnd = false;
  std::vector<int> channels;   // the 1-based channel of each panel
  std::vector<double> window;  // N weights, for audio
  bool fullScale = false;      // levels in dBFS (audio), else re the largest value
  double gain = 1;             // the window's coherent gain: what a full-scale sine at a bin centre reads
  double unit = 1;             // the source's full scale (SourceFacts::unit)

  int Panels() const { return static_cast<int>(channels.size()); }
  bool Streamed() const { return blocks < 0; }
  // What a full-scale sine at a bin centre reads in the source's units, or
  // 0 where levels are not in dBFS (a record file).
  double FullScaleMagnitude() const { return fullScale ? gain * unit : 0; }
};

// The plot area of each panel: records to columns, bins to rows. For an
// interactive page this is the data it holds (every bin, up to four columns
// per pixel of its plot).
struct PlotMapping {
  int panels = 1;
  int width = 0, height = 0;
  int bins = 0;
  double binWidth = 1;         // Hz per bin (1 when frequencies count bins)
  Scale frequency{0, 1, 1};    // upwards along the height: row 0 shows frequency.hi
  Scale time{0, 1, 1};         // along the width (seconds or records)
  double first = 0, step = 1;  // record b stands for [first + b step, first + (b + 1) step)
  long blocks = 0;             // the records per panel (-1 while a stream's length is unknown)
  // The first and the last record stand for the time up to the axis's ends
  // too, so that the edges show the nearest block rather than nothing.
  bool reachEdges = false;
  Merge merge = Merge::kMax;
  bool fullScale = false;  // audio's magnitudes (squares may be merged); else record values, largest kept
};

// What the picture and the page say, and how they colour the levels.
struct Labels {
  ImageFormat format = ImageFormat::kPng;
  FrequencyUnit frequencyUnit = FrequencyUnit::kHz;
  TimeUnit timeUnit = TimeUnit::kSeconds;
  double top = 0;         // dB at the top of the colour scale
  double range = 120;     // dB from the top of the colour scale to its bottom
  std::string levelUnit;  // "dBFS", or "dB re max"
  Colormap colormap = Colormap::kMagma;
  bool bare = false;                    // the plot areas only
  double scale = 1;                     // of everything drawn
  std::string input;                    // the input as messages name it
  std::string file;                     // the input's name without its folder, valid UTF-8
  std::string windowName;               // "Blackman"
  std::string title;                    // valid UTF-8; empty for none
  std::vector<std::string> panelNames;  // one per panel; shown when more than one
  // An interactive page: the plot's size in CSS pixels and the ranges of
  // time and frequency shown first.
  int viewWidth = 0, viewHeight = 0;
  Scale viewTime{0, 1, 1}, viewFrequency{0, 1, 1};
  // Whether the page holds the part's sound, and why not when it does not
  // ("" when it does, or for a picture).
  bool sound = false;
  std::string noSound;
};

struct Plan {
  Analysis analysis;
  PlotMapping mapping;
  Labels labels;
  ArrayPlan arrays;  // an array output's (arrays/)
};

// The plan, or the refusal that names the input and the option. For an
// input of unknown length (a pipe) the time axis and what depends on it
// wait for Complete; its mapping is then the widest the stream could give
// (a picture's size does not depend on its time axis).
Result<Plan> MakePlan(const Options& options, const SourceFacts& facts);

// A channel's name among `count`: Left and Right for stereo, the usual
// short names for the 5.1 and 7.1 layouts (in the order WAV files keep
// them), "Channel K" otherwise.
std::string ChannelName(int channel, int count);

// The analysis window's noise bandwidth in bins (a record file's window is
// wavspec's Blackman window).
double WindowNoiseBandwidth(const Analysis& analysis);

// The plan of an input of unknown length once it has been read to its end:
// `frames` samples per channel.
Result<Plan> Complete(const Plan& streamed, const Options& options, const SourceFacts& facts, long frames);

// The last block whose span reaches into a part that ends at sample `end`.
long LastBlockFor(const Analysis& analysis, long end);

#endif
