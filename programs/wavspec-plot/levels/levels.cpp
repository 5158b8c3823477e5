/*
 * Converts magnitudes to decibels, to a place on the colour scale and to 16-bit codes, and builds
 * the table that finds palette indices quickly. The constructor first finds the thresholds by
 * bisecting the slow logarithmic path, then fills the buckets from them, so the fast lookup agrees
 * with the slow one only while both use the same reference, top and range.
 */
#include "levels/levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

float FromBits(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

double Decibels(double magnitude, double reference) {
  // The negated tests also catch NaN, which would pass a plain `<= 0`.
  if (!(magnitude > 0) || !(reference > 0)) return -HUGE_VAL;
  return 20 * std::log10(magnitude / reference);
}

double LevelFraction(double magnitude, double reference, double top, double range) {
  const double db = Decibels(magnitude, reference);
  if (db == -HUGE_VAL) return 0;
  // With top 0 and range 80, -20 dB gives 60 / 80 = 0.75, palette index 191.
  return std::fmin(1.0, std::fmax(0.0, (db - top + range) / range));
}

int PaletteIndex(double fraction) { return static_cast<int>(std::lround(fraction * 255)); }

double ReferenceLevel(double fullScale, double largestValue) { return fullScale > 0 ? fullScale : largestValue; }

int LevelCode(double magnitude, double reference) {
  const double db = Decibels(magnitude, reference);
  if (db == -HUGE_VAL) return 0;
  // -20 dB gives (-20 + 256) * 16 = 3776. The lower clamp is 1, not 0, because 0 is kept for no
  // signal.
  const double code = std::round((db - kFloorDb) * kCodesPerDb);
  return static_cast<int>(std::min(65535.0, std::max(1.0, code)));
}

LevelIndex::LevelIndex(double reference, double top, double range)
    : reference_(reference), top_(top), range_(range), bucket_(kBuckets) {
  // Entry i is where index i + 1 begins, so the entries never fall, as the sweep and the binary
  // search need.
  for (int i = 0; i < 255; i++) thresholds_[static_cast<std::size_t>(i)] = Smallest(i + 1);
  // One sweep over the buckets and the thresholds together.
  std::size_t low = 0, high = 0;
  for (std::uint32_t key = 0; key < kBuckets; key++) {
    const float first = FromBits(key << 16), last = FromBits(key << 16 | 0xFFFFu);
    while (low < thresholds_.size() && thresholds_[low] <= first) low++;
    while (high < thresholds_.size() && thresholds_[high] <= last) high++;
    bucket_[key] = low == high ? static_cast<std::int16_t>(low) : kSearch;
  }
}

int LevelIndex::Exact(float value) const { return PaletteIndex(LevelFraction(value, reference_, top_, range_)); }

int LevelIndex::Search(float value) const {
  return static_cast<int>(std::upper_bound(thresholds_.begin(), thresholds_.end(), value) - thresholds_.begin());
}

// The smallest non-negative float (by bisection on the bit patterns, which
// order them) whose index is at least `index`; infinity when none is.
float LevelIndex::Smallest(int index) const {
  const float infinity = HUGE_VALF;
  if (Exact(infinity) < index) return infinity;
  std::uint32_t lo = 0, hi = 0x7F800000u;  // 0 and infinity
  // Throughout, lo's index is below the one sought and hi's is at or above it; once they are
  // neighbours, hi is the smallest.
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (Exact(FromBits(mid)) >= index) hi = mid;
    else lo = mid;
  }
  return Exact(0.0f) >= index ? 0.0f : FromBits(hi);
}
