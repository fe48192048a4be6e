// The number helpers: every policy against NaN, infinities, values beyond int and ordinary values.
#include "NumberPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace Velmar::Numbers;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

struct ClampCase
{
  double v, lo, hi;
  double nanToHigh, keepNaN; // NaN expected: checked with isnan
};

TEST(NumberPolicy, ClampsSayWhatBecomesOfNaNAndOfAnInvertedRange)
{
  const ClampCase cases[] = {
    {0.5, 0.0, 1.0, 0.5, 0.5},
    {-3.0, 0.0, 1.0, 0.0, 0.0},
    {7.0, 0.0, 1.0, 1.0, 1.0},
    {kInf, 0.0, 1.0, 1.0, 1.0},
    {-kInf, 0.0, 1.0, 0.0, 0.0},
    {kNaN, 0.0, 1.0, 1.0, kNaN},
    // lo above hi: the one ends at lo, the other at hi
    {0.0, 2.0, -2.0, 2.0, -2.0},
  };
  for (const ClampCase& c : cases)
  {
    const double a = ClampNaNToHigh(c.v, c.lo, c.hi);
    const double b = ClampKeepNaN(c.v, c.lo, c.hi);
    EXPECT_EQ(a, c.nanToHigh) << c.v << " in [" << c.lo << ", " << c.hi << "]";
    if (std::isnan(c.keepNaN))
      EXPECT_TRUE(std::isnan(b)) << c.v;
    else
      EXPECT_EQ(b, c.keepNaN) << c.v << " in [" << c.lo << ", " << c.hi << "]";
  }
}

struct TruncCase
{
  double v;
  int saturated, nonNegative;
};

TEST(NumberPolicy, WholeNumbersSayWhatBecomesOfNaNAndOfValuesBeyondInt)
{
  const TruncCase cases[] = {
    {44100.9, 44100, 44100},
    {0.0, 0, 0},
    {-0.5, 0, 0},
    {-12.7, -12, 0},
    {kNaN, 0, 0},
    {kInf, kIntMax, 0},
    {-kInf, kIntMin, 0},
    {3e9, kIntMax, 0},
    {-3e9, kIntMin, 0},
    {2147483646.5, 2147483646, 2147483646},
    {2147483647.0, kIntMax, 0},
  };
  for (const TruncCase& c : cases)
  {
    EXPECT_EQ(TruncSaturateNaNToZero(c.v), c.saturated) << c.v;
    EXPECT_EQ(TruncNonNegativeOrZero(c.v), c.nonNegative) << c.v;
  }
}

} // namespace
