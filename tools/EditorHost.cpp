/*
 * Drives the plugin's web editor during a render: it picks a page backend by mode name, opens it
 * on the plugin, and ticks the plugin's view messages and timer either against the wall clock or
 * against frames of audio done. An EditorSession holds the plugin for its whole life: construction
 * opens the view, AwaitPageReady polls until the page is ready, and AdvanceAudioTime then ticks in
 * step with the audio. With a Chromium backend it also queues screenshots, collects them in
 * request order, and records spells in which the page stopped answering, which PageSilenceReport
 * turns into a warning and a note. Close, also run by the destructor, drops pending shots and
 * closes the view.
 */
#include "EditorHost.h"

#include "HostError.h"
#include "IPlugProgressDeadline.h"
#include "IWebViewBackends.h"
#include "VelmarDuskfield.h"

#if VELMAR_HOST_CHROMIUM
#include "ChromiumWebView.h"
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace VelmarHost
{

const std::vector<EditorMode>& EditorModes()
{
  // Built once on first use; the chromium mode is listed only in builds that have it.
  static const std::vector<EditorMode> modes = [] {
    std::vector<EditorMode> all{
      {"open", EditorPacing::kAudioTime, "the editor open on a headless page; its timer follows the audio"},
      {"closed", EditorPacing::kAudioTime, "the editor never opened"},
    };
#if VELMAR_HOST_CHROMIUM
    all.push_back({"chromium", EditorPacing::kRealTime, "the real page in Chromium, the audio in real time"});
#endif
    return all;
  }();
  return modes;
}

const EditorMode* FindEditorMode(std::string_view name)
{
  for (const EditorMode& mode : EditorModes())
  {
    if (name == mode.name)
      return &mode;
  }
  return nullptr;
}

// Returns null for "closed", which leaves the session with no view to open; any name not handled
// here throws.
std::unique_ptr<iplug::IWebViewBackend> MakeEditorBackend(std::string_view mode, const std::atomic<bool>* cancel)
{
  (void)cancel;
  if (mode == "open")
    return std::make_unique<iplug::HeadlessPageBackend>();
  if (mode == "closed")
    return nullptr;
#if VELMAR_HOST_CHROMIUM
  if (mode == "chromium")
  {
    iplug::ChromiumWebViewOptions options;
    options.width = PlugConfig::kEditorWidth;
    options.height = PlugConfig::kEditorHeight;
    options.showWindow = true; // honoured only when a display is present
    options.cancel = cancel;
    return std::make_unique<iplug::ChromiumWebViewBackend>(options);
  }
#endif
  throw std::invalid_argument("unknown editor mode '" + std::string(mode) + "'");
}

void CheckScreenshotWritable(const std::string& path)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string what = "cannot write screenshot '" + path + "'";
  // Filesystem errors are swallowed into ec, so a failed query reads as false and the checks fall
  // through to the access() calls.
  if (fs::is_directory(path, ec))
    throw HostError(what + ": it is a directory");
  if (fs::exists(path, ec) && !fs::is_regular_file(path, ec))
    throw HostError(what + ": it is not a regular file");
  if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0)
    throw HostError(what + ": " + std::strerror(errno));
  // A bare name such as "shot.png" has an empty parent, so its folder is checked as ".".
  const fs::path parent = fs::path(path).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  if (!fs::is_directory(folder, ec))
    throw HostError(what + ": the folder '" + folder + "' does not exist");
  // Creating a file in a folder needs both write and search permission on it.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw HostError(what + ": the folder '" + folder + "' is not writable (" + std::strerror(errno) + ")");
}

EditorSession::EditorSession(VelmarDuskfield& plugin, std::unique_ptr<iplug::IWebViewBackend> backend,
                             std::FILE* console)
    : mPlugin(plugin)
{
  mPlugin.SetConsole(console);
#if VELMAR_HOST_CHROMIUM
  // Taken before the move below, which empties backend; it stays null when the backend is not
  // Chromium.
  mChromium = dynamic_cast<iplug::ChromiumWebViewBackend*>(backend.get());
#endif
  if (backend)
    mPlugin.OpenWebView(std::move(backend));
  mPlugin.ProcessWebViewMessages();
}

EditorSession::~EditorSession() { Close(); }

