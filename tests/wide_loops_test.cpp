// The copy loops of every path's table (built for the baseline, and for
// AVX2 where the build has it), and the program's calls into the chosen
// one, give what the plain expressions give, bit for bit: at every length
// up to past two vectors (the tails), with the values where a vector
// instruction could differ (NaN on either side, zeros of both signs, the
// integers' extremes).
#include "core/wide_loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernel_paths.h"

namespace {

TEST(WideLoops, ConvertAndCompareAsThePlainExpressions) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
  const double left[] = {1.0, nan, -0.0, 0.0, 2.0, nan, inf, -inf, 5e-324, 3.0, -1.0, 0.0, 7.0, nan, 1e300, -0.0, 4.0};
  const double right[] = {2.0, 1.0, 0.0, -0.0, nan, nan, 1.0, -inf, 0.0, 3.0, -2.0, -0.0, 8.0, -nan, 1e299, 0.0, 4.5};
  const short shorts[] = {SHRT_MIN, SHRT_MAX, 0, -1, 1, 12345, -12345, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const int ints[] = {INT_MIN, INT_MAX, 0, -1, 1, 123456789, -123456789, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  constexpr std::size_t kCount = sizeof left / sizeof left[0];
  std::vector<std::pair<std::string, CopyLoops>> runs = {{"chosen", {ToDoubles, ToDoubles, MaxInto}}};
  for (const Kernels* k : RunnableKernels()) runs.emplace_back(PathName(k->path), k->loops);
  for (const auto& [name, loops] : runs)
    for (std::size_t count = 0; count <= kCount; count++) {
      std::vector<double> got(left, left + kCount), want(left, left + kCount);
      loops.maxInto(got.data(), right, count);
      for (std::size_t i = 0; i < count; i++) want[i] = std::max(want[i], right[i]);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), kCount * sizeof(double)), 0)
          << name << ", max, " << count << " values";

      std::vector<double> fromShorts(kCount, -7.0), fromInts(kCount, -7.0), wantShorts(kCount, -7.0),
          wantInts(kCount, -7.0);
      loops.shortsToDoubles(shorts, fromShorts.data(), count);
      loops.intsToDoubles(ints, fromInts.data(), count);
      for (std::size_t i = 0; i < count; i++) wantShorts[i] = shorts[i], wantInts[i] = ints[i];
      EXPECT_EQ(fromShorts, wantShorts) << name << ", 16-bit, " << count << " values";
      EXPECT_EQ(fromInts, wantInts) << name << ", 32-bit, " << count << " values";
    }
}

}  // namespace
