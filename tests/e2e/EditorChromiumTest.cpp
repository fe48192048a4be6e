// The plug-in with its editor page in Chromium, as a user sees it: the handshake fills the page with
// the parameters, learning on the demonstration programme runs the overlay to its end and shows the
// learned gains, a knob dragged in the page moves the parameter, RESET restarts learning, and a user
// preset saved and loaded through the page's messages comes back.
//
// The host's editor session runs on the test thread with its timer driven by audio time, so the
// programme renders faster than real time; the page is real. What the page shows is read back with
// probe scripts that post their answer through IPlugSendMsg; a backend wrapped around Chromium's
// takes those answers out before the plug-in sees them.

#include "WebViewTestSupport.h"

#include "DemoProgramme.h"
#include "EditorHost.h"
#include "Render.h"

#include "CorrelationMeter.h"
#include "VelmarDuskfield.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProbeMsg = "VELMAR_TEST_PROBE";

// Answers of probe scripts, by id. Filled on the backend's reader thread.
class ProbeAnswers
{
public:
  // True when text was a probe's answer (and is kept), false for every other page message.
  bool Take(const std::string& text)
  {
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object() || message.value("msg", "") != kProbeMsg || !message.contains("id"))
      return false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mAnswers[message["id"].get<long long>()] = message.contains("value") ? message["value"] : json();
    }
    mArrived.notify_all();
    return true;
  }

  std::optional<json> Await(long long id)
  {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mArrived.wait_for(lock, velmar_test::kPatience, [&] { return mAnswers.count(id) > 0; }))
      return std::nullopt;
    return mAnswers[id];
  }

private:
  std::mutex mMutex;
  std::condition_variable mArrived;
  std::map<long long, json> mAnswers;
};

// Chromium's backend with the probe answers taken out of the page's messages.
class ProbedChromium final : public iplug::IWebViewBackend
{
public:
  explicit ProbedChromium(std::shared_ptr<ProbeAnswers> answers)
      : mInner(std::make_unique<iplug::ChromiumWebViewBackend>(velmar_test::EditorOptions())),
        mAnswers(std::move(answers))
  {
  }

  void Attach(MessageSink sink) override
  {
    mInner->Attach([answers = mAnswers, sink = std::move(sink)](const std::string& text) {
      if (!answers->Take(text))
        sink(text);
    });
  }
  void LoadHTML(const std::string& html) override { mInner->LoadHTML(html); }
  void EvaluateJavaScript(const std::string& script) override { mInner->EvaluateJavaScript(script); }
  void EnableScroll(bool enable) override { mInner->EnableScroll(enable); }
  bool Resize(int width, int height) override { return mInner->Resize(width, height); }

  iplug::ChromiumWebViewBackend& Inner() { return *mInner; }

private:
  std::unique_ptr<iplug::ChromiumWebViewBackend> mInner;
  std::shared_ptr<ProbeAnswers> mAnswers;
};

