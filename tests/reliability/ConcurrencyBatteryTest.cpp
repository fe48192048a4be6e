// Everything a host does at once: the audio thread processes blocks while a second thread automates
// every parameter with any value (normalised, real, out of range, not a number), restores and saves
// state, and the page posts messages of every kind (fuzzed) while the main thread delivers them and
// runs the editor tick. Nothing may crash, every block comes out finite and within full scale, and
// every value read back lies within its parameter's range. Run under ThreadSanitizer too.
//
// The threads' interleaving is the scheduler's; what each thread does is drawn from the run's seed.

#include "Battery.h"
#include "ChunkBytes.h"
#include "EditorTestSupport.h"
#include "PageMessages.h"
#include "PluginTestSupport.h"

#include "IWebViewBackends.h"
#include "LearningClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using PluginTest::TestPlugin;

// The plug-in with its editor's page-side helpers reachable.
class EditorPlugin : public TestPlugin
{
public:
  using TestPlugin::mPrefs;
  using TestPlugin::mUserPresetNames;
};

struct Range
{
  double min, max;
};
constexpr std::array<Range, kNumParams> kRanges{Range{0, 1},  Range{0, 200}, Range{0, 200}, Range{-6, 6}, Range{-6, 6},
                                                Range{-6, 6}, Range{-6, 6},  Range{-6, 6},  Range{-6, 6}, Range{-6, 6}};

// The first value out of range that any thread read, kept for the report.
struct Findings
{
  std::atomic<int> badBlocks{0};
  std::atomic<int> badValues{0};
  std::atomic<int> wrongResults{0};
  std::atomic<double> firstBadSample{0.0};
  std::atomic<int> firstBadParam{-1};
  std::atomic<double> firstBadValue{0.0};

  void Check(const TestPlugin& plugin)
  {
    for (int p = 0; p < kNumParams; ++p)
    {
      const double v = plugin.GetParam(p)->Value();
      if (!(v >= kRanges[static_cast<size_t>(p)].min && v <= kRanges[static_cast<size_t>(p)].max))
      {
        if (badValues.fetch_add(1) == 0)
        {
          firstBadParam.store(p);
          firstBadValue.store(v);
        }
      }
    }
  }
  void Report() const
  {
    EXPECT_EQ(badBlocks.load(), 0) << "first bad sample " << firstBadSample.load();
    EXPECT_EQ(badValues.load(), 0) << "first: parameter " << firstBadParam.load() << " = " << firstBadValue.load();
    EXPECT_EQ(wrongResults.load(), 0) << "host calls that answered wrongly";
  }
};

// Runs until told to stop: random block lengths of a signal within full scale, checked sample by
// sample. With `nonFinite`, some blocks hold a sample that is not a number or infinite; a bypassed
// block passes it on as it is, so such a block may also come out as its input, bit for bit.
void RunAudio(TestPlugin& plugin, Battery::Rng rng, const std::atomic<bool>& stop, std::atomic<long>& blocks,
              Findings& findings, bool nonFinite)
{
  constexpr int kMax = 2048;
  PluginTest::StereoBlock block(kMax);
  long frame = 0;
  while (!stop.load())
  {
    const int n = static_cast<int>(rng.Chance(0.2) ? rng.Int(1, 8) : rng.Int(1, kMax));
    for (int i = 0; i < n; ++i, ++frame)
    {
      block.inL[static_cast<size_t>(i)] = 0.9 * std::sin(0.031 * static_cast<double>(frame));
      block.inR[static_cast<size_t>(i)] = rng.Real(-0.9, 0.9);
    }
    const bool poisoned = nonFinite && rng.Chance(0.05);
    if (poisoned)
      block.inL[static_cast<size_t>(rng.Int(0, n - 1))] =
        rng.Chance(0.5) ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    double* ins[] = {block.inL.data(), block.inR.data()};
    double* outs[] = {block.outL.data(), block.outR.data()};
    plugin.ProcessAudio(ins, outs, n);
    const size_t bytes = sizeof(double) * static_cast<size_t>(n);
    if (poisoned && std::memcmp(block.inL.data(), block.outL.data(), bytes) == 0 &&
        std::memcmp(block.inR.data(), block.outR.data(), bytes) == 0)
    {
      blocks.fetch_add(1); // passed through as it came: bypassed
      continue;
    }
    for (int i = 0; i < n; ++i)
    {
      const double l = block.outL[static_cast<size_t>(i)], r = block.outR[static_cast<size_t>(i)];
      if (!(std::abs(l) <= 1.0) || !(std::abs(r) <= 1.0))
      {
        if (findings.badBlocks.fetch_add(1) == 0)
          findings.firstBadSample.store(std::isfinite(l) ? r : l);
        break;
      }
    }
    blocks.fetch_add(1);
  }
}

