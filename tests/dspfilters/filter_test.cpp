// Parameter sets, the biquad's coefficient handling, Direct Form II processing and the smoothed
// transitions, checked against hand-written recurrences.
#include "Dsp/Dsp.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using namespace Dsp;

// setCoefficients takes a0, a1, a2, b0, b1, b2 in that order and divides all but a0 by a0, so 1,
// 0.5, 4, 2, 1 over 2 become 0.5, 0.25, 2, 1 and 0.5.
TEST(Biquad, SetCoefficientsKeepsA0AndNormalisesTheRest)
{
  BiquadBase s;
  s.setCoefficients(2.0, 1.0, 0.5, 4.0, 2.0, 1.0);
  EXPECT_EQ(s.getA0(), 2.0);
  EXPECT_EQ(s.getA1(), 0.5);
  EXPECT_EQ(s.getA2(), 0.25);
  EXPECT_EQ(s.getB0(), 2.0);
  EXPECT_EQ(s.getB1(), 1.0);
  EXPECT_EQ(s.getB2(), 0.5);
  // H(1) = (2 + 1 + 0.5) / (1 + 0.5 + 0.25) and H(-1) = (2 - 1 + 0.5) / (1 - 0.5 + 0.25)
  EXPECT_NEAR(std::abs(s.response(0.0)), 2.0, 1e-15);
  // The response argument is a fraction of the sample rate, so 0.5 is Nyquist, where z = -1.
  EXPECT_NEAR(std::abs(s.response(0.5)), 2.0, 1e-15);
}

// For one design: the kind it reports, its parameter ids in index order, and the default value at
// each index in the same order.
struct DefaultsCase
{
  const char* name;
  // A plain function pointer, so every case, whatever its design, fits one table.
  std::unique_ptr<Filter> (*make)();
  Kind kind;
  std::vector<int> ids;
  std::vector<double> defaults;
};

// Builds a FilterDesign of D behind the Filter interface, giving every design the same factory
// type.
template <class D> std::unique_ptr<Filter> make() { return std::make_unique<FilterDesign<D>>(); }

TEST(FilterParams, DefaultsIdsAndKinds)
{
  // In every row id 0 holds 44100 and the 2000 Hz default sits under id 1; the Butterworth rows
  // put id 7, defaulting to 1, at index 1.
  const DefaultsCase cases[] = {
    {"RBJ low-pass", make<RBJ::Design::LowPass>, kindLowPass, {0, 1, 2}, {44100, 2000, 1}},
    {"RBJ band-pass", make<RBJ::Design::BandPass2>, kindBandPass, {0, 1, 3}, {44100, 2000, 1}},
    {"RBJ band-stop", make<RBJ::Design::BandStop>, kindBandStop, {0, 1, 3}, {44100, 2000, 1}},
    {"RBJ all-pass", make<RBJ::Design::AllPass>, kindOther, {0, 1, 2}, {44100, 2000, 1}},
    {"RBJ high shelf", make<RBJ::Design::HighShelf>, kindHighShelf, {0, 1, 5, 6}, {44100, 2000, -6, 1}},
    {"RBJ band shelf", make<RBJ::Design::BandShelf>, kindBandShelf, {0, 1, 5, 3}, {44100, 2000, -6, 1}},
    {"Butterworth high-pass", make<Butterworth::Design::HighPass<8>>, kindHighPass, {0, 7, 1}, {44100, 1, 2000}},
    {"Butterworth band-pass",
     make<Butterworth::Design::BandPass<8>>,
     kindBandPass,
     {0, 7, 1, 4},
     {44100, 1, 2000, 500}},
    {"Butterworth low shelf", make<Butterworth::Design::LowShelf<8>>, kindLowShelf, {0, 7, 1, 5}, {44100, 1, 2000, -6}},
    {"Butterworth band shelf",
     make<Butterworth::Design::BandShelf<8>>,
     kindBandShelf,
     {0, 7, 1, 4, 5},
     {44100, 1, 2000, 500, -6}},
  };
  for (const DefaultsCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto f = c.make();
    EXPECT_EQ(f->getKind(), c.kind);
    // An assert, not an expect: the loop below indexes c.ids and c.defaults by the filter's own
    // count.
    ASSERT_EQ(f->getNumParams(), static_cast<int>(c.ids.size()));
    const Params defaults = f->getDefaultParams();
    for (int i = 0; i < f->getNumParams(); ++i)
    {
      EXPECT_EQ(f->getParamId(i), c.ids[i]);
      // findParamId must invert getParamId for each index.
      EXPECT_EQ(f->findParamId(c.ids[i]), i);
      EXPECT_EQ(defaults[i], c.defaults[i]);
      EXPECT_EQ(f->getParam(i), c.defaults[i]);
    }
    // Asking for the id one past the last index gives -1.
    EXPECT_EQ(f->getParamId(f->getNumParams()), -1);
  }
}

