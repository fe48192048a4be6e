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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <thread>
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
  FileSink(const std::string& path, int rate, int channels, int format, const AudioMetadata& metadata,
           std::optional<int64_t> framesAtMost)
      : mWriter(path, rate, channels, format, metadata, framesAtMost)
  {
  }
  void Write(const double* const* channels, int nFrames) override { mWriter.Write(channels, nFrames); }
  void Commit() { mWriter.Commit(); }
  const AudioFileWriter& Writer() const { return mWriter; }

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

// The warning for an input of unknown length whose decoder stopped before the input's end.
std::string DecoderStopWarning(const std::string& input, const AudioFileReader& reader, int64_t frames)
{
  const std::string name = input == "-" ? "standard input" : "'" + input + "'";
  const int rate = reader.Format().sampleRate;
  char text[128];
  std::snprintf(text, sizeof text, "%.2f s", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
  return name + " gives no length in its header, and its decoder stopped after " + text + " (" +
         reader.TruncationReason() + "); the render covers the audio before that";
}

// Writes text to out in full; false, with errno saying why where the C library says, when it cannot.
bool PutText(std::FILE* out, const std::string& text)
{
  errno = 0;
  const bool put = std::fputs(text.c_str(), out) >= 0;
  return std::fflush(out) == 0 && put;
}

std::string SecondsText(double seconds)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// The render with an editor paced in real time: the audio on a thread of its own, each block
// waiting for its wall-clock time as a host plays it, and the editor's 20 ms timer on this (the
// main) thread, which also asks for the screenshots as the audio passes their times. Only this
// thread touches the editor; the render thread only processes, writes and reports progress.
//
// The ticks follow the audio: tick k runs once k x 20 ms of audio are processed, and the render
// thread goes on only once the ticks due so far have run (the audio clock stands still while it
// waits). Every tick therefore sees the same audio as in an offline render, so what the ticks hand
// to the audio (the learned gains) arrives at the same moment of it however busy the machine is.
// A screenshot is asked for right after the tick at its time, and no tick runs until the browser
// has drawn it: no later message reaches the page before the picture is taken, so it shows the page
// as it stood at its time, and the audio, which waits for the ticks, is the same with pictures as
// without. Meanwhile the page is asked whether it still answers, for the warnings and notes.
//
// A screenshot that cannot be saved once the render runs is a warning: the render goes on, since
// the audio is what was asked for first. Returns the paths of the screenshots written.
RenderEnd RenderInRealTime(VelmarDuskfield& plugin, BlockSource& source, BlockSink* sink, RenderSettings settings,
                           EditorSession& editor, const std::vector<ScreenshotRequest>& screenshots,
                           const std::function<void(const RenderProgress&)>& progress, RenderSummary& summary,
                           std::vector<std::string>& written, std::vector<std::string>& warnings,
                           std::vector<std::string>& notes)
{
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(iplug::IPlugAPIBase::kTimerIntervalMs);
  const std::atomic<bool>& interrupted = CancelRequested();

  // As a user opens the editor before pressing play: the page first.
  // On a busy machine the browser may take longer: it is waited for while it gets on.
  std::string notReady;
  if (!editor.AwaitPageReady(std::chrono::seconds(30), interrupted, notReady))
  {
    if (interrupted.load())
      return RenderEnd::kCancelled;
    throw HostError("the editor page did not become ready in Chromium" + notReady);
  }

  const int rate = source.SampleRate();
  const auto ticksDue = [rate](int64_t frames) { return TicksDue(frames, rate); };
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  // Between the two threads: the audio processed so far, the ticks run and the render's end.
  std::mutex lockstep;
  std::condition_variable moved;
  int64_t framesDone = 0;
  int64_t ticksRun = 0;
  bool finished = false;
  const auto stopAudio = [&] {
    {
      std::lock_guard<std::mutex> lock(lockstep);
      stop.store(true);
    }
    moved.notify_all();
  };

  Clock::time_point start;
  int64_t startFrames = 0;
  settings.betweenBlocks = [&](int64_t done) {
    if (!started.load(std::memory_order_relaxed))
    {
      // The clock starts with the first block: from here on block k waits for its time.
      start = Clock::now();
      startFrames = done;
      started.store(true, std::memory_order_release);
    }
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(done - startFrames) / rate));
    while (!stop.load(std::memory_order_relaxed))
    {
      const auto now = Clock::now();
      if (now >= due)
        break;
      std::this_thread::sleep_for(std::min<Clock::duration>(due - now, interval));
    }
    std::unique_lock<std::mutex> lock(lockstep);
    framesDone = done;
    moved.notify_all();
    const auto waitFrom = Clock::now();
    moved.wait(lock, [&] { return ticksRun >= ticksDue(done) || stop.load(); });
    start += Clock::now() - waitFrom;
  };

  RenderEnd end = RenderEnd::kCancelled;
  std::exception_ptr failure;
  std::thread audio([&] {
    try
    {
      end = Render(plugin, source, sink, settings, progress, stop, summary);
    }
    catch (...)
    {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(lockstep);
      finished = true;
    }
    moved.notify_all();
  });

  // Screenshots by time; those of one time in command-line order. Each is asked for at the first
  // tick at or after its time and saved once the browser has drawn it.
  std::vector<size_t> order(screenshots.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return screenshots[a].seconds < screenshots[b].seconds; });
  size_t nextShot = 0;
  std::map<std::string, double> askedAt; // audio time at which each picture was asked for, by path
  const auto seconds = [&](const std::string& path) {
    for (const ScreenshotRequest& shot : screenshots)
      if (shot.path == path)
        return shot.seconds;
    return 0.0;
  };
  const auto collect = [&](std::chrono::milliseconds wait) {
    for (const EditorSession::ScreenshotResult& result : editor.CollectScreenshots(wait))
    {
      const double at = seconds(result.path);
      if (!result.error.empty())
      {
        warnings.push_back("screenshot '" + result.path + "' at " + SecondsText(at) + " not saved: " + result.error);
        continue;
      }
      written.push_back(result.path);
      if (const std::string failure = GiveNewFileMode(result.path); !failure.empty())
        warnings.push_back("screenshot '" + result.path + "' keeps private permissions: " + failure);
      if (at > askedAt[result.path])
        warnings.push_back("the audio ends at " + SecondsText(askedAt[result.path]) + ", before " + SecondsText(at) +
                           "; screenshot '" + result.path + "' shows the editor at the end");
    }
  };
  const auto askDue = [&](double audioSeconds, bool atEnd) {
    while (nextShot < order.size() && (atEnd || screenshots[order[nextShot]].seconds <= audioSeconds))
    {
      const ScreenshotRequest& shot = screenshots[order[nextShot++]];
      std::string error;
      if (!editor.RequestScreenshot(shot.path, error))
        warnings.push_back("screenshot '" + shot.path + "' at " + SecondsText(shot.seconds) + " not saved: " + error);
      else
        askedAt[shot.path] = audioSeconds;
    }
  };

  bool closed = false;
  // A person closed the window, or the browser went away: the audio goes on, as in a host.
  const auto noteClosed = [&](double audioSeconds) {
    if (closed)
      return;
    if (const std::string reason = editor.PageClosedReason(); !reason.empty())
    {
      closed = true;
      warnings.push_back("the editor page closed at " + SecondsText(audioSeconds) + " of the audio (" + reason +
                         "); the render went on without it");
    }
  };
  for (;;)
  {
    int64_t frames = 0;
    bool tickDue = false;
    {
      std::unique_lock<std::mutex> lock(lockstep);
      moved.wait_for(lock, interval, [&] {
        return finished || ticksDue(framesDone) > ticksRun || (interrupted.load() && !stop.load());
      });
      if (finished)
        break;
      frames = framesDone;
      tickDue = ticksDue(framesDone) > ticksRun;
    }
    if (interrupted.load())
    {
      stopAudio();
      // The render thread waits on its input (a stalled stream) and may never see the flag: the
      // browser goes first, then the program ends as a wait that a signal interrupts does.
      if (InInterruptibleWait())
      {
        std::unique_lock<std::mutex> lock(lockstep);
        if (!finished)
        {
          lock.unlock();
          editor.Close();
          for (const std::string& path : written)
          {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
          }
          EndAfterInterrupt();
        }
      }
      continue;
    }
    const double audioSeconds = static_cast<double>(frames) / rate;
    editor.WatchPage(audioSeconds);
    // A tick that is due waits for the picture on its way (a little at a time, to hear a signal).
    collect(tickDue ? interval : std::chrono::milliseconds(0));
    if (!tickDue || editor.ScreenshotsPending())
      continue;
    editor.Tick();
    {
      std::lock_guard<std::mutex> lock(lockstep);
      ++ticksRun;
    }
    moved.notify_all();
    noteClosed(audioSeconds);
    askDue(audioSeconds, false);
  }
  audio.join();
  if (failure)
    std::rethrow_exception(failure);
  if (end == RenderEnd::kCancelled || interrupted.load())
    return RenderEnd::kCancelled;

  // A few more ticks, so that the page has received and drawn the end state; then the pictures
  // still due or on their way.
  const double endSeconds = static_cast<double>(summary.frames) / rate;
  // Each picture is answered or given up within the browser's timeout. The page may close while
  // the pictures are drawn as the audio ends.
  const auto awaitPictures = [&] {
    while (editor.ScreenshotsPending() && !interrupted.load())
    {
      editor.WatchPage(endSeconds);
      collect(interval);
      noteClosed(endSeconds);
    }
  };
  auto next = Clock::now();
  const auto tickAfterEnd = [&] {
    awaitPictures();
    next = std::max(next + interval, Clock::now());
    std::this_thread::sleep_until(next);
    editor.Tick();
    editor.WatchPage(endSeconds);
    noteClosed(endSeconds);
  };
  for (int i = 0; i < 25 && !interrupted.load(); ++i)
    tickAfterEnd();
  askDue(endSeconds, true);
  awaitPictures();
  noteClosed(endSeconds);
  const EditorSession::PageSilence silence = editor.PageSilenceReport();
  if (!silence.warning.empty())
    warnings.push_back(silence.warning);
  if (!silence.note.empty())
    notes.push_back(silence.note);
  return interrupted.load() ? RenderEnd::kCancelled : RenderEnd::kFinished;
}