void AwaitBlocks(const std::atomic<long>& blocks, long count)
{
  while (blocks.load() < count)
    std::this_thread::yield();
}

// Whether another round is due: the minimum first, then until the run's extra seconds have passed.
class Rounds
{
public:
  explicit Rounds(long minimum)
      : mMinimum(minimum),
        mDeadline(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(Battery::ExtraSeconds())))
  {
  }
  bool Due(long done) const { return done < mMinimum || std::chrono::steady_clock::now() < mDeadline; }

private:
  long mMinimum;
  std::chrono::steady_clock::time_point mDeadline;
};

// ---- Parameters ----

// A value for a parameter: normalised or real, within range, beyond it, or not a number at all.
struct Automation
{
  int param;
  double value;
  bool normalised;
};

Automation DrawAutomation(Battery::Rng& rng)
{
  Automation a{static_cast<int>(rng.Int(0, kNumParams - 1)), 0.0, rng.Chance(0.5)};
  const Range& r = kRanges[static_cast<size_t>(a.param)];
  switch (rng.Int(0, 7))
  {
  case 0:
    a.value = std::numeric_limits<double>::quiet_NaN();
    break;
  case 1:
    a.value = rng.Chance(0.5) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    break;
  case 2:
    a.value = rng.Chance(0.5) ? 1e300 : -1e300;
    break;
  case 3:
    a.value = a.normalised ? rng.Real(-3.0, 4.0) : rng.Real(r.min - 100.0, r.max + 100.0);
    break;
  default:
    a.value = a.normalised ? rng.Real(0.0, 1.0) : rng.Real(r.min, r.max);
    break;
  }
  if (rng.Chance(0.02))
    a.param = rng.Pick(std::array<int, 4>{-1, kNumParams, 1000, std::numeric_limits<int>::min()});
  return a;
}

TEST(ConcurrencyBattery, EveryParameterAutomatedWithAnyValueWhileAudioRuns)
{
  SCOPED_TRACE(Battery::Repro(0));
  TestPlugin plugin;
  plugin.Prepare(48000.0, 2048);
  plugin.SetTransportIsRunning(true);
  Findings findings;
  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::thread audio(RunAudio, std::ref(plugin), Battery::Rng::ForCase(0, "audio"), std::cref(stop), std::ref(blocks),
                    std::ref(findings), false);

  Battery::Rng rng = Battery::Rng::ForCase(0, "automation");
  const Rounds rounds(20000);
  std::atomic<long> done{0};
  std::atomic<bool> finished{false};
  std::thread automation([&] {
    AwaitBlocks(blocks, 2);
    for (long i = 0; rounds.Due(i) || blocks.load() < 400; done.store(++i))
    {
      const Automation a = DrawAutomation(rng);
      const bool known = a.param >= 0 && a.param < kNumParams;
      const bool taken = a.normalised ? plugin.SetParameterFromHost(a.param, a.value)
                                      : plugin.SetParameterValueFromHost(a.param, a.value);
      if (taken != (known && !std::isnan(a.value)))
        findings.wrongResults.fetch_add(1);
      findings.Check(plugin);
    }
    finished.store(true);
  });
  // The main thread reads every value back while both run.
  while (!finished.load())
    findings.Check(plugin);
  automation.join();
  findings.Check(plugin);
  stop.store(true);
  audio.join();
  findings.Report();
  std::printf("[reliability] %s: %ld automation events, %ld blocks, seed %llu\n", Battery::TestName().c_str(),
              done.load(), blocks.load(), static_cast<unsigned long long>(Battery::Seed()));

  // Afterwards a value set is the value read back.
  ASSERT_TRUE(plugin.SetParameterValueFromHost(kWidth, 150.0));
  EXPECT_EQ(plugin.GetParam(kWidth)->Value(), 150.0);
  ASSERT_TRUE(plugin.SetParameterFromHost(kEQBand3, 0.25));
  EXPECT_EQ(plugin.GetParam(kEQBand3)->Value(), -3.0);
}

// ---- State ----

using Battery::Chunk;

std::vector<uint8_t> Saved(const TestPlugin& plugin)
{
  iplug::IByteChunk chunk;
  plugin.GetState(chunk);
  return Battery::Bytes(chunk);
}

