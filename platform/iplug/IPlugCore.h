#pragma once
// What both deliverable bases share: the API base and the processor in one object, and the interface
// through which a host (the command-line host, tests) drives a plug-in instance.
//
// Host calling discipline, as real hosts keep it: configuration calls (channels, rate, block size,
// Reset, state) are not made while a block is being processed; parameter changes may arrive on any
// thread at any time; ProcessAudio runs on one audio thread at a time.

#include "IPlugAPIBase.h"
#include "IPlugProcessor.h"
#include "IPlugTimer.h"

#include <memory>

namespace iplug
{

class IPlugCore : public IPlugAPIBase, public IPlugProcessor
{
public:
  explicit IPlugCore(const Config& config);
  ~IPlugCore() override;

  // ---- Host-facing interface ----

  // Connects nIn inputs and nOut outputs; refuses a configuration the plug-in does not offer.
  using IPlugProcessor::SetBlockSize;
  using IPlugProcessor::SetChannelConnections;
  using IPlugProcessor::SetHost;
  using IPlugProcessor::SetSampleRate;
  using IPlugProcessor::SetTransportIsRunning;
  // The host resets the plug-in (after changing rate, block size or channels).
  void Reset() { OnReset(); }
  // The host's own bypass control.
  virtual void SetHostBypass(bool bypassed) { SetBypassed(bypassed); }
  // One block: one pointer per connected channel on each side; the buffers may be the same.
  void ProcessAudio(sample* const* inputs, sample* const* outputs, int nFrames);
  // Automation: sets a parameter from a normalised value, runs the plug-in's hook and holds the
  // value for the editor. Returns false for an index outside the list or a value that is not a number.
  bool SetParameterFromHost(int paramIdx, double normalizedValue);
  // The same from a value in the parameter's own unit, as hosts that speak real values send it.
  bool SetParameterValueFromHost(int paramIdx, double value);
  // Index of the parameter with exactly this name, or -1.
  int FindParamIdx(const char* name) const;
  // The plug-in's state chunk, as the host stores it with its project.
  bool GetState(IByteChunk& chunk) const;
  // Restores a chunk from GetState; the deliverable decides what counts as success.
  virtual bool SetState(const IByteChunk& chunk) = 0;
  // Tail in seconds, as hosts take it.
  double GetTailSeconds() const;
  // Runs OnTimer every 20 ms on a thread of its own, for hosts without a main loop. Stop it before
  // the plug-in is destroyed: the plug-in's idle hook must not run while its members go away.
  void StartTimer();
  void StopTimer();

  void SetLatency(int samples) override;

protected:
  // A deliverable whose wrapper passes audio through itself while the host bypasses the plug-in.
  virtual bool HostBypassPassesAudio() const { return false; }

private:
  std::unique_ptr<Timer> mTimer;
};

} // namespace iplug
