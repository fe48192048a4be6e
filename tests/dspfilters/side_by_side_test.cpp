// Sections run side by side (a staggered cascade) against the straightforward computation: each
// section over the whole block in turn, one sample after the other, the way DirectFormII::process
// runs them. Outputs and states must agree to the bit, block after block and for every block size.
#include "Dsp/Dsp.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using namespace Dsp;

// The straightforward Direct Form II recursion, written out here as the reference.
struct ReferenceSection
{
  double a1, a2, b0, b1, b2;
  double v1 = 0.0, v2 = 0.0;

  void Run(double* x, int n)
  {
    for (int i = 0; i < n; ++i)
    {
      const double w = x[i] - a1 * v1 - a2 * v2;
      x[i] = b0 * w + b1 * v1 + b2 * v2;
      v2 = v1;
      v1 = w;
    }
    // What the end of a block does to a decaying state.
    if (std::abs(v1) < 1e-150)
      v1 = 0.0;
    if (std::abs(v2) < 1e-150)
      v2 = 0.0;
  }
};

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// A chain of peaking and band-pass sections at spread frequencies, as the side equaliser's.
std::vector<BiquadBase> Sections(int count)
{
  std::vector<BiquadBase> sections(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
  {
    const double f = 12000.0 / (1 << (k % 7)) + 37.0 * k;
    if (k % 3 == 2)
    {
      RBJ::BandPass2 d;
      d.setup(44100, f, 0.8);
      sections[static_cast<std::size_t>(k)] = d;
    }
    else
    {
      RBJ::BandShelf d;
      d.setup(44100, f, k % 2 ? -4.5 : 5.5, 1.2);
      sections[static_cast<std::size_t>(k)] = d;
    }
  }
  return sections;
}

class CascadeEquivalence : public testing::TestWithParam<int>
{
};

TEST_P(CascadeEquivalence, StaggeredMatchesSectionAfterSectionForEveryBlockSize)
{
  const int count = GetParam();
  const std::vector<BiquadBase> sections = Sections(count);
  std::vector<DirectFormII> states(static_cast<std::size_t>(count));
  std::vector<ReferenceSection> reference;
  for (const auto& s : sections)
    reference.push_back({s.getA1(), s.getA2(), s.getB0(), s.getB1(), s.getB2()});

  // Sizes below, at and above the pipeline's depth, odd and even, and one long block.
  const int sizes[] = {1, 2, 3, 1, count - 1, count, count + 1, 5, 6, 7, 8, 9, 13, 64, 127, 512, 1, 4097, 31, 65536};
  unsigned seed = 1;
  for (int n : sizes)
  {
    if (n < 1)
      continue;
    std::vector<double> x = TestNoise(n, seed++);
    std::vector<double> expected = x;
    for (auto& r : reference)
      r.Run(expected.data(), n);

    std::vector<SteadySection> chain;
    for (int k = 0; k < count; ++k)
      chain.push_back({&sections[static_cast<std::size_t>(k)], &states[static_cast<std::size_t>(k)]});
    runCascade(chain, x.data(), n);

    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(SameBits(x[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]))
        << count << " sections, block of " << n << ", sample " << i << ": " << x[static_cast<std::size_t>(i)]
        << " against " << expected[static_cast<std::size_t>(i)];
    for (int k = 0; k < count; ++k)
    {
      const auto& s = states[static_cast<std::size_t>(k)];
      const auto& r = reference[static_cast<std::size_t>(k)];
      ASSERT_TRUE(SameBits(s.getV1(), r.v1) && SameBits(s.getV2(), r.v2))
        << count << " sections, block of " << n << ", state of section " << k;
    }
  }
}

// 1: a single section runs as it is; 2 to 8 pipelined, odd counts with an idle lane; 9: longer chains
// run section after section.
INSTANTIATE_TEST_SUITE_P(SectionCounts, CascadeEquivalence, testing::Range(1, 10));

TEST(CascadeEquivalence, TinyStatesAreFlushedAtTheEndOfTheBlockOnly)
{
  // Silence into decaying sections: the states shrink through the subnormal range within the
  // block and are cleared only at its end, as process() does.
  const std::vector<BiquadBase> sections = Sections(7);
  std::vector<DirectFormII> states(7);
  std::vector<ReferenceSection> reference;
  for (int k = 0; k < 7; ++k)
  {
    const auto& s = sections[static_cast<std::size_t>(k)];
    reference.push_back({s.getA1(), s.getA2(), s.getB0(), s.getB1(), s.getB2(), 1e-148, -3e-149});
    states[static_cast<std::size_t>(k)].setState(1e-148, -3e-149);
  }
  for (int block = 0; block < 40; ++block)
  {
    std::vector<double> x(50, 0.0), expected(50, 0.0);
    for (auto& r : reference)
      r.Run(expected.data(), 50);
    std::vector<SteadySection> chain;
    for (int k = 0; k < 7; ++k)
      chain.push_back({&sections[static_cast<std::size_t>(k)], &states[static_cast<std::size_t>(k)]});
    runCascade(chain, x.data(), 50);
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(SameBits(x[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]))
        << block << ", " << i;
    for (int k = 0; k < 7; ++k)
      ASSERT_TRUE(SameBits(states[static_cast<std::size_t>(k)].getV1(), reference[static_cast<std::size_t>(k)].v1));
  }
}

// A design hands out its section only while it does not glide, and the section with its state is
// exactly what process() runs.
TEST(SteadySections, HandedOutOnlyOutsideATransitionAndRunLikeProcess)
{
  SmoothedFilterDesign<RBJ::Design::BandShelf> handed(300), processed(300);
  Params p;
  p[0] = 44100;
  p[1] = 1000;
  p[2] = 6;
  p[3] = 1;
  for (Filter* f : {static_cast<Filter*>(&handed), static_cast<Filter*>(&processed)})
    f->setParams(p);
  std::vector<double> a = TestNoise(2000, 7), b = a;
  int at = 0;
  const auto block = [&](int n) {
    double* channel[1] = {b.data() + at};
    processed.process(n, channel);
    const SteadySection s = handed.steadySection(0);
    if (s)
    {
      s.state->process(a.data() + at, n, *s.section);
      s.state->flushTiny();
    }
    else
    {
      double* other[1] = {a.data() + at};
      handed.process(n, other);
    }
    at += n;
    return static_cast<bool>(s);
  };

  EXPECT_TRUE(block(100));
  const auto before = handed.getChangeCount();
  handed.setParam(2, -3.0);
  processed.setParam(2, -3.0);
  EXPECT_NE(handed.getChangeCount(), before);
  EXPECT_FALSE(block(250)); // gliding
  EXPECT_FALSE(block(40));  // 10 samples of the glide left after it
  EXPECT_FALSE(block(500)); // the glide ends within the block
  EXPECT_TRUE(block(64));
  EXPECT_FALSE(handed.steadySection(1)); // the design has one channel
  for (std::size_t i = 0; i < static_cast<std::size_t>(at); ++i)
    ASSERT_TRUE(SameBits(a[i], b[i])) << i;

  // A design of several sections is never handed out.
  SmoothedFilterDesign<Butterworth::Design::LowPass<8>> cascade(0);
  Params q = cascade.getDefaultParams();
  q[1] = 4;
  cascade.setParams(q);
  EXPECT_FALSE(cascade.steadySection(0));
}

} // namespace