void EditorSession::Close()
{
  if (!mOpen)
    return;
  // Cleared before the view closes, so later screenshot requests report that no page is shown.
  mOpen = false;
  mChromium = nullptr;
  mPendingShots.clear();
  mPlugin.CloseWebView();
}

bool EditorSession::AwaitPageReady(std::chrono::milliseconds timeout, const std::atomic<bool>& cancel,
                                   std::string& failure)
{
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(iplug::IPlugAPIBase::kTimerIntervalMs);
  const auto begun = Clock::now();
  iplug::ProgressDeadline deadline(begun, timeout);
  auto next = begun;
  const auto seconds = [](Clock::duration length) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(length).count()) + " s";
  };
  // Each pass ticks first, so the readiness check sees the messages just processed. failure is
  // cleared each pass and is written as a suffix starting with ": " or " within"; it stays empty
  // when the wait is cancelled.
  for (;;)
  {
    Tick();
    failure.clear();
    if (mPlugin.IsPageReady())
      return true;
    if (cancel.load())
      return false;
    if (const std::string reason = PageClosedReason(); !reason.empty())
    {
      failure = ": " + reason;
      return false;
    }
    const auto now = Clock::now();
#if VELMAR_HOST_CHROMIUM
    // A browser slowed by a busy machine still gets on: the wait goes on while it does.
    if (mChromium)
      deadline.Progressed(mChromium->LastProgress());
#endif
    // The deadline may move later while the browser reports progress; the wording then says
    // whether it kept running or stalled for the last full timeout.
    if (now >= deadline.Deadline())
    {
      const auto waited = std::chrono::ceil<std::chrono::seconds>(now - begun);
      failure = " within " + seconds(timeout);
      if (deadline.KeptRunning())
        failure = " within " + seconds(waited) + ", though the browser kept running all that time";
      else if (deadline.Extended())
        failure = " within " + seconds(waited) + " (the browser made no progress in the last " + seconds(timeout) + ")";
      return false;
    }
    // Sleeping to a fixed schedule keeps the cadence; a pass that overruns makes sleep_until
    // return at once so ticks catch up.
    next += interval;
    std::this_thread::sleep_until(next);
  }
}

bool EditorSession::RequestScreenshot(const std::string& path, std::string& error)
{
#if VELMAR_HOST_CHROMIUM
  if (mChromium)
  {
    if (!mChromium->IsOpen())
    {
      error = "the editor page has closed";
      return false;
    }
    // A request id of 0 means the page closed before it could take the request.
    if (const long long request = mChromium->RequestScreenshot(); request != 0)
    {
      mPendingShots.emplace_back(request, path);
      return true;
    }
    error = "the editor page has closed";
    return false;
  }
#endif
  (void)path;
  error = "this editor shows no page";
  return false;
}

std::vector<EditorSession::ScreenshotResult> EditorSession::CollectScreenshots(std::chrono::milliseconds wait)
{
  std::vector<ScreenshotResult> finished;
#if VELMAR_HOST_CHROMIUM
  while (mChromium && !mPendingShots.empty())
  {
    const auto [request, path] = mPendingShots.front();
    const auto capture =
      mChromium->SaveScreenshot(request, path, finished.empty() ? wait : std::chrono::milliseconds(0));
    if (capture == iplug::ChromiumWebViewBackend::Capture::kPending)
      break;
    mPendingShots.erase(mPendingShots.begin());
    std::string error;
    if (capture == iplug::ChromiumWebViewBackend::Capture::kFailed)
    {
      error = mChromium->LastError();
      constexpr std::string_view kPrefix = "screenshot: ";
      if (error.rfind(kPrefix, 0) == 0)
        error.erase(0, kPrefix.size());
      if (error.empty())
        error = "the browser did not answer";
    }
    // An empty error marks a saved screenshot.
    finished.push_back({path, error});
  }
#endif
  (void)wait;
  return finished;
}

std::string EditorSession::PageClosedReason() const
{
#if VELMAR_HOST_CHROMIUM
  if (mChromium && !mChromium->IsOpen())
  {
    const std::string reason = mChromium->CloseReason();
    return reason.empty() ? "the browser has closed" : reason;
  }
#endif
  return {};
}