TEST(FilterParams, SettingByIdOrIndexRedesignsAndRefusesWhatIsMissing)
{
  FilterDesign<RBJ::Design::LowShelf> f;
  // A low shelf has no Q parameter, so both the lookup and the set by id must fail.
  EXPECT_EQ(f.findParamId(idQ), -1);
  const Params before = f.getParams();
  EXPECT_FALSE(f.setParamById(idQ, 3.0));
  f.setParam(7, 3.0);
  f.setParam(-1, 3.0);
  EXPECT_EQ(f.getParams(), before);

  EXPECT_TRUE(f.setParamById(idGain, 0.0));
  // idGain lives at index 2 for this design.
  EXPECT_EQ(f.getParam(2), 0.0);
  EXPECT_NEAR(std::abs(f.response(0.01)), 1.0, 1e-15); // 0 dB is flat: the design followed

  Params p = f.getDefaultParams();
  // Index 1 is the frequency and index 2 the gain; at DC a low shelf shows its full 12 dB.
  p[1] = 100.0;
  p[2] = 12.0;
  f.setParams(p);
  EXPECT_EQ(f.getParams(), p);
  EXPECT_NEAR(20.0 * std::log10(std::abs(f.response(0.0))), 12.0, 1e-9);
}

// Direct Form II by hand: w = x - a1 w1 - a2 w2, y = b0 w + b1 w1 + b2 w2.
struct HandDf2
{
  // The last two intermediate values of the recurrence, starting at rest.
  double w1 = 0.0, w2 = 0.0;
  // a0 is not used: the coefficients are already divided by it.
  double step(double x, const BiquadBase& c)
  {
    const double w = x - c.getA1() * w1 - c.getA2() * w2;
    const double y = c.getB0() * w + c.getB1() * w1 + c.getB2() * w2;
    // w2 must take w1 before w1 is overwritten, or the older value is lost.
    w2 = w1;
    w1 = w;
    return y;
  }
};

TEST(FilterProcessing, CascadeRunsEveryChannelThroughEverySectionAcrossBlocks)
{
  // The second template argument gives the design two channels.
  FilterDesign<Butterworth::Design::LowPass<8>, 2> f;
  Params p = f.getDefaultParams();
  // Index 1 is the order and index 2 the cut-off, matching ref.setup(44100, 5, 3000).
  p[1] = 5;
  p[2] = 3000;
  f.setParams(p);
  Butterworth::LowPass<8> ref;
  ref.setup(44100, 5, 3000);
  // Order 5 needs (5 + 1) / 2 = 3 second-order sections.
  ASSERT_EQ(ref.getNumStages(), 3);

  std::vector<double> left = TestNoise(300, 1), right = TestNoise(300, 2);
  std::vector<double> expectL = left, expectR = right;
  // One state per channel and section, so the channels never share history.
  HandDf2 stateL[3], stateR[3];
  // Each sample passes through the sections in order, each section's output feeding the next.
  for (std::size_t i = 0; i < left.size(); ++i)
    for (int s = 0; s < 3; ++s)
    {
      expectL[i] = stateL[s].step(expectL[i], ref.stages()[s]);
      expectR[i] = stateR[s].step(expectR[i], ref.stages()[s]);
    }
  // Blocks of 1, 127 and 172 frames at offsets 0, 1 and 128 cover all 300 samples, so the cascade
  // must carry its state across block boundaries, including a one-frame block.
  for (int start : {0, 1, 128})
  {
    const int len = (start == 0 ? 1 : start == 1 ? 127 : 172);
    double* channels[2] = {left.data() + start, right.data() + start};
    f.process(len, channels);
  }
  for (std::size_t i = 0; i < left.size(); ++i)
  {
    ASSERT_NEAR(left[i], expectL[i], 1e-14) << i;
    ASSERT_NEAR(right[i], expectR[i], 1e-14) << i;
  }

  // reset clears the state: an impulse now gives the filter's impulse response from rest
  f.reset();
  std::vector<double> impulse(20, 0.0), zero(20, 0.0);
  impulse[0] = 1.0;
  // The silent right channel must stay exactly zero, which shows reset and processing leave no
  // residue in it.
  double* channels[2] = {impulse.data(), zero.data()};
  f.process(20, channels);
  HandDf2 fresh[3];
  for (int i = 0; i < 20; ++i)
  {
    double v = i == 0 ? 1.0 : 0.0;
    for (int s = 0; s < 3; ++s)
      v = fresh[s].step(v, ref.stages()[s]);
    EXPECT_NEAR(impulse[static_cast<std::size_t>(i)], v, 1e-15);
    EXPECT_EQ(zero[static_cast<std::size_t>(i)], 0.0);
  }
}