// Chunks from instances at several points of learning, and broken ones made from them.
std::vector<std::vector<uint8_t>> ChunkPool(Battery::Rng& rng, std::vector<std::vector<uint8_t>>& valid)
{
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);
  std::vector<std::vector<uint8_t>> pool;
  for (int s = 0; s < 4; ++s)
  {
    TestPlugin source;
    source.Prepare(48000.0, 1024);
    source.SetTransportIsRunning(true);
    source.SetParameterFromHost(kWidth, rng.Real(0.0, 1.0));
    PluginTest::StereoBlock block(1024);
    const long count = s * 30;
    for (long b = 0; b < count; ++b)
    {
      for (int i = 0; i < 1024; ++i)
      {
        const double a = rng.Real(-0.4, 0.4);
        block.inL[static_cast<size_t>(i)] = a;
        block.inR[static_cast<size_t>(i)] = 0.5 * a + rng.Real(-0.2, 0.2);
      }
      block.Process(source);
      clock.AdvanceFrames(10240, 48000);
    }
    valid.push_back(Saved(source));
  }
  for (const auto& v : valid)
  {
    pool.push_back(v);
    pool.emplace_back(v.begin(), v.begin() + static_cast<long>(v.size() / 2)); // cut short
    auto flipped = v;
    flipped[static_cast<size_t>(rng.Int(4, static_cast<long>(v.size()) - 1))] ^= 0x20;
    pool.push_back(flipped);
  }
  pool.push_back({});
  pool.push_back({1, 2, 3});
  return pool;
}

// The record without the width stage's side gain, which a restore sets back to unity and the next
// block with complete learning sets again (see the state battery).
std::string RecordWithoutSideGain(const std::vector<uint8_t>& bytes)
{
  nlohmann::json record = nlohmann::json::parse(std::string(bytes.begin() + 4, bytes.end()));
  record["autoWidth"].erase("sideGain");
  return record.dump();
}

TEST(ConcurrencyBattery, StateRestoredAndSavedWhileAudioAndAutomationRun)
{
  SCOPED_TRACE(Battery::Repro(0));
  Battery::Rng rng = Battery::Rng::ForCase(0, "chunks");
  std::vector<std::vector<uint8_t>> valid;
  const auto pool = ChunkPool(rng, valid);

  TestPlugin plugin;
  plugin.Prepare(48000.0, 2048);
  plugin.SetTransportIsRunning(true);
  Findings findings;
  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::thread audio(RunAudio, std::ref(plugin), Battery::Rng::ForCase(0, "audio"), std::cref(stop), std::ref(blocks),
                    std::ref(findings), false);
  std::atomic<bool> hostDone{false};
  std::thread automation([&, arng = Battery::Rng::ForCase(0, "automation")]() mutable {
    AwaitBlocks(blocks, 2);
    while (!hostDone.load())
    {
      const Automation a = DrawAutomation(arng);
      if (a.normalised)
        plugin.SetParameterFromHost(a.param, a.value);
      else
        plugin.SetParameterValueFromHost(a.param, a.value);
      std::this_thread::yield();
    }
  });

  AwaitBlocks(blocks, 2);
  const Rounds rounds(300);
  long done = 0;
  for (; rounds.Due(done) || blocks.load() < 400; ++done)
  {
    if (rng.Chance(0.3))
    {
      iplug::IByteChunk saved;
      plugin.GetState(saved);
      if (saved.Size() < 5)
        findings.wrongResults.fetch_add(1);
    }
    else
      plugin.SetState(Chunk(rng.Pick(pool)));
    findings.Check(plugin);
  }
  hostDone.store(true);
  automation.join();
  stop.store(true);
  audio.join();
  findings.Report();
  std::printf("[reliability] %s: %ld state calls, %ld blocks, seed %llu\n", Battery::TestName().c_str(), done,
              blocks.load(), static_cast<unsigned long long>(Battery::Seed()));

  // Quiet again, every valid chunk restores exactly.
  for (const auto& v : valid)
  {
    ASSERT_TRUE(plugin.SetState(Chunk(v)));
    EXPECT_EQ(RecordWithoutSideGain(Saved(plugin)), RecordWithoutSideGain(v));
  }
}

// ---- The editor ----

