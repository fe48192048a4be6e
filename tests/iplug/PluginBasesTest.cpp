/*
 * Tests the shared plug-in base classes through one test plug-in built on two wrappers, IPlugAU
 * and IPlugAAX. TestPlug sets up three parameters in its constructor and stores each framework
 * hook it receives in public fields, and Recorder stores each host callback in the same way. Each
 * test drives the plug-in through its public calls and then checks what was recorded. Values set
 * by the host reach the editor only when OnTimer runs, so several tests call it explicitly or
 * start the timer thread.
 */
#include "IPlugAAX.h"
#include "IPlugAU.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

using namespace iplug;

namespace
{

// Three parameters and the two channel configurations "1-1" and "2-2"; nPresets lets the preset
// test ask for slots that are never filled.
Config TestConfig(int nPresets = 1)
{
  Config config;
  config.nParams = 3;
  config.nPresets = nPresets;
  config.channelIOStr = "1-1 2-2";
  config.pluginName = "Test";
  return config;
}

// Stands in for the host: each callback appends its arguments, so tests can check both how many
// calls arrived and in what order.
struct Recorder : IHostCallbacks
{
  std::vector<std::pair<int, double>> informed;
  std::vector<std::pair<int, bool>> gestures;
  std::vector<int> latencies;
  void InformParamChange(int idx, double value) override { informed.emplace_back(idx, value); }
  void ParamGesture(int idx, bool begin) override { gestures.emplace_back(idx, begin); }
  void InformLatency(int samples) override { latencies.push_back(samples); }
};

// A plug-in with three parameters that records what the framework calls.
template <class Base> class TestPlug : public Base
{
public:
  // GetParam(0) to GetParam(2) exist because TestConfig sets nParams to 3. The ranges used below
  // are Amount 0..200 with a default of 100, and Gain -6..6 dB in steps of 0.1.
  explicit TestPlug(int nPresets = 1) : Base(typename Base::InstanceInfo{}, TestConfig(nPresets))
  {
    this->GetParam(0)->InitBool("Switch", false);
    this->GetParam(1)->InitPercentage("Amount", 100.0, 0.0, 200.0);
    this->GetParam(2)->InitDouble("Gain", 0.0, -6.0, 6.0, 0.1, "dB");
  }
  // Members are destroyed before the base destructor runs, so the timer is stopped here to keep a
  // late tick from reaching OnIdle after idles is gone.
  ~TestPlug() override { this->StopTimer(); }

  // Always touches two inputs and two outputs, even under a mono connection, which the mono test
  // relies on. The right output is a constant 3, so a discarded scratch output can be told apart
  // from the host's buffer, and rightInputSum reveals any nonzero data on the right input.
  void ProcessBlock(sample** inputs, sample** outputs, int nFrames) override
  {
    ++blocks;
    seenInputs = {inputs[0], inputs[1]};
    seenOutputs = {outputs[0], outputs[1]};
    for (int i = 0; i < nFrames; ++i)
    {
      rightInputSum += inputs[1][i];
      outputs[0][i] = 2.0 * inputs[0][i];
      outputs[1][i] = 3.0;
    }
  }
  void OnReset() override { ++resets; }
  // Only the index and source are kept; the third argument is ignored.
  void OnParamChange(int idx, EParamSource source, int) override { paramChanges.emplace_back(idx, source); }
  void OnParamChangeUI(int idx, EParamSource source) override { uiChanges.emplace_back(idx, source); }
  // Replaces the send toward the editor with a record of index, value and normalized flag, so
  // tests can see exactly what the editor would have received.
  void SendParameterValueFromDelegate(int idx, double value, bool normalized) override
  {
    sentToEditor.push_back({idx, value, normalized});
  }
  // idles is atomic because the timer thread increments it while the test thread polls it.
  void OnIdle() override { ++idles; }
  using Base::SetBypassed;

  struct Sent
  {
    int idx;
    double value;
    bool normalized;
  };
  int blocks = 0;
  int resets = 0;
  double rightInputSum = 0.0;
  std::array<sample*, 2> seenInputs{};
  std::array<sample*, 2> seenOutputs{};
  std::vector<std::pair<int, EParamSource>> paramChanges, uiChanges;
  std::vector<Sent> sentToEditor;
  std::atomic<int> idles{0};
};

using AUPlug = TestPlug<IPlugAU>;
using AAXPlug = TestPlug<IPlugAAX>;

// Three slots; MakeDefaultPreset names slot 0 "Empty", and pruning removes the two unfilled slots,
// leaving one. An out-of-range index yields an empty name.
TEST(PluginBase, DefaultPresetIsNamedEmptyAndUnfilledSlotsArePruned)
{
  AUPlug plug(3);
  EXPECT_EQ(plug.NPresets(), 3);
  plug.MakeDefaultPreset();
  EXPECT_STREQ(plug.GetPresetName(0), "Empty");
  plug.PruneUninitializedPresets();
  ASSERT_EQ(plug.NPresets(), 1);
  EXPECT_STREQ(plug.GetPresetName(5), "");

  // Moving Amount off its default makes the restore visible: it must come back to 100. A name with
  // a trailing space and the now-missing index 3 both fail.
  plug.GetParam(1)->Set(150.0);
  EXPECT_TRUE(plug.RestorePreset("Empty"));
  EXPECT_DOUBLE_EQ(plug.GetParam(1)->Value(), 100.0);
  EXPECT_FALSE(plug.RestorePreset("Empty "));
  EXPECT_FALSE(plug.RestorePreset(3));
}

// Two doubles make 16 bytes for three parameters, so reading stops at the chunk end (position 16)
// and Gain keeps its value. The hooks still run for all three parameters with kPresetRecall.
// Writing the state back produces 3 × 8 = 24 bytes.
TEST(PluginBase, PlainParameterListReadsUntilTheChunkEndsAndRunsEveryHook)
{
  AUPlug plug;
  IByteChunk chunk;
  const double values[] = {0.5, 500.0};
  chunk.Put(&values[0]);
  chunk.Put(&values[1]);
  plug.GetParam(2)->Set(1.0);

  EXPECT_EQ(plug.UnserializeParams(chunk, 0), 16);
  EXPECT_DOUBLE_EQ(plug.GetParam(0)->Value(), 1.0) << "0.5 rounds away from zero to its step";
  EXPECT_DOUBLE_EQ(plug.GetParam(1)->Value(), 200.0) << "clamped";
  EXPECT_DOUBLE_EQ(plug.GetParam(2)->Value(), 1.0) << "nothing left to read for it";
  const std::vector<std::pair<int, EParamSource>> expected{{0, kPresetRecall}, {1, kPresetRecall}, {2, kPresetRecall}};
  EXPECT_EQ(plug.paramChanges, expected);
  EXPECT_EQ(plug.uiChanges, expected);

  IByteChunk written;
  plug.SerializeParams(written);
  EXPECT_EQ(written.Size(), 24);
}

// Resets Amount from 20 to 100 without calling OnParamChange and without informing the host.
TEST(PluginBase, DefaultParamValuesTellsNobody)
{
  AUPlug plug;
  Recorder host;
  plug.SetHostCallbacks(&host);
  plug.GetParam(1)->Set(20.0);
  plug.DefaultParamValues();
  EXPECT_DOUBLE_EQ(plug.GetParam(1)->Value(), 100.0);
  EXPECT_TRUE(plug.paramChanges.empty());
  EXPECT_TRUE(host.informed.empty());
}

// "1-1 2-2" yields two configurations and at most two channels. A 2-in/1-out request matches
// neither configuration, and 6/6 exceeds both; failed calls leave the one input connected.
TEST(Processor, ChannelConfigurationsComeFromTheConfigurationText)
{
  AUPlug plug;
  EXPECT_EQ(plug.GetIOConfigs().size(), 2u);
  EXPECT_EQ(plug.MaxNChannels(), 2);
  EXPECT_TRUE(plug.SetChannelConnections(1, 1));
  EXPECT_FALSE(plug.SetChannelConnections(2, 1));
  EXPECT_FALSE(plug.SetChannelConnections(6, 6));
  EXPECT_EQ(plug.NInChansConnected(), 1);
}

// The block is 8 frames, although the announced block size is 4. The left channel comes from the
// host, so out holds 2 × in. The right input is non-null scratch filled with silence. The right
// output is scratch as well, so its constant 3 never reaches the host's buffer.
TEST(Processor, MonoConnectionStillHandsTwoChannelsOnEachSide)
{
  AUPlug plug;
  ASSERT_TRUE(plug.SetChannelConnections(1, 1));
  plug.SetBlockSize(4);
  std::vector<double> in{1, 2, 3, 4, 5, 6, 7, 8}, out(8, -1.0);
  double* ins[] = {in.data()};
  double* outs[] = {out.data()};
  // A block longer than the announced block size must still get scratch that is long enough.
  plug.ProcessAudio(ins, outs, 8);
  ASSERT_EQ(plug.blocks, 1);
  EXPECT_EQ(plug.seenInputs[0], in.data());
  EXPECT_NE(plug.seenInputs[1], nullptr);
  EXPECT_EQ(plug.rightInputSum, 0.0) << "the unconnected input reads silence";
  EXPECT_NE(plug.seenOutputs[1], out.data());
  EXPECT_EQ(out, (std::vector<double>{2, 4, 6, 8, 10, 12, 14, 16}));

  // Scratch written as a discarded output in one block is no input in the next.
  plug.ProcessAudio(ins, outs, 8);
  // Had the right output's scratch, filled with 3.0 in the first block, been handed over as the
  // right input, the sum would now be 8 × 3 = 24.
  EXPECT_EQ(plug.rightInputSum, 0.0);
}

// For the AU wrapper, host bypass resets the plug-in and copies inputs to outputs without calling
// ProcessBlock. The AAX wrapper does not reset, still calls ProcessBlock, and reports the state
// through GetBypassed.
TEST(Processor, HostBypassDiffersBetweenDeliverables)
{
  std::vector<double> l{0.1, 0.2}, r{0.3, 0.4}, outL(2), outR(2);
  double* ins[] = {l.data(), r.data()};
  double* outs[] = {outL.data(), outR.data()};

  AUPlug au;
  au.SetHostBypass(true);
  EXPECT_EQ(au.resets, 1) << "the Audio Unit wrapper resets after a bypass change";
  au.ProcessAudio(ins, outs, 2);
  EXPECT_EQ(au.blocks, 0);
  EXPECT_EQ(outL, l);
  EXPECT_EQ(outR, r);

  AAXPlug aax;
  aax.SetHostBypass(true);
  EXPECT_EQ(aax.resets, 0);
  aax.ProcessAudio(ins, outs, 2);
  EXPECT_EQ(aax.blocks, 1) << "the plug-in handles bypass itself";
  EXPECT_TRUE(aax.GetBypassed());
}

// The host is informed of latency even when the value is 0. A tail of 0xFFFFFF = 16777215 samples
// at 44100 Hz gives about 380.43 s. GetHost hands back kHostLogic, which the test expects to read
// as 21.
TEST(Processor, LatencyTailAndHostInformation)
{
  AUPlug plug;
  Recorder host;
  plug.SetHostCallbacks(&host);
  plug.SetLatency(0);
  EXPECT_EQ(host.latencies, std::vector<int>{0});
  plug.SetSampleRate(44100.0);
  plug.SetTailSize(0xFFFFFF);
  EXPECT_NEAR(plug.GetTailSeconds(), 380.43, 0.01);
  plug.SetHost(kHostLogic);
  EXPECT_EQ(plug.GetHost(), 21);
  plug.SetTransportIsRunning(true);
  EXPECT_TRUE(plug.GetTransportIsRunning());
}

// Host values are normalized: 0.75 puts Gain at -6 + 0.75 × 12 = 3.0, and 1.0 puts it at 6.0.
// Indices 3 and -1 fall outside the three parameters and are refused without running a hook.
TEST(APIBase, HostChangesReachThePlugInAndTheEditorOnTheNextTick)
{
  AUPlug plug;
  EXPECT_TRUE(plug.SetParameterFromHost(2, 0.75));
  EXPECT_TRUE(plug.SetParameterFromHost(2, 1.0));
  EXPECT_FALSE(plug.SetParameterFromHost(3, 0.5));
  EXPECT_FALSE(plug.SetParameterFromHost(-1, 0.5));
  EXPECT_DOUBLE_EQ(plug.GetParam(2)->Value(), 6.0);
  ASSERT_EQ(plug.paramChanges.size(), 2u);
  EXPECT_EQ(plug.paramChanges[0], std::make_pair(2, kHost));
  EXPECT_TRUE(plug.sentToEditor.empty()) << "held until the timer";

  // The first tick sends only the latest value, as a plain 6.0, and calls OnIdle. The second tick
  // has nothing new to send but still calls OnIdle.
  plug.OnTimer();
  ASSERT_EQ(plug.sentToEditor.size(), 1u) << "only the latest value of a parameter";
  EXPECT_EQ(plug.sentToEditor[0].idx, 2);
  EXPECT_DOUBLE_EQ(plug.sentToEditor[0].value, 6.0);
  EXPECT_FALSE(plug.sentToEditor[0].normalized);
  EXPECT_EQ(plug.idles, 1);
  plug.OnTimer();
  EXPECT_EQ(plug.sentToEditor.size(), 1u);
  EXPECT_EQ(plug.idles, 2);
}

// A normalized 0.25 from the editor sets Amount to 0.25 × 200 = 50. The host receives the same
// normalized 0.25, and both hooks see kUI.
TEST(APIBase, EditorChangesSetInformAndRunBothHooks)
{
  AUPlug plug;
  Recorder host;
  plug.SetHostCallbacks(&host);
  plug.SendParameterValueFromUI(1, 0.25);
  EXPECT_DOUBLE_EQ(plug.GetParam(1)->Value(), 50.0);
  ASSERT_EQ(host.informed.size(), 1u);
  EXPECT_DOUBLE_EQ(host.informed[0].second, 0.25);
  EXPECT_EQ(plug.paramChanges.back(), std::make_pair(1, kUI));
  EXPECT_EQ(plug.uiChanges.back(), std::make_pair(1, kUI));

  // Gesture begin and end pass straight to the host. The out-of-range index 9 is dropped, so the
  // host is not informed a second time.
  plug.BeginInformHostOfParamChangeFromUI(1);
  plug.EndInformHostOfParamChangeFromUI(1);
  plug.SendParameterValueFromUI(9, 0.5);
  EXPECT_EQ(host.gestures, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}}));
  EXPECT_EQ(host.informed.size(), 1u);
}