int Run(const HostOptions& options, bool standardOutputClosed)
{
  // The summary (or the audio) goes to standard output: a run that cannot write it does not start.
  if (standardOutputClosed)
    throw HostError("standard output is closed: the summary goes there (or the audio, with -o -)");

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
    if (const std::string problem = StateRecordProblem(*state); !problem.empty())
      throw HostError("state file '" + options.stateIn +
                      "' cannot be restored: the plug-in does not take its record (" + problem + ")");
  }

  std::string outputPath = options.output.empty() ? DefaultOutputPath(options.input) : options.output;
  if (options.noOutput || IsNullDevice(outputPath))
    outputPath.clear();
  const bool toStandardOutput = outputPath == "-";
  // Before anything is read. (An input that is missing or a folder is reported as such first.)
  std::error_code ec;
  const bool inputIsAFile = !options.input.empty() && std::filesystem::exists(options.input, ec) &&
                            !std::filesystem::is_directory(options.input, ec);
  if (!outputPath.empty() && !toStandardOutput && !ContainerForPath(outputPath) &&
      (!options.output.empty() || inputIsAFile))
  {
    if (!options.output.empty())
      throw HostError(UnknownExtensionText(outputPath));
    const std::string extension = std::filesystem::path(outputPath).extension().string();
    throw HostError("the output would be '" + outputPath + "', and the host cannot write " +
                    (extension.empty() ? std::string("a file without an extension") : extension + " files") +
                    ": name the output with -o and one of the extensions " + WritableExtensionsText() +
                    ", or give --no-output");
  }
  // Whether two names stand for one file. "-" as the first is the input's: the file behind standard
  // input, whatever the shell redirected to it. (Standard output has no name to compare.)
  const std::string outputFile = toStandardOutput ? std::string() : outputPath;
  const auto sameFile = [&](const std::string& file, const std::string& other) {
    if (file.empty() || other.empty() || other == "-")
      return false;
    if (file != "-")
      return file == other || std::filesystem::equivalent(file, other, ec);
    struct stat input
    {
    }, named{};
    return fstat(STDIN_FILENO, &input) == 0 && stat(other.c_str(), &named) == 0 && input.st_dev == named.st_dev &&
           input.st_ino == named.st_ino;
  };
  if (sameFile(options.input, outputFile))
    throw HostError("the output '" + outputPath + "' is the input file" +
                    (options.input == "-" ? std::string(" (standard input)") : std::string()) +
                    "; name another output");
  if (sameFile(options.stateIn, outputFile))
    throw HostError("the output '" + outputPath + "' is the state file given with --state-in; name another output");
  if (!options.stateOut.empty())
  {
    for (const std::string& audio : {options.input, outputFile})
    {
      if (sameFile(audio, options.stateOut))
        throw HostError("the state file '" + options.stateOut + "' is an audio file of this render" +
                        (audio == "-" ? std::string(" (standard input)") : std::string()) + "; name another");
    }
    CheckStateFileWritable(options.stateOut);
  }
  for (const ScreenshotRequest& shot : options.screenshots)
  {
    for (const std::string& other : {options.input, outputFile, options.stateIn, options.stateOut})
    {
      if (sameFile(other, shot.path))
        throw HostError("the screenshot '" + shot.path + "' is another file of this render; name another");
    }
    CheckScreenshotWritable(shot.path);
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
  CheckSampleRate(source->SampleRate(), options.input);

  // The most audio the output may get, for a format whose sizes it could outgrow.
  std::optional<int64_t> framesAtMost;
  if (file)
    framesAtMost = file->Reader().FramesAtMost();
  else if (source->TotalFrames() > 0)
    framesAtMost = source->TotalFrames();
  std::unique_ptr<FileSink> sink;
  if (!outputPath.empty())
    sink = std::make_unique<FileSink>(outputPath, source->SampleRate(), source->Channels(), preferredFormat, metadata,
                                      framesAtMost);

  // The editor opens before the render, as a user opens it before pressing play. A browser is
  // closed (and its profile removed) before the program ends, whatever signal ends it.
  const EditorMode* mode = FindEditorMode(options.editor);
  const bool realTime = mode && mode->pacing == EditorPacing::kRealTime;
  std::optional<OrderlyInterrupt> orderly;
  if (realTime)
    orderly.emplace();
  // The framework's handshake lines are debugging output: shown only when asked for.
  EditorSession editor(*plugin, MakeEditorBackend(options.editor, &CancelRequested()),
                       options.verbose ? stderr : nullptr);

  ProgressPrinter printer(stderr, isatty(STDERR_FILENO) != 0);
  const auto progress = [&](const RenderProgress& p) {
    if (!options.quiet)
      printer.Update(p);
  };
  RenderSummary summary;
  std::vector<std::string> screenshots;
  std::vector<std::string> editorWarnings;
  std::vector<std::string> editorNotes;
  RenderEnd end = RenderEnd::kFinished;
  if (realTime)
    end = RenderInRealTime(*plugin, *source, sink.get(), settings, editor, options.screenshots, progress, summary,
                           screenshots, editorWarnings, editorNotes);
  else
  {
    // The timer follows the audio: the render thread plays the host's main thread between blocks.
    settings.betweenBlocks = [&](int64_t framesDone) { editor.AdvanceAudioTime(framesDone, source->SampleRate()); };
    end = Render(*plugin, *source, sink.get(), settings, progress, CancelRequested(), summary);
  }
  printer.Finish();
  // The editor's work is done: the browser goes before anything is written that could block.
  editor.Close();
  orderly.reset();
  // A signal up to here (closing a browser takes a moment) leaves nothing written.
  if (end == RenderEnd::kCancelled || CancelRequested().load())
  {
    for (const std::string& path : screenshots)
    {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    std::fputs(InterruptedMessage().c_str(), stderr);
    return InterruptExitStatus();
  }
  summary.warnings.insert(summary.warnings.end(), editorWarnings.begin(), editorWarnings.end());
  summary.notes.insert(summary.notes.end(), editorNotes.begin(), editorNotes.end());

  if (file && file->Reader().Truncated())
  {
    summary.truncated = true;
    summary.promisedFrames = file->Reader().PromisedFrames();
    summary.warnings.push_back(TruncationWarning(options.input, file->Reader(), summary.frames));
  }
  else if (file && !file->Reader().TruncationReason().empty())
    summary.warnings.push_back(DecoderStopWarning(options.input, file->Reader(), summary.frames));
  for (const std::string& warning : summary.warnings)
    std::fprintf(stderr, "velmar-host: warning: %s\n", warning.c_str());
  for (const std::string& note : summary.notes)
    std::fprintf(stderr, "velmar-host: note: %s\n", note.c_str());

  // The audio and the state go in together: the state is written in full beside its place first,
  // and put there only once the audio is. A run that fails leaves an earlier state file as it was.
  std::optional<PendingStateFile> stateOut;
  if (!options.stateOut.empty())
  {
    iplug::IByteChunk saved;
    plugin->GetState(saved);
    stateOut.emplace(options.stateOut, saved);
  }
  // What could keep the state from going in after the audio is checked again first (its name may
  // have become a folder during the render), so that a failure leaves both as they were.
  if (stateOut)
    CheckStateFileWritable(options.stateOut);
  if (sink)
    sink->Commit();
  // What was written, for a failure after this point to say.
  const std::string audioWritten = !sink              ? std::string()
                                   : toStandardOutput ? std::string("the audio went to standard output")
                                                      : "the audio was written to '" + outputPath + "'";
  if (stateOut)
  {
    try
    {
      stateOut->Commit();
    }
    catch (const HostError& error)
    {
      throw HostError(std::string(error.what()) + (audioWritten.empty() ? "" : "; " + audioWritten + " all the same"));
    }
  }

  SummaryContext context;
  context.input = options.input;
  context.output = outputPath;
  if (sink)
  {
    const int written = sink->Writer().SndfileFormat();
    context.outputContainer = ContainerName(written);
    context.outputEncoding = EncodingName(written);
    // Where the output could not hold the input's coding, the summary says so, and why.
    if (file)
      context.outputEncodingChange = sink->Writer().EncodingChange(file->SndfileFormat());
  }
  const std::string report = options.json ? SummaryJson(summary, context) : SummaryText(summary, context);
  // Standard output carries the audio when it was asked for; the summary then goes to standard error.
  std::FILE* summaryOut = toStandardOutput ? stderr : stdout;
  if (PutText(summaryOut, report))
    return 0;
  // A reader of the summary that went away (SIGPIPE) gets the conventional status.
  if (CancelRequested().load())
    return InterruptExitStatus();
  std::string written = audioWritten;
  if (!options.stateOut.empty())
    written += (written.empty() ? "the state was written to '" : ", the state to '") + options.stateOut + "'";
  throw HostError(std::string("cannot write the summary to ") +
                  (toStandardOutput ? "standard error" : "standard output") + ": " +
                  std::strerror(errno ? errno : EIO) + (written.empty() ? "" : " (" + written + ")"));
}

} // namespace

