#include "eqBand.h"

#include "Dsp/Dsp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

std::mutex eqBand::mMutex;

namespace
{
using Dsp::Filter;
namespace RBJ = Dsp::RBJ::Design;
namespace Butterworth = Dsp::Butterworth::Design;

constexpr int kMaxOrder = 8;
constexpr double kTiltFreq = 700.0;
constexpr double kTiltSlope = 0.7;
// exp(g * kTiltFactor) is about 10^(-g / 40): minus half the shelf gain, centring the tilt on 0 dB.
constexpr double kTiltFactor = -0.05756462732485;
// Start set of a build: index 1 is the order of a Butterworth design and the frequency of an RBJ one.
constexpr double kStartIndex1 = 8.0;
constexpr double kSaturationDrive = 0.125893;
constexpr double kSaturationMakeUp = 7.94325339772664; // 1 / kSaturationDrive

using Factory = std::unique_ptr<Filter> (*)(int transitionSamples);

template <class DesignClass> std::unique_ptr<Filter> make(int transitionSamples)
{
  return std::make_unique<Dsp::SmoothedFilterDesign<DesignClass, 1, Dsp::DirectFormII>>(transitionSamples);
}

struct TypeDesigns
{
  Factory normal;
  Factory hearOnly;
};

// The designs of each type, in the order of eqBand::EFilterType.
constexpr TypeDesigns kTypeDesigns[eqBand::kNumFilterTypes] = {
  {make<RBJ::LowPass>, make<RBJ::HighPass>},
  {make<Butterworth::LowPass<kMaxOrder>>, make<Butterworth::HighPass<kMaxOrder>>},
  {make<RBJ::HighPass>, make<RBJ::LowPass>},
  {make<Butterworth::HighPass<kMaxOrder>>, make<Butterworth::LowPass<kMaxOrder>>},
  {make<RBJ::BandShelf>, make<RBJ::BandPass2>},
  {make<Butterworth::BandShelf<kMaxOrder>>, make<Butterworth::BandPass<kMaxOrder>>},
  {make<RBJ::LowShelf>, make<RBJ::LowPass>},
  {make<Butterworth::LowShelf<kMaxOrder>>, make<Butterworth::LowPass<kMaxOrder>>},
  {make<RBJ::HighShelf>, make<RBJ::HighPass>},
  {make<Butterworth::HighShelf<kMaxOrder>>, make<Butterworth::HighPass<kMaxOrder>>},
  {make<RBJ::BandPass2>, make<RBJ::BandStop>},
  {make<Butterworth::BandPass<kMaxOrder>>, make<Butterworth::BandPass<kMaxOrder>>},
  {make<RBJ::BandStop>, make<RBJ::BandPass2>},
  {make<RBJ::AllPass>, make<RBJ::AllPass>},
  {make<RBJ::HighShelf>, make<RBJ::HighShelf>},
};

bool IsButterworth(eqBand::EFilterType t) { return t % 2 == 1 && t <= eqBand::kButterworthBandPass; }

int TransitionSamples(int rate) { return static_cast<int>(std::floor(rate * 0.1)); }

bool Has(const Filter& f, int paramId) { return f.findParamId(paramId) >= 0; }

// Whether Q reaches the design through one of the parameters it shapes.
bool HasQLike(const Filter& f)
{
  return Has(f, Dsp::idQ) || Has(f, Dsp::idBandwidth) || Has(f, Dsp::idBandwidthHz) || Has(f, Dsp::idSlope);
}

// The highest frequency a design is given: 1 Hz below half the rate, at most 20 kHz. At rates of 3 Hz
// and below that would not lie above 0 Hz, so there it is a quarter of the rate instead, which keeps
// every design's angle strictly between 0 and pi. (The quarter stays within the 20 kHz cap too.)
double Nyquist(int rate) { return std::max(std::min(rate / 2.0 - 1.0, 20000.0), std::min(rate / 4.0, 20000.0)); }

// Octave bandwidth whose edges have the given Q.
double OctavesFromQ(double q)
{
  const double e = 0.5 / (q * q);
  return std::log(1.0 + e + std::sqrt(e)) * 1.4426950408889634;
}

// The frequency a design receives for freq (see DoSetFreq, without the analog emulation).
double DesignFrequency(int freq, int rate)
{
  return std::min(std::max(static_cast<double>(freq), 20.0), Nyquist(rate));
}

// The widest octave bandwidth of an RBJ band design centred where freq puts it whose lower edge
// lies two octaves below the centre. The edges of the band-pass, band-stop and peaking designs lie
// where alpha sin w = |cos w - cos w0| (3 dB down, or half the gain in dB), with
// alpha = sin(w0) sinh(ln 2 / 2 x bw x w0 / sin(w0)); a wider band has a larger alpha and a lower
// edge. Near the Nyquist limit (a high band at a low rate) the sine is tiny and alpha grows
// without bound with the written width: such a band would reach down to DC, a peaking band
// acting as a broadband gain and a band-stop silencing everything. Two octaves below the centre
// the written band at a 20 kHz centre still fits at 44.1 and 48 kHz (it reaches 1.6 and 0.8
// octaves down).
double WidestReachingTwoOctavesDown(int freq, int rate)
{
  const double w0 = 2.0 * std::numbers::pi * DesignFrequency(freq, rate) / rate;
  const double sn = std::sin(w0);
  const double edge = 0.25 * w0;
  const double alpha = (std::cos(edge) - std::cos(w0)) / std::sin(edge);
  return std::asinh(alpha / sn) * sn / (0.34657359027997264 * w0);
}

// A band that reaches past the Nyquist limit is narrowed, where it would reach further down than
// two octaves below its centre, to the widest band that does not: the response follows Q without a
// step, and DC and the spectrum further down keep their level.
double ReachLimited(double bw, int freq, int rate)
{
  const double fp = std::max(std::min(static_cast<double>(freq), Nyquist(rate)), 1.0);
  if (fp * std::exp2(bw / 2.0) > Nyquist(rate))
    bw = std::min(bw, WidestReachingTwoOctavesDown(freq, rate));
  return bw;
}

// Narrows a peaking band's bandwidth centred on freq so that its edges stay within 1 Hz and the
// Nyquist limit. A centre at or past the limit keeps its width as far as ReachLimited allows.
double EdgeLimited(double bw, int freq, int rate)
{
  const double nyq = Nyquist(rate);
  const double f = std::min(static_cast<double>(freq), nyq);
  const double h = std::exp2(bw / 2.0);
  if (f > 1.0 && f / h < 1.0)
    bw = std::min(bw, std::log(f) * 2.8853900817779268);
  const double fp = std::max(f, 1.0);
  if (fp * h > nyq)
    bw = fp < nyq ? std::min(bw, 2.0 * std::log2(nyq / fp)) : ReachLimited(bw, freq, rate);
  return std::max(bw, 0.000001);
}

// The widest width in Hz of a Butterworth band design centred where freq puts it whose lower edge
// lies two octaves below the centre. The kit places a band's edges (3 dB down, or half the gain)
// so that their prewarped values tan(pi f / rate) have the centre's as geometric mean, so the
// edges t1 = pi f1 / rate and t2 satisfy tan t1 tan t2 = tan^2 t0. A width of the centre frequency
// reaches 0.7 octaves down at ordinary centres, but ever further towards the Nyquist limit, where
// the band would cover the whole spectrum (a broadband gain).
double WidestButterworthBand(int freq, int rate)
{
  const double t0 = std::numbers::pi * DesignFrequency(freq, rate) / rate;
  const double t1 = 0.25 * t0;
  const double t0Tan = std::tan(t0);
  const double t2 = std::atan(t0Tan * t0Tan / std::tan(t1));
  return (t2 - t1) * rate / std::numbers::pi;
}

// One seed per band, so bands made together do not detune alike.
std::minstd_rand::result_type NextDetuneSeed()
{
  static std::atomic<std::minstd_rand::result_type> counter{0};
  return 0x9E3779B9u * (counter.fetch_add(1) + 1u) % std::minstd_rand::modulus + 1u;
}

// The modulated value v + (0.03 peak + 0.01 detune) v of the analog emulation.
double Modulated(double v, double peak, double detune) { return v + (0.03 * peak + 0.01 * detune) * v; }
} // namespace

