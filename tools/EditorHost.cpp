#include "EditorHost.h"

#include "IWebViewBackends.h"
#include "VelmarDuskfield.h"

#include <stdexcept>

namespace VelmarHost
{

const std::vector<EditorMode>& EditorModes()
{
  static const std::vector<EditorMode> modes{
      {"open", EditorPacing::kAudioTime, "the editor open on a headless page; its timer follows the audio"},
      {"closed", EditorPacing::kAudioTime, "the editor never opened"},
  };
  return modes;
}

const EditorMode* FindEditorMode(std::string_view name)
{
  for (const EditorMode& mode : EditorModes())
  {
    if (name == mode.name) return &mode;
  }
  return nullptr;
}

std::unique_ptr<iplug::IWebViewBackend> MakeEditorBackend(std::string_view mode)
{
  if (mode == "open") return std::make_unique<iplug::HeadlessPageBackend>();
  if (mode == "closed") return nullptr;
  throw std::invalid_argument("unknown editor mode '" + std::string(mode) + "'");
}

EditorSession::EditorSession(VelmarDuskfield& plugin, std::unique_ptr<iplug::IWebViewBackend> backend,
                             std::FILE* console)
    : mPlugin(plugin)
{
  mPlugin.SetConsole(console);
  if (backend) mPlugin.OpenWebView(std::move(backend));
  mPlugin.ProcessWebViewMessages();
}

EditorSession::~EditorSession()
{
  mPlugin.CloseWebView();
}

void EditorSession::Tick()
{
  mPlugin.ProcessWebViewMessages();
  mPlugin.OnTimer();
  ++mTicks;
}

void EditorSession::AdvanceAudioTime(int64_t framesDone, int sampleRate)
{
  if (sampleRate <= 0) return;
  // Tick k falls due at k x 20 ms = k x sampleRate / 50 frames; integers keep it exact.
  constexpr int64_t kTicksPerSecond = 1000 / iplug::IPlugAPIBase::kTimerIntervalMs;
  while ((mTicks + 1) * sampleRate <= framesDone * kTicksPerSecond)
    Tick();
}

} // namespace VelmarHost
