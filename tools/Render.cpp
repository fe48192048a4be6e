#include "Render.h"

#include "HostError.h"
#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "LearningClock.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace VelmarHost
{

RenderEnd Render(VelmarDuskfield& plugin, BlockSource& source, BlockSink* sink, const RenderSettings& settings,
                 const std::function<void(const RenderProgress&)>& progress, const std::atomic<bool>& cancel,
                 RenderSummary& summary)
{
  const int channels = source.Channels();
  const int rate = source.SampleRate();
  const int blockSize = settings.blockSize;

  plugin.SetChannelConnections(channels, channels);
  plugin.SetSampleRate(rate);
  plugin.SetBlockSize(blockSize);
  plugin.SetTransportIsRunning(true);
  plugin.Reset();
  // After the preparation: preparing for a new rate starts learning afresh, which would discard a
  // restored analysis.
  if (settings.state && !plugin.SetState(*settings.state))
    throw HostError("the plug-in refused the saved state");
  for (const auto& [index, value] : settings.params)
    plugin.SetParameterFromHost(index, plugin.GetParam(index)->ToNormalized(value));

  std::vector<std::vector<double>> in(static_cast<size_t>(channels), std::vector<double>(blockSize));
  std::vector<std::vector<double>> out(static_cast<size_t>(channels), std::vector<double>(blockSize));
  std::vector<double*> inPtrs, outPtrs;
  for (int c = 0; c < channels; ++c)
  {
    inPtrs.push_back(in[c].data());
    outPtrs.push_back(out[c].data());
  }

  // Offline rendering runs faster than real time; learning holds its minima for seconds of audio.
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);

  HandOverWatch handOver;
  handOver.Start(plugin);

  RenderProgress state;
  state.totalFrames = source.TotalFrames();
  state.sampleRate = rate;
  RenderEnd end = RenderEnd::kFinished;
  for (;;)
  {
    if (cancel.load(std::memory_order_relaxed))
    {
      end = RenderEnd::kCancelled;
      break;
    }
    const int n = source.Read(inPtrs.data(), blockSize);
    if (n <= 0)
      break;
    plugin.ProcessAudio(inPtrs.data(), outPtrs.data(), n);
    clock.AdvanceFrames(n, rate);
    if (settings.betweenBlocks)
      settings.betweenBlocks(state.framesDone + n);
    if (sink)
      sink->Write(outPtrs.data(), n);
    handOver.AfterBlock(plugin, state.framesDone, state.framesDone + n);
    state.framesDone += n;
    state.learnedItems = plugin.GetCorrelationMeter().GetLearnedCount();
    if (progress)
      progress(state);
  }
  plugin.SetTransportIsRunning(false);

  summary.sampleRate = rate;
  summary.channels = channels;
  summary.blockSize = blockSize;
  summary.frames = state.framesDone;
  Summarise(plugin, summary);
  handOver.Summarise(rate, summary);
  return end;
}