eqBand::eqBand() : mDetuneGenerator(NextDetuneSeed())
{
  const int t = TransitionSamples(mSampleRate);
  for (int type = 0; type < kNumFilterTypes; ++type)
    for (int ch = 0; ch < kMaxChans; ++ch)
    {
      mFilters[type][ch] = kTypeDesigns[type].normal(t);
      mHearOnlyFilters[type][ch] = kTypeDesigns[type].hearOnly(t);
    }
  for (int ch = 0; ch < kMaxChans; ++ch)
  {
    mTiltHighPass[ch] = make<RBJ::HighPass>(t);
    mTiltLowPass[ch] = make<RBJ::LowPass>(t);
  }
  InitFilters();
}

eqBand::~eqBand() = default;

// Every design exists from construction on; a build restarts those of the channels in use in place
// (fresh state, no parameters received, the new transition length), which is what new designs
// would be, without allocating on the thread that resets the band.
void eqBand::InitFilters()
{
  std::lock_guard<std::mutex> lock(mInstanceMutex);
  const int t = TransitionSamples(mSampleRate);
  for (int ch = 0; ch < mNumChans; ++ch)
  {
    for (int type = 0; type < kNumFilterTypes; ++type)
    {
      for (Filter* d : {mFilters[type][ch].get(), mHearOnlyFilters[type][ch].get()})
      {
        d->restart(t);
        Dsp::Params p = d->getDefaultParams();
        p[0] = mSampleRate;
        p[1] = kStartIndex1;
        d->setParams(p);
      }
    }
    // The hear-only pair of the tilt runs at the band's rate like every other design.
    for (Filter* d : {mTiltHighPass[ch].get(), mTiltLowPass[ch].get()})
    {
      d->restart(t);
      Dsp::Params p = d->getDefaultParams();
      p[0] = mSampleRate;
      d->setParams(p);
      d->setParam(2, kTiltSlope);
      d->setParam(1, kTiltFreq);
    }
  }
  // Draws in [0, 5], like rand() x 5 / RAND_MAX.
  constexpr double kDrawSpan = std::minstd_rand::max() - std::minstd_rand::min();
  mDetune[0] = (mDetuneGenerator() - std::minstd_rand::min()) * 5.0 / kDrawSpan;
  mDetune[1] = (mDetuneGenerator() - std::minstd_rand::min()) * 5.0 / kDrawSpan;
  mOrder = 2;
  SetOrderOnNormalDesigns(mOrder);
  mFreqPending = mQPending = mGainPending = true;
}

