// Helpers for the tests of wavspec-plot: PNG pictures decoded to levels and
// colours, and WAV files of tones made on the fly.
#ifndef WAVSPEC_TEST_PICTURES_H
#define WAVSPEC_TEST_PICTURES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

// A decoded picture: brightness 0 ... 255 per pixel (grey, or the
// luminance of a colour), and each pixel's colour as 0xRRGGBB.
struct Picture {
  bool ok = false;
  bool gray = false;  // a one-channel PNG
  int width = 0, height = 0;
  std::vector<double> levels;
  std::vector<std::uint32_t> colours;
  double Level(int x, int y) const { return levels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t Colour(int x, int y) const { return colours[static_cast<std::size_t>(y) * width + x]; }
  int BrightestRow(int x, int y0 = 0, int y1 = -1) const;
  // The middle of the run of rows at the column's brightest level (a bin
  // drawn over several rows when enlarging).
  double BrightestRowCentre(int x, int y0 = 0, int y1 = -1) const;
  double Brightest() const;
};

// The PNG file at path, or in bytes; ok is false when it is not one.
Picture Decode(const std::string& path);
Picture DecodePng(const Bytes& bytes);

// 16-bit WAV of `seconds` at `rate`, `channels` channels, sample i of
// channel c from value(c, i) in full-scale units.
Bytes Wav16(int rate, int channels, double seconds, const std::function<double(int channel, long i)>& value);

// A sound file of `frames` frames written by libsndfile in `format` (its
// SF_FORMAT_ bits), sample i of channel c from value(c, i).
bool WriteSound(const std::string& path, int format, int rate, int channels, long frames,
                const std::function<double(int channel, long i)>& value);

// A sine of `hz` at `amplitude` (full scale 1) from `from` seconds on.
Bytes Tone(int rate, double hz, double amplitude, double seconds, double from = 0);

// Keeps the calling process (a child about to run a program) on the core it
// is on, so that the program sees one usable core.
void PinToOneCore();

// Whether a program can be run from PATH.
bool HaveProgram(const std::string& name);

#endif