void Summarise(const VelmarDuskfield& plugin, RenderSummary& summary)
{
  const Velmar::CorrelationMeter& meter = plugin.GetCorrelationMeter();
  const Velmar::AutoSideEQ& equaliser = plugin.GetAutoSideEQ();
  // The records hold what has no getter of its own (the whole-band minimum, the hold time, the
  // amount); the render is over, so nothing writes them while they are read.
  const nlohmann::json meterRecord = meter.SerializeState();
  const nlohmann::json equaliserRecord = equaliser.SerializeState();

  summary.bypassed = plugin.GetParam(kBypass)->Value() >= 0.5;
  summary.parameters.clear();
  for (int i = 0; i < plugin.NParams(); ++i)
  {
    const iplug::IParam& param = *plugin.GetParam(i);
    const bool onOff = param.Type() == iplug::IParam::kTypeBool;
    summary.parameters.push_back({param.GetName(), param.Value(), onOff ? "" : param.GetLabel(), onOff});
  }

  summary.learnedItems = meter.GetLearnedCount();
  summary.learningComplete = meter.IsLearningComplete();
  summary.stableSeconds = meterRecord.value("stableSeconds", 5.0);
  summary.widebandLearned = meter.mWidebandLearned.load(std::memory_order_relaxed);
  summary.widebandMinCorrelation = meterRecord.value("widebandMinCorrelation", 1.0);
  summary.postEqWidebandLearned = meter.mPostEqWidebandLearned.load(std::memory_order_relaxed);
  summary.postEqWidebandMinCorrelation = meter.mPostEqWidebandMinCorrelation.load(std::memory_order_relaxed);
  summary.bandsLearned = meter.AreBandsLearned();
  summary.autoEQAmount = equaliserRecord.value("amount", 1.0);

  summary.bands.clear();
  for (int band = 0; band < VelmarDuskfield::kNumBands; ++band)
  {
    BandSummary b;
    b.frequencyHz = Velmar::CorrelationMeter::kDefaultBandFreqs[static_cast<size_t>(band)];
    b.learned = meter.IsBandLearned(band);
    b.minCorrelation = meter.GetMinCorrelation(band);
    b.learnedGainDB = equaliser.mBaseBandGains[static_cast<size_t>(band)].load(std::memory_order_relaxed);
    b.appliedGainDB = equaliser.GetBandGainDB(band) * summary.autoEQAmount;
    summary.bands.push_back(b);
  }
  summary.sideGain = plugin.GetAutoWidth().GetSideGain();
  summary.peakScalingEvents = plugin.GetPeakScalingCount();
}

// ---- Hand-over of learned gains

namespace
{

// Half the band gain parameters' 0.1 dB step: a learned gain that went through a parameter may
// come back rounded to it.
constexpr double kSameGainDB = 0.05 + 1e-9;
// The side equaliser takes a gain only when it moved by more than this.
constexpr double kMovedGainDB = 0.001;

} // namespace

void HandOverWatch::Start(const VelmarDuskfield& plugin)
{
  mGains = plugin.GetAutoSideEQ().GetBandGainsDB();
  mBandsLearnedFrame.reset();
  mGainsMovedFrame.reset();
  if (plugin.GetCorrelationMeter().AreBandsLearned())
    mBandsLearnedFrame = 0;
}

void HandOverWatch::AfterBlock(const VelmarDuskfield& plugin, int64_t blockStart, int64_t blockEnd)
{
  const auto gains = plugin.GetAutoSideEQ().GetBandGainsDB();
  if (mBandsLearnedFrame && !mGainsMovedFrame)
  {
    for (size_t band = 0; band < gains.size(); ++band)
      if (std::abs(gains[band] - mGains[band]) > kMovedGainDB)
        mGainsMovedFrame = blockStart; // the block ran with them from its start
  }
  // The first stage runs in the block in which the bands become learned.
  if (!mBandsLearnedFrame && plugin.GetCorrelationMeter().AreBandsLearned())
    mBandsLearnedFrame = blockEnd;
  mGains = gains;
}

void HandOverWatch::Summarise(int sampleRate, RenderSummary& summary) const
{
  summary.learnedGainsApplied = false;
  summary.handOverSeconds.reset();
  if (!summary.bandsLearned || !mBandsLearnedFrame || summary.bands.empty())
    return;
  bool same = true;
  for (size_t band = 0; band < summary.bands.size() && band < mGains.size(); ++band)
    same = same && std::abs(mGains[band] - summary.bands[band].learnedGainDB) <= kSameGainDB;
  summary.learnedGainsApplied = same;
  if (!same || sampleRate <= 0)
    return;
  // In use since they moved there, or, when they never had to move, since they were learned.
  const int64_t frame = mGainsMovedFrame ? *mGainsMovedFrame : *mBandsLearnedFrame;
  summary.handOverSeconds = static_cast<double>(frame) / sampleRate;
}

} // namespace VelmarHost