// The smoothed design against its definition: the first set is taken at once; after a change every
// parameter but index 1 moves linearly to its target over T samples (sample k of the transition
// uses start + k (target - start) / T), index 1 jumps, then the target design runs.
class SmoothedBandShelf : public testing::Test
{
protected:
  // Transition length in samples, handed to the smoothed design's constructor.
  static constexpr int T = 64;
  SmoothedFilterDesign<RBJ::Design::BandShelf> filter{T};

  // Index 0 is the rate, 1 the centre frequency, 2 the gain and 3 the bandwidth, in
  // RBJ::BandShelf::setup's argument order.
  static Params set(double fs, double f, double gain, double bw)
  {
    Params p;
    p[0] = fs;
    p[1] = f;
    p[2] = gain;
    p[3] = bw;
    return p;
  }

  // Runs input through a design following the given parameter trajectory, sample by sample.
  static std::vector<double> reference(const std::vector<double>& input, const std::vector<Params>& path,
                                       HandDf2& state)
  {
    // Each sample gets a design built from its own path entry, while one Direct Form II state runs
    // through them all, so only the coefficients change along the path.
    std::vector<double> out(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
      RBJ::BandShelf d;
      d.setup(path[i][0], path[i][1], path[i][2], path[i][3]);
      out[i] = state.step(input[i], d);
    }
    return out;
  }

  static Params lerp(const Params& a, const Params& b, double t)
  {
    Params p = a;
    for (int k = 0; k < 4; ++k)
      p[k] = a[k] + (b[k] - a[k]) * t;
    return p;
  }

  // Processes x in consecutive blocks of the given lengths, always starting from the front of x;
  // an empty list processes nothing.
  void run(std::vector<double>& x, const std::vector<int>& blocks)
  {
    int at = 0;
    for (int len : blocks)
    {
      double* ch[1] = {x.data() + at};
      filter.process(len, ch);
      at += len;
    }
  }
};