void eqBand::SetOrderOnNormalDesigns(int order)
{
  for (int type = 0; type < kNumFilterTypes; ++type)
    for (int ch = 0; ch < mNumChans; ++ch)
      mFilters[type][ch]->setParamById(Dsp::idOrder, order);
}

void eqBand::SetSampleRate(int rate)
{
  mSampleRate = rate > 0 ? rate : 44100;
  InitFilters();
  SetType(mType);
  SetOrderOnNormalDesigns(mOrder);
  mFreqPending = mQPending = mGainPending = true;
  for (int ch = 0; ch < mNumChans; ++ch)
  {
    mEnvelope[ch].rate = mSampleRate;
    mPeak[ch] = 0.0;
  }
}

void eqBand::SetNumChans(int n) { mNumChans = std::clamp(n, 1, kMaxChans); }

void eqBand::SetType(EFilterType t)
{
  if (t < 0 || t >= kNumFilterTypes)
    return;
  mType = t;
  mFreqPending = mQPending = mGainPending = true;
}

void eqBand::SetFreq(int hz)
{
  if (hz == mFreq)
    return;
  mFreq = hz;
  mFreqPending = true;
  DoSetFreq();
  // A band's width may follow its frequency (the limits at the top of the range, the Butterworth
  // bands' width in Hz): Q is applied again, so the band is what it would be had Q come last.
  mQPending = true;
  DoSetQ();
}

