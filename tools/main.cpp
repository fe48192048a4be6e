// velmar-host: renders audio through the VelmarDuskfield plug-in from the command line.

#include "AudioFile.h"
#include "DemoProgramme.h"
#include "EditorHost.h"
#include "HostOptions.h"
#include "Render.h"
#include "Report.h"
#include "StateFile.h"

#include "VelmarDuskfield.h"

#include <csignal>
#include <cstdio>
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace VelmarHost;

namespace
{

std::atomic<bool> gCancel{false};

extern "C" void OnSignal(int) { gCancel.store(true); }

class FileSource final : public BlockSource
{
public:
  explicit FileSource(const std::string& path) : mReader(path) {}
  int SampleRate() const override { return mReader.Format().sampleRate; }
  int Channels() const override { return mReader.Format().channels; }
  int64_t TotalFrames() const override { return mReader.Format().frames; }
  int Read(double* const* channels, int maxFrames) override { return mReader.Read(channels, maxFrames); }
  int SndfileFormat() const { return mReader.Format().sndfileFormat; }

private:
  AudioFileReader mReader;
};

class FileSink final : public BlockSink
{
public:
  FileSink(const std::string& path, int rate, int channels, int format) : mWriter(path, rate, channels, format) {}
  void Write(const double* const* channels, int nFrames) override { mWriter.Write(channels, nFrames); }
  void Commit() { mWriter.Commit(); }

private:
  AudioFileWriter mWriter;
};

int Run(const HostOptions& options)
{
  auto plugin = std::make_unique<VelmarDuskfield>(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});

  RenderSettings settings;
  settings.blockSize = options.blockSize;
  for (const auto& [name, value] : options.params)
    settings.params.push_back(ResolveParamAssignment(*plugin, name, value));
  std::optional<iplug::IByteChunk> state;
  if (!options.stateIn.empty())
  {
    state = ReadStateFile(options.stateIn);
    settings.state = &*state;
  }

  std::unique_ptr<BlockSource> source;
  int preferredFormat = SF_FORMAT_PCM_24;
  if (options.input.empty())
    source = std::make_unique<DemoProgramme>();
  else
  {
    auto file = std::make_unique<FileSource>(options.input);
    preferredFormat = file->SndfileFormat();
    source = std::move(file);
  }

  const std::string outputPath = options.output.empty() ? DefaultOutputPath(options.input) : options.output;
  std::error_code ec;
  if (!outputPath.empty() && !options.input.empty() && std::filesystem::equivalent(options.input, outputPath, ec))
    throw HostError("the output '" + outputPath + "' is the input file; name another output");
  if (!options.stateOut.empty())
  {
    for (const std::string& audio : {options.input, outputPath})
    {
      if (!audio.empty() && (audio == options.stateOut || std::filesystem::equivalent(audio, options.stateOut, ec)))
        throw HostError("the state file '" + options.stateOut + "' is an audio file of this render; name another");
    }
  }
  std::unique_ptr<FileSink> sink;
  if (!outputPath.empty())
    sink = std::make_unique<FileSink>(outputPath, source->SampleRate(), source->Channels(), preferredFormat);

  // The editor opens before the render, as a user opens it before pressing play. Its timer follows
  // the audio: the render thread plays the host's main thread between blocks.
  EditorSession editor(*plugin, MakeEditorBackend(options.editor));
  settings.betweenBlocks = [&](int64_t framesDone) { editor.AdvanceAudioTime(framesDone, source->SampleRate()); };

  ProgressPrinter printer(stderr, isatty(STDERR_FILENO) != 0);
  RenderSummary summary;
  const RenderEnd end = Render(*plugin, *source, sink.get(), settings,
                               [&](const RenderProgress& p) { printer.Update(p); }, gCancel, summary);
  printer.Finish();
  if (end == RenderEnd::kCancelled)
  {
    std::fprintf(stderr, "velmar-host: interrupted; nothing written\n");
    return 130;
  }
  if (!options.stateOut.empty())
  {
    iplug::IByteChunk saved;
    plugin->GetState(saved);
    WriteStateFile(options.stateOut, saved);
  }
  if (sink)
    sink->Commit();

  const SummaryContext context{options.input, outputPath};
  const std::string report = options.json ? SummaryJson(summary, context) : SummaryText(summary, context);
  std::fputs(report.c_str(), stdout);
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  try
  {
    const HostOptions options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help)
    {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    return Run(options);
  }
  catch (const UsageError& error)
  {
    std::fprintf(stderr, "velmar-host: %s\nTry 'velmar-host --help' for more information.\n", error.what());
    return 2;
  }
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "velmar-host: error: %s\n", error.what());
    return 1;
  }
}
