// wavspec-plot's command line: what the user typed, each value checked on
// its own. What follows from the values together and from the input is
// the plan's (plan.h).
#ifndef WAVSPEC_PLOT_OPTIONS_H
#define WAVSPEC_PLOT_OPTIONS_H

#include <string>
#include <vector>

#include "core/failure.h"
#include "levels/colormaps.h"
#include "scales/frequency_scales.h"
#include "window.h"

// How the records and bins that meet in one pixel are combined.
enum class Merge {
  kMax,   // the largest: a click in a long file stays visible
  kMean,  // the mean power: steady noise reads the same at any width
};

// What the image's name asks for: by its extension, or PNG for "-"
// (standard output); or numbers rather than a picture: numpy's .npz and
// .npy, and CSV (arrays/).
enum class ImageFormat { kPng, kSvg, kPdf, kHtml, kNpz, kNpy, kCsv };

// Whether a format writes the spectrogram's numbers (arrays/).
inline bool IsArrayFormat(ImageFormat f) {
  return f == ImageFormat::kNpz || f == ImageFormat::kNpy || f == ImageFormat::kCsv;
}

struct Options {
  // What to draw: an audio file (any format libsndfile reads), or a wavspec
  // record file written with `points` points.
  bool recordFile = false;
  std::string input;
  std::string image;
  ImageFormat format = ImageFormat::kPng;

  int points = 1024;  // N, a power of two 2 ... 65536 (a record file's up to 4096)
  bool pointsGiven = false;
  int hop = 0;  // samples between block starts, 1 ... 65536 (0: not given)
  WindowChoice window;
  bool windowGiven = false;

  int width = 1200;  // of the plot area, in pixels
  int height = 480;
  bool widthGiven = false, heightGiven = false;

  // The part of the input to draw, in seconds (below 0: not given).
  double start = -1;
  double end = -1;
  double duration = -1;

  bool log = false;  // logarithmic frequency axis (the same as frequencyScale kLog)
  FrequencyWarp frequencyScale = FrequencyWarp::kLinear;
  MelFormula melFormula = MelFormula::kSlaney;  // of the mel axis and the mel bands
  int mels = 0;                                 // arrays: K mel bands instead of the bins (0: the bins)
  bool melNorm = true;                          // the mel bands with Slaney's area normalisation
  bool levels = false;                          // arrays: the levels as drawn (float32 dB) instead of magnitudes
  bool topAuto = false;                         // --top auto: the loudest level, rounded up to 5 dB
  double fmin = -1;  // Hz; below 0: not given
  double fmax = -1;
  double top = 0;    // dB at the top of the colour scale
  double range = 0;  // dB from the top of the colour scale to its bottom (0: not given)
  Colormap colormap = Colormap::kMagma;
  Merge merge = Merge::kMax;
  int channel = 0;  // 1-based; 0: every channel, a panel each
  double rate = 0;  // Hz, for record files (0: not given)
  bool bare = false;
  // A page's sound: by default held for a part up to kSoundByDefault
  // seconds long; --audio holds it for any length, --no-audio never.
  enum class Sound { kAuto, kAlways, kNever } sound = Sound::kAuto;
  bool soundGiven = false;
  double scale = 1;   // everything drawn, times this
  std::string title;  // instead of the one made from the input
  bool titleGiven = false;
  bool noTitle = false;
  // Label files to draw (--labels, in order), and where to write their
  // measurements (--measure; "-" standard output). With --measure the image
  // may be left out: the run measures only (imageless).
  std::vector<std::string> labels;
  std::string measure;
  bool imageless = false;
};

// The longest part whose sound a page holds without --audio: ten minutes.
const double kSoundByDefault = 600;

// A file as messages name it: "standard input" for "-", and a name with
// control characters quoted (core/names.h).
std::string ShownName(const std::string& path);

// A time as seconds ("12.5"), m:ss(.s) or h:mm:ss(.s); false for anything
// else, a negative or non-finite value included.
bool ParseTime(const char* text, double& seconds);

// What the command line asks for: a run with these options, or (answer not
// empty) the help or the version, to be printed on standard output.
struct CommandLine {
  Options options;
  std::string answer;
};

// Parses argv; a bad command line is refused with its one line.
Result<CommandLine> ParseCommandLine(int argc, char** argv);

// The long options, as the help lists them (for the documentation's tests).
std::vector<std::string> LongOptionNames();

#endif
