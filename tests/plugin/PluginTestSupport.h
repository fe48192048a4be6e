#pragma once
// A VelmarDuskfield that tests can look into, and helpers that drive it the way a host does.

#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace PluginTest
{

class TestPlugin : public VelmarDuskfield
{
public:
  TestPlugin() : VelmarDuskfield(InstanceInfo{"VelmarDuskfield_View"}) {}

  using VelmarDuskfield::mAutoSideEQ;
  using VelmarDuskfield::mAutoWidth;
  using VelmarDuskfield::mBandGainsDB;
  using VelmarDuskfield::mBlockSize;
  using VelmarDuskfield::mCorrelationMeter;
  using VelmarDuskfield::mEditorDirty;
  using VelmarDuskfield::mLearningDone;
  using VelmarDuskfield::mLearningGate;
  using VelmarDuskfield::mMidBuffer;
  using VelmarDuskfield::mNumChans;
  using VelmarDuskfield::mRestoresWaiting;
  using VelmarDuskfield::mSampleRate;
  using VelmarDuskfield::mSideBuffer;
  using VelmarDuskfield::mTargetsApplied;
  using VelmarDuskfield::mWidthTarget;

  // Host-side preparation: connections, rate, block size, then a host reset.
  void Prepare(double rate, int blockSize, int channels = 2)
  {
    SetChannelConnections(channels, channels);
    SetSampleRate(rate);
    SetBlockSize(blockSize);
    Reset();
  }

  // Sets a parameter in its own unit, as host automation does.
  void SetParam(int idx, double value) { SetParameterFromHost(idx, GetParam(idx)->ToNormalized(value)); }

  // Makes the analyser report learned bands with these minima (and, when complete, the whole-band
  // items too, with the given post-equaliser minimum).
  void InjectLearning(const std::array<double, 7>& minima, bool complete, double postEqMinimum = 1.0)
  {
    nlohmann::json record;
    record["minCorrelation"] = minima;
    record["bandLearned"] = std::array<bool, 7>{true, true, true, true, true, true, true};
    record["widebandLearned"] = complete;
    record["postEqWidebandLearned"] = complete;
    record["postEqWidebandMinCorrelation"] = postEqMinimum;
    mCorrelationMeter->UnserializeState(record);
  }

  std::array<double, 7> BandParamValues() const
  {
    std::array<double, 7> values{};
    for (int b = 0; b < 7; ++b)
      values[b] = GetParam(kEQBand0 + b)->Value();
    return values;
  }

  std::array<double, 7> BandParamDefaults() const
  {
    std::array<double, 7> values{};
    for (int b = 0; b < 7; ++b)
      values[b] = GetParam(kEQBand0 + b)->GetDefault();
    return values;
  }
};

// A stereo block in separate buffers, processed through the host entry point.
struct StereoBlock
{
  std::vector<double> inL, inR, outL, outR;

  explicit StereoBlock(int n) : inL(n), inR(n), outL(n), outR(n) {}

  void Process(TestPlugin& plugin)
  {
    double* ins[] = {inL.data(), inR.data()};
    double* outs[] = {outL.data(), outR.data()};
    plugin.ProcessAudio(ins, outs, static_cast<int>(inL.size()));
  }
};

inline double Sine(double frequency, double rate, long frame, double phase = 0.0)
{
  return std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / rate + phase);
}

inline void ExpectArrayNear(const std::array<double, 7>& actual, const std::array<double, 7>& expected,
                            double tolerance, const char* what)
{
  for (int i = 0; i < 7; ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", band " << i;
}

} // namespace PluginTest
