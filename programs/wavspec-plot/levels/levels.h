// Magnitudes as levels: decibels against the 0 dB reference, the place of
// a level on the colour scale, and the page's level codes. The picture and
// the page both read their levels from here.
#ifndef WAVSPEC_PLOT_LEVELS_H
#define WAVSPEC_PLOT_LEVELS_H

#include <array>
#include <cstdint>
#include <vector>

// A magnitude in dB against the reference; minus infinity for none.
double Decibels(double magnitude, double reference);

// The level of a magnitude on the colour scale: 0 at top - range dB or
// below (and for 0), 1 at top dB or above.
double LevelFraction(double magnitude, double reference, double top, double range);

// The colour scale's index (0 ... 255) of a fraction from LevelFraction.
int PaletteIndex(double fraction);

// The magnitude drawn as 0 dB: a full-scale sine at a bin centre for audio
// (Analysis::FullScaleMagnitude: 0.42 for Blackman in full-scale units),
// the largest value drawn for a record file (fullScale 0).
double ReferenceLevel(double fullScale, double largestValue);

// The page's level codes: a code k > 0 stands for kFloorDb + k / kCodesPerDb
// dB (1/16 dB steps, within 16 bits), 0 for no signal at all.
const double kFloorDb = -256;
const double kCodesPerDb = 16;
int LevelCode(double magnitude, double reference);

// The palette index of a grid value, exactly PaletteIndex(LevelFraction(...)),
// without a logarithm for each: the index rises with the value in 256
// steps, so it is the number of steps' thresholds at or below the value,
// each threshold found once as the smallest float whose index passes it.
//
// Most values are answered from a table over the top 16 bits of a finite
// non-negative float (its exponent and 7 bits of its fraction), whose
// patterns order such floats: where the smallest and the largest float of
// such a bucket have the same index, every float in it has that index.
class LevelIndex {
 public:
  LevelIndex(double reference, double top, double range);

  int operator()(float value) const {
    std::uint32_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    const std::uint32_t key = bits >> 16;
    if (key < kBuckets && bucket_[key] != kSearch) return bucket_[key];
    return Search(value);
  }

 private:
  int Exact(float value) const;
  int Search(float value) const;
  float Smallest(int index) const;

  // The buckets of the finite non-negative floats (0x7F80 is infinity's).
  static constexpr std::uint32_t kBuckets = 0x7F80;
  static constexpr std::int16_t kSearch = -1;  // a bucket that holds a threshold

  double reference_, top_, range_;
  std::array<float, 255> thresholds_;
  std::vector<std::int16_t> bucket_;
};

#endif
