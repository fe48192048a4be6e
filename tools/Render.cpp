#include "Render.h"

#include "AudioFile.h"
#include "VelmarDuskfield.h"

#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "LearningClock.h"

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
  return end;
}

void Summarise(const VelmarDuskfield& plugin, RenderSummary& summary)
{
  const Velmar::CorrelationMeter& meter = plugin.GetCorrelationMeter();
  summary.learnedItems = meter.GetLearnedCount();
  summary.learningComplete = meter.IsLearningComplete();
  summary.bandGainsDB.clear();
  for (int band = 0; band < VelmarDuskfield::kNumBands; ++band)
    summary.bandGainsDB.push_back(plugin.GetParam(kEQBand0 + band)->Value());
  summary.sideGain = plugin.GetAutoWidth().GetSideGain();
  summary.peakScalingEvents = plugin.GetPeakScalingCount();
}

} // namespace VelmarHost

#include "HostOptions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace VelmarHost
{

namespace
{

bool SameIgnoringCase(const std::string& a, const char* b)
{
  const std::string other = b;
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

} // namespace

std::pair<int, double> ResolveParamAssignment(const VelmarDuskfield& plugin, const std::string& name,
                                              const std::string& valueText)
{
  int index = -1;
  for (int i = 0; i < plugin.NParams(); ++i)
  {
    if (SameIgnoringCase(name, plugin.GetParam(i)->GetName()))
      index = i;
  }
  if (index < 0)
  {
    std::string known;
    for (int i = 0; i < plugin.NParams(); ++i)
      known += std::string(i ? ", " : "") + "\"" + plugin.GetParam(i)->GetName() + "\"";
    throw UsageError("unknown parameter '" + name + "' (parameters: " + known + ")");
  }
  const iplug::IParam& param = *plugin.GetParam(index);

  for (double candidate : {param.GetMin(), param.GetMax()})
  {
    const char* text = param.GetDisplayText(candidate);
    if (text && SameIgnoringCase(valueText, text))
      return {index, candidate};
  }

  char* end = nullptr;
  const double value = std::strtod(valueText.c_str(), &end);
  if (valueText.empty() || end != valueText.c_str() + valueText.size() || !std::isfinite(value))
    throw UsageError("value '" + valueText + "' for " + param.GetName() + " is not a number");
  if (value < param.GetMin() || value > param.GetMax())
  {
    char range[128];
    std::snprintf(range, sizeof range, "%g to %g%s%s", param.GetMin(), param.GetMax(), *param.GetLabel() ? " " : "",
                  param.GetLabel());
    throw UsageError("value " + valueText + " for " + param.GetName() + " is outside " + range);
  }
  return {index, value};
}

} // namespace VelmarHost