class EditorInChromium : public ::testing::Test
{
protected:
  void SetUp() override
  {
    mPlugin = std::make_unique<VelmarDuskfield>(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
  }

  void TearDown() override
  {
    mSession.reset();
    mPlugin.reset();
  }

  // Opens the editor on Chromium and waits until the page has set itself up from the handshake.
  void OpenEditor()
  {
    auto backend = std::make_unique<ProbedChromium>(mAnswers);
    mBackend = backend.get();
    mSession = std::make_unique<VelmarHost::EditorSession>(*mPlugin, std::move(backend), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
    while (!mPlugin->IsPageReady() && std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(5ms);
      mSession->Tick();
    }
    ASSERT_TRUE(mPlugin->IsPageReady()) << "the page never reported ready";
    ASSERT_EQ(Ask("setupReady === true"), json(true)) << "the page did not set up its controls";
  }

  // The value of a script expression in the page (after every script sent before), as JSON.
  json Ask(const std::string& expression)
  {
    const long long id = ++mNextId;
    mBackend->Inner().EvaluateJavaScript(std::string("IPlugSendMsg({msg: \"") + kProbeMsg +
                                         "\", id: " + std::to_string(id) + ", value: (function () { try { return (" +
                                         expression + "); } catch (e) { return {probeError: String(e)}; } })()});");
    const auto answer = mAnswers->Await(id);
    EXPECT_TRUE(answer.has_value()) << "no answer to " << expression;
    return answer.value_or(json());
  }

  // Ticks the editor (page messages, then the timer) until the condition holds; false after
  // kPatience.
  bool TickUntil(const std::function<bool()>& condition)
  {
    const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
    for (;;)
    {
      mSession->Tick();
      if (condition())
        return true;
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  // The demonstration programme, the editor's timer following the audio on this thread.
  VelmarHost::RenderSummary RenderProgramme()
  {
    VelmarHost::DemoProgramme source;
    VelmarHost::RenderSettings settings;
    settings.betweenBlocks = [&](int64_t frames) { mSession->AdvanceAudioTime(frames, source.SampleRate()); };
    VelmarHost::RenderSummary summary;
    const std::atomic<bool> cancel{false};
    EXPECT_EQ(VelmarHost::Render(*mPlugin, source, nullptr, settings, nullptr, cancel, summary),
              VelmarHost::RenderEnd::kFinished);
    return summary;
  }

  void Screenshot(const std::string& name)
  {
    const std::filesystem::path folder = VELMAR_ARTIFACT_DIR;
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(mBackend->Inner().Screenshot((folder / name).string())) << mBackend->Inner().LastError();
  }

  std::unique_ptr<VelmarDuskfield> mPlugin;
  std::shared_ptr<ProbeAnswers> mAnswers = std::make_shared<ProbeAnswers>();
  ProbedChromium* mBackend = nullptr;
  std::unique_ptr<VelmarHost::EditorSession> mSession;
  long long mNextId = 0;
};

TEST_F(EditorInChromium, HandshakeShowsTheParameters)
{
  // Width at 150 % (of 0 to 200 %) before the editor opens: the page must show the plug-in's value.
  mPlugin->SetParameterFromHost(kWidth, 0.75);
  OpenEditor();

  json names = json::array();
  for (int i = 0; i < mPlugin->NParams(); ++i)
    names.push_back(mPlugin->GetParam(i)->GetName());
  EXPECT_EQ(Ask("parameters.map((p) => p.name)"), names);

  EXPECT_NEAR(Ask("GetControlById('knob-auto-width').getValue()").get<double>(), 0.75, 1e-6);
  EXPECT_NEAR(Ask("GetControlById('knob-autoeq').getValue()").get<double>(), 0.5, 1e-6); // 100 %
  EXPECT_EQ(Ask("document.getElementById('knob-auto-width-val').value"), json("150"));
  for (int band = 0; band < 7; ++band)
    EXPECT_EQ(Ask("parseFloat(document.getElementById('eq-band-" + std::to_string(band) + "').value)"), json(0))
      << "band " << band;
  EXPECT_EQ(Ask("document.plugInfo.version"), json("1.0.0"));
  // Nothing learned yet: the overlay covers the page.
  EXPECT_EQ(Ask("document.getElementById('learning-overlay').style.display"), json("flex"));
}

TEST_F(EditorInChromium, LearningRunsTheOverlayToItsEndAndShowsTheLearnedGains)
{
  OpenEditor();
  // Every text the status line shows and every width of the progress bar, in order.
  Ask(R"((function () {
    window.__statusLog = [];
    window.__widthLog = [];
    const status = document.getElementById('learning-status');
    const bar = document.getElementById('learning-progress-bar');
    // Read from the mutation records, not from the element: scripts that arrive together run in
    // one task, and the observer then hears of several texts at once.
    const note = (text) => {
      if (window.__statusLog[window.__statusLog.length - 1] !== text) window.__statusLog.push(text);
    };
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === 'characterData') note(record.target.nodeValue);
        for (const node of record.addedNodes) note(node.textContent);
      }
    }).observe(status, {childList: true, characterData: true, subtree: true});
    new MutationObserver(() => {
      const width = bar.style.width;
      if (window.__widthLog[window.__widthLog.length - 1] !== width) window.__widthLog.push(width);
    }).observe(bar, {attributes: true, attributeFilter: ['style']});
    return true;
  })())");

  const VelmarHost::RenderSummary summary = RenderProgramme();
  ASSERT_TRUE(summary.learningComplete);
  ASSERT_TRUE(summary.learnedGainsApplied);
  // The first report without learning fades the overlay out and takes it out of the layout
  // 300 ms later.
  ASSERT_TRUE(TickUntil([&] {
    return Ask("[document.getElementById('learning-overlay').style.opacity, "
               "document.getElementById('learning-overlay').style.display]") == json({"0", "none"});
  }))
    << "the overlay did not fade out";

  const json statuses = Ask("window.__statusLog");
  ASSERT_TRUE(statuses.is_array() && !statuses.empty());
  EXPECT_EQ(statuses.front(), json("Learning Audio"));
  EXPECT_EQ(statuses.back(), json("Learning complete!"));
  bool counted = false;
  for (const json& text : statuses)
    counted = counted || text.get<std::string>().rfind("Learning: ", 0) == 0;
  EXPECT_TRUE(counted) << "the status never counted learned bands: " << statuses.dump();

  // The bar grows in eighths of the eight shown steps, never shrinks and never passes full.
  const json widths = Ask("window.__widthLog");
  ASSERT_TRUE(widths.is_array() && !widths.empty());
  double last = 0.0;
  for (const json& width : widths)
  {
    const double percent = std::stod(width.get<std::string>());
    EXPECT_GE(percent, last) << widths.dump();
    EXPECT_NEAR(std::fmod(percent, 12.5), 0.0, 1e-9) << widths.dump();
    last = percent;
  }
  EXPECT_EQ(widths.back(), json("100%")) << widths.dump();

  // Learning is over: the overlay is hidden.
  EXPECT_EQ(Ask("document.getElementById('learning-overlay').style.display"), json("none"));

  // The learned gains, as the plug-in holds them, in the band fields, marked "auto".
  for (int band = 0; band < 7; ++band)
  {
    const std::string id = "eq-band-" + std::to_string(band);
    const double gain = mPlugin->GetParam(kEQBand0 + band)->Value();
    EXPECT_NEAR(gain, summary.bands[static_cast<size_t>(band)].learnedGainDB, 0.05 + 1e-9) << id;
    EXPECT_NEAR(Ask("parseFloat(document.getElementById('" + id + "').value)").get<double>(), gain, 0.05 + 1e-9) << id;
    EXPECT_NEAR(Ask("GetControlById('" + id + "').getValue()").get<double>(),
                mPlugin->GetParam(kEQBand0 + band)->GetNormalized(), 1e-6)
      << id;
    EXPECT_EQ(Ask("[...document.getElementById('" + id +
                  "').classList].filter((c) => c === 'auto' || c === "
                  "'manual')"),
              json({"auto"}))
      << id;
  }
  Screenshot("learned.png");
}

