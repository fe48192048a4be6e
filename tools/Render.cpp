#include "Render.h"

#include "HostError.h"
#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "LearningClock.h"
#include "Report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace VelmarHost
{

static_assert(kMaxSampleRate == std::numeric_limits<int>::max() - 1);

void CheckSampleRate(double rate, const std::string& input)
{
  if (rate >= kMinSampleRate && rate < kMaxSampleRate + 1.0)
    return;
  const std::string name = input.empty()  ? "the demonstration programme"
                           : input == "-" ? "standard input"
                                          : "'" + input + "'";
  char value[64];
  std::snprintf(value, sizeof value, "%.17g", rate);
  throw HostError(name + " has a sample rate of " + value + " Hz; the plug-in processes " +
                  std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) + " Hz");
}

ParamSummary ParamValue(const iplug::IParam& param, double value)
{
  const bool onOff = param.Type() == iplug::IParam::kTypeBool;
  return {param.GetName(), value, onOff ? "" : param.GetLabel(), onOff};
}

namespace
{

std::string SecondsAt(int64_t frame, int rate)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s", rate > 0 ? static_cast<double>(frame) / rate : 0.0);
  return text;
}

// A parameter given on the command line, watched for a change during the render.
struct GivenValue
{
  int index = 0;
  double value = 0.0; // as the parameter holds it after setting
  std::optional<int64_t> changedAt;
  double changedTo = 0.0;
};

// A band value that learning replaced reaches the audio only when the learned gains are handed to
// the side equaliser (an editor does); until then the band's filter keeps the given value.
std::string GivenValueWarning(const VelmarDuskfield& plugin, const GivenValue& given, int rate,
                              const RenderSummary& summary)
{
  const iplug::IParam& param = *plugin.GetParam(given.index);
  const std::string was = param.GetName() + std::string(" = ") + ParamText(ParamValue(param, given.value));
  const std::string now = ParamText(ParamValue(param, given.changedTo));
  const std::string at = SecondsAt(*given.changedAt, rate) + " of the audio";
  const int band = given.index - kEQBand0;
  if (band >= 0 && band < VelmarDuskfield::kNumBands)
  {
    // Learning writes its gains into the band parameters, within their 0.1 dB step.
    const double learned =
      plugin.GetAutoSideEQ().mBaseBandGains[static_cast<size_t>(band)].load(std::memory_order_relaxed);
    if (std::abs(learned - given.changedTo) <= 0.05 + 1e-9)
    {
      const std::string replaced = "learning replaced " + was + " (given with --param) with the learned " + now;
      const double filterDB = plugin.GetAutoSideEQ().GetBandGainDB(band);
      if (summary.learnedGainsApplied && summary.handOverSeconds && std::abs(filterDB - learned) <= 0.05 + 1e-9)
      {
        char from[64];
        std::snprintf(from, sizeof from, "%.2f s", *summary.handOverSeconds);
        return replaced + ", which the audio has from " + from + " on";
      }
      return replaced + " in the parameter at " + at + "; the learned value never reached the audio: the band's " +
             "filter kept the given value to the end (learned gains reach the filters when an editor hands them over)";
    }
  }
  return was + " (given with --param) was changed to " + now + " at " + at;
}

// Width reaches the side gain only once the whole analysis is learned: a render that ends before
// that never narrowed the side as a Width below 100 % asks (a mono file has no side anyway).
std::string WidthWaitingWarning(const VelmarDuskfield& plugin, const RenderSummary& summary)
{
  const iplug::IParam& width = *plugin.GetParam(kWidth);
  if (summary.bypassed || summary.channels != 2 || summary.learningComplete || width.Value() >= 100.0)
    return {};
  char text[320];
  std::snprintf(text, sizeof text,
                "Width %s takes effect only once all %d items are learned, and %d were by the end of the audio: "
                "the side gain stayed %.3f (learn from a longer file, or render again with --state-in of a "
                "--state-out)",
                ParamText(ParamValue(width, width.Value())).c_str(), kLearningItems, summary.learnedItems,
                summary.sideGain);
  return text;
}

} // namespace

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
  // The state goes in after the preparation, as most hosts order it (the plug-in keeps a restored
  // analysis in the other order too).
  if (settings.state)
  {
    if (!plugin.SetState(*settings.state))
      throw HostError("the plug-in refused the saved state");
  }
  std::vector<GivenValue> given;
  for (const auto& [index, value] : settings.params)
  {
    plugin.SetParameterFromHost(index, plugin.GetParam(index)->ToNormalized(value));
    // A later --param for the same parameter replaces an earlier one.
    std::erase_if(given, [index = index](const GivenValue& g) { return g.index == index; });
    given.push_back({index, plugin.GetParam(index)->Value(), std::nullopt, 0.0});
  }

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
    for (GivenValue& g : given)
    {
      if (g.changedAt)
        continue;
      if (const double now = plugin.GetParam(g.index)->Value(); now != g.value)
      {
        g.changedAt = state.framesDone + n;
        g.changedTo = now;
      }
    }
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
  for (const GivenValue& g : given)
    if (g.changedAt)
      summary.warnings.push_back(GivenValueWarning(plugin, g, rate, summary));
  if (const std::string width = WidthWaitingWarning(plugin, summary); !width.empty())
    summary.warnings.push_back(width);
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
    summary.parameters.push_back(ParamValue(*plugin.GetParam(i), plugin.GetParam(i)->Value()));

  summary.learnedItems = meter.GetLearnedCount();
  summary.learningComplete = meter.IsLearningComplete();
  summary.stableSeconds = meterRecord.value("stableSeconds", 5.0);
  summary.widebandLearned = meter.mWidebandLearned.load(std::memory_order_relaxed);
  summary.widebandMinCorrelation = meterRecord.value("widebandMinCorrelation", 1.0);
  summary.postEqWidebandLearned = meter.mPostEqWidebandLearned.load(std::memory_order_relaxed);
  summary.postEqWidebandMinCorrelation = meterRecord.value("postEqWidebandMinCorrelation", 1.0);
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
  // The width stage keeps the target it is given and limits it where it applies it; a stage that
  // is switched off applies nothing. The stage's own setter gives the limit.
  // The target as a saved state holds it (one that overflowed is saved as the largest double).
  const nlohmann::json widthRecord = plugin.GetAutoWidth().SerializeState();
  summary.sideGainTarget = widthRecord.value("sideGain", 1.0);
  Velmar::AutoWidth limit;
  limit.SetSideGain(summary.sideGainTarget);
  summary.sideGain = widthRecord.value("enabled", true) ? limit.GetSideGain() : 1.0;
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