int main(int argc, char** argv)
{
  // A standard stream that was closed is held open on /dev/null, so that no file the program opens
  // takes its number (and its messages or summary); standard output's absence is reported.
  bool standardOutputClosed = false;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
  {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    standardOutputClosed = standardOutputClosed || fd == STDOUT_FILENO;
    const int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd)
    {
      dup2(held, fd);
      close(held);
    }
  }
  InstallInterruptHandlers();
  // Before any thread exists: reading the umask sets it for a moment.
  NewFileMode();
  // Past a file size limit, writes fail and are reported (and the partial file removed) instead of
  // the signal ending the program with the file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  try
  {
    const HostOptions options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help || options.version)
    {
      if (PutText(stdout, options.help ? UsageText() : VersionText()))
        return 0;
      if (CancelRequested().load())
        return InterruptExitStatus();
      std::fprintf(stderr, "velmar-host: error: cannot write to standard output: %s\n",
                   std::strerror(standardOutputClosed ? EBADF
                                 : errno              ? errno
                                                      : EIO));
      return 1;
    }
    return Run(options, standardOutputClosed);
  }
  catch (const UsageError& error)
  {
    std::fprintf(stderr, "velmar-host: %s\nTry 'velmar-host --help' for more information.\n", error.what());
    return 2;
  }
  catch (const std::exception& error)
  {
    // What failed after Ctrl-C (a browser stopped half-way through its start) was interrupted.
    if (CancelRequested().load())
    {
      std::fputs(InterruptedMessage().c_str(), stderr);
      return InterruptExitStatus();
    }
    std::fprintf(stderr, "velmar-host: error: %s\n", error.what());
    return 1;
  }
}
