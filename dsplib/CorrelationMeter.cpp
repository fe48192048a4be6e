#include "CorrelationMeter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Dsp/SideBySide.h"
#include "EngineRecords.h"
#include "eqBand.h"

namespace Velmar
{

using detail::kNumBands;
using detail::LoadRelaxed;
using detail::StoreRelaxed;

namespace
{

// The five running sums of a Pearson correlation, gathered in one pass.
// Not initialised by default: the side-by-side passes fill only the bands they run.
struct Moments
{
  double sx, sy, sxx, syy, sxy;

  // A non-finite sample makes the squares infinite or not a number.
  bool IsFinite() const { return std::isfinite(sxx + syy); }
};

Moments Accumulate(const double* x, const double* y, int n)
{
  Moments m{};
  for (int i = 0; i < n; ++i)
  {
    m.sx += x[i];
    m.sy += y[i];
    m.sxx += x[i] * x[i];
    m.syy += y[i] * y[i];
    m.sxy += x[i] * y[i];
  }
  return m;
}

// Degenerate input (too short, silent, constant, one channel only) counts as fully correlated.
// The comparisons are written so that sums that are not numbers land on 1.0 as well.
double CorrelationFrom(const Moments& m, int n)
{
  if (n < 1)
    return 1.0;
  const double s = 1.0 / n;
  const double meanX = s * m.sx;
  const double meanY = s * m.sy;
  const double varX = std::max(0.0, s * m.sxx - meanX * meanX);
  const double varY = std::max(0.0, s * m.syy - meanY * meanY);
  if (!(varX > CorrelationMeter::kVarianceFloor) || !(varY > CorrelationMeter::kVarianceFloor))
    return 1.0;
  const double p = varX * varY;
  if (!(p > 0.0))
    return 1.0;
  const double r = (s * m.sxy - meanX * meanY) / std::sqrt(p);
  if (!(r <= 1.0))
    return 1.0;
  return std::max(r, -1.0);
}

// CorrelationFrom for two sets of sums at once, one in each lane: the same operations on each, so
// the same results; the divisions and square roots of two bands share an instruction.
// s is 1 / n, worked out once for all the bands of a block.
void CorrelationsFrom(const Moments& a, const Moments& b, double s, double& ra, double& rb)
{
  using Dsp::Lanes2;
  const Lanes2 meanX = s * Lanes2{a.sx, b.sx};
  const Lanes2 meanY = s * Lanes2{a.sy, b.sy};
  const Lanes2 zero = {0.0, 0.0};
  const Lanes2 vx = s * Lanes2{a.sxx, b.sxx} - meanX * meanX;
  const Lanes2 vy = s * Lanes2{a.syy, b.syy} - meanY * meanY;
  // std::max(0.0, v): v where 0 < v, else 0 (a NaN included).
  const Lanes2 varX = Dsp::selectLanes(zero < vx, vx, zero);
  const Lanes2 varY = Dsp::selectLanes(zero < vy, vy, zero);
  const Lanes2 p = varX * varY;
  const Lanes2 r = (s * Lanes2{a.sxy, b.sxy} - meanX * meanY) / Dsp::sqrtLanes(p);
  double* out[2] = {&ra, &rb};
  for (int l = 0; l < 2; ++l)
  {
    if (!(varX[l] > CorrelationMeter::kVarianceFloor) || !(varY[l] > CorrelationMeter::kVarianceFloor) ||
        !(p[l] > 0.0) || !(r[l] <= 1.0))
      *out[l] = 1.0;
    else
      *out[l] = std::max(r[l], -1.0);
  }
}

double Pearson(const double* x, const double* y, int n) { return CorrelationFrom(Accumulate(x, y, n), n); }

// ---- The bands side by side
//
// Each band's two channels share a two-lane vector {left, right}, and all the bands of a group run
// in one pass over the block: the input pair is read once, the bands' recursions run alongside one
// another instead of one after the other, and each band's five sums are gathered as its samples come
// out. Lane by lane the arithmetic is that of DirectFormII::process followed by Accumulate, operation
// for operation and in the same order, so the states, the sums and the correlations are the same to
// the bit as filtering copies band by band and summing them afterwards.

using Dsp::Lanes2;

// A band's section and state, the left channel's in lane 0 and the right's in lane 1, and where the
// state goes back to.
struct BandLanes
{
  Lanes2 a1, a2, b0, b1, b2, v1, v2;
  Dsp::DirectFormII* left;
  Dsp::DirectFormII* right;
};

BandLanes ToLanes(const Dsp::SteadySection& left, const Dsp::SteadySection& right)
{
  const Dsp::BiquadBase& l = *left.section;
  const Dsp::BiquadBase& r = *right.section;
  return {Lanes2{l.getA1(), r.getA1()},
          Lanes2{l.getA2(), r.getA2()},
          Lanes2{l.getB0(), r.getB0()},
          Lanes2{l.getB1(), r.getB1()},
          Lanes2{l.getB2(), r.getB2()},
          Lanes2{left.state->getV1(), right.state->getV1()},
          Lanes2{left.state->getV2(), right.state->getV2()},
          left.state,
          right.state};
}

// Bands in one pass: more bands read the input fewer times, fewer keep their values in registers.
constexpr int kBandsPerPass = 4;

// K bands over the pair; with Wide, the pair's own sums as well (the whole-band correlation).
template <int K, bool Wide>
void RunBands(BandLanes* bands, Moments* sums, const double* left, const double* right, int n, Moments* wide)
{
  // The coefficients are read where they are (nothing in the loop writes memory); the states move.
  const BandLanes* c = bands;
  Lanes2 v1[K], v2[K];
  for (int b = 0; b < K; ++b)
  {
    v1[b] = bands[b].v1;
    v2[b] = bands[b].v2;
  }
  // {sum x, sum y} and {sum x^2, sum y^2} per band; sum xy of bands 2p and 2p + 1 in cross[p].
  Lanes2 sum[K] = {}, squares[K] = {}, cross[(K + 1) / 2] = {};
  Lanes2 wideSum = {}, wideSquares = {}, wideCross = {};
  for (int i = 0; i < n; ++i)
  {
    const Lanes2 x = {left[i], right[i]};
    if constexpr (Wide)
    {
      wideSum += x;
      wideSquares += x * x;
      wideCross += x * Dsp::swapLanes(x);
    }
    Lanes2 y[K];
#pragma GCC unroll 8
    for (int b = 0; b < K; ++b)
    {
      const Lanes2 w = x - c[b].a1 * v1[b] - c[b].a2 * v2[b];
      y[b] = c[b].b0 * w + c[b].b1 * v1[b] + c[b].b2 * v2[b];
      v2[b] = v1[b];
      v1[b] = w;
      sum[b] += y[b];
      squares[b] += y[b] * y[b];
    }
#pragma GCC unroll 8
    for (int b = 0; b + 1 < K; b += 2)
      cross[b / 2] += __builtin_shufflevector(y[b], y[b + 1], 0, 2) * __builtin_shufflevector(y[b], y[b + 1], 1, 3);
    if constexpr (K % 2 == 1)
      cross[K / 2] += y[K - 1] * Dsp::swapLanes(y[K - 1]);
  }
  // The states go back flushed, as the end of a block leaves them.
  for (int b = 0; b < K; ++b)
  {
    const Lanes2 f1 = Dsp::flushTinyLanes(v1[b]), f2 = Dsp::flushTinyLanes(v2[b]);
    bands[b].left->setState(f1[0], f2[0]);
    bands[b].right->setState(f1[1], f2[1]);
    sums[b] = {sum[b][0], sum[b][1], squares[b][0], squares[b][1], cross[b / 2][b % 2]};
  }
  if constexpr (Wide)
    *wide = {wideSum[0], wideSum[1], wideSquares[0], wideSquares[1], wideCross[0]};
}

template <bool Wide>
void RunBandsOf(int k, BandLanes* bands, Moments* sums, const double* left, const double* right, int n, Moments* wide)
{
  static_assert(kBandsPerPass <= 7);
  switch (k)
  {
  case 1:
    return RunBands<1, Wide>(bands, sums, left, right, n, wide);
  case 2:
    return RunBands<2, Wide>(bands, sums, left, right, n, wide);
  case 3:
    return RunBands<3, Wide>(bands, sums, left, right, n, wide);
  case 4:
    return RunBands<4, Wide>(bands, sums, left, right, n, wide);
  case 5:
    return RunBands<5, Wide>(bands, sums, left, right, n, wide);
  case 6:
    return RunBands<6, Wide>(bands, sums, left, right, n, wide);
  default:
    return RunBands<7, Wide>(bands, sums, left, right, n, wide);
  }
}

std::unique_ptr<eqBand> MakeBandFilter(double freq)
{
  auto band = std::make_unique<eqBand>();
  band->SetNumChans(2);
  band->Enable(true);
  band->SetType(eqBand::kBandPass);
  band->SetFreq(Numbers::TruncSaturateNaNToZero(freq));
  band->SetQ(1.5);
  band->SetGainDB(0.0);
  return band;
}

} // namespace

CorrelationMeter::CorrelationMeter()
{
  detail::FillRelaxed(mInputCorrelation, 1.0);
  detail::FillRelaxed(mOutputCorrelation, 1.0);
  detail::FillRelaxed(mMinCorrelation, 1.0);
  detail::FillRelaxed(mBandLearned, false);
  mMinCorrelationTime.fill(kUnsetTime);
  for (int i = 0; i < kNumBands; ++i)
  {
    mInputFilters[i] = MakeBandFilter(mBandFreqs[i]);
    mOutputFilters[i] = MakeBandFilter(mBandFreqs[i]);
  }
}

CorrelationMeter::~CorrelationMeter() = default;

// ---- Configuration and reset

void CorrelationMeter::SetSampleRate(int rate)
{
  if (rate == mSampleRate)
    return;
  mSampleRate = rate;
  for (int i = 0; i < BandsInUse(); ++i)
  {
    mInputFilters[i]->SetSampleRate(rate);
    mOutputFilters[i]->SetSampleRate(rate);
  }
  // A rate change before any block has been analysed since a restore is the host preparing the
  // instance for the restored project: the rebuilt filters start from silence either way, and the
  // restored analysis stays, as it does when the host prepares first and restores after.
  if (mRestorePending.load())
  {
    CountChange();
    return;
  }
  Reset();
}

void CorrelationMeter::Reset()
{
  for (int i = 0; i < kNumBands; ++i)
  {
    StoreRelaxed(mInputCorrelation[i], 1.0);
    StoreRelaxed(mOutputCorrelation[i], 1.0);
    StoreRelaxed(mMinCorrelation[i], 1.0);
    StoreRelaxed(mBandLearned[i], false);
    mMinCorrelationTime[i] = kUnsetTime;
    mInputFilters[i]->ResetState();
    mOutputFilters[i]->ResetState();
  }
  StoreRelaxed(mWidebandCorrelation, 1.0);
  StoreRelaxed(mWidebandMinCorrelation, 1.0);
  StoreRelaxed(mWidebandLearned, false);
  mWidebandMinTime = kUnsetTime;
  StoreRelaxed(mPostEqWidebandCorrelation, 1.0);
  StoreRelaxed(mPostEqWidebandMinCorrelation, 1.0);
  StoreRelaxed(mPostEqWidebandLearned, false);
  mPostEqWidebandMinTime = kUnsetTime;
  mRestorePending.store(false);
  CountChange();
}

void CorrelationMeter::SetStableSeconds(double seconds)
{
  StoreRelaxed(mStableSeconds, Numbers::ClampNaNToHigh(seconds, 0.1, 30.0));
}

void CorrelationMeter::SetBandFreqs(const double* freqs, int count)
{
  const int n = std::min(count, kNumBands);
  if (n > 0 && freqs == nullptr)
    return;
  for (int i = 0; i < n; ++i)
  {
    mBandFreqs[i] = freqs[i];
    mInputFilters[i]->SetFreq(Numbers::TruncSaturateNaNToZero(freqs[i]));
    mOutputFilters[i]->SetFreq(Numbers::TruncSaturateNaNToZero(freqs[i]));
  }
  StoreRelaxed(mBandCount, n);
}

void CorrelationMeter::SetEnabled(bool on) { StoreRelaxed(mEnabled, on); }

// ---- Processing

void CorrelationMeter::ProcessInput(const double* left, const double* right, int n)
{
  if (n < 1 || n > kMaxBlockFrames || left == nullptr || right == nullptr || !LoadRelaxed(mEnabled))
    return;

  if (mRestorePending.load(std::memory_order_relaxed) && mRestorePending.exchange(false))
    RestartHolds(LearningNow());

  GrowScratch(n);
  const int bands = BandsInUse();
  if (!PassesLevelGate(left, right, n))
  {
    StoreRelaxed(mWidebandCorrelation, 1.0);
    for (int i = 0; i < bands; ++i)
      StoreRelaxed(mInputCorrelation[i], 1.0);
    return;
  }

  StoreRelaxed(mWidebandCorrelation, AnalyseBands(mInputFilters, mInputCorrelation, left, right, n, true));
  UpdateLearningState();
}

void CorrelationMeter::ProcessOutput(const double* left, const double* right, int n)
{
  if (n < 1 || n > kMaxBlockFrames || left == nullptr || right == nullptr || !LoadRelaxed(mEnabled))
    return;

  GrowScratch(n);
  AnalyseBands(mOutputFilters, mOutputCorrelation, left, right, n, false);
  CountChange();
}

void CorrelationMeter::UpdatePostEqWideband(const double* left, const double* right, int n)
{
  // No upper bound on n: the whole-band value needs no scratch buffer.
  if (n < 1 || left == nullptr || right == nullptr || !LoadRelaxed(mEnabled))
    return;
  if (!PassesLevelGate(left, right, n))
    return;
  StoreRelaxed(mPostEqWidebandCorrelation, Pearson(left, right, n));
}

void CorrelationMeter::UpdateLearningState()
{
  // Learned items are skipped: with all of them learned there is nothing to read the clock for.
  if (IsLearningComplete())
    return;
  const LearningTimePoint now = LearningNow();
  UpdateItem(mWidebandCorrelation, mWidebandMinCorrelation, mWidebandLearned, mWidebandMinTime, now);
  const int bands = BandsInUse();
  for (int i = 0; i < bands; ++i)
    UpdateItem(mInputCorrelation[i], mMinCorrelation[i], mBandLearned[i], mMinCorrelationTime[i], now);
  UpdateItem(mPostEqWidebandCorrelation, mPostEqWidebandMinCorrelation, mPostEqWidebandLearned, mPostEqWidebandMinTime,
             now);
}

double CorrelationMeter::ComputeCorrelation(const double* x, const double* y, int n) const
{
  if (x == nullptr || y == nullptr)
    return 1.0;
  return Pearson(x, y, n);
}

void CorrelationMeter::UpdateItem(const std::atomic<double>& correlation, std::atomic<double>& minimum,
                                  std::atomic<bool>& learned, LearningTimePoint& minTime, LearningTimePoint now)
{
  if (LoadRelaxed(learned))
    return;

  // Steps of 0.1, halves away from zero. Scaling by 10 (not dividing by the step) keeps
  // 0.95 at 9.5, so it rounds up to 1.0 as intended.
  const double q = std::round(LoadRelaxed(correlation) * 10.0) * kRoundingStep;
  if (q < LoadRelaxed(minimum))
  {
    StoreRelaxed(minimum, q);
    minTime = now;
  }

  if (minTime == kUnsetTime)
    return;
  const double held = std::chrono::duration<double>(now - minTime).count();
  if (held >= LoadRelaxed(mStableSeconds))
  {
    StoreRelaxed(learned, true);
    CountChange();
  }
}

// A restored record holds minima and learned flags but no times: a restored minimum below 1.0 has
// held for no audio of this instance yet, so its hold starts with the audio that follows the
// restore (a stale time from earlier audio would count audio the minimum never held over). An item
// at 1.0 has no minimum to hold and goes on searching.
void CorrelationMeter::RestartHolds(LearningTimePoint now)
{
  const auto restart = [now](const std::atomic<double>& minimum, const std::atomic<bool>& learned,
                             LearningTimePoint& minTime) {
    if (!LoadRelaxed(learned))
      minTime = LoadRelaxed(minimum) < 1.0 ? now : kUnsetTime;
  };
  restart(mWidebandMinCorrelation, mWidebandLearned, mWidebandMinTime);
  for (int i = 0; i < kNumBands; ++i)
    restart(mMinCorrelation[i], mBandLearned[i], mMinCorrelationTime[i]);
  restart(mPostEqWidebandMinCorrelation, mPostEqWidebandLearned, mPostEqWidebandMinTime);
}

// ---- Helpers

int CorrelationMeter::BandsInUse() const { return std::min(LoadRelaxed(mBandCount), kNumBands); }

bool CorrelationMeter::InRange(int i) const { return i >= 0 && i < BandsInUse(); }

bool CorrelationMeter::PassesLevelGate(const double* left, const double* right, int n) const
{
  // The largest magnitude, NaN ignored, in two lanes with two maxima each: a single running maximum
  // would make every sample wait for the one before. The maximum is the same whatever the order.
  const auto larger = [](Dsp::Lanes2 m, Dsp::Lanes2 x) { return Dsp::selectLanes(x > m, x, m); };
  const auto magnitudes = [&](int k) { return Dsp::Lanes2{std::abs(left[k]), std::abs(right[k])}; };
  Dsp::Lanes2 m0 = {}, m1 = {};
  int i = 0;
  for (; i + 2 <= n; i += 2)
  {
    m0 = larger(m0, magnitudes(i));
    m1 = larger(m1, magnitudes(i + 1));
  }
  if (i < n)
    m0 = larger(m0, magnitudes(i));
  const double peak = std::max({m0[0], m0[1], m1[0], m1[1]});
  // -60 dBFS is a peak of 0.001: a peak clearly away from it decides without the logarithm.
  if (peak > 0.0010001)
    return true;
  if (peak < 0.0009999)
    return false;
  const double level = kLevelFactor * std::log(std::max(peak, kPeakFloor));
  return level >= kLevelGateDB;
}

double CorrelationMeter::AnalyseBands(BandFilters& filters, AtomicBands& correlations, const double* left,
                                      const double* right, int n, bool wideband)
{
  const int bands = BandsInUse();
  // Bands whose filters are settled run side by side; the others (gliding) run on their own below.
  Dsp::SteadySection sections[kNumBands][2]; // filled by the bands that are settled
  BandLanes lanes[kNumBands];
  int steadyBands[kNumBands];
  int steady = 0;
  bool glides[kNumBands];
  for (int i = 0; i < bands; ++i)
  {
    glides[i] = filters[i]->PrepareSteadyBlock(sections[steady]) != 2;
    if (glides[i])
      continue;
    lanes[steady] = ToLanes(sections[steady][0], sections[steady][1]);
    steadyBands[steady++] = i;
  }

  Moments sums[kNumBands];
  Moments wide{};
  for (int first = 0; first < steady; first += kBandsPerPass)
  {
    const int k = std::min(kBandsPerPass, steady - first);
    if (wideband && first == 0)
      RunBandsOf<true>(k, lanes, sums, left, right, n, &wide);
    else
      RunBandsOf<false>(k, lanes + first, sums + first, left, right, n, nullptr);
  }
  if (wideband && steady == 0)
    wide = Accumulate(left, right, n);

  double r[kNumBands + 1];
  const double perFrame = 1.0 / n;
  for (int s = 0; s < steady; s += 2)
    CorrelationsFrom(sums[s], sums[s + 1 < steady ? s + 1 : s], perFrame, r[s], r[s + 1]);
  for (int s = 0; s < steady; ++s)
  {
    eqBand& filter = *filters[steadyBands[s]];
    // A sample that is not finite would circulate in the filter's recursion for good and pin the
    // band at 1.0 until the next reset; clearing the state lets the band recover with the next block.
    if (!sums[s].IsFinite())
      filter.ResetState();
    StoreRelaxed(correlations[steadyBands[s]], r[s]);
  }

  double* scratchLeft = mScratch.get();
  double* scratchRight = scratchLeft + mScratchFrames;
  for (int i = 0; i < bands; ++i)
  {
    if (!glides[i])
      continue;
    std::copy_n(left, n, scratchLeft);
    std::copy_n(right, n, scratchRight);
    double* channels[2] = {scratchLeft, scratchRight};
    filters[i]->Process(channels, n);
    const Moments m = Accumulate(scratchLeft, scratchRight, n);
    if (!m.IsFinite())
      filters[i]->ResetState();
    StoreRelaxed(correlations[i], CorrelationFrom(m, n));
  }
  return wideband ? CorrelationFrom(wide, n) : 1.0;
}

// Grows only for a block longer than any before (of at most kMaxBlockFrames frames).
void CorrelationMeter::GrowScratch(int n)
{
  if (n <= mScratchFrames)
    return;
  mScratch = std::make_unique<double[]>(2 * static_cast<std::size_t>(n));
  mScratchFrames = n;
}

void CorrelationMeter::CountChange() { mChangeCounter.fetch_add(1, std::memory_order_seq_cst); }

// ---- Queries

double CorrelationMeter::GetInputCorrelation(int i) const
{
  return InRange(i) ? LoadRelaxed(mInputCorrelation[i]) : 1.0;
}

double CorrelationMeter::GetOutputCorrelation(int i) const
{
  return InRange(i) ? LoadRelaxed(mOutputCorrelation[i]) : 1.0;
}

double CorrelationMeter::GetMinCorrelation(int i) const { return InRange(i) ? LoadRelaxed(mMinCorrelation[i]) : 1.0; }

bool CorrelationMeter::IsBandLearned(int i) const { return InRange(i) && LoadRelaxed(mBandLearned[i]); }

CorrelationMeter::Bands CorrelationMeter::GetInputCorrelations() const
{
  return detail::LoadAllRelaxed(mInputCorrelation);
}

CorrelationMeter::Bands CorrelationMeter::GetOutputCorrelations() const
{
  return detail::LoadAllRelaxed(mOutputCorrelation);
}

CorrelationMeter::Bands CorrelationMeter::GetMinCorrelations() const { return detail::LoadAllRelaxed(mMinCorrelation); }

bool CorrelationMeter::AreBandsLearned() const
{
  const int bands = BandsInUse();
  for (int i = 0; i < bands; ++i)
    if (!LoadRelaxed(mBandLearned[i]))
      return false;
  return true;
}

bool CorrelationMeter::IsLearningComplete() const
{
  return LoadRelaxed(mWidebandLearned) && LoadRelaxed(mPostEqWidebandLearned) && AreBandsLearned();
}

int CorrelationMeter::GetLearnedCount() const
{
  int count = (LoadRelaxed(mWidebandLearned) ? 1 : 0) + (LoadRelaxed(mPostEqWidebandLearned) ? 1 : 0);
  const int bands = BandsInUse();
  for (int i = 0; i < bands; ++i)
    count += LoadRelaxed(mBandLearned[i]) ? 1 : 0;
  return count;
}

const std::atomic<double>* CorrelationMeter::GetMinCorrelationAtomic(int i) const
{
  return i >= 0 && i < kNumBands ? &mMinCorrelation[i] : nullptr;
}

const std::atomic<bool>* CorrelationMeter::GetBandLearnedAtomic(int i) const
{
  return i >= 0 && i < kNumBands ? &mBandLearned[i] : nullptr;
}

// ---- State record

nlohmann::json CorrelationMeter::SerializeState() const
{
  // The post-equaliser item learns from a correlation that only a restore sets outside [-1, 1]; from
  // one beyond -1.8e307 its rounding (ten times the value) overflows, and the minimum becomes minus
  // infinity, for which the lowest double stands in and acts the same: only an overflowing
  // correlation lies below it, and the width stage counts either as 0.
  return nlohmann::json{
    {"enabled", LoadRelaxed(mEnabled)},
    {"stableSeconds", LoadRelaxed(mStableSeconds)},
    {"widebandCorrelation", LoadRelaxed(mWidebandCorrelation)},
    {"widebandMinCorrelation", LoadRelaxed(mWidebandMinCorrelation)},
    {"widebandLearned", LoadRelaxed(mWidebandLearned)},
    {"postEqWidebandCorrelation", LoadRelaxed(mPostEqWidebandCorrelation)},
    {"postEqWidebandMinCorrelation", detail::Storable(LoadRelaxed(mPostEqWidebandMinCorrelation))},
    {"postEqWidebandLearned", LoadRelaxed(mPostEqWidebandLearned)},
    {"inputCorrelation", detail::ToJsonArray(mInputCorrelation)},
    {"outputCorrelation", detail::ToJsonArray(mOutputCorrelation)},
    {"minCorrelation", detail::ToJsonArray(mMinCorrelation)},
    {"bandLearned", detail::ToJsonArray(mBandLearned)},
  };
}

void CorrelationMeter::UnserializeState(const nlohmann::json& value)
{
  using detail::ReadKey;
  if (!value.is_object())
  {
    CountChange();
    return;
  }
  // Raised first: minima read before a type error stays in place, and their holds restart too.
  mRestorePending.store(true);

  // Key by key, stored as read (no clamping); a wrong kind throws and leaves the rest alone.
  const auto storeTo = [](auto& member) { return [&member](auto v) { StoreRelaxed(member, v); }; };
  ReadKey<bool>(value, "enabled", storeTo(mEnabled));
  ReadKey<double>(value, "stableSeconds", storeTo(mStableSeconds));
  ReadKey<double>(value, "widebandCorrelation", storeTo(mWidebandCorrelation));
  ReadKey<double>(value, "widebandMinCorrelation", storeTo(mWidebandMinCorrelation));
  ReadKey<bool>(value, "widebandLearned", storeTo(mWidebandLearned));
  ReadKey<double>(value, "postEqWidebandCorrelation", storeTo(mPostEqWidebandCorrelation));
  ReadKey<double>(value, "postEqWidebandMinCorrelation", storeTo(mPostEqWidebandMinCorrelation));
  ReadKey<bool>(value, "postEqWidebandLearned", storeTo(mPostEqWidebandLearned));

  for (std::size_t i = 0; i < static_cast<std::size_t>(kNumBands); ++i)
  {
    if (const auto* v = detail::ArrayElement(value, "inputCorrelation", i))
      StoreRelaxed(mInputCorrelation[i], v->get<double>());
    if (const auto* v = detail::ArrayElement(value, "outputCorrelation", i))
      StoreRelaxed(mOutputCorrelation[i], v->get<double>());
    if (const auto* v = detail::ArrayElement(value, "minCorrelation", i))
      StoreRelaxed(mMinCorrelation[i], v->get<double>());
    if (const auto* v = detail::ArrayElement(value, "bandLearned", i))
      StoreRelaxed(mBandLearned[i], v->get<bool>());
  }
  CountChange();
}

} // namespace Velmar
