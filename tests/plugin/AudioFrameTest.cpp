#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using PluginTest::Sine;
using PluginTest::StereoBlock;
using PluginTest::TestPlugin;

namespace
{

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr double kLargest = std::numeric_limits<double>::max();

// Lets the side equaliser's start-up glide (0.1 s) run out on silence.
void WarmUp(TestPlugin& plugin)
{
  std::vector<double> zeros(kBlock, 0.0), l(kBlock), r(kBlock);
  double* ins[] = {zeros.data(), zeros.data()};
  double* outs[] = {l.data(), r.data()};
  for (int i = 0; i < 20; ++i)
    plugin.ProcessAudio(ins, outs, kBlock);
}

void FillStereo(StereoBlock& block, long start, double peak)
{
  for (size_t i = 0; i < block.inL.size(); ++i)
  {
    const long frame = start + static_cast<long>(i);
    block.inL[i] = peak * (0.6 * Sine(440, kRate, frame) + 0.4 * Sine(3100, kRate, frame, 0.3));
    block.inR[i] = peak * (0.6 * Sine(440, kRate, frame, 1.1) + 0.4 * Sine(700, kRate, frame));
  }
}

TEST(AudioFrame, EmptyBlockTouchesNothing)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  for (int n : {0, -5})
  {
    std::vector<double> in(4, 0.5), outL(4, 7.0), outR(4, 7.0);
    double* ins[] = {in.data(), in.data()};
    double* outs[] = {outL.data(), outR.data()};
    const auto counter = plugin.GetCorrelationMeter().mChangeCounter.load();
    plugin.ProcessBlock(ins, outs, n);
    EXPECT_EQ(outL, std::vector<double>(4, 7.0)) << n;
    EXPECT_EQ(outR, std::vector<double>(4, 7.0)) << n;
    EXPECT_EQ(plugin.GetCorrelationMeter().mChangeCounter.load(), counter) << "no analysis";
  }
}

struct BypassCase
{
  const char* what;
  bool byParameter; // else the processor's (host's) bypass state
  bool sharedBuffers;
};

class Bypass : public ::testing::TestWithParam<BypassCase>
{
};

