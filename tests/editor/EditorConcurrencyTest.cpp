// The editor while everything else runs: the audio thread processes blocks, a host thread automates
// parameters and restores state (which sends every value to the page), a backend thread posts page
// messages, and the main thread delivers them and runs the timer. Run under ThreadSanitizer too.

#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

namespace EditorTest
{
namespace
{

constexpr int kRounds = 1500;

TEST(EditorConcurrency, PageMessagesTicksHostChangesAndBlocksRunTogether)
{
  EditorPlugin plugin;
  plugin.SetConsole(nullptr);
  plugin.Prepare(48000.0, 256);
  auto page = std::make_shared<iplug::WebViewRecording>();
  plugin.OpenWebView(std::make_unique<iplug::RecordingWebViewBackend>(page, true));
  iplug::IByteChunk state;
  plugin.GetState(state);

  std::atomic<bool> stop{false};
  std::atomic<int> producersDone{0};
  std::atomic<int> blocks{0};
  // The host and the page start once audio is running.
  const auto awaitAudio = [&] {
    while (blocks.load() < 4)
      std::this_thread::yield();
  };
  std::thread audio([&] {
    PluginTest::StereoBlock block(256);
    for (long frame = 0; !stop.load(); frame += 256)
    {
      for (int i = 0; i < 256; ++i)
      {
        block.inL[i] = 0.3 * PluginTest::Sine(440, 48000, frame + i);
        block.inR[i] = 0.3 * PluginTest::Sine(440, 48000, frame + i, 1.2);
      }
      block.Process(plugin);
      blocks.fetch_add(1);
    }
  });
  std::thread hostThread([&] {
    awaitAudio();
    for (int i = 0; i < kRounds; ++i)
    {
      plugin.SetParam(kWidth, 50.0 + i % 100);
      if (i % 50 == 0)
        plugin.SetState(state);
      std::this_thread::yield();
    }
    producersDone.fetch_add(1);
  });
  std::thread pageThread([&] {
    awaitAudio();
    for (int i = 0; i < kRounds; ++i)
    {
      page->PostMessage(R"({"msg":"SPVFUI","paramIdx":3,"value":0.75})");
      if (i % 20 == 0)
        page->PostMessage(R"({"msg":"SAMFUI","msgTag":-900,"ctrlTag":-1,"data":"MA=="})");
      if (i % 100 == 0)
        page->PostMessage(R"({"msg":"JSREADY"})");
      std::this_thread::yield();
    }
    producersDone.fetch_add(1);
  });

  // The main thread: page messages, then the timer, until the host and the page are done.
  while (producersDone.load() < 2)
  {
    plugin.ProcessWebViewMessages();
    plugin.OnTimer();
    std::this_thread::yield();
  }
  stop.store(true);
  audio.join();
  hostThread.join();
  pageThread.join();
  plugin.ProcessWebViewMessages();
  plugin.OnTimer();

  EXPECT_TRUE(plugin.IsPageReady());
  EXPECT_EQ(plugin.NQueuedScripts(), 0u);
  const auto scripts = page->Scripts();
  EXPECT_FALSE(Tagged(scripts, -1).empty());
  EXPECT_FALSE(Tagged(scripts, 97).empty());
  EXPECT_FALSE(Tagged(scripts, -900).empty());
  plugin.CloseWebView();
}

} // namespace
} // namespace EditorTest