TEST_F(EditorInChromium, DraggingAKnobChangesTheParameter)
{
  OpenEditor();
  const double before = mPlugin->GetParam(kWidth)->GetNormalized();
  // Press the knob, move up 40 px over a few frames, release, as a mouse does.
  Ask(R"((function () {
    const knob = document.getElementById('knob-auto-width');
    const box = knob.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const at = (type, target, dy) => target.dispatchEvent(new MouseEvent(type,
      {bubbles: true, cancelable: true, clientX: x, clientY: y - dy, button: 0, buttons: type === 'mouseup' ? 0 : 1}));
    at('mousedown', knob, 0);
    let step = 0;
    const move = () => {
      step += 1;
      at('mousemove', document, step * 10);
      if (step < 4) requestAnimationFrame(move);
      else requestAnimationFrame(() => at('mouseup', document, 40));
    };
    requestAnimationFrame(move);
    return true;
  })())");

  // The page's value reaches the plug-in.
  ASSERT_TRUE(TickUntil([&] { return mPlugin->GetParam(kWidth)->GetNormalized() > before + 1e-6; }))
    << "the parameter did not move";
  double shown = 0.0;
  ASSERT_TRUE(TickUntil([&] {
    shown = Ask("GetControlById('knob-auto-width').isCaptured() ? -1 : GetControlById('knob-auto-width').getValue()")
              .get<double>();
    return shown >= 0.0 && std::abs(mPlugin->GetParam(kWidth)->GetNormalized() - shown) < 1e-9;
  }))
    << "page " << shown << ", plug-in " << mPlugin->GetParam(kWidth)->GetNormalized();
  EXPECT_GT(shown, before);
}