void eqBand::SetQ(double q)
{
  if (std::isnan(q) || q == mQ)
    return;
  mQ = q;
  mQPending = true;
  DoSetQ();
}

void eqBand::SetGainDB(double db)
{
  if (std::isnan(db) || db == mGainDB)
    return;
  mGainDB = db;
  mGainPending = true;
}

void eqBand::SetOrder(int n)
{
  mOrder = n;
  SetOrderOnNormalDesigns(n);
  mFreqPending = mQPending = mGainPending = true;
}

void eqBand::SetHearOnlyFilter(bool on)
{
  mHearOnly = on;
  mFreqPending = mQPending = mGainPending = true;
  DoSetQ();
  DoSetFreq();
  DoSetGain();
}

void eqBand::Enable(bool on) { mEnabled = on; }

void eqBand::SetMute(bool on) { mMute = on; }

void eqBand::EnableSaturation(bool on) { mSaturation = on; }

void eqBand::EnableAnalogEmulation(bool on) { mAnalogEmulation = on; }

void eqBand::SetSource(ESource source) { mSource = source; }

void eqBand::SetSaturationAmount(double amount) { mSaturationAmount = amount; }

void eqBand::DoSetFreq()
{
  std::lock_guard<std::mutex> lock(mMutex);
  const int f0 = mType == kTilt ? static_cast<int>(kTiltFreq) : mFreq;
  for (int ch = 0; ch < mNumChans; ++ch)
  {
    EnvelopeFollower& env = mEnvelope[ch];
    // A follower that has no rate yet follows at once.
    const double k = env.rate > 0 ? std::exp(-std::max(f0, 1) / (env.rate * 0.001)) : 0.0;
    env.rise = env.fall = k;
  }
  const double nyq = Nyquist(mSampleRate);
  for (int ch = 0; ch < mNumChans; ++ch)
  {
    double f = f0;
    if (mAnalogEmulation)
      f += (0.01 * mDetune[ch] + 0.03 * mPeak[ch]) * mFreq;
    const double fc = std::min(std::max(f, 20.0), nyq);
    mFilters[mType][ch]->setParamById(Dsp::idFrequency, fc);
    if (!mHearOnly)
      continue;
    if (mType == kTilt)
    {
      mTiltHighPass[ch]->setParamById(Dsp::idFrequency, fc);
      mTiltLowPass[ch]->setParamById(Dsp::idFrequency, fc);
    }
    else
      mHearOnlyFilters[mType][ch]->setParamById(Dsp::idFrequency, fc);
  }
  mFreqPending = false;
}

void eqBand::DoSetQ()
{
  std::lock_guard<std::mutex> lock(mMutex);
  for (int ch = 0; ch < mNumChans; ++ch)
  {
    double q = mAnalogEmulation ? Modulated(mQ, mPeak[ch], mDetune[ch]) : mQ;
    if (mType == kTilt)
      q = kTiltSlope;
    const double qc = std::clamp(q, 0.1, 8.0);
    for (Filter* d : {mFilters[mType][ch].get(), mHearOnlyFilters[mType][ch].get()})
    {
      if (Has(*d, Dsp::idQ))
        d->setParamById(Dsp::idQ, qc);
      else if (Has(*d, Dsp::idBandwidth))
      {
        double bw = OctavesFromQ(d->getKind() == Dsp::kindBandPass ? 3.0 * qc : qc);
        if (mType == kPeakingEQ)
          bw = EdgeLimited(bw, mFreq, mSampleRate);
        else if (KeepsTheLowerSpectrum(*d))
          bw = ReachLimited(bw, mFreq, mSampleRate);
        d->setParamById(Dsp::idBandwidth, bw);
      }
      else if (Has(*d, Dsp::idBandwidthHz))
      {
        double width = mFreq;
        if (KeepsTheLowerSpectrum(*d))
          width = std::min(width, WidestButterworthBand(mFreq, mSampleRate));
        d->setParamById(Dsp::idBandwidthHz, width);
      }
      else if (Has(*d, Dsp::idSlope))
        d->setParamById(Dsp::idSlope, qc);
    }
    if (IsButterworth(mType))
    {
      const double order = std::max(1.0, std::round(qc));
      mFilters[mType][ch]->setParamById(Dsp::idOrder, order);
      mHearOnlyFilters[mType][ch]->setParamById(Dsp::idOrder, order);
    }
  }
  mQPending = false;
}