void EditorSession::WatchPage(double audioSeconds)
{
#if VELMAR_HOST_CHROMIUM
  if (!mChromium)
    return;
  // Zero: every question was answered (or the page has closed), and a new one goes out now.
  const iplug::ChromiumWebViewBackend::Silence silence = mChromium->PageSilence();
  // A spell starts at the audio time the unanswered question went out. Silences shorter than
  // kPageSilenceToReport but not zero change nothing.
  if (silence.length >= kPageSilenceToReport)
  {
    if (!mSilentNow)
      mSilentNow = SilentSpell{mQuestionAskedAt, silence.length};
    mSilentNow->length = silence.length;
    mSilentNow->heldBack = silence.heldBack;
  }
  else if (silence.length.count() == 0)
  {
    // Zero ends any open spell and resets the ask time to the current audio time.
    if (mSilentNow)
      mSilentSpells.push_back(*mSilentNow);
    mSilentNow.reset();
    mQuestionAskedAt = audioSeconds;
  }
#else
  (void)audioSeconds;
#endif
}

EditorSession::PageSilence EditorSession::PageSilenceReport() const
{
  std::vector<SilentSpell> stopped;
  double lateSeconds = 0.0;
  const auto seconds = [](std::chrono::milliseconds length) { return static_cast<double>(length.count()) / 1000.0; };
  std::vector<SilentSpell> spells = mSilentSpells;
  if (mSilentNow)
    spells.push_back(*mSilentNow);
  for (const SilentSpell& spell : spells)
  {
    // Held-back spells count only toward the late total; the others feed the warning. Example: two
    // stopped spells of 1.5 s and 2.0 s read "stopped answering 2 times ... for 3.5 s in all".
    if (spell.heldBack)
      lateSeconds += seconds(spell.length);
    else
      stopped.push_back(spell);
  }
  // The spell going on when the render ended is the last, and may be one of either kind.
  const bool stoppedAtEnd = mSilentNow && !mSilentNow->heldBack;
  PageSilence report;
  char text[256];
  if (!stopped.empty())
  {
    double total = 0.0;
    for (const SilentSpell& spell : stopped)
      total += seconds(spell.length);
    if (stopped.size() == 1)
      std::snprintf(text, sizeof text, "the editor page stopped answering at %.2f s of the audio, for %.1f s%s",
                    stopped.front().from, total, stoppedAtEnd ? " until the render ended" : "");
    else
      std::snprintf(text, sizeof text,
                    "the editor page stopped answering %zu times, first at %.2f s of the audio, for %.1f s in all%s",
                    stopped.size(), stopped.front().from, total,
                    stoppedAtEnd ? " (the last until the render ended)" : "");
    report.warning = std::string(text) + ": it showed nothing of the render meanwhile (the audio is not affected)";
  }
  if (lateSeconds > 0.0)
  {
    std::snprintf(text, sizeof text,
                  "the machine was busy, and the editor page showed the render late for %.1f s in all (the audio "
                  "is not affected)",
                  lateSeconds);
    report.note = text;
  }
  return report;
}

void EditorSession::Tick()
{
  // Messages go first, so the timer acts on state they updated. mTicks counts every tick,
  // including those while waiting for the page.
  mPlugin.ProcessWebViewMessages();
  mPlugin.OnTimer();
  ++mTicks;
}

int64_t TicksDue(int64_t framesDone, int sampleRate)
{
  // Tick k falls due at k x 20 ms = k x sampleRate / 50 frames; integers keep it exact.
  constexpr int64_t kTicksPerSecond = 1000 / iplug::IPlugAPIBase::kTimerIntervalMs;
  // Multiplying before dividing keeps it exact, and truncation makes a tick due only once its
  // frame is reached. Example with a 20 ms interval: 24000 frames at 48000 Hz give 24000 x 50 /
  // 48000 = 25 ticks.
  return sampleRate > 0 ? framesDone * kTicksPerSecond / sampleRate : 0;
}

void EditorSession::AdvanceAudioTime(int64_t framesDone, int sampleRate)
{
  // mAudioTicks counts only audio-paced ticks, so a long block fires every tick it passed; a
  // smaller framesDone fires none.
  while (mAudioTicks < TicksDue(framesDone, sampleRate))
  {
    Tick();
    ++mAudioTicks;
  }
}

} // namespace VelmarHost
