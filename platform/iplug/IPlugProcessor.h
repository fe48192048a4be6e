#pragma once
// The audio side of a plug-in: the host's sample rate, block size, channel connections, bypass,
// latency, tail and transport, and the block entry point that calls ProcessBlock.

#include "IPlugConfig.h"
#include "IPlugConstants.h"

#include <atomic>
#include <vector>

namespace iplug
{

class IPlugProcessor
{
public:
  struct IOConfig
  {
    int nIn = 0;
    int nOut = 0;
  };

  explicit IPlugProcessor(const Config& config);
  virtual ~IPlugProcessor();
  IPlugProcessor(const IPlugProcessor&) = delete;
  IPlugProcessor& operator=(const IPlugProcessor&) = delete;

  // Hooks of the plug-in. The default block passes input to output.
  virtual void ProcessBlock(sample** inputs, sample** outputs, int nFrames);
  virtual void OnReset() {}

  double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  int GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }
  int NInChansConnected() const { return mInConnected.load(std::memory_order_relaxed); }
  int NOutChansConnected() const { return mOutConnected.load(std::memory_order_relaxed); }
  bool GetBypassed() const { return mBypassed.load(std::memory_order_relaxed); }
  int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }
  virtual void SetLatency(int samples);
  int GetTailSize() const { return mTailSize.load(std::memory_order_relaxed); }
  void SetTailSize(int samples) { mTailSize.store(samples, std::memory_order_relaxed); }
  bool GetTransportIsRunning() const { return mTransportRunning.load(std::memory_order_relaxed); }
  EHost GetHost() const { return mHost.load(std::memory_order_relaxed); }

  // The channel configurations of the configuration record ("1-1 2-2": pairs of input and output
  // counts separated by spaces).
  const std::vector<IOConfig>& GetIOConfigs() const { return mIOConfigs; }
  bool IsIOConfigSupported(int nIn, int nOut) const;
  int MaxNChannels() const { return mMaxChannels; }

protected:
  void SetBypassed(bool bypassed) { mBypassed.store(bypassed, std::memory_order_relaxed); }

  // Host side (the deliverable base exposes these to hosts).
  void SetSampleRate(double sampleRate) { mSampleRate.store(sampleRate, std::memory_order_relaxed); }
  // Also makes the scratch channels at least this long, so that blocks of this size never allocate.
  void SetBlockSize(int blockSize);
  bool SetChannelConnections(int nIn, int nOut);
  void SetTransportIsRunning(bool running) { mTransportRunning.store(running, std::memory_order_relaxed); }
  void SetHost(EHost host) { mHost.store(host, std::memory_order_relaxed); }

  // Calls ProcessBlock with a pointer for every channel on both sides: connected channels are the
  // caller's buffers, an unconnected input reads zeros and an unconnected output writes into scratch
  // that is thrown away. inputs and outputs hold one pointer per connected channel.
  void ProcessBuffers(sample* const* inputs, sample* const* outputs, int nFrames);

  // Copies inputs to outputs for the connected channels (host-side pass-through while bypassed).
  void PassThroughBuffers(sample* const* inputs, sample* const* outputs, int nFrames) const;

private:
  static std::vector<IOConfig> ParseIOConfigs(const char* text);
  void EnsureScratch(int nFrames);

  std::vector<IOConfig> mIOConfigs;
  int mMaxChannels = 0;
  std::atomic<double> mSampleRate{44100.0};
  std::atomic<int> mBlockSize{512};
  std::atomic<int> mInConnected{0};
  std::atomic<int> mOutConnected{0};
  std::atomic<bool> mBypassed{false};
  std::atomic<int> mLatency{0};
  std::atomic<int> mTailSize{0};
  std::atomic<bool> mTransportRunning{false};
  std::atomic<EHost> mHost{kHostUnknown};

  // Audio-thread scratch: one zero buffer for unconnected inputs, one discard buffer per output.
  std::vector<sample> mZeroScratch;
  std::vector<std::vector<sample>> mDiscardScratch;
  std::vector<sample*> mInPtrs;
  std::vector<sample*> mOutPtrs;
};

} // namespace iplug