TEST_F(EditorInChromium, ResetRestartsLearning)
{
  OpenEditor();
  RenderProgramme();
  ASSERT_EQ(mPlugin->GetCorrelationMeter().GetLearnedCount(), 9);

  Ask("document.getElementById('btn-reset').click(), true");
  // The engines take a reset at the next block: a block of silence follows every tick.
  std::vector<double> silence(512, 0.0), out0(512), out1(512);
  double* in[2] = {silence.data(), silence.data()};
  double* out[2] = {out0.data(), out1.data()};
  ASSERT_TRUE(TickUntil([&] {
    mPlugin->ProcessAudio(in, out, 512);
    return mPlugin->GetCorrelationMeter().GetLearnedCount() == 0;
  }))
    << "learning was not restarted";
  EXPECT_FALSE(mPlugin->GetCorrelationMeter().IsLearningComplete());
  // The page shows the overlay again, empty, 10 ms after the click.
  ASSERT_TRUE(TickUntil([&] {
    return Ask("[document.getElementById('learning-overlay').style.display, "
               "document.getElementById('learning-progress-bar').style.width, "
               "document.getElementById('learning-status').textContent]") == json({"flex", "0%", "Learning Audio"});
  }));
}

TEST_F(EditorInChromium, UserPresetSavedAndLoadedThroughThePage)
{
  OpenEditor();
  const std::filesystem::path folder = VelmarDuskfield::SettingsFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_NE(folder.string().find("velmar-home-"), std::string::npos) << "not the test's own home: " << folder;
  Ask(R"((function () {
    window.__presetLists = [];
    window.addEventListener('ArbitraryMessage', (e) => {
      if (e.detail.tag === 200) window.__presetLists.push(JSON.parse(atob(e.detail.value)));
    });
    return true;
  })())");

  // Width 150 %, AutoEQ 50 %, saved as "Wide".
  Ask("SPVFUI(1, 0.75), SPVFUI(2, 0.25), SAMFUI(102, -1, 'Wide'), true");
  ASSERT_TRUE(TickUntil([&] { return std::filesystem::exists(folder / "Wide.fxp"); }));
  EXPECT_DOUBLE_EQ(mPlugin->GetParam(kWidth)->Value(), 150.0);
  EXPECT_DOUBLE_EQ(mPlugin->GetParam(kAutoEQ)->Value(), 50.0);
  ASSERT_TRUE(TickUntil([&] { return Ask("window.__presetLists") == json({json({"Wide"})}); }));

  // Changed again, then the preset loaded: the saved values come back.
  Ask("SPVFUI(1, 0.25), SPVFUI(2, 1), true");
  ASSERT_TRUE(TickUntil([&] { return mPlugin->GetParam(kWidth)->Value() == 50.0; }));
  Ask("SAMFUI(101, -1, 'Wide'), true");
  ASSERT_TRUE(TickUntil([&] { return mPlugin->GetParam(kWidth)->Value() == 150.0; }));
  EXPECT_DOUBLE_EQ(mPlugin->GetParam(kAutoEQ)->Value(), 50.0);
}

