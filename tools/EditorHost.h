#pragma once
// The plug-in's editor in the command-line host: which page backs it, and what drives its timer.
//
// Each editor mode names a web view backend and how the framework's 20 ms timer is paced:
//   open    a headless page (ready after every load, renders nothing); the timer follows audio time
//           on the render thread between blocks, so an offline render is deterministic
//   closed  no web view: no page ever becomes ready; the timer runs all the same, as in a host
//           whose user never opened the editor
// A mode with a real page adds an entry to EditorModes() and a case to MakeEditorBackend(), and
// paces its timer with EditorSession::Tick() on the main thread instead of AdvanceAudioTime().

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class VelmarDuskfield;

namespace iplug
{
class IWebViewBackend;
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
// std::invalid_argument for an unknown name.
std::unique_ptr<iplug::IWebViewBackend> MakeEditorBackend(std::string_view mode);

// The plug-in's editor for the length of a render. Not thread-safe: all calls come from the one
// thread that plays the host's main thread (for kAudioTime, the render thread).
class EditorSession
{
public:
  // Opens the plug-in's web view on the backend (none: the editor stays closed) and delivers what
  // the page posted while loading, so a headless page is ready before the first block. The
  // delegate's fixed lines go to console (nullptr: nowhere).
  EditorSession(VelmarDuskfield& plugin, std::unique_ptr<iplug::IWebViewBackend> backend,
                std::FILE* console = stderr);
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // One tick of the framework's timer: the page messages that arrived since the last tick, then
  // IPlugAPIBase::OnTimer (held host changes, then the plug-in's OnIdle).
  void Tick();
  // Audio-time pacing: after a block, runs every tick that has fallen due in the processed audio
  // (tick k at k x 20 ms). framesDone counts every frame processed so far at sampleRate.
  void AdvanceAudioTime(int64_t framesDone, int sampleRate);
  int64_t TicksRun() const { return mTicks; }

private:
  VelmarDuskfield& mPlugin;
  int64_t mTicks = 0;
};

} // namespace VelmarHost