TEST_P(Bypass, CopiesInputSampleForSampleAndAnalysesNothing)
{
  const BypassCase& c = GetParam();
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  if (c.byParameter)
    plugin.SetParam(kBypass, 1);
  else
    plugin.SetHostBypass(true);

  // Values above full scale show that neither the width stage nor the safety scaling ran.
  std::vector<double> l(kBlock), r(kBlock);
  for (int i = 0; i < kBlock; ++i)
  {
    l[i] = 1.7 * Sine(300, kRate, i);
    r[i] = -0.3 * Sine(5000, kRate, i);
  }
  const std::vector<double> originalL = l, originalR = r;
  std::vector<double> outL(kBlock, 9.0), outR(kBlock, 9.0);
  double* ins[] = {l.data(), r.data()};
  double* outs[] = {c.sharedBuffers ? l.data() : outL.data(), c.sharedBuffers ? r.data() : outR.data()};
  const auto counter = plugin.GetCorrelationMeter().mChangeCounter.load();

  plugin.ProcessBlock(ins, outs, kBlock);

  EXPECT_EQ(std::vector<double>(outs[0], outs[0] + kBlock), originalL);
  EXPECT_EQ(std::vector<double>(outs[1], outs[1] + kBlock), originalR);
  EXPECT_EQ(plugin.GetCorrelationMeter().mChangeCounter.load(), counter);
  EXPECT_EQ(plugin.GetPeakScalingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Bypass,
                         ::testing::Values(BypassCase{"parameter", true, false},
                                           BypassCase{"parameter_shared", true, true}, BypassCase{"host", false, false},
                                           BypassCase{"host_shared", false, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(AudioFrame, UnityWidthAndFlatEqualiserPassAudioUnchanged)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  WarmUp(plugin);
  StereoBlock block(kBlock);
  for (int b = 0; b < 10; ++b)
  {
    FillStereo(block, b * kBlock, 0.9);
    block.Process(plugin);
    for (int i = 0; i < kBlock; ++i)
    {
      ASSERT_NEAR(block.outL[i], block.inL[i], 1e-12) << "block " << b << " frame " << i;
      ASSERT_NEAR(block.outR[i], block.inR[i], 1e-12) << "block " << b << " frame " << i;
    }
  }
}

// One channel: a tone in the 1.25 kHz band and two others, below full scale.
void FillMono(std::vector<double>& in, long start)
{
  for (size_t i = 0; i < in.size(); ++i)
  {
    const long frame = start + static_cast<long>(i);
    in[i] = 0.4 * Sine(1250, kRate, frame) + 0.2 * Sine(180, kRate, frame, 0.7) + 0.1 * Sine(9000, kRate, frame);
  }
}

struct MonoCase
{
  const char* what;
  std::vector<std::pair<int, double>> params; // set before the first block
  bool learned;                               // learning complete, whole-band minimum 0.5
};

class MonoConfiguration : public ::testing::TestWithParam<MonoCase>
{
};

// One channel has no side: it is the mid of a pair of equal channels, so it comes out exactly as it
// went in, from the first sample, whatever the side equaliser and the width stage are set to.
TEST_P(MonoConfiguration, OutputIsTheInputFromTheFirstSample)
{
  const MonoCase& c = GetParam();
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock, 1);
  for (const auto& [index, value] : c.params)
    plugin.SetParam(index, value);
  if (c.learned)
    plugin.InjectLearning({0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, true, 0.5);

  std::vector<double> in(kBlock), out(kBlock, 7.0);
  double* ins[] = {in.data()};
  double* outs[] = {out.data()};
  for (int b = 0; b < 30; ++b)
  {
    FillMono(in, b * kBlock);
    plugin.ProcessAudio(ins, outs, kBlock);
    ASSERT_EQ(out, in) << "block " << b;
  }
  EXPECT_EQ(plugin.mNumChans.load(), 2) << "a mono input is prepared as a pair";
  if (c.learned)
  {
    EXPECT_NE(plugin.GetAutoWidth().GetSideGain(), 1.0) << "the side settings were in force";
  }
  EXPECT_EQ(plugin.GetPeakScalingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MonoConfiguration,
                         ::testing::Values(MonoCase{"defaults", {}, false},
                                           MonoCase{"eq_band_3_plus_6_dB", {{kEQBand3, 6.0}}, false},
                                           MonoCase{"every_band_and_autoeq_200",
                                                    {{kEQBand0, 6.0},
                                                     {kEQBand1, -6.0},
                                                     {kEQBand2, 6.0},
                                                     {kEQBand3, 6.0},
                                                     {kEQBand4, -6.0},
                                                     {kEQBand5, 6.0},
                                                     {kEQBand6, -6.0},
                                                     {kAutoEQ, 200.0}},
                                                    false},
                                           MonoCase{"learned_side_gain_1_5", {}, true},
                                           MonoCase{"learned_width_0", {{kWidth, 0.0}}, true},
                                           MonoCase{"learned_width_200", {{kWidth, 200.0}}, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// The analyser gets the one channel as a pair of equal channels, input and output: what a stereo
// instance fed the same audio on both channels measures and learns, side settings and all.
TEST(AudioFrame, MonoIsAnalysedAsAPairOfEqualChannels)
{
  TestPlugin mono, stereo;
  mono.Prepare(kRate, kBlock, 1);
  stereo.Prepare(kRate, kBlock, 2);
  for (TestPlugin* plugin : {&mono, &stereo})
  {
    plugin->SetParam(kEQBand3, 6.0);
    plugin->InjectLearning({0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, false);
  }
  std::vector<double> in(kBlock), monoOut(kBlock), stereoOutL(kBlock), stereoOutR(kBlock);
  for (int b = 0; b < 20; ++b)
  {
    FillMono(in, b * kBlock);
    double* monoIns[] = {in.data()};
    double* monoOuts[] = {monoOut.data()};
    mono.ProcessAudio(monoIns, monoOuts, kBlock);
    double* stereoIns[] = {in.data(), in.data()};
    double* stereoOuts[] = {stereoOutL.data(), stereoOutR.data()};
    stereo.ProcessAudio(stereoIns, stereoOuts, kBlock);
    ASSERT_EQ(monoOut, stereoOutL) << "block " << b;
  }
  const Velmar::CorrelationMeter& meter = mono.GetCorrelationMeter();
  EXPECT_EQ(meter.SerializeState(), stereo.GetCorrelationMeter().SerializeState());
  for (int band = 0; band < 7; ++band)
  {
    EXPECT_EQ(meter.GetInputCorrelation(band), 1.0) << band;
    EXPECT_EQ(meter.GetOutputCorrelation(band), 1.0) << band;
  }
  EXPECT_EQ(meter.mWidebandCorrelation.load(), 1.0);
  EXPECT_EQ(meter.mPostEqWidebandMinCorrelation.load(), 1.0) << "measured after the hand-over";
}

// A host that goes over from two channels to one: the side left in the side equaliser's filters does
// not ring into the one channel.
TEST(AudioFrame, StereoThenMonoPassesTheOneChannelFromItsFirstSample)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock, 2);
  plugin.SetParam(kEQBand3, 6.0);
  StereoBlock block(kBlock);
  for (int b = 0; b < 10; ++b)
  {
    FillStereo(block, b * kBlock, 0.5);
    block.Process(plugin);
  }
  plugin.Prepare(kRate, kBlock, 1);
  std::vector<double> in(kBlock), out(kBlock);
  double* ins[] = {in.data()};
  double* outs[] = {out.data()};
  FillMono(in, 0);
  plugin.ProcessAudio(ins, outs, kBlock);
  EXPECT_EQ(out, in);
}

struct ScalingCase
{
  const char* what;
  double peak;     // the block's largest magnitude, reached on the left channel
  double expected; // factor applied to the block
};

class SafetyScaling : public ::testing::TestWithParam<ScalingCase>
{
};

TEST_P(SafetyScaling, BringsPeaksAboveFullScaleTo0999)
{
  const ScalingCase& c = GetParam();
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  // Identical channels: the side is zero, so the frame passes the block through exactly.
  StereoBlock block(kBlock);
  for (int i = 0; i < kBlock; ++i)
    block.inL[i] = block.inR[i] = c.peak * (i == 100 ? 1.0 : 0.25 * Sine(1000, kRate, i));
  block.Process(plugin);
  for (int i = 0; i < kBlock; ++i)
  {
    ASSERT_DOUBLE_EQ(block.outL[i], block.inL[i] * c.expected) << i;
    ASSERT_DOUBLE_EQ(block.outR[i], block.inR[i] * c.expected) << i;
  }
  EXPECT_EQ(plugin.GetPeakScalingCount(), c.expected == 1.0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, SafetyScaling,
  ::testing::Values(ScalingCase{"peak_2", 2.0, 0.4995}, ScalingCase{"peak_minus_4", -4.0, 0.24975},
                    ScalingCase{"peak_exactly_1", 1.0, 1.0}, ScalingCase{"peak_half", 0.5, 1.0},
                    // Mid = (L + R) / 2 must not overflow into an infinity.
                    ScalingCase{"peak_near_the_largest_double", 0.9 * kLargest, 0.999 / (0.9 * kLargest)},
                    ScalingCase{"peak_near_minus_the_largest_double", -kLargest, 0.999 / kLargest}),
  [](const auto& info) { return std::string(info.param.what); });

TEST(AudioFrame, WorkArraysGrowWithTheLongestBlockAndNeverShrinkThere)
{
  TestPlugin plugin; // no host reset: the first block prepares the frame itself
  StereoBlock big(1024), small(256);
  big.Process(plugin);
  EXPECT_EQ(plugin.mMidBuffer.size(), 1024u);
  EXPECT_EQ(plugin.mSideBuffer.size(), 1024u);
  small.Process(plugin);
  EXPECT_EQ(plugin.mMidBuffer.size(), 1024u);
  EXPECT_EQ(plugin.mSideBuffer.size(), 1024u);

  plugin.Prepare(kRate, 128); // a reset sets them to the block size
  EXPECT_EQ(plugin.mMidBuffer.size(), 128u);
}

struct LatencyCounter : iplug::IHostCallbacks
{
  int reports = 0;
  void InformLatency(int samples) override { reports += samples == 0 ? 1 : 1000; }
};

TEST(AudioFrame, FractionalHostRatePreparesEveryBlockButKeepsEngineState)
{
  TestPlugin plugin;
  LatencyCounter host;
  plugin.SetHostCallbacks(&host);
  plugin.Prepare(44100.5, kBlock);
  EXPECT_EQ(plugin.mSampleRate.load(), 44100);
  plugin.InjectLearning({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, true, 0.5);

  StereoBlock block(kBlock);
  for (int b = 0; b < 5; ++b)
  {
    FillStereo(block, b * kBlock, 0.5);
    block.Process(plugin);
  }
  EXPECT_EQ(host.reports, 5) << "zero latency reported again with every block";
  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 9) << "the analyser was not reset";
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.5);
}

TEST(AudioFrame, BypassChangeResetsTheWidthStage)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  plugin.InjectLearning({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, true, 0.5);
  StereoBlock block(kBlock);
  FillStereo(block, 0, 0.5);
  block.Process(plugin);
  ASSERT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.5);

  plugin.SetParam(kBypass, 1);
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), 1.0);
  EXPECT_TRUE(plugin.GetBypassed());
  plugin.SetParam(kBypass, 0);
  EXPECT_FALSE(plugin.GetBypassed());
}

TEST(AudioFrame, OnlyTheTransportStopMarksTheEditor)
{
  TestPlugin plugin;
  plugin.Prepare(kRate, kBlock);
  StereoBlock block(kBlock);
  plugin.mEditorDirty.exchange(false);
  block.Process(plugin);
  EXPECT_FALSE(plugin.mEditorDirty.load()) << "a transport that never ran";

  plugin.SetTransportIsRunning(true);
  block.Process(plugin);
  EXPECT_FALSE(plugin.mEditorDirty.load()) << "the start edge does not mark";
  plugin.SetTransportIsRunning(false);
  block.Process(plugin);
  EXPECT_TRUE(plugin.mEditorDirty.exchange(false));
  block.Process(plugin);
  EXPECT_FALSE(plugin.mEditorDirty.load()) << "once per stop";
}

TEST(AudioFrame, LogicGetsTheLongTail)
{
  TestPlugin logic;
  logic.SetHost(iplug::kHostLogic);
  logic.Prepare(48000.0, kBlock);
  EXPECT_EQ(logic.GetTailSize(), 0xFFFFFF);
  EXPECT_NEAR(logic.GetTailSeconds(), 16777215.0 / 48000.0, 1e-9);

  TestPlugin other;
  other.Prepare(48000.0, kBlock);
  EXPECT_EQ(other.GetTailSize(), 0);
}

} // namespace

namespace
{

struct NonFiniteCase
{
  const char* what;
  double value;
  bool left; // which input channel carries it
};

class NonFiniteInput : public ::testing::TestWithParam<NonFiniteCase>
{
};

// One sample that is not finite, deep inside a long block: the whole block is muted instead of
// carrying it (and the filters' recursion spreading it) to the host, the event is counted with the
// peak scalings, and the next block is processed as if nothing had happened.
TEST_P(NonFiniteInput, MutesItsBlockCountsItAndRecoversAtTheNext)
{
  const NonFiniteCase& c = GetParam();
  constexpr int kLong = 65536;
  TestPlugin plugin;
  plugin.Prepare(kRate, kLong);
  WarmUp(plugin);
  StereoBlock block(kLong);
  FillStereo(block, 0, 0.5);
  (c.left ? block.inL : block.inR)[1000] = c.value;
  block.Process(plugin);
  for (int i = 0; i < kLong; ++i)
  {
    ASSERT_EQ(block.outL[i], 0.0) << i;
    ASSERT_EQ(block.outR[i], 0.0) << i;
  }
  EXPECT_EQ(plugin.GetPeakScalingCount(), 1u);

  FillStereo(block, kLong, 0.5);
  block.Process(plugin);
  for (int i = 0; i < kLong; ++i)
  {
    ASSERT_NEAR(block.outL[i], block.inL[i], 1e-12) << i;
    ASSERT_NEAR(block.outR[i], block.inR[i], 1e-12) << i;
  }
  EXPECT_EQ(plugin.GetPeakScalingCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, NonFiniteInput,
  ::testing::Values(NonFiniteCase{"nan_left", std::numeric_limits<double>::quiet_NaN(), true},
                    NonFiniteCase{"nan_right", std::numeric_limits<double>::quiet_NaN(), false},
                    NonFiniteCase{"infinity_left", std::numeric_limits<double>::infinity(), true},
                    NonFiniteCase{"minus_infinity_right", -std::numeric_limits<double>::infinity(), false}),
  [](const auto& info) { return std::string(info.param.what); });

} // namespace

namespace
{

// Notes the thread of every frame preparation.
class ResetRecorder : public TestPlugin
{
public:
  void OnReset() override
  {
    threads.push_back(std::this_thread::get_id());
    TestPlugin::OnReset();
  }
  std::vector<std::thread::id> threads;
};

// The Audio Unit wrapper prepares the frame after a host bypass change. At a fractional rate that
// re-prepares the work arrays, so it must happen on the audio thread, before its next block, never on
// the host's thread while a block may be running.
TEST(AudioFrame, HostBypassChangePreparesTheFrameOnTheAudioThread)
{
  ResetRecorder plugin;
  plugin.Prepare(44100.5, kBlock);
  plugin.threads.clear();
  plugin.SetHostBypass(true);
  plugin.SetHostBypass(false);
  EXPECT_TRUE(plugin.threads.empty()) << "prepared on the host's thread";
  EXPECT_FALSE(plugin.GetBypassed());

  std::thread::id audioThread;
  std::thread audio([&] {
    audioThread = std::this_thread::get_id();
    StereoBlock block(kBlock);
    block.Process(plugin);
  });
  audio.join();
  ASSERT_FALSE(plugin.threads.empty());
  for (const std::thread::id& id : plugin.threads)
    EXPECT_EQ(id, audioThread);
}

} // namespace
