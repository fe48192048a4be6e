#pragma once
// A plug-in with its editor on a recording web view, and readers for the scripts it sends.

#include "PluginTestSupport.h"

#include "IWebViewBackends.h"
#include "StrictBase64.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace EditorTest
{

using nlohmann::json;
using PluginTest::TestPlugin;

// One "SAMFD(tag, size, "base64")" script, taken apart.
struct TaggedMessage
{
  int tag = 0;
  long bufferSize = 0;
  std::string base64;
  std::string payload; // decoded
};

inline std::optional<TaggedMessage> ParseSAMFD(const std::string& script)
{
  static const std::regex pattern(R"re(^SAMFD\((-?\d+), (\d+), "([A-Za-z0-9+/=]*)"\)$)re");
  std::smatch m;
  if (!std::regex_match(script, m, pattern))
    return std::nullopt;
  TaggedMessage message;
  message.tag = std::stoi(m[1]);
  message.bufferSize = std::stol(m[2]);
  message.base64 = m[3];
  const auto decoded = velmar_test::DecodeStrictBase64(message.base64);
  if (!decoded)
    return std::nullopt;
  message.payload = *decoded;
  return message;
}

// The tag of a SAMFD script, or nothing for any other script.
inline std::optional<int> TagOf(const std::string& script)
{
  const auto message = ParseSAMFD(script);
  return message ? std::optional<int>(message->tag) : std::nullopt;
}

// The tagged messages among the scripts, in order; only those of one tag when given.
inline std::vector<TaggedMessage> Tagged(const std::vector<std::string>& scripts, std::optional<int> tag = {})
{
  std::vector<TaggedMessage> out;
  for (const auto& s : scripts)
  {
    if (auto m = ParseSAMFD(s); m && (!tag || m->tag == *tag))
      out.push_back(*m);
  }
  return out;
}

inline bool IsParamValueScript(const std::string& script) { return script.rfind("SPVFD(", 0) == 0; }

// What the plug-in told its host.
struct HostRecorder : iplug::IHostCallbacks
{
  std::vector<std::pair<int, double>> changes;
  std::vector<std::pair<int, bool>> gestures;
  void InformParamChange(int idx, double normalized) override { changes.emplace_back(idx, normalized); }
  void ParamGesture(int idx, bool begin) override { gestures.emplace_back(idx, begin); }
};

// A plug-in that also records the tagged messages that reach OnMessage.
class EditorPlugin : public TestPlugin
{
public:
  using TestPlugin::lastSentAutoSideGain;
  using TestPlugin::lastSentCorrVersion;
  using TestPlugin::lastSentLearnDone;
  using TestPlugin::mEditorOpen;
  using TestPlugin::mPrefs;
  using TestPlugin::mUserPresetNames;

  struct Received
  {
    int msgTag, ctrlTag;
    std::string bytes; // exactly dataSize bytes
  };
  std::vector<Received> received;

  bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data) override
  {
    received.push_back({msgTag, ctrlTag, std::string(static_cast<const char*>(data), static_cast<size_t>(dataSize))});
    return TestPlugin::OnMessage(msgTag, ctrlTag, dataSize, data);
  }
};

// The plug-in on a recording web view. The page is not ready until the test says so.
class EditorFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    plugin.SetConsole(nullptr);
    plugin.SetHostCallbacks(&host);
    plugin.OpenWebView(std::make_unique<iplug::RecordingWebViewBackend>(page));
  }
  void TearDown() override { plugin.SetHostCallbacks(nullptr); }

  // The page posts a message; the main thread delivers it.
  void Post(const std::string& text)
  {
    ASSERT_TRUE(page->PostMessage(text));
    plugin.ProcessWebViewMessages();
  }
  void PageReady() { Post(R"({"msg":"JSREADY"})"); }
  // The web view reports a finished navigation; the main thread delivers it.
  void NavigationCompleted(bool success)
  {
    ASSERT_TRUE(page->CompleteNavigation(success));
    plugin.ProcessWebViewMessages();
  }
  // A tagged message from the page, as the page's SAMFUI sends it (base64 of the text).
  void SendTagged(int tag, const std::string& text)
  {
    Post(json{{"msg", "SAMFUI"}, {"msgTag", tag}, {"ctrlTag", -1}, {"data", velmar_test::EncodeBase64(text)}}.dump());
  }
  std::vector<std::string> Take() { return page->TakeScripts(); }

  EditorPlugin plugin;
  HostRecorder host;
  std::shared_ptr<iplug::WebViewRecording> page = std::make_shared<iplug::WebViewRecording>();
};

} // namespace EditorTest
