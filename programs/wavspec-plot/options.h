// wavspec-plot's command line.
#ifndef WAVSPEC_PICTURE_OPTIONS_H
#define WAVSPEC_PICTURE_OPTIONS_H

#include <string>

struct Options {
  // What to draw: an audio file (any format libsndfile reads), or a wavspec
  // record file written with `points` points.
  bool recordFile = false;
  std::string input;
  std::string image;

  int points = 1024;  // N, a power of two 2 ... 4096
  int hop = 0;        // samples between block starts, 1 ... N (0: N/4)
  bool pointsGiven = false;

  int width = 1200;  // of the plot area, in pixels
  int height = 480;
  bool widthGiven = false, heightGiven = false;

  bool log = false;   // logarithmic frequency axis
  double fmin = -1;   // Hz; below 0: not given
  double fmax = -1;
  double range = 0;   // dB shown below 0 dB (0: 120 for audio, 80 for records)
  int channel = 0;    // 1-based; 0: every channel, a panel each
  double rate = 0;    // Hz, for record files (0: axes in bins and records)
  bool gray = false;
  bool bare = false;
};

// Parses argv; prints the help or the version and exits 0 when asked, and
// ends with one line on standard error and status 1 on a bad command line.
Options ParseOptions(int argc, char** argv);

#endif
