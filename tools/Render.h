#pragma once
// Runs the plug-in over a source of audio block by block, as a host plays it in real time.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class VelmarDuskfield;

namespace iplug
{
class IByteChunk;
class IParam;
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

// One band of the side equaliser and of the analyser, "EQ Band 0" (10 kHz) first.
struct BandSummary
{
  double frequencyHz = 0.0;
  bool learned = false;        // the band's minimum correlation has held long enough
  double minCorrelation = 1.0; // lowest input correlation so far (steps of 0.1)
  double learnedGainDB = 0.0;  // what learning computed; meaningful once all seven bands are learned
  double appliedGainDB = 0.0;  // the gain the band's filter runs at: band gain x AutoEQ amount
};

// A parameter as the host sees it at the end of the render.
struct ParamSummary
{
  std::string name;
  double value = 0.0;
  std::string unit; // "%", "dB"; empty for on/off
  bool onOff = false;
};

struct RenderSummary
{
  int sampleRate = 0;
  int channels = 0;
  int blockSize = 0;
  int64_t frames = 0;
  // The input was cut short: its header promised more (promisedFrames, 0 when not known).
  bool truncated = false;
  int64_t promisedFrames = 0;
  std::vector<std::string> warnings;
  // What the user should know but is no fault (a page shown late on a busy machine).
  std::vector<std::string> notes;

  bool bypassed = false;
  std::vector<ParamSummary> parameters;

  int learnedItems = 0;
  bool learningComplete = false;
  double stableSeconds = 5.0; // how long a minimum must hold for its item to be learned
  bool widebandLearned = false;
  double widebandMinCorrelation = 1.0;
  bool postEqWidebandLearned = false;
  double postEqWidebandMinCorrelation = 1.0;
  bool bandsLearned = false; // all seven: learned gains exist
  std::vector<BandSummary> bands;
  double autoEQAmount = 1.0; // factor on every band gain at the filters
  // The learned gains are the side equaliser's band gains (within the parameters' 0.1 dB step).
  bool learnedGainsApplied = false;
  // Audio time from which the learned gains were in use; none when they never reached the filters.
  std::optional<double> handOverSeconds;
  double sideGain = 1.0;       // the gain the width stage applies to the side signal
  double sideGainTarget = 1.0; // what learning asked of it, before the stage's limit
  uint64_t peakScalingEvents = 0;
};

// Watches, between blocks, the gains the side equaliser runs at, to tell when learned gains reached
// it. Learned gains reach the filters through the band gain parameters (an editor's hand-over, a
// restored state, the user); whatever brings them, the moment shows in the equaliser itself.
class HandOverWatch
{
public:
  void Start(const VelmarDuskfield& plugin);
  // After each block; blockStart is the block's first frame.
  void AfterBlock(const VelmarDuskfield& plugin, int64_t blockStart, int64_t blockEnd);
  // Fills learnedGainsApplied and handOverSeconds (call after the bands of summary are filled).
  void Summarise(int sampleRate, RenderSummary& summary) const;

private:
  std::array<double, 7> mGains{};
  std::optional<int64_t> mBandsLearnedFrame;
  std::optional<int64_t> mGainsMovedFrame;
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

// The sample rates the plug-in processes. It keeps the rate in whole Hz below the largest int and
// skips every block at any other, so a file at another rate would come out silent.
constexpr int kMinSampleRate = 1;
constexpr int kMaxSampleRate = 2147483646;
// Throws HostError, naming the range, for a rate the plug-in does not process: one whose whole
// part (the rate a file is rendered at) is outside the range. input is the file as given ("-":
// standard input, empty: the demonstration programme).
void CheckSampleRate(double rate, const std::string& input);

// A parameter's value as the summary shows it.
ParamSummary ParamValue(const iplug::IParam& param, double value);

// Prepares the plug-in for the source (channels, rate, block size), restores the state when one is
// given (throws HostError when the plug-in refuses it; a warning says what the plug-in read when it
// did not take the state's record), sets the parameters as a host does (a warning says which of
// them changed during the render, and when),
// installs a learning clock that advances with the processed audio, and processes the whole source.
// The sink, when given, receives every processed block.
RenderEnd Render(VelmarDuskfield& plugin, BlockSource& source, BlockSink* sink, const RenderSettings& settings,
                 const std::function<void(const RenderProgress&)>& progress, const std::atomic<bool>& cancel,
                 RenderSummary& summary);

// Reads what the plug-in learned and applied, and the parameters in effect.
void Summarise(const VelmarDuskfield& plugin, RenderSummary& summary);

} // namespace VelmarHost