// Whether a band design of the current type is kept from reaching far below its centre: every one
// but the band-pass designs of the two band-pass types, which at the top of the range pass what
// lies below, as they always have (the correlation analyser's bands at low rates among them). A
// band-stop never blocks the lower spectrum, not even the one a band-pass type listens through.
bool eqBand::KeepsTheLowerSpectrum(const Dsp::Filter& design) const
{
  const bool bandPassType = mType == kBandPass || mType == kButterworthBandPass;
  return !bandPassType || design.getKind() == Dsp::kindBandStop;
}

void eqBand::DoSetGain()
{
  std::lock_guard<std::mutex> lock(mMutex);
  for (int ch = 0; ch < mNumChans; ++ch)
  {
    double g = mAnalogEmulation ? Modulated(mGainDB, mPeak[ch], mDetune[ch]) : mGainDB;
    if (mType == kTilt)
      g *= 2.0;
    mFilters[mType][ch]->setParamById(Dsp::idGain, g);
    mHearOnlyFilters[mType][ch]->setParamById(Dsp::idGain, g);
  }
  mGainPending = false;
}

void eqBand::ApplyPending()
{
  if (mQPending)
    DoSetQ();
  if (mFreqPending)
    DoSetFreq();
  if (mGainPending)
    DoSetGain();
}

double eqBand::TiltShelfGain() const
{
  const Filter& shelf = *mFilters[kTilt][0];
  return shelf.getParam(shelf.findParamId(Dsp::idGain));
}

Dsp::Filter& eqBand::TiltHearOnlyDesign(int ch) const
{
  return TiltShelfGain() <= 0.0 ? *mTiltLowPass[ch] : *mTiltHighPass[ch];
}

void eqBand::FilterChannel(double* samples, int n, int ch)
{
  double* const channel[1] = {samples};
  if (mHearOnly)
  {
    Filter& d = mType == kTilt ? TiltHearOnlyDesign(ch) : *mHearOnlyFilters[mType][ch];
    d.process(n, channel);
    return;
  }
  mFilters[mType][ch]->process(n, channel);
  if (mType == kTilt)
  {
    // Follows the shelf's target at once while the shelf itself glides there.
    const double factor = std::exp(TiltShelfGain() * kTiltFactor);
    for (int i = 0; i < n; ++i)
      samples[i] *= factor;
  }
}

// The designs of the two channels take the same settings and, without the analog emulation, glide in
// step; handed over as a pair, the kit works out each per-sample design of a glide once for both.
void eqBand::FilterBothChannels(double* const* channels, int n)
{
  if (mType == kTilt)
  {
    FilterChannel(channels[0], n, 0);
    FilterChannel(channels[1], n, 1);
    return;
  }
  auto& designs = mHearOnly ? mHearOnlyFilters[mType] : mFilters[mType];
  double* const first[1] = {channels[0]};
  double* const second[1] = {channels[1]};
  designs[0]->processPair(*designs[1], n, first, second);
}

