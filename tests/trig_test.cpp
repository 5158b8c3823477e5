// The engine's own sine and cosine: correctly rounded on the arguments the
// tables and the window use, and on a spread of others.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "trig.h"

namespace {

std::vector<double> Arguments() {
  std::vector<double> args;
  for (int n = 2; n <= 4096; n *= 2) {
    for (int i = 0; i < n; i++) {
      args.push_back((i * 6.283185307179586) / n);
      args.push_back((i * 12.566370614359172) / n);
    }
  }
  for (int i = 0; i < 20000; i++) args.push_back(i * 0.000651);
  return args;
}

TEST(Trig, CorrectlyRoundedWhereTheReferenceDecides) {
  if (LDBL_MANT_DIG < 64) GTEST_SKIP() << "needs a long double with at least 64 bits of precision";
  int decided = 0;
  for (double x : Arguments()) {
    for (bool cosine : {false, true}) {
      const long double exact = cosine ? std::cos(static_cast<long double>(x)) : std::sin(static_cast<long double>(x));
      const double nearest = static_cast<double>(exact);
      const double ulp = std::nextafter(std::fabs(nearest), INFINITY) - std::fabs(nearest);
      // Skip values the long double reference cannot place on one side of a
      // rounding boundary.
      if (std::fabs((exact - nearest) / ulp) > 0.5L - 0x1p-8L) continue;
      decided++;
      ASSERT_EQ(cosine ? RoundedCos(x) : RoundedSin(x), nearest)
          << (cosine ? "cos(" : "sin(") << std::hexfloat << x << ")";
    }
  }
  EXPECT_GT(decided, 70000);
}

TEST(Trig, ExactPointsAndSigns) {
  EXPECT_EQ(RoundedCos(0.0), 1.0);
  EXPECT_EQ(RoundedSin(0.0), 0.0);
  EXPECT_FALSE(std::signbit(RoundedSin(0.0))) << "so that -sin(0) is -0.0 in the table";
  EXPECT_EQ(RoundedCos(6.283185307179586 / 4), 6.123233995736766e-17);
  EXPECT_EQ(RoundedSin(-0.5), -RoundedSin(0.5));
  EXPECT_EQ(RoundedCos(-0.5), RoundedCos(0.5));
  EXPECT_TRUE(std::signbit(RoundedSin(-0.0)));
  EXPECT_EQ(RoundedCos(-0.0), 1.0);
}

// Outside the stated domain the answer is NaN, never a value computed from
// an overflowed quadrant count.
TEST(Trig, OutsideTheDomainIsNaN) {
  for (double x : {double(NAN), double(INFINITY), -double(INFINITY), 0x1p30, -0x1p30, 1e300}) {
    EXPECT_TRUE(std::isnan(RoundedSin(x))) << x;
    EXPECT_TRUE(std::isnan(RoundedCos(x))) << x;
  }
  EXPECT_FALSE(std::isnan(RoundedSin(0x1p30 - 1))) << "the last argument inside the domain";
}

}  // namespace
