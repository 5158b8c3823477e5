#include "trig.h"

#include <cmath>
#include <limits>

namespace {

// A value hi + lo with |lo| <= ulp(hi) / 2.
struct DoubleDouble {
  double hi;
  double lo;
};

// Error-free transformations (Knuth, Dekker). They rely on every operation
// being rounded as written: no contraction, no reassociation.
DoubleDouble TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

DoubleDouble QuickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

DoubleDouble Split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

DoubleDouble TwoProduct(double a, double b) {
  const double p = a * b;
  const DoubleDouble x = Split(a);
  const DoubleDouble y = Split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

DoubleDouble Add(DoubleDouble a, DoubleDouble b) {
  DoubleDouble s = TwoSum(a.hi, b.hi);
  const DoubleDouble t = TwoSum(a.lo, b.lo);
  s = QuickTwoSum(s.hi, s.lo + t.hi);
  return QuickTwoSum(s.hi, s.lo + t.lo);
}

DoubleDouble Negate(DoubleDouble a) { return {-a.hi, -a.lo}; }

DoubleDouble Multiply(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble p = TwoProduct(a.hi, b.hi);
  return QuickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// pi/2 as the sum of three doubles.
const double kHalfPi1 = 0x1.921fb54442d18p+0;
const double kHalfPi2 = 0x1.1a62633145c07p-54;
const double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;
const double kTwoOverPi = 0x1.45f306dc9c883p-1;

// 1/n! for n = 0 ... 29, as double-doubles.
const DoubleDouble kInverseFactorial[] = {
    {0x1.0000000000000p+0, 0.0},
    {0x1.0000000000000p+0, 0.0},
    {0x1.0000000000000p-1, 0.0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {0x1.88e85fc6a4e5ap-89, -0x1.71c37ebd16540p-143},
    {0x1.d1ab1c2dccea3p-94, 0x1.054d0c78aea14p-149},
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},
};
const int kLastTerm = 29;

// Taylor series in r^2 = s, with alternating signs, starting at 1/first!:
// sum over j of (-1)^j s^j / (first + 2j)!.
DoubleDouble Series(DoubleDouble s, int first) {
  int n = kLastTerm - ((kLastTerm - first) & 1);
  DoubleDouble sum = kInverseFactorial[n];
  if (((n - first) / 2) & 1) sum = Negate(sum);
  for (n -= 2; n >= first; n -= 2) {
    const DoubleDouble term = ((n - first) / 2) & 1 ? Negate(kInverseFactorial[n]) : kInverseFactorial[n];
    sum = Add(Multiply(sum, s), term);
  }
  return sum;
}

// sin(x + quarterTurns * pi/2) for x >= 0 (finite, below 2^30): x is reduced
// by the nearest multiple k of pi/2 to |r| <= pi/4 (plus rounding), and
// only the one series the quadrant needs is summed.
double ShiftedSin(double x, int quarterTurns) {
  const double k = std::floor(x * kTwoOverPi + 0.5);
  DoubleDouble r = Add({x, 0.0}, Negate(TwoProduct(k, kHalfPi1)));
  r = Add(r, Negate(TwoProduct(k, kHalfPi2)));
  r = Add(r, {-(k * kHalfPi3), 0.0});
  const DoubleDouble r2 = Multiply(r, r);
  const long quadrant = (static_cast<long>(k) + quarterTurns) & 3;
  const double value = quadrant & 1 ? Series(r2, 0).hi : Multiply(Series(r2, 1), r).hi;
  return quadrant >= 2 ? -value : value;
}

const double kDomainLimit = 1073741824.0;  // 2^30

// Finite and below 2^30 in size; false for NaN too.
bool InDomain(double x) { return std::fabs(x) < kDomainLimit; }

}  // namespace

double RoundedSin(double x) {
  if (!InDomain(x)) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return x;  // sin(+-0) = +-0
  return x < 0 ? -ShiftedSin(-x, 0) : ShiftedSin(x, 0);
}

double RoundedCos(double x) {
  if (!InDomain(x)) return std::numeric_limits<double>::quiet_NaN();
  return ShiftedSin(std::fabs(x), 1);
}