// For AU, an empty chunk fails and the editor is left untouched. A real state carries Amount 30,
// which the editor receives as 30 / 200 = 0.15 normalized, alongside the two other values. For
// AAX, an empty chunk fails without informing the host, while a real state informs the host of all
// three values.
TEST(APIBase, StateRestoreResultDependsOnTheDeliverable)
{
  AUPlug au;
  IByteChunk empty;
  EXPECT_FALSE(au.SetState(empty)) << "the plain reader reads nothing and reports position 0";
  EXPECT_TRUE(au.sentToEditor.empty());

  IByteChunk state;
  au.GetParam(1)->Set(30.0);
  ASSERT_TRUE(au.GetState(state));
  AUPlug other;
  EXPECT_TRUE(other.SetState(state));
  EXPECT_DOUBLE_EQ(other.GetParam(1)->Value(), 30.0);
  ASSERT_EQ(other.sentToEditor.size(), 3u) << "the editor receives every value";
  EXPECT_TRUE(other.sentToEditor[1].normalized);
  EXPECT_DOUBLE_EQ(other.sentToEditor[1].value, 0.15);

  AAXPlug aax;
  Recorder host;
  aax.SetHostCallbacks(&host);
  EXPECT_FALSE(aax.SetState(empty)) << "nothing restored: the chunk restore answers failure";
  EXPECT_TRUE(host.informed.empty());
  EXPECT_TRUE(aax.SetState(state));
  EXPECT_EQ(host.informed.size(), 3u) << "the AAX wrapper hands every value to the host";
}

TEST(APIBase, TimerCallsIdleUntilStopped)
{
  AUPlug plug;
  plug.StartTimer();
  // Three ticks take 60 ms; the wait ends after a time, not a number of tries, that leaves room for a
  // machine loaded many times over to hold the timer's thread back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (plug.idles < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Once StopTimer returns, no further tick may arrive; the 60 ms sleep covers about three ticks,
  // enough for a stray tick to show up.
  plug.StopTimer();
  const int seen = plug.idles;
  EXPECT_GE(seen, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(plug.idles, seen);
}

} // namespace
