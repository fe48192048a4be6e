#pragma once

#include "Dsp/Dsp.h"
#include "TestSignals.h"
#include "eqBand.h"

#include <vector>

// A band whose designs and flags the tests can read.
class ProbeBand : public eqBand
{
public:
  const Dsp::Filter& Normal(int ch = 0) const { return *mFilters[mType][ch]; }
  const Dsp::Filter& HearOnly(int ch = 0) const { return *mHearOnlyFilters[mType][ch]; }
  const Dsp::Filter& TiltLowPass(int ch = 0) const { return *mTiltLowPass[ch]; }
  bool AnyPending() const { return mFreqPending || mQPending || mGainPending; }
  bool AllPending() const { return mFreqPending && mQPending && mGainPending; }
  double Detune(int ch) const { return mDetune[ch]; }
  double Peak(int ch) const { return mPeak[ch]; }
  double Envelope(int ch) const { return mEnvelope[ch].value; }
  int Order() const { return mOrder; }
  int NumChans() const { return mNumChans; }
};

// A parameter of a design by identifier (NaN when the design lacks it).
inline double ParamOf(const Dsp::Filter& f, int id)
{
  const int index = f.findParamId(id);
  return index < 0 ? std::nan("") : f.getParam(index);
}

// Processes whole buffers through a band in blocks.
inline void ProcessAll(eqBand& band, std::vector<double>& left, std::vector<double>& right, int block = 512)
{
  const int n = static_cast<int>(left.size());
  for (int at = 0; at < n; at += block)
  {
    double* ch[2] = {left.data() + at, right.data() + at};
    band.Process(ch, std::min(block, n - at));
  }
}

inline void ProcessAll(eqBand& band, std::vector<double>& mono, int block = 512)
{
  const int n = static_cast<int>(mono.size());
  for (int at = 0; at < n; at += block)
  {
    double* ch[1] = {mono.data() + at};
    band.Process(ch, std::min(block, n - at));
  }
}