void eqBand::Process(double* const* channels, int n)
{
  if (mMute || !mEnabled)
    return;
  ApplyPending();

  if (mAnalogEmulation)
  {
    for (int i = 0; i < n; ++i)
      for (int ch = 0; ch < mNumChans; ++ch)
      {
        EnvelopeFollower& env = mEnvelope[ch];
        const double x = std::abs(channels[ch][i]);
        const double k = x > env.value ? env.rise : env.fall;
        env.value = (env.value - x) * k + x;
        mPeak[ch] = std::max(env.value, mPeak[ch]);
      }
    const Filter& d = *mFilters[mType][0];
    if (Has(d, Dsp::idGain))
      DoSetGain();
    if (HasQLike(d) && mQ > -999.0)
      DoSetQ();
    DoSetFreq();
    for (int ch = 0; ch < mNumChans; ++ch)
      mPeak[ch] = 0.0;
  }

  if (mNumChans == 2)
  {
    const bool midSide = mSource == kMid || mSource == kSide;
    if (midSide)
      for (int i = 0; i < n; ++i)
      {
        const double l = channels[0][i];
        const double r = channels[1][i];
        channels[0][i] = (l + r) * 0.5;
        channels[1][i] = (l - r) * 0.5;
      }
    if (mSource == kMid)
      FilterChannel(channels[0], n, 0);
    else if (mSource == kSide)
      FilterChannel(channels[1], n, 1);
    else
      FilterBothChannels(channels, n);
    if (midSide && mHearOnly)
    {
      const int from = mSource == kMid ? 0 : 1;
      if (n > 0)
        std::copy(channels[from], channels[from] + n, channels[1 - from]);
    }
    else if (midSide)
      for (int i = 0; i < n; ++i)
      {
        const double m = channels[0][i];
        const double s = channels[1][i];
        channels[0][i] = m + s;
        channels[1][i] = m - s;
      }
  }
  else
    for (int ch = 0; ch < mNumChans; ++ch)
      FilterChannel(channels[ch], n, ch);

  // tanh(x a c) / (a c) tends to x as the amount a goes to 0, so an amount of 0 leaves the
  // samples as they are instead of dividing by zero.
  const double a = mSaturationAmount;
  if (mSaturation && n > 0 && a != 0.0)
    for (int ch = 0; ch < mNumChans; ++ch)
      for (int i = 0; i < n; ++i)
        channels[ch][i] = std::tanh(channels[ch][i] * kSaturationDrive * a) * kSaturationMakeUp / a;
}

int eqBand::PrepareSteadyBlock(Dsp::SteadySection* sections)
{
  if (mMute || !mEnabled)
    return 0;
  if (mQPending || mFreqPending || mGainPending)
    ApplyPending();
  const bool midSide = mNumChans == 2 && (mSource == kMid || mSource == kSide);
  if (mAnalogEmulation || mSaturation || mHearOnly || mType == kTilt || midSide)
    return 0;
  for (int ch = 0; ch < mNumChans; ++ch)
  {
    Filter& design = *mFilters[mType][ch];
    SteadyRun& run = mSteadyRun[ch];
    if (run.design != &design || run.changes != design.getChangeCount())
    {
      const Dsp::SteadySection s = design.steadySection(0);
      if (!s)
        return 0;
      run = {&design, design.getChangeCount(), s.section, s.state};
    }
    sections[ch] = {run.section, run.state};
  }
  return mNumChans;
}

void eqBand::ResetState()
{
  for (int ch = 0; ch < mNumChans; ++ch)
    mFilters[mType][ch]->reset();
}

double eqBand::GetMagAtFreq(double hz)
{
  if (mMute || !mEnabled)
    return 1.0;
  const double fq = std::min(hz < 1.0 ? 1.0 : hz, Nyquist(mSampleRate));
  ApplyPending();
  // The hear-only tilt answers with the 700 Hz filter that processing uses, without the output
  // factor, which processing applies only to the normal shelf.
  if (mHearOnly)
  {
    const Filter& d = mType == kTilt ? TiltHearOnlyDesign(0) : *mHearOnlyFilters[mType][0];
    return std::abs(d.response(fq / mSampleRate));
  }
  double m = std::abs(mFilters[mType][0]->response(fq / mSampleRate));
  if (mType == kTilt)
    m *= std::exp(TiltShelfGain() * kTiltFactor);
  return m;
}

double eqBand::GetGainDB() const { return Has(*mFilters[mType][0], Dsp::idGain) ? mGainDB : -999.0; }

double eqBand::GetQ() const { return HasQLike(*mFilters[mType][0]) ? mQ : -999.0; }
