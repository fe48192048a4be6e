/*
 * Holds the audio state a host sets and adapts the host's buffers for the plug-in. The constructor
 * parses the channel configurations, sizes the pointer tables and scratch from the largest channel
 * count, and connects one configuration. SetChannelConnections only accepts a listed pair, so
 * connected counts never exceed that largest count. ProcessBuffers relies on this when it fills
 * one pointer per channel up to it before calling ProcessBlock.
 */
#include "IPlugProcessor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace iplug
{

IPlugProcessor::IPlugProcessor(const Config& config)
    : mIOConfigs(ParseIOConfigs(config.channelIOStr)), mLatency(config.latency)
{
  for (const IOConfig& io : mIOConfigs)
    mMaxChannels = std::max({mMaxChannels, io.nIn, io.nOut});
  mDiscardScratch.resize(static_cast<size_t>(mMaxChannels));
  mInPtrs.resize(static_cast<size_t>(mMaxChannels));
  mOutPtrs.resize(static_cast<size_t>(mMaxChannels));
  if (!mIOConfigs.empty())
  {
    // Until the host says otherwise, the widest configuration is connected.
    const IOConfig& widest = *std::max_element(mIOConfigs.begin(), mIOConfigs.end(),
                                               [](const IOConfig& a, const IOConfig& b) { return a.nIn < b.nIn; });
    // The widest configuration is chosen by input count only; among equal input counts max_element
    // keeps the first listed, so "2-1 2-2" connects 2 in and 1 out.
    mInConnected.store(widest.nIn);
    mOutConnected.store(widest.nOut);
  }
  // Scratch is sized for the default block size of 512 frames.
  EnsureScratch(GetBlockSize());
}

IPlugProcessor::~IPlugProcessor() = default;

std::vector<IPlugProcessor::IOConfig> IPlugProcessor::ParseIOConfigs(const char* text)
{
  std::vector<IOConfig> configs;
  const std::string spec = text ? text : "";
  size_t pos = 0;
  while (pos < spec.size())
  {
    // Without a further space, end is the string's size, so the last token runs to the end and pos
    // then passes size, ending the loop; two spaces in a row give an empty token, which has no
    // dash and is skipped.
    const size_t end = std::min(spec.find(' ', pos), spec.size());
    const std::string token = spec.substr(pos, end - pos);
    const size_t dash = token.find('-');
    // A token needs text before and after the dash; a negative count such as "1--2" is dropped.
    if (dash != std::string::npos && dash > 0 && dash + 1 < token.size())
    {
      const int nIn = std::atoi(token.substr(0, dash).c_str());
      const int nOut = std::atoi(token.substr(dash + 1).c_str());
      if (nIn >= 0 && nOut >= 0)
        configs.push_back({nIn, nOut});
    }
    pos = end + 1;
  }
  return configs;
}

bool IPlugProcessor::IsIOConfigSupported(int nIn, int nOut) const
{
  return std::any_of(mIOConfigs.begin(), mIOConfigs.end(),
                     [&](const IOConfig& io) { return io.nIn == nIn && io.nOut == nOut; });
}

void IPlugProcessor::SetLatency(int samples) { mLatency.store(samples, std::memory_order_relaxed); }

void IPlugProcessor::SetBlockSize(int blockSize)
{
  mBlockSize.store(blockSize, std::memory_order_relaxed);
  EnsureScratch(blockSize);
}

bool IPlugProcessor::SetChannelConnections(int nIn, int nOut)
{
  if (!IsIOConfigSupported(nIn, nOut))
    return false;
  mInConnected.store(nIn, std::memory_order_relaxed);
  mOutConnected.store(nOut, std::memory_order_relaxed);
  return true;
}

void IPlugProcessor::EnsureScratch(int nFrames)
{
  // Scratch only grows and is sized by mZeroScratch; a zero or negative length leaves everything
  // as it is.
  if (nFrames <= 0 || static_cast<size_t>(nFrames) <= mZeroScratch.size())
    return;
  mZeroScratch.assign(static_cast<size_t>(nFrames), 0.0);
  for (auto& discard : mDiscardScratch)
    discard.assign(static_cast<size_t>(nFrames), 0.0);
}

void IPlugProcessor::ProcessBuffers(sample* const* inputs, sample* const* outputs, int nFrames)
{
  if (nFrames < 0)
    nFrames = 0;
  EnsureScratch(nFrames);
  // Zeroed every block: the plug-in may only read inputs, but nothing of a previous block must leak.
  if (nFrames > 0)
    std::memset(mZeroScratch.data(), 0, sizeof(sample) * static_cast<size_t>(nFrames));
  const int nIn = NInChansConnected();
  const int nOut = NOutChansConnected();
  // Connected counts never exceed mMaxChannels. A null pointer among the host's is also replaced,
  // and all unconnected inputs share the one zero buffer.
  for (int c = 0; c < mMaxChannels; ++c)
  {
    sample* in = c < nIn && inputs ? inputs[c] : nullptr;
    sample* out = c < nOut && outputs ? outputs[c] : nullptr;
    mInPtrs[static_cast<size_t>(c)] = in ? in : mZeroScratch.data();
    mOutPtrs[static_cast<size_t>(c)] = out ? out : mDiscardScratch[static_cast<size_t>(c)].data();
  }
  ProcessBlock(mInPtrs.data(), mOutPtrs.data(), nFrames);
}

void IPlugProcessor::PassThroughBuffers(sample* const* inputs, sample* const* outputs, int nFrames) const
{
  if (!inputs || !outputs || nFrames <= 0)
    return;
  const int nIn = NInChansConnected();
  const int nOut = NOutChansConnected();
  for (int c = 0; c < nOut; ++c)
  {
    if (!outputs[c])
      continue;
    const sample* in = c < nIn ? inputs[c] : nullptr;
    // A missing input gives silence, and a buffer used in place is left alone.
    if (!in)
      std::memset(outputs[c], 0, sizeof(sample) * static_cast<size_t>(nFrames));
    else if (in != outputs[c])
      std::memmove(outputs[c], in, sizeof(sample) * static_cast<size_t>(nFrames));
  }
}

void IPlugProcessor::ProcessBlock(sample** inputs, sample** outputs, int nFrames)
{
  for (int c = 0; c < mMaxChannels; ++c)
  {
    // Unconnected outputs point at discard scratch, so copying every channel up to mMaxChannels is
    // harmless.
    if (inputs[c] != outputs[c] && nFrames > 0)
      std::memmove(outputs[c], inputs[c], sizeof(sample) * static_cast<size_t>(nFrames));
  }
}

} // namespace iplug
