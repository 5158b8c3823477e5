// wavspec-plot's command line: what the user typed, each value checked on
// its own. What follows from the values together and from the input is
// the plan's (plan.h).
#ifndef WAVSPEC_PLOT_OPTIONS_H
#define WAVSPEC_PLOT_OPTIONS_H

#include <string>
#include <vector>

struct Options {
  // What to draw: an audio file (any format libsndfile reads), or a wavspec
  // record file written with `points` points.
  bool recordFile = false;
  std::string input;
  std::string image;

  int points = 1024;  // N, a power of two 2 ... 4096
  bool pointsGiven = false;
  int hop = 0;  // samples between block starts, 1 ... 4096 (0: not given)

  int width = 1200;  // of the plot area, in pixels
  int height = 480;
  bool widthGiven = false, heightGiven = false;

  bool log = false;  // logarithmic frequency axis
  double fmin = -1;  // Hz; below 0: not given
  double fmax = -1;
  double range = 0;  // dB shown below 0 dB (0: not given)
  int channel = 0;   // 1-based; 0: every channel, a panel each
  double rate = 0;   // Hz, for record files (0: not given)
  bool gray = false;
  bool bare = false;
};

// Parses argv; prints the help or the version and exits 0 when asked, and
// ends with one line on standard error and status 1 on a bad command line.
Options ParseOptions(int argc, char** argv);

// The long options, as the help lists them (for the documentation's tests).
std::vector<std::string> LongOptionNames();

#endif
