// The editor tick: what it sends and when, and the hand-over of a learning result.

#include "EditorTestSupport.h"

#include "EditorHost.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace EditorTest
{
namespace
{

using Tick = EditorFixture;
using Bands = std::array<double, 7>;

// Learned minima and the band gains the first stage makes of them: 6 dB per unit of |m| above the
// band's target {0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8}, (0.9 - 0.3) x 6 = 3.6, (0.5 - 0.2) x 6 = 1.8, ...
constexpr Bands kMinima{0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
constexpr Bands kGains{3.6, 1.8, 1.8, 1.8, 0.0, 0.0, -1.8};

TEST_F(Tick, NothingBeforePageReadyThenTheResultAtTheFirstTick)
{
  plugin.Prepare(48000.0, 256);
  plugin.InjectLearning(kMinima, true, 0.0);
  PluginTest::StereoBlock block(256);
  block.Process(plugin); // first stage: the gains become the band parameters; learning complete
  ASSERT_TRUE(plugin.mLearningDone.load());
  for (int i = 0; i < 3; ++i)
    plugin.OnTimer();
  EXPECT_TRUE(Take().empty());
  EXPECT_FALSE(plugin.IsPageReady());

  PageReady();
  Take();
  host.changes.clear();
  plugin.OnTimer();
  const auto scripts = Take();
  const auto done = std::find_if(scripts.begin(), scripts.end(), [](const std::string& s) { return TagOf(s) == -900; });
  ASSERT_NE(done, scripts.end());
  ASSERT_GE(done - scripts.begin(), 7);
  const std::vector<std::string> pushes(done - 7, done);
  EXPECT_EQ(pushes, (std::vector<std::string>{"SPVFD(3, 0.800000)", "SPVFD(4, 0.650000)", "SPVFD(5, 0.650000)",
                                              "SPVFD(6, 0.650000)", "SPVFD(7, 0.500000)", "SPVFD(8, 0.500000)",
                                              "SPVFD(9, 0.350000)"}));
  EXPECT_EQ(done + 1, scripts.end()) << "the learning result is the tick's last message";

  const json result = json::parse(ParseSAMFD(*done)->payload);
  EXPECT_EQ(result["msg"], "done");
  ASSERT_EQ(result["gains"].size(), 7u);
  ASSERT_EQ(result["defaults"].size(), 7u);
  for (int b = 0; b < 7; ++b)
  {
    EXPECT_NEAR(result["gains"][b].get<double>(), kGains[b], 1e-9) << b;
    EXPECT_NEAR(result["defaults"][b].get<double>(), kGains[b], 1e-9) << b;
    // The processing took the learned gains.
    EXPECT_NEAR(plugin.mBandGainsDB[b].load(), kGains[b], 1e-9) << b;
  }
  std::vector<int> informed;
  for (const auto& [idx, value] : host.changes)
    informed.push_back(idx);
  EXPECT_EQ(informed, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(plugin.mLearningDone.load());
  EXPECT_TRUE(plugin.lastSentLearnDone);
}

TEST_F(Tick, SendsNothingAtRateZero)
{
  PageReady();
  Take();
  plugin.mSampleRate.store(0);
  plugin.mLearningDone.store(true);
  plugin.OnIdle();
  EXPECT_TRUE(Take().empty());
}

TEST_F(Tick, FirstTickSendsTheSideGainAndReportsFollowTheAudio)
{
  PageReady();
  Take();
  plugin.OnIdle();
  auto scripts = Take();
  ASSERT_EQ(scripts.size(), 1u) << "the change sum of a fresh plug-in is 0: no report yet";
  const auto gain = ParseSAMFD(scripts[0]);
  ASSERT_TRUE(gain);
  EXPECT_EQ(gain->tag, 93);
  EXPECT_EQ(gain->payload, R"({"autoSideGain":1.0})");
  plugin.OnIdle();
  EXPECT_TRUE(Take().empty()) << "nothing moved";

  plugin.Prepare(44100.0, 512);
  PluginTest::StereoBlock block(512);
  for (int i = 0; i < 512; ++i)
  {
    block.inL[i] = 0.3 * PluginTest::Sine(440, 44100, i);
    block.inR[i] = 0.3 * PluginTest::Sine(440, 44100, i, 1.0);
  }
  block.Process(plugin);
  plugin.OnIdle();
  scripts = Take();
  const auto reports = Tagged(scripts, 97);
  ASSERT_EQ(reports.size(), 1u);
  const json report = json::parse(reports[0].payload);
  EXPECT_EQ(report.dump(), reports[0].payload);
  EXPECT_EQ(report["totalBands"], 7);
  for (const char* key : {"input", "output", "learned", "freqs"})
    EXPECT_EQ(report[key].size(), 7u) << key;
  EXPECT_EQ(report["freqs"].front(), 10000.0);
  EXPECT_EQ(report["freqs"].back(), 156.25);
  EXPECT_EQ(report["widebandOutput"], 1.0);
  EXPECT_EQ(report["gains"], json::array());
  EXPECT_EQ(report["manualOverride"], json::array());
  EXPECT_EQ(report["learning"], true);
  EXPECT_EQ(report["learnedCount"], 0);
}

struct SideGainCase
{
  double minimum; // side gain = 1 + minimum at "Width" 100 % with the correlation target 0
  bool sent;
};

TEST_F(Tick, SideGainGoesOutOnlyWhenItMovedMoreThanAThousandth)
{
  const std::vector<SideGainCase> cases{{0.001, false}, {0.0011, true}, {0.0, false}, {0.5, true}};
  PageReady();
  for (const SideGainCase& c : cases)
  {
    plugin.lastSentAutoSideGain = 1.0;
    plugin.mAutoWidth->SetCorrelationTarget(0.0);
    plugin.mAutoWidth->SetWidthTarget(1.0);
    plugin.mAutoWidth->SetMinCorrelationAndComputeSideGain(c.minimum);
    ASSERT_NEAR(plugin.GetAutoWidth().GetSideGain(), 1.0 + c.minimum, 1e-12);
    Take();
    plugin.OnIdle();
    EXPECT_EQ(Tagged(Take(), 93).size(), c.sent ? 1u : 0u) << c.minimum;
  }
}

// A side gain worked out from a hand-edited minimum overflows (1e308 + 1) x 2: the page still gets a
// number, the largest double, as a saved state holds it, and not the null JSON writes for infinity.
TEST_F(Tick, AnOverflowedSideGainGoesOutAsANumber)
{
  PageReady();
  plugin.mAutoWidth->SetCorrelationTarget(0.0);
  plugin.mAutoWidth->SetWidthTarget(2.0);
  plugin.mAutoWidth->SetMinCorrelationAndComputeSideGain(1e308);
  ASSERT_TRUE(std::isinf(plugin.GetAutoWidth().GetSideGain()));
  Take();
  plugin.OnIdle();
  const auto gains = Tagged(Take(), 93);
  ASSERT_EQ(gains.size(), 1u);
  const json message = json::parse(gains[0].payload);
  ASSERT_TRUE(message["autoSideGain"].is_number()) << gains[0].payload;
  EXPECT_EQ(message["autoSideGain"].get<double>(), std::numeric_limits<double>::max());
}

// The host's open editor: blocks of audio with the 20 ms timer between them by audio time.
class TickSession : public ::testing::Test
{
protected:
  struct Instance
  {
    EditorPlugin plugin;
    std::shared_ptr<iplug::WebViewRecording> page = std::make_shared<iplug::WebViewRecording>();
    std::unique_ptr<VelmarHost::EditorSession> session;
    int64_t frames = 0;

    explicit Instance(int blockSize)
    {
      plugin.Prepare(48000.0, blockSize);
      session = std::make_unique<VelmarHost::EditorSession>(
        plugin, std::make_unique<iplug::RecordingWebViewBackend>(page, true), nullptr);
    }
    // Plays blocks of silence for about this long (whole blocks).
    void Play(double seconds, int blockSize)
    {
      PluginTest::StereoBlock block(blockSize);
      const auto end = frames + static_cast<int64_t>(seconds * 48000.0);
      while (frames < end)
      {
        block.Process(plugin);
        frames += blockSize;
        session->AdvanceAudioTime(frames, 48000);
      }
    }
    size_t Results() const { return Tagged(page->Scripts(), -900).size(); }
  };
};

struct LatchCase
{
  int blockSize; // frames at 48 kHz
  double seconds;
  size_t results;
};

TEST_F(TickSession, LearningResultIsSentOncePerLearningWhileBlocksComeFasterThanTheTimer)
{
  // 256 frames = 5.3 ms and 512 = 10.7 ms: once. 4800 frames = 100 ms: once per block, since every
  // block raises the flag again after ticks that found it clear (10 blocks in 1 s).
  const std::vector<LatchCase> cases{{256, 1.0, 1}, {512, 1.0, 1}, {960, 1.0, 1}, {4800, 1.0, 10}};
  for (const LatchCase& c : cases)
  {
    Instance a(c.blockSize);
    a.plugin.InjectLearning(kMinima, true, 0.0);
    a.Play(c.seconds, c.blockSize);
    EXPECT_EQ(a.Results(), c.results) << c.blockSize << " frames";
    // Every result is preceded by the seven band pushes.
    const auto scripts = a.page->Scripts();
    for (size_t i = 0; i < scripts.size(); ++i)
    {
      if (TagOf(scripts[i]) == -900)
      {
        ASSERT_GE(i, 7u);
        EXPECT_EQ(scripts[i - 7].rfind("SPVFD(3, ", 0), 0u);
        EXPECT_EQ(scripts[i - 1].rfind("SPVFD(9, ", 0), 0u);
      }
    }
  }
}

TEST_F(TickSession, ResetAndANewLearningGiveExactlyOneMoreResult)
{
  Instance a(256);
  a.plugin.InjectLearning(kMinima, true, 0.0);
  a.Play(0.5, 256);
  ASSERT_EQ(a.Results(), 1u);
  a.page->PostMessage(R"({"msg":"SAMFUI","msgTag":-901,"ctrlTag":-1,"data":"eyJtc2ciOiJyZXNldCJ9"})");
  a.Play(0.1, 256); // the reset is carried out at the next block; the ticks then find the flag clear
  EXPECT_EQ(a.Results(), 1u);
  EXPECT_FALSE(a.plugin.GetCorrelationMeter().IsLearningComplete());
  a.plugin.InjectLearning(kMinima, true, 0.0);
  a.Play(1.0, 256);
  EXPECT_EQ(a.Results(), 2u);
}

TEST_F(TickSession, TwoInstancesSendTheirOwnReportsAndResults)
{
  Instance a(512), b(512);
  a.plugin.InjectLearning(kMinima, true, 0.0);
  for (int i = 0; i < 20; ++i)
  {
    a.Play(0.05, 512);
    b.Play(0.05, 512);
  }
  EXPECT_EQ(a.Results(), 1u);
  EXPECT_EQ(b.Results(), 0u);
  EXPECT_GT(Tagged(a.page->Scripts(), 97).size(), 0u);
  EXPECT_GT(Tagged(b.page->Scripts(), 97).size(), 0u);
  for (int band = 0; band < 7; ++band)
  {
    EXPECT_NEAR(a.plugin.mBandGainsDB[band].load(), kGains[band], 1e-9);
    EXPECT_EQ(b.plugin.mBandGainsDB[band].load(), 0.0);
  }
}

TEST(EditorSessionPacing, TicksFallDueEveryTwentyMillisecondsOfAudio)
{
  PluginTest::TestPlugin plugin;
  VelmarHost::EditorSession session(plugin, nullptr, nullptr);
  session.AdvanceAudioTime(959, 48000);
  EXPECT_EQ(session.TicksRun(), 0);
  session.AdvanceAudioTime(960, 48000);
  EXPECT_EQ(session.TicksRun(), 1);
  session.AdvanceAudioTime(48000, 48000);
  EXPECT_EQ(session.TicksRun(), 50);

  VelmarHost::EditorSession other(plugin, nullptr, nullptr);
  other.AdvanceAudioTime(881, 44100); // 882 frames per tick
  EXPECT_EQ(other.TicksRun(), 0);
  other.AdvanceAudioTime(44100 * 3 + 1, 44100);
  EXPECT_EQ(other.TicksRun(), 150);
}

// Ticks run while a page becomes ready (however long that takes) do not push the audio's ticks
// back: the first still falls due after 20 ms of audio, and one second of audio has 50.
TEST(EditorSessionPacing, TicksBeforeTheAudioDoNotDelayItsTicks)
{
  PluginTest::TestPlugin plugin;
  VelmarHost::EditorSession session(plugin, nullptr, nullptr);
  for (int i = 0; i < 100; ++i)
    session.Tick();
  session.AdvanceAudioTime(959, 48000);
  EXPECT_EQ(session.TicksRun(), 100);
  session.AdvanceAudioTime(960, 48000);
  EXPECT_EQ(session.TicksRun(), 101);
  session.AdvanceAudioTime(48000, 48000);
  EXPECT_EQ(session.TicksRun(), 150);
}

} // namespace
} // namespace EditorTest
