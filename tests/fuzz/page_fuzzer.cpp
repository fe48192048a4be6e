// Page messages on arbitrary bytes: the input is split at line breaks into up to eight messages,
// each handed to the delegate as the page's IPlugSendMsg text, followed by an editor tick. The
// plug-in's editor is open on a page that became ready, so every message kind reaches its handler:
// parameter changes, gestures, tagged messages (presets, preferences, learning, resize), keys,
// context menus and further ready messages. Nothing may crash or reach undefined behaviour, and
// the block processed afterwards still runs.

#include "FuzzPlugin.h"

#include "IWebViewBackends.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{

VelmarDuskfield& PluginWithEditor()
{
  static bool opened = [] {
    VelmarDuskfield& plugin = VelmarFuzz::Plugin();
    plugin.SetConsole(nullptr);
    plugin.OpenWebView(std::make_unique<iplug::HeadlessPageBackend>());
    plugin.ProcessWebViewMessages(); // the page's ready message
    return true;
  }();
  (void)opened;
  return VelmarFuzz::Plugin();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > static_cast<size_t>(1 << 16))
    return 0;
  VelmarDuskfield& plugin = PluginWithEditor();
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int message = 0; message < 8 && start <= input.size(); ++message)
  {
    size_t end = input.find('\n', start);
    if (end == std::string::npos)
      end = input.size();
    // The page hands over text: a zero byte ends it, as it would end the C string.
    const std::string text = input.substr(start, end - start);
    plugin.OnMessageFromWebView(text.c_str());
    plugin.OnTimer();
    start = end + 1;
  }
  VelmarFuzz::ProcessOneBlock(plugin);
  plugin.OnTimer();
  return 0;
}