// No file of the plug-in's lies outside its settings folder, whatever names the page sent.
void ExpectFilesOnlyInTheSettingsFolder()
{
  namespace fs = std::filesystem;
  const fs::path folder = fs::weakly_canonical(VelmarDuskfield::SettingsFolder());
#ifdef _WIN32
  const char* home = std::getenv("LOCALAPPDATA");
#else
  const char* home = std::getenv("HOME");
#endif
  ASSERT_NE(home, nullptr) << "every test program has a home folder of its own";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
  {
    if (ec)
      break;
    if (!it->is_regular_file())
      continue;
    const fs::path parent = fs::weakly_canonical(it->path().parent_path());
    EXPECT_EQ(parent, folder) << it->path();
  }
}

// What the page was sent: every parameter value normalised, finite and within 0..1 for an index of
// the list; every tagged message whose payload is JSON a text that parses, without a number that
// was not finite (the library writes such a number as null).
struct ScriptCheck
{
  long scripts = 0;
  long bad = 0;
  std::string firstBad;

  void Take(const std::vector<std::string>& batch)
  {
    for (const auto& script : batch)
    {
      ++scripts;
      if (!Good(script) && bad++ == 0)
        firstBad = script.substr(0, 300);
    }
  }
  static bool HasNull(const nlohmann::json& value)
  {
    if (value.is_null())
      return true;
    if (value.is_structured())
      for (const auto& element : value)
        if (HasNull(element))
          return true;
    return false;
  }
  static bool Good(const std::string& script)
  {
    if (script.rfind("SPVFD(", 0) == 0)
    {
      int idx = -1;
      double value = std::numeric_limits<double>::quiet_NaN();
      if (std::sscanf(script.c_str(), "SPVFD(%d, %lf)", &idx, &value) != 2)
        return false;
      return idx >= 0 && idx < kNumParams && value >= 0.0 && value <= 1.0;
    }
    if (script.rfind("SAMFD(", 0) == 0)
    {
      const auto message = EditorTest::ParseSAMFD(script);
      if (!message)
        return false;
      static const std::array<int, 6> kJsonTags{-1, -2, 97, 93, -900, 200};
      if (std::find(kJsonTags.begin(), kJsonTags.end(), message->tag) == kJsonTags.end())
        return true;
      const auto value = nlohmann::json::parse(message->payload, nullptr, false);
      return !value.is_discarded() && !HasNull(value);
    }
    return true;
  }
};

TEST(ConcurrencyBattery, FuzzedPageMessagesWhileAudioTickRestoresAndAutomationRun)
{
  SCOPED_TRACE(Battery::Repro(0));
  Battery::Rng chunkRng = Battery::Rng::ForCase(0, "chunks");
  std::vector<std::vector<uint8_t>> valid;
  const auto pool = ChunkPool(chunkRng, valid);

  EditorPlugin plugin;
  plugin.SetConsole(nullptr);
  plugin.Prepare(48000.0, 2048);
  plugin.SetTransportIsRunning(true);
  auto page = std::make_shared<iplug::WebViewRecording>();
  plugin.OpenWebView(std::make_unique<iplug::RecordingWebViewBackend>(page, true));

  Findings findings;
  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::atomic<int> producersDone{0};
  std::thread audio(RunAudio, std::ref(plugin), Battery::Rng::ForCase(0, "audio"), std::cref(stop), std::ref(blocks),
                    std::ref(findings), true);
  const Rounds rounds(3000);
  std::atomic<long> messages{0};
  std::atomic<long> delivered{0};
  std::thread pageThread([&, prng = Battery::Rng::ForCase(0, "page")]() mutable {
    AwaitBlocks(blocks, 2);
    for (long i = 0; rounds.Due(i); ++i)
    {
      // As a page does, it posts while the main thread keeps up, not unboundedly ahead of it.
      while (messages.load() - delivered.load() > 32 && !stop.load())
        std::this_thread::yield();
      page->PostMessage(Battery::DrawPageMessage(prng));
      messages.fetch_add(1);
    }
    producersDone.fetch_add(1);
  });
  std::thread hostThread([&, hrng = Battery::Rng::ForCase(0, "host")]() mutable {
    AwaitBlocks(blocks, 2);
    for (long i = 0; rounds.Due(i * 10); ++i)
    {
      if (hrng.Chance(0.2))
        plugin.SetState(Chunk(hrng.Pick(pool)));
      else
      {
        const Automation a = DrawAutomation(hrng);
        plugin.SetParameterFromHost(a.param, a.value);
      }
      findings.Check(plugin);
      std::this_thread::yield();
    }
    producersDone.fetch_add(1);
  });

  // The main thread: page messages, then the editor tick, until page and host are done.
  long ticks = 0;
  ScriptCheck sent;
  while (producersDone.load() < 2)
  {
    delivered.fetch_add(plugin.ProcessWebViewMessages());
    plugin.OnTimer();
    ++ticks;
    findings.Check(plugin);
    if (ticks % 64 == 0)
      sent.Take(page->TakeScripts());
  }
  stop.store(true);
  audio.join();
  pageThread.join();
  hostThread.join();
  plugin.ProcessWebViewMessages();
  plugin.OnTimer();
  sent.Take(page->TakeScripts());
  findings.Report();
  EXPECT_EQ(sent.bad, 0) << "scripts the page could not use, the first: " << sent.firstBad;
  EXPECT_GT(sent.scripts, 0);
  std::printf("[reliability] %s: %ld page messages, %ld ticks, %ld blocks, %ld scripts, seed %llu\n",
              Battery::TestName().c_str(), messages.load(), ticks, blocks.load(), sent.scripts,
              static_cast<unsigned long long>(Battery::Seed()));

  // The page still works: a ready page gets its scripts, the preset list is sane, and every file
  // written lies in the settings folder.
  EXPECT_TRUE(plugin.IsPageReady());
  EXPECT_EQ(plugin.NQueuedScripts(), 0u);
  for (const auto& name : plugin.mUserPresetNames)
  {
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
    EXPECT_NE(name.rfind('.', 0), 0u) << name;
  }
  ExpectFilesOnlyInTheSettingsFolder();
  std::printf("[reliability] %zu user presets written by the page\n", plugin.mUserPresetNames.size());
  page->TakeScripts();
  ASSERT_TRUE(page->PostMessage(R"({"msg":"SPVFUI","paramIdx":1,"value":0.75})"));
  plugin.ProcessWebViewMessages();
  EXPECT_EQ(plugin.GetParam(kWidth)->Value(), 150.0);
  plugin.CloseWebView();
}

