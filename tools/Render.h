#pragma once
// Runs the plug-in over a source of audio block by block, as a host plays it in real time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class VelmarDuskfield;

namespace iplug
{
class IByteChunk;
} // namespace iplug

namespace VelmarHost
{

class BlockSource
{
public:
  virtual ~BlockSource() = default;
  virtual int SampleRate() const = 0;
  virtual int Channels() const = 0;
  // Frames in the whole source; 0 or less when unknown.
  virtual int64_t TotalFrames() const = 0;
  // Fills one array per channel with up to maxFrames frames; returns the number (0 at the end).
  virtual int Read(double* const* channels, int maxFrames) = 0;
};

class BlockSink
{
public:
  virtual ~BlockSink() = default;
  virtual void Write(const double* const* channels, int nFrames) = 0;
};

struct RenderProgress
{
  int64_t framesDone = 0;
  int64_t totalFrames = 0;
  int sampleRate = 0;
  int learnedItems = 0;
};

struct RenderSummary
{
  int sampleRate = 0;
  int channels = 0;
  int blockSize = 0;
  int64_t frames = 0;
  int learnedItems = 0;
  bool learningComplete = false;
  std::vector<double> bandGainsDB; // "EQ Band 0" (10 kHz) first
  double sideGain = 1.0;
  uint64_t peakScalingEvents = 0;
};

struct RenderSettings
{
  int blockSize = 512;
  std::vector<std::pair<int, double>> params; // parameter index, real value
  const iplug::IByteChunk* state = nullptr;   // a state chunk to restore first, or none
  // Called after every block with the frames processed so far (e.g. the editor's timer); may be empty.
  std::function<void(int64_t framesDone)> betweenBlocks;
};

// Whether a render ran to the end of its source or was stopped by the cancel flag.
enum class RenderEnd
{
  kFinished,
  kCancelled
};

// Prepares the plug-in for the source (channels, rate, block size), restores the state when one is
// given (throws HostError when the plug-in refuses it), sets the parameters as a host does, installs a learning clock that advances with the processed audio, and processes the whole
// source. The sink, when given, receives every processed block.
RenderEnd Render(VelmarDuskfield& plugin, BlockSource& source, BlockSink* sink, const RenderSettings& settings,
                 const std::function<void(const RenderProgress&)>& progress, const std::atomic<bool>& cancel,
                 RenderSummary& summary);

// Reads what the plug-in learned.
void Summarise(const VelmarDuskfield& plugin, RenderSummary& summary);

} // namespace VelmarHost

namespace VelmarHost
{

// "Width" = "150" -> (index, 150.0). Names match whole, ignoring case; values are numbers in the
// parameter's unit, or one of its display texts ("on", "off"). Throws UsageError for an unknown name,
// a value that is not a number, or one outside the parameter's range.
std::pair<int, double> ResolveParamAssignment(const VelmarDuskfield& plugin, const std::string& name,
                                              const std::string& valueText);

} // namespace VelmarHost