TEST_F(SmoothedBandShelf, FirstSetAtOnceThenLinearGlideWithIndexOneJumping)
{
  const Params start = set(44100, 8, -6, 1);
  const Params target = set(44100, 1000, 9, 0.5);
  filter.setParams(start);
  // The first set after construction is taken at once; only the second starts a glide of T
  // samples.
  EXPECT_EQ(filter.getRemainingTransitionSamples(), 0);
  filter.setParams(target);
  EXPECT_EQ(filter.getRemainingTransitionSamples(), T);

  // response reports the target straight away
  RBJ::BandShelf t;
  t.setup(44100, 1000, 9, 0.5);
  EXPECT_NEAR(std::abs(filter.response(1000.0 / 44100)), std::abs(t.response(1000.0 / 44100)), 1e-15);

  const int n = 3 * T;
  std::vector<Params> path;
  Params jumped = start;
  // Index 1 jumps to its target, so the glide starts from the old values with the new frequency.
  jumped[1] = target[1];
  for (int i = 0; i < n; ++i)
    path.push_back(i < T ? lerp(jumped, target, (i + 1.0) / T) : target);
  std::vector<double> x = TestNoise(n, 7);
  HandDf2 state;
  const std::vector<double> expected = reference(x, path, state);
  // The block lengths add to 146, and n - 146 = 46 more make all 192 samples; the odd lengths test
  // that per-block steps do not bend the path.
  run(x, {5, 1, 40, 100, n - 146}); // the steps are recomputed per block; the path must not change
  for (int i = 0; i < n; ++i)
    ASSERT_NEAR(x[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 1e-12) << i;
  EXPECT_EQ(filter.getRemainingTransitionSamples(), 0);
}

TEST_F(SmoothedBandShelf, ChangeDuringATransitionGlidesOnFromWhereItIs)
{
  const Params a = set(44100, 500, 0, 2);
  const Params b = set(44100, 900, 12, 1);
  const Params c = set(44100, 300, -3, 0.25);
  filter.setParams(a);
  filter.setParams(b);
  // T / 4 + 2T is 16 + 128 = 144 samples: a quarter of the first glide, then a full glide to c and
  // T samples at c.
  std::vector<double> x = TestNoise(T / 4 + 2 * T, 3);
  std::vector<Params> path;
  Params from = a;
  from[1] = b[1];
  for (int i = 0; i < T / 4; ++i)
    path.push_back(lerp(from, b, (i + 1.0) / T));
  // The new glide starts from the values 16/64 of the way from a to b, with c's index 1 jumped in.
  Params reached = path.back();
  reached[1] = c[1];
  for (int i = 0; i < 2 * T; ++i)
    path.push_back(i < T ? lerp(reached, c, (i + 1.0) / T) : c);
  HandDf2 state;
  const std::vector<double> expected = reference(x, path, state);

  run(x, {T / 4});
  // Three separate changes with no processing between them must give one glide from where the
  // filter stood, not three.
  filter.setParam(1, c[1]);
  filter.setParam(2, c[2]);
  filter.setParam(3, c[3]);
  run(x, {}); // nothing processed between the three changes
  // run restarts from the front of x, so the remainder is processed in a copy and written back.
  std::vector<double> rest(x.begin() + T / 4, x.end());
  double* ch[1] = {rest.data()};
  filter.process(static_cast<int>(rest.size()), ch);
  std::copy(rest.begin(), rest.end(), x.begin() + T / 4);
  for (std::size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(x[i], expected[i], 1e-12) << i;
}

TEST_F(SmoothedBandShelf, RestartForgetsTheFirstSetAndTheState)
{
  filter.setParams(set(44100, 500, 0, 2));
  filter.setParams(set(44100, 500, 12, 2));
  std::vector<double> x = TestNoise(10, 5);
  run(x, {10});

  // restart(0) brings back the defaults, cancels the glide, and sets the transition length to 0.
  filter.restart(0);
  EXPECT_EQ(filter.getParams(), filter.getDefaultParams());
  EXPECT_EQ(filter.getRemainingTransitionSamples(), 0);
  // After a restart the next set counts as a first set again.
  filter.setParams(set(48000, 2000, 6, 1));
  filter.setParams(set(48000, 2000, -6, 1)); // no transition with a length of 0
  EXPECT_EQ(filter.getRemainingTransitionSamples(), 0);

  std::vector<double> y = TestNoise(50, 9);
  HandDf2 state;
  // A fresh reference state: restart must also clear the filter's history, and only the last set
  // applies.
  const std::vector<double> expected = reference(y, std::vector<Params>(50, set(48000, 2000, -6, 1)), state);
  double* ch[1] = {y.data()};
  filter.process(50, ch);
  for (std::size_t i = 0; i < y.size(); ++i)
    ASSERT_NEAR(y[i], expected[i], 1e-13) << i;
}

TEST_F(SmoothedBandShelf, ChangingOnlyIndexOneNeedsNoGlide)
{
  filter.setParams(set(44100, 500, 3, 1));
  // A change to index 1 alone jumps, so no transition starts.
  filter.setParam(1, 4000);
  EXPECT_EQ(filter.getRemainingTransitionSamples(), 0);
}

} // namespace
