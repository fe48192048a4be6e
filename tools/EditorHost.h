#pragma once
// The plug-in's editor in the command-line host: which page backs it, and what drives its timer.
//
// Each editor mode names a web view backend and how the framework's 20 ms timer is paced:
//   open    a headless page (ready after every load, renders nothing); the timer follows audio time
//           on the render thread between blocks, so an offline render is deterministic
//   closed  no web view: no page ever becomes ready; the timer runs all the same, as in a host
//           whose user never opened the editor
//   chromium (Linux builds with the Chromium backend) the real page in Chromium; the audio plays
//           in real time on a thread of its own and the main thread runs EditorSession::Tick()
//           every 20 ms of wall-clock time, as a host's user-interface thread does

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class VelmarDuskfield;

namespace iplug
{
class IWebViewBackend;
class ChromiumWebViewBackend;
} // namespace iplug

namespace VelmarHost
{

// How an editor mode paces the timer and the page messages.
enum class EditorPacing
{
  kAudioTime, // render thread, between blocks, every 20 ms of processed audio
  kRealTime,  // main thread, every 20 ms of wall-clock time, audio on a thread of its own
};

struct EditorMode
{
  const char* name;
  EditorPacing pacing;
  const char* summary; // one line for the usage text
};

// Every editor mode, the default first.
const std::vector<EditorMode>& EditorModes();
// The mode of that name, or nullptr.
const EditorMode* FindEditorMode(std::string_view name);
// The web view backend of a mode: nullptr for "closed" (the web view is never opened). Throws
// std::invalid_argument for an unknown name, and iplug::ChromiumWebViewError when Chromium cannot
// be started. Chromium shows a window when a display is present and runs headless otherwise.
// Raising cancel (Ctrl-C) stops a browser's start within a moment (it then throws) and has the
// browser ended at once, rather than asked to close, when the session closes.
std::unique_ptr<iplug::IWebViewBackend> MakeEditorBackend(std::string_view mode,
                                                          const std::atomic<bool>* cancel = nullptr);

// Throws HostError when a screenshot cannot be written to path (a folder, a missing or read-only
// folder, a read-only file), so that a render does not begin only to fail at the first picture.
void CheckScreenshotWritable(const std::string& path);

// The editor ticks that have fallen due in framesDone frames of audio at sampleRate (tick k at
// k x 20 ms); none for a rate that is not positive.
int64_t TicksDue(int64_t framesDone, int sampleRate);

// The plug-in's editor for the length of a render. Not thread-safe: all calls come from the one
// thread that plays the host's main thread (for kAudioTime, the render thread).
class EditorSession
{
public:
  // Opens the plug-in's web view on the backend (none: the editor stays closed) and delivers what
  // the page posted while loading, so a headless page is ready before the first block. The
  // delegate's fixed lines go to console (nullptr: nowhere).
  EditorSession(VelmarDuskfield& plugin, std::unique_ptr<iplug::IWebViewBackend> backend, std::FILE* console = stderr);
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // Closes the editor (a browser ends and its profile is removed); no page after it. The
  // destructor does the same.
  void Close();

  // One tick of the framework's timer: the page messages that arrived since the last tick, then
  // IPlugAPIBase::OnTimer (held host changes, then the plug-in's OnIdle).
  void Tick();
  // Audio-time pacing: after a block, runs every tick that has fallen due in the processed audio
  // (tick k at k x 20 ms). framesDone counts every frame processed so far at sampleRate. Ticks run
  // by other calls (while waiting for a page) do not count: the schedule starts with the audio.
  void AdvanceAudioTime(int64_t framesDone, int sampleRate);
  int64_t TicksRun() const { return mTicks; }

  // True when the backend shows the page in a browser (screenshots are possible).
  bool ShowsPage() const { return mChromium != nullptr; }
  // Ticks every 20 ms until the page has reported ready. A browser that makes progress meanwhile
  // (it runs, or waits for a processor on a busy machine) is waited for past the timeout, up to ten
  // times the timeout in all. False when cancel is raised (failure then empty), when the browser's
  // page has closed, or once the browser has made no progress for the timeout; failure then says
  // why, as the end of a sentence (" within 30 s", ": the page was closed").
  bool AwaitPageReady(std::chrono::milliseconds timeout, const std::atomic<bool>& cancel, std::string& failure);
  // Asks the page for a PNG of what it shows now and returns at once: the browser draws it while
  // the ticks go on, so that taking a picture never holds the editor's timer. False with the reason
  // in error when there is no page or it has closed.
  bool RequestScreenshot(const std::string& path, std::string& error);
  struct ScreenshotResult
  {
    std::string path;
    std::string error; // empty when the picture was saved
  };
  // Saves the requested pictures that have arrived, in the order they were asked for, waiting up to
  // wait for the oldest; those finished (saved, or failed with the reason).
  std::vector<ScreenshotResult> CollectScreenshots(std::chrono::milliseconds wait);
  bool ScreenshotsPending() const { return !mPendingShots.empty(); }
  // For a page in a browser: empty while it is open, else why it closed.
  std::string PageClosedReason() const;
  // For a page in a browser, while a render runs: asks the page whether it still answers (one
  // question at a time) and keeps the spells in which it left a question unanswered for
  // kPageSilenceToReport or longer, each from the audio time at which that question was asked, and
  // whether the browser only answered late because a busy machine held its processes back.
  // audioSeconds is the audio time now; call it often (every 20 ms).
  void WatchPage(double audioSeconds);
  // What those spells come to: a warning about those in which the page stopped answering (when and
  // for how long), and a note, one calm line, about the time a busy machine made the page late;
  // each empty when there was no such spell.
  struct PageSilence
  {
    std::string warning;
    std::string note;
  };
  PageSilence PageSilenceReport() const;
  // How long the page may leave a question unanswered before that counts as having stopped.
  static constexpr std::chrono::milliseconds kPageSilenceToReport{2000};

private:
  VelmarDuskfield& mPlugin;
  bool mOpen = true;
  int64_t mTicks = 0;
  int64_t mAudioTicks = 0;                                      // those of AdvanceAudioTime
  iplug::ChromiumWebViewBackend* mChromium = nullptr;           // owned by the plug-in's web view
  std::vector<std::pair<long long, std::string>> mPendingShots; // request, path; oldest first

  // WatchPage: the audio time at which the open question was asked, the spells of silence so far,
  // and the one going on (its length so far).
  struct SilentSpell
  {
    double from = 0.0; // audio seconds
    std::chrono::milliseconds length{0};
    bool heldBack = false; // late on a busy machine, not stopped
  };
  double mQuestionAskedAt = 0.0;
  std::vector<SilentSpell> mSilentSpells;
  std::optional<SilentSpell> mSilentNow;
};

} // namespace VelmarHost
