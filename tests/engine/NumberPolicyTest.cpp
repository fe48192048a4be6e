// The number helpers: every policy against NaN, infinities, values beyond int and ordinary values,
// and the finiteness check of a block.
#include "NumberPolicy.h"

#include "AllFinite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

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

// Every length around the check's groups of eight, a value that is not finite at every position:
// in the grouped part, in the rest and at either end. The finite values around it include the
// extremes, whose products with zero are still zero.
TEST(NumberPolicy, AllFiniteFindsANonFiniteSampleAnywhereInTheBlock)
{
  constexpr double kMax = std::numeric_limits<double>::max();
  const double finite[] = {1.0, -0.0, kMax, -kMax, std::numeric_limits<double>::denorm_min(), -3.5};
  for (int n : {1, 2, 7, 8, 9, 15, 16, 17, 31})
  {
    std::vector<double> block(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      block[static_cast<size_t>(i)] = finite[i % 6];
    EXPECT_TRUE(AllFinite(block.data(), n)) << n;
    EXPECT_TRUE(AllFinite(block)) << n;
    for (int at = 0; at < n; ++at)
      for (double bad : {kNaN, kInf, -kInf})
      {
        std::vector<double> withBad = block;
        withBad[static_cast<size_t>(at)] = bad;
        EXPECT_FALSE(AllFinite(withBad.data(), n)) << bad << " at " << at << " of " << n;
        EXPECT_FALSE(AllFinite(withBad)) << bad << " at " << at << " of " << n;
      }
  }
  const double nan = kNaN;
  EXPECT_TRUE(AllFinite(&nan, 0)) << "an empty block";
  EXPECT_TRUE(AllFinite(&nan, -1)) << "a negative length reads nothing";
  EXPECT_TRUE(AllFinite(std::vector<double>{})) << "an empty buffer";
}

} // namespace