// ---- Instances coming and going ----

// A host opens and closes instances on its main thread while another instance plays on the audio
// thread and the page of a third one saves preferences and presets into the settings folder that
// every new instance reads while it is constructed.
TEST(ConcurrencyBattery, InstancesComeAndGoWhileAnotherPlaysAndAPageWritesSettings)
{
  SCOPED_TRACE(Battery::Repro(0));
  TestPlugin playing;
  playing.Prepare(48000.0, 2048);
  playing.SetTransportIsRunning(true);
  Findings findings;
  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::thread audio(RunAudio, std::ref(playing), Battery::Rng::ForCase(0, "audio"), std::cref(stop), std::ref(blocks),
                    std::ref(findings), false);

  EditorPlugin writer;
  writer.SetConsole(nullptr);
  std::atomic<long> writes{0};
  std::thread settings([&, wrng = Battery::Rng::ForCase(0, "settings")]() mutable {
    while (!stop.load())
    {
      const std::string text = wrng.Chance(0.7) ? R"({"dark":")" + std::to_string(wrng.Int(0, 2)) + "\"}"
                                                : std::string("preset ") + std::to_string(wrng.Int(0, 5));
      writer.OnMessage(text[0] == '{' ? 999 : 102, -1, static_cast<int>(text.size()), text.data());
      writes.fetch_add(1);
    }
  });

  Battery::Rng rng = Battery::Rng::ForCase(0, "instances");
  const Rounds rounds(30);
  long made = 0;
  for (; rounds.Due(made) || writes.load() < 10; ++made)
  {
    auto plugin = std::make_unique<EditorPlugin>();
    plugin->SetConsole(nullptr);
    EXPECT_GE(plugin->mPrefs.dark, 0);
    EXPECT_LE(plugin->mPrefs.dark, 2);
    if (rng.Chance(0.5))
    {
      plugin->OpenWebView(std::make_unique<iplug::HeadlessPageBackend>());
      plugin->ProcessWebViewMessages();
      plugin->OnTimer();
    }
    if (rng.Chance(0.5))
    {
      plugin->Prepare(44100.0, 256);
      PluginTest::StereoBlock block(256);
      block.Process(*plugin);
    }
    findings.Check(*plugin);
  }
  stop.store(true);
  audio.join();
  settings.join();
  findings.Report();
  std::printf("[reliability] %s: %ld instances, %ld settings writes, %ld blocks, seed %llu\n",
              Battery::TestName().c_str(), made, writes.load(), blocks.load(),
              static_cast<unsigned long long>(Battery::Seed()));
}

} // namespace
