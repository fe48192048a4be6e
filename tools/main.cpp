// velmar-host: renders audio through the VelmarDuskfield plug-in from the command line.

#include "AudioFile.h"
#include "DemoProgramme.h"
#include "EditorHost.h"
#include "HostError.h"
#include "HostOptions.h"
#include "Interrupt.h"
#include "Render.h"
#include "Report.h"
#include "StateFile.h"

#include "VelmarDuskfield.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace VelmarHost;

namespace
{

class FileSource final : public BlockSource
{
public:
  explicit FileSource(const std::string& path) : mReader(path) {}
  int SampleRate() const override { return mReader.Format().sampleRate; }
  int Channels() const override { return mReader.Format().channels; }
  int64_t TotalFrames() const override { return mReader.Format().frames; }
  int Read(double* const* channels, int maxFrames) override { return mReader.Read(channels, maxFrames); }
  int SndfileFormat() const { return mReader.Format().sndfileFormat; }
  const AudioFileReader& Reader() const { return mReader; }

private:
  AudioFileReader mReader;
};

class FileSink final : public BlockSink
{
public:
  FileSink(const std::string& path, int rate, int channels, int format, const AudioMetadata& metadata)
      : mWriter(path, rate, channels, format, metadata)
  {
  }
  void Write(const double* const* channels, int nFrames) override { mWriter.Write(channels, nFrames); }
  void Commit() { mWriter.Commit(); }

private:
  AudioFileWriter mWriter;
};

bool IsNullDevice(const std::string& path)
{
  std::error_code ec;
  return path == "/dev/null" || std::filesystem::equivalent(path, "/dev/null", ec);
}

// The warning for an input that ended before its header said it would.
std::string TruncationWarning(const std::string& input, const AudioFileReader& reader, int64_t frames)
{
  const std::string name = input == "-" ? "standard input" : "'" + input + "'";
  const int rate = reader.Format().sampleRate;
  char text[256];
  if (reader.PromisedFrames() > frames && rate > 0)
    std::snprintf(text, sizeof text, " is cut short: its header promises %.2f s, only %.2f s are there",
                  static_cast<double>(reader.PromisedFrames()) / rate, static_cast<double>(frames) / rate);
  else
    std::snprintf(text, sizeof text, " is shorter than its header says; %.2f s were read",
                  rate > 0 ? static_cast<double>(frames) / rate : 0.0);
  std::string warning = name + text;
  if (!reader.TruncationReason().empty())
    warning += " (the decoder stopped: " + reader.TruncationReason() + ")";
  return warning + "; the render covers what is there";
}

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

  std::string outputPath = options.output.empty() ? DefaultOutputPath(options.input) : options.output;
  if (options.noOutput || IsNullDevice(outputPath))
    outputPath.clear();
  const bool toStandardOutput = outputPath == "-";
  std::error_code ec;
  if (!outputPath.empty() && !toStandardOutput && !options.input.empty() && options.input != "-" &&
      std::filesystem::equivalent(options.input, outputPath, ec))
    throw HostError("the output '" + outputPath + "' is the input file; name another output");
  if (!options.stateOut.empty())
  {
    for (const std::string& audio : {options.input, outputPath})
    {
      if (!audio.empty() && audio != "-" &&
          (audio == options.stateOut || std::filesystem::equivalent(audio, options.stateOut, ec)))
        throw HostError("the state file '" + options.stateOut + "' is an audio file of this render; name another");
    }
    CheckStateFileWritable(options.stateOut);
  }

  std::unique_ptr<BlockSource> source;
  const FileSource* file = nullptr;
  int preferredFormat = SF_FORMAT_PCM_24;
  AudioMetadata metadata;
  if (options.input.empty())
    source = std::make_unique<DemoProgramme>();
  else
  {
    auto fileSource = std::make_unique<FileSource>(options.input);
    preferredFormat = fileSource->SndfileFormat();
    metadata = fileSource->Reader().Metadata();
    file = fileSource.get();
    source = std::move(fileSource);
  }

  std::unique_ptr<FileSink> sink;
  if (!outputPath.empty())
    sink = std::make_unique<FileSink>(outputPath, source->SampleRate(), source->Channels(), preferredFormat, metadata);

  // The editor opens before the render, as a user opens it before pressing play. Its timer follows
  // the audio: the render thread plays the host's main thread between blocks.
  EditorSession editor(*plugin, MakeEditorBackend(options.editor), options.quiet ? nullptr : stderr);
  settings.betweenBlocks = [&](int64_t framesDone) { editor.AdvanceAudioTime(framesDone, source->SampleRate()); };

  ProgressPrinter printer(stderr, isatty(STDERR_FILENO) != 0);
  RenderSummary summary;
  const RenderEnd end = Render(
    *plugin, *source, sink.get(), settings,
    [&](const RenderProgress& p) {
      if (!options.quiet)
        printer.Update(p);
    },
    CancelRequested(), summary);
  printer.Finish();
  if (end == RenderEnd::kCancelled || CancelRequested().load())
  {
    std::fprintf(stderr, "velmar-host: interrupted; nothing written\n");
    return InterruptExitStatus();
  }

  if (file && file->Reader().Truncated())
  {
    summary.truncated = true;
    summary.promisedFrames = file->Reader().PromisedFrames();
    summary.warnings.push_back(TruncationWarning(options.input, file->Reader(), summary.frames));
  }
  for (const std::string& warning : summary.warnings)
    std::fprintf(stderr, "velmar-host: warning: %s\n", warning.c_str());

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
  // Standard output carries the audio when it was asked for; the summary then goes to standard error.
  std::fputs(report.c_str(), toStandardOutput ? stderr : stdout);
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  InstallInterruptHandlers();
  // Past a file size limit, writes fail and are reported (and the partial file removed) instead of
  // the signal ending the program with the file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  try
  {
    const HostOptions options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help)
    {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    if (options.version)
    {
      std::fputs(VersionText().c_str(), stdout);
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