TEST_F(EditorInChromium, ResizeFromThePageResizesTheView)
{
  OpenEditor();
  // The page asks for 720 x 600 (the resize handle's message); the view follows.
  Ask("SAMFUI(-99, -1, JSON.stringify({x: 720.9, y: 600.4})), true");
  ASSERT_TRUE(TickUntil([&] { return mPlugin->GetEditorWidth() == 720; }));
  EXPECT_EQ(mPlugin->GetEditorHeight(), 600);
  EXPECT_EQ(Ask("[window.innerWidth, window.innerHeight]"), json({720, 600}));
}

// On a busy machine the page takes longer to become ready: the editor waits for it past the timeout
// while the browser gets on (here its helpers, the renderers among them, run only when no other
// thread wants a processor, while every core is busy three times over), and gives up on it once the
// timeout has passed without progress (here the helpers are stopped).
TEST_F(EditorInChromium, ThePageIsAwaitedWhileTheBrowserMakesProgress)
{
  using Clock = std::chrono::steady_clock;
  struct Case
  {
    const char* what;
    bool stopped; // the helpers are stopped, else slowed
  };
  const Case cases[] = {{"slowed", false}, {"stopped", true}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    VelmarDuskfield plugin(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
    // A navigation that waits for a stopped renderer gives up soon.
    iplug::ChromiumWebViewOptions options = velmar_test::EditorOptions();
    if (c.stopped)
      options.timeout = std::chrono::seconds(2);
    auto backend = std::make_unique<iplug::ChromiumWebViewBackend>(options);
    // The browser is this process's child; its helpers (zygotes, renderers, the GPU process) are in
    // its process group, and those started later come from them.
    pid_t browser = 0;
    const auto processes = velmar_test::ProcessesByParent();
    for (auto [it, last] = processes.equal_range(getpid()); it != last; ++it)
      browser = it->second;
    ASSERT_GT(browser, 0) << "no browser process";
    const auto helpers = [&] {
      std::vector<pid_t> found = velmar_test::GroupMembers(browser);
      std::erase(found, browser);
      return found;
    };
    const auto hold = [&] {
      int held = 0;
      for (const pid_t helper : helpers())
        held += c.stopped ? (kill(helper, SIGSTOP) == 0 ? 1 : 0) : velmar_test::SetSchedulingPolicy(helper, SCHED_IDLE);
      return held;
    };
    auto busy = c.stopped ? nullptr : std::make_unique<velmar_test::BusyMachine>(3);
    EXPECT_GT(hold(), 0) << "no helper process";
    std::mutex releaseMutex;
    const auto release = [&] {
      const std::lock_guard<std::mutex> lock(releaseMutex);
      for (const pid_t helper : helpers())
      {
        velmar_test::SetSchedulingPolicy(helper, SCHED_OTHER);
        kill(helper, SIGCONT);
      }
      busy.reset();
    };
    // The slowed page stays slow for three seconds of the wait (and for twenty at most, should the
    // editor's opening wait for it all that time). A helper that was starting as they were looked
    // at is held back a moment later.
    std::atomic<bool> opened{false};
    std::thread releaser([&] {
      if (c.stopped)
        return;
      const auto latest = Clock::now() + std::chrono::seconds(20);
      auto until = latest;
      for (auto now = Clock::now(); now < until; now = Clock::now())
      {
        if (opened.exchange(false))
          until = std::min(latest, now + std::chrono::seconds(3));
        {
          const std::lock_guard<std::mutex> lock(releaseMutex);
          hold();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      release();
    });
    {
      VelmarHost::EditorSession session(plugin, std::move(backend), nullptr);
      opened = true;
      const std::atomic<bool> cancel{false};
      std::string failure;
      const auto begun = Clock::now();
      const bool ready = session.AwaitPageReady(std::chrono::seconds(1), cancel, failure);
      const auto took = Clock::now() - begun;
      EXPECT_EQ(ready, !c.stopped) << failure;
      if (c.stopped)
      {
        EXPECT_EQ(failure.rfind(" within ", 0), 0u) << failure;
        // Not held for ten times the timeout, as a browser that gets on is.
        EXPECT_LT(took, std::chrono::seconds(8));
      }
      releaser.join();
      release();
    }
  }
}

} // namespace
