// The Chromium web-view backend with small pages of its own: the page's messages, scripts in order
// from several threads, document replacement, screenshots, failing starts and shutdown.

#include "WebViewTestSupport.h"

#include "TempFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using iplug::ChromiumWebViewBackend;
using iplug::ChromiumWebViewError;
using iplug::ChromiumWebViewOptions;
using nlohmann::json;
using velmar_test::EditorOptions;
using velmar_test::RecordingWebView;

// A page that reports when it has loaded (with what it found before its own scripts ran), keeps
// what scripts give it, and echoes values back through IPlugSendMsg.
std::string TestPage(const std::string& name, const std::string& extraScript = {})
{
  std::string page = "<!doctype html><html><head><title>" + name + "</title><script>\n";
  page += "const pageName = \"" + name + "\";\n";
  page += R"js(window.senderBeforeScripts = typeof IPlugSendMsg;
window.received = [];
function Record(x) { received.push(x); }
function Echo(x) { IPlugSendMsg({msg: "echo", value: x}); }
document.addEventListener("DOMContentLoaded", () => IPlugSendMsg({
  msg: "loaded", name: pageName, sender: senderBeforeScripts, url: location.href, base: document.baseURI,
  width: innerWidth, height: innerHeight}));
)js";
  page += extraScript;
  page += "</script></head>\n<body style=\"margin: 0; background: rgb(20, 160, 90)\">";
  page += "<div style=\"height: 3000px\">tall</div></body></html>";
  return page;
}

// Pids of this process's child processes, zombies included.
std::set<pid_t> Children()
{
  std::set<pid_t> children;
  const auto processes = velmar_test::ProcessesByParent();
  for (auto [it, last] = processes.equal_range(::getpid()); it != last; ++it)
    children.insert(it->second);
  return children;
}

std::vector<std::filesystem::path> Entries(const std::filesystem::path& folder)
{
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    entries.push_back(entry.path());
  return entries;
}

// What a stand-in for the browser does to answer the start's questions as the browser does: it reads
// each message from the pipe and answers it (with a page to drive and a session for it), until a
// script asks it to stop taking messages.
constexpr const char* kAnsweringBrowser = R"(while IFS= read -r -d '' message <&3; do
  case "$message" in
    *stop-taking-messages*) exec sleep 60 ;;
    *Target.getTargets*) result='{"targetInfos":[{"type":"page","targetId":"T"}]}' ;;
    *Target.attachToTarget*) result='{"sessionId":"S"}' ;;
    *) result='{}' ;;
  esac
  id=${message#*\"id\":}
  printf '{"id":%s,"result":%s}\0' "${id%%,*}" "$result" >&4
done
)";

// One browser for the tests that only need a page.
class ChromiumPage : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    sView = new RecordingWebView;
    auto backend = std::make_unique<ChromiumWebViewBackend>(EditorOptions());
    sBackend = backend.get();
    sView->OpenWebView(std::move(backend));
  }

  static void TearDownTestSuite()
  {
    delete sView;
    sView = nullptr;
    sBackend = nullptr;
  }

  // Loads a test page and waits for it to report; the report.
  static json Load(const std::string& name, const std::string& extraScript = {})
  {
    sView->LoadHTML(TestPage(name, extraScript).c_str());
    const auto loaded =
      sView->WaitFor([&](const json& m) { return m.value("msg", "") == "loaded" && m.value("name", "") == name; });
    EXPECT_TRUE(loaded.has_value()) << "page " << name << " did not report";
    return loaded.value_or(json());
  }

  static json Echo(const std::string& expression)
  {
    sView->EvaluateJavaScript(("Echo(" + expression + ")").c_str());
    const auto echo = sView->WaitForMsg("echo");
    EXPECT_TRUE(echo.has_value()) << "no echo of " << expression;
    return echo ? (*echo)["value"] : json();
  }

  static RecordingWebView* sView;
  static ChromiumWebViewBackend* sBackend;
};

RecordingWebView* ChromiumPage::sView = nullptr;
ChromiumWebViewBackend* ChromiumPage::sBackend = nullptr;

TEST_F(ChromiumPage, DefinesTheSenderBeforeThePageScriptsWithoutABaseLocation)
{
  ASSERT_TRUE(sBackend->IsOpen());
  EXPECT_TRUE(sBackend->IsHeadless());
  const json loaded = Load("first");
  EXPECT_EQ(loaded["sender"], "function");
  EXPECT_EQ(loaded["url"], "about:blank");
  EXPECT_EQ(loaded["base"], "about:blank");
  EXPECT_EQ(loaded["width"], velmar_test::kEditorWidth);
  EXPECT_EQ(loaded["height"], velmar_test::kEditorHeight);
}

TEST_F(ChromiumPage, PageMessagesArriveAsTheJsonTextOfWhatThePagePosted)
{
  Load("messages");
  struct Case
  {
    const char* posted; // the argument of IPlugSendMsg, as script
    const char* text;   // what the sink receives
  };
  const Case cases[] = {
    {R"({msg: "SPVFUI", paramIdx: 1, value: 0.5})", R"({"msg":"SPVFUI","paramIdx":1,"value":0.5})"},
    {R"({msg: "JSREADY"})", R"({"msg":"JSREADY"})"},
    {R"({msg: "x", list: [1, -2.25, null, true], text: "\u00fc\"\n"})",
     R"({"msg":"x","list":[1,-2.25,null,true],"text":"\u00fc\"\n"})"},
    {R"({msg: "nan", value: NaN})", R"({"msg":"nan","value":null})"},
    {R"("just a text")", R"("just a text")"},
    {R"([1, 2])", R"([1,2])"},
  };
  for (const Case& c : cases)
  {
    const std::size_t before = sView->texts.size();
    // A message without a JSON form posts nothing: the echo after it comes next.
    sView->EvaluateJavaScript(
      (std::string("IPlugSendMsg(undefined); IPlugSendMsg(") + c.posted + "); IPlugSendMsg({msg: 'done'});").c_str());
    ASSERT_TRUE(sView->WaitForMsg("done")) << c.posted;
    ASSERT_EQ(sView->texts.size(), before + 2) << c.posted;
    // The page's JSON.stringify writes the text; compare as JSON, so escapes may differ.
    EXPECT_EQ(json::parse(sView->texts[before]), json::parse(c.text)) << c.posted;
  }
}

TEST_F(ChromiumPage, ScriptsReachThePageAndTheirResultsComeBack)
{
  Load("round-trip");
  EXPECT_EQ(Echo("1 + 2"), 3);
  EXPECT_EQ(Echo("document.title"), "round-trip");
  EXPECT_EQ(Echo("['a', 'b'].map((c) => c.charCodeAt(0))"), json::array({97, 98}));
  // A script that throws stops only itself.
  sView->EvaluateJavaScript("throw new Error('boom')");
  EXPECT_EQ(Echo("'after'"), "after");
}

TEST_F(ChromiumPage, LoadHTMLReplacesTheDocumentAndItsGlobals)
{
  Load("A", "window.leftByA = 1;");
  // The same top-level declaration again would throw if the old page's globals were still there.
  const json loaded = Load("B");
  EXPECT_EQ(loaded["sender"], "function");
  EXPECT_EQ(Echo("pageName"), "B");
  EXPECT_EQ(Echo("typeof window.leftByA"), "undefined");
  EXPECT_EQ(Echo("document.title"), "B");
  EXPECT_EQ(Echo("document.querySelectorAll('div').length"), 1);
}

TEST_F(ChromiumPage, ScriptsFromTwoThreadsKeepEachThreadsOrder)
{
  Load("order");
  constexpr int kPerThread = 500;
  auto send = [](char name) {
    for (int i = 0; i < kPerThread; ++i)
      sBackend->EvaluateJavaScript(std::string("Record('") + name + std::to_string(i) + "')");
  };
  std::thread a(send, 'a');
  std::thread b(send, 'b');
  a.join();
  b.join();
  const json received = Echo("received");
  ASSERT_TRUE(received.is_array());
  ASSERT_EQ(received.size(), 2u * kPerThread);
  int next[2] = {0, 0};
  for (const json& entry : received)
  {
    const std::string text = entry.get<std::string>();
    const int thread = text[0] == 'a' ? 0 : 1;
    EXPECT_EQ(text.substr(1), std::to_string(next[thread])) << "thread " << text[0];
    ++next[thread];
  }
  EXPECT_EQ(next[0], kPerThread);
  EXPECT_EQ(next[1], kPerThread);
}

TEST_F(ChromiumPage, ScreenshotIsAPngOfTheViewport)
{
  Load("screenshot");
  velmar_test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  struct Case
  {
    int width;
    int height;
  };
  // The editor's size, a resized editor, and back.
  const Case cases[] = {{600, 500}, {900, 750}, {300, 250}, {600, 500}};
  int index = 0;
  for (const Case& c : cases)
  {
    ASSERT_TRUE(sBackend->Resize(c.width, c.height)) << sBackend->LastError();
    EXPECT_EQ(Echo("[innerWidth, innerHeight]"), json::array({c.width, c.height}));
    const auto path = folder.Path() / ("shot" + std::to_string(index++) + ".png");
    ASSERT_TRUE(sBackend->Screenshot(path.string())) << sBackend->LastError();
    const auto size = velmar_test::ReadPngSize(velmar_test::ReadFile(path));
    ASSERT_TRUE(size.has_value()) << path;
    EXPECT_EQ(size->width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(size->height, static_cast<std::uint32_t>(c.height));
  }
  EXPECT_FALSE(sBackend->Resize(0, 500));
}

TEST_F(ChromiumPage, ScreenshotIntoAMissingFolderFailsWithAReason)
{
  Load("unwritable");
  velmar_test::TempFolder folder;
  const auto path = folder.Path() / "missing" / "shot.png";
  EXPECT_FALSE(sBackend->Screenshot(path.string()));
  EXPECT_NE(sBackend->LastError().find("cannot write"), std::string::npos) << sBackend->LastError();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A screenshot replaces a regular file in one step and never writes into, or removes, anything else
// of that name: here a pipe (as it could be a device).
TEST_F(ChromiumPage, ScreenshotReplacesOnlyARegularFile)
{
  Load("replace");
  velmar_test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  const auto file = folder.Path() / "old.png";
  std::ofstream(file) << "an older picture";
  ASSERT_TRUE(sBackend->Screenshot(file.string())) << sBackend->LastError();
  EXPECT_TRUE(velmar_test::ReadPngSize(velmar_test::ReadFile(file)).has_value());

  const auto pipe = folder.Path() / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(sBackend->Screenshot(pipe.string()));
  EXPECT_NE(sBackend->LastError().find("is not a regular file"), std::string::npos) << sBackend->LastError();
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  // Nothing else was left in the folder (no temporary file).
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(ChromiumPage, ARequestFromThePageFailsAtOnceInsteadOfHanging)
{
  Load("offline");
  // The page is self-contained: the backend refuses every request the browser would make.
  sView->EvaluateJavaScript("fetch('http://127.0.0.1:9/x').then(() => IPlugSendMsg({msg: 'fetched', ok: true}),"
                            " (e) => IPlugSendMsg({msg: 'fetched', ok: false, error: e.name}))");
  const auto fetched = sView->WaitForMsg("fetched");
  ASSERT_TRUE(fetched.has_value()) << "the request was left hanging";
  EXPECT_EQ((*fetched)["ok"], false);
  EXPECT_EQ((*fetched)["error"], "TypeError");
}

TEST_F(ChromiumPage, ScrollingFollowsEnableScroll)
{
  sView->EnableScroll(false);
  Load("no-scroll");
  EXPECT_EQ(Echo("getComputedStyle(document.documentElement).overflow"), "hidden");
  sView->EnableScroll(true);
  EXPECT_EQ(Echo("getComputedStyle(document.documentElement).overflow"), "visible");
}

// Failing starts: a clear error, nothing left running, the temporary profile gone.
class ChromiumStart : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(mTemp.Ok());
    mChildren = Children();
  }

  void TearDown() override
  {
    EXPECT_EQ(Children(), mChildren) << "a process was left behind";
    EXPECT_TRUE(Entries(mTemp.Path()).empty()) << "the temporary profile was left behind";
  }

  // Starts a stand-in for the browser, a shell script of these lines in the test's folder, which
  // is expected to fail; what the error says.
  std::string FailedStartOf(const std::string& name, const std::string& lines)
  {
    const auto script = mTemp.Path() / name;
    std::ofstream(script) << "#!/bin/sh\n" << lines;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ChromiumWebViewOptions options = EditorOptions();
    options.executablePath = script.string();
    std::string text;
    try
    {
      ChromiumWebViewBackend backend(options);
      ADD_FAILURE() << "the stand-in " << name << " started";
    }
    catch (const ChromiumWebViewError& error)
    {
      text = error.what();
    }
    std::filesystem::remove(script);
    return text;
  }

  velmar_test::TempFolder mTemp;
  // The backend's temporary folders go into the test's own folder.
  velmar_test::ScopedEnv mTmpDir{"TMPDIR", mTemp.Path().string()};
  std::set<pid_t> mChildren;
};

TEST_F(ChromiumStart, ABadExecutableOrSizeGivesAClearError)
{
  const std::string folder = mTemp.Path().string();
  struct Case
  {
    std::string path;
    int width;
    std::string reason; // part of the error's text
  };
  const Case cases[] = {
    {"/nonexistent/chromium", 600, "No such file or directory"},
    {folder, 600, "not an executable file"},
    {"/bin/false", 600, "exit status 1"},
    {"/usr/bin/chromium", 0, "size must be above zero"},
  };
  for (const Case& c : cases)
  {
    ChromiumWebViewOptions options = EditorOptions();
    options.executablePath = c.path;
    options.width = c.width;
    try
    {
      ChromiumWebViewBackend backend(options);
      ADD_FAILURE() << c.path << " started";
    }
    catch (const ChromiumWebViewError& error)
    {
      const std::string text = error.what();
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      if (c.width > 0)
      {
        EXPECT_NE(text.find(c.path), std::string::npos) << text;
      }
    }
  }
}

// The start waits for a browser that gets on with it, as Chromium does on a busy machine (here a
// stand-in that computes for four times the timeout before it answers as the browser does), and
// gives up on one that does not: one asleep waiting for nothing, or stopped, after the timeout; one
// that keeps running without ever answering, after ten times the timeout. A caller who gives up is
// heard at once, whatever the browser does.
TEST_F(ChromiumStart, TheStartWaitsForABrowserWhileItMakesProgress)
{
  constexpr auto kTimeout = std::chrono::milliseconds(500);
  const auto computeFor = [](int seconds) {
    return "end=$(( ${EPOCHREALTIME/./} + " + std::to_string(seconds) +
           "000000 )); while (( ${EPOCHREALTIME/./} < end )); do :; done\n";
  };
  struct Case
  {
    const char* name;
    std::string first; // what the stand-in does before it answers
    bool cancel;       // the caller gives up after a moment
    std::string error; // part of the error's text; empty: it starts
  };
  const Case cases[] = {
    {"slow-browser", computeFor(2), false, ""},
    {"asleep", "exec sleep 60\n", false, "Target.getTargets: no answer from the browser within "},
    {"stopped", "kill -STOP $$\n", false, "Target.getTargets: no answer from the browser within "},
    {"busy-for-ever", "while :; do :; done\n", false, "ms, though it kept running all that time"},
    {"given-up", computeFor(60), true, "Target.getTargets: given up"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto script = mTemp.Path() / c.name;
    std::ofstream(script) << "#!/bin/bash\n" << c.first << kAnsweringBrowser;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::atomic<bool> cancel{false};
    ChromiumWebViewOptions options = EditorOptions();
    options.executablePath = script.string();
    options.timeout = kTimeout;
    options.cancel = &cancel;
    std::thread giveUp([&] {
      if (c.cancel)
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
      }
    });
    const auto begun = std::chrono::steady_clock::now();
    std::string error;
    try
    {
      ChromiumWebViewBackend backend(options);
      EXPECT_TRUE(backend.IsOpen());
    }
    catch (const ChromiumWebViewError& e)
    {
      error = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - begun;
    giveUp.join();
    if (c.error.empty())
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The stand-ins that never answer would hold the start for a minute or for ever.
    EXPECT_LT(took, std::chrono::seconds(30));
    std::filesystem::remove(script);
  }
}

// What a user without a usable sandbox (no setuid helper, no unprivileged user namespaces) is told:
// what is missing and how to get it, with Chromium's own text, whose last advice is to run without
// the sandbox, only after that as the detail.
void ExpectSandboxRemedies(const std::string& text, const std::string& executable)
{
  const auto detail = text.find("No usable sandbox!");
  ASSERT_NE(detail, std::string::npos) << text;
  for (const std::string& said : {executable, std::string("no usable sandbox"), std::string("chromium-sandbox"),
                                  std::string("unprivileged user namespaces")})
    EXPECT_LT(text.find(said), detail) << said << " is not said before Chromium's text: " << text;
  // The distribution's wrapper script may complain on the way; that is no part of the message.
  EXPECT_EQ(text.find("unexpected operator"), std::string::npos) << text;
}

// A stand-in that writes what Debian's Chromium and its wrapper script write then, and ends as the
// browser does.
TEST_F(ChromiumStart, NoUsableSandboxNamesTheRemedies)
{
  const std::string text = FailedStartOf(
    "browser-without-sandbox",
    "echo '/usr/bin/chromium: 9: [: 25274544128: unexpected operator' >&2\n"
    "echo '[26613:26613:1214/230430.119771:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:130] "
    "No usable sandbox! If this is a Debian system, please install the chromium-sandbox package to solve this "
    "problem. If you are running on Ubuntu 23.10+ or another Linux distro that has disabled unprivileged user "
    "namespaces with AppArmor, see https://chromium.googlesource.com/chromium/src/+/main/docs/security/"
    "apparmor-userns-restrictions.md. If you want to live dangerously and need an immediate workaround, you "
    "can try using --no-sandbox.' >&2\n"
    "kill -TRAP $$\n");
  ExpectSandboxRemedies(text, (mTemp.Path() / "browser-without-sandbox").string());
}

// The same with Debian's Chromium itself, run as an ordinary user (nobody) for whom creating a user
// namespace fails, as where unprivileged user namespaces are switched off (a seccomp filter refuses
// them to that process and its children). Needs root, to become nobody.
TEST_F(ChromiumStart, NoUsableSandboxForAnOrdinaryUserWithoutUserNamespaces)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run the browser as another user";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not follow a process that starts threads after fork";
#endif
  ::chmod(mTemp.Path().c_str(), 0777);
  int channel[2];
  ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    ::close(channel[0]);
    const auto say = [&](const std::string& text) {
      [[maybe_unused]] const ssize_t n = ::write(channel[1], text.data(), text.size());
      ::_exit(0);
    };
    // clone3 is refused as unknown, so that the C library falls back to clone, whose flags a filter
    // can read.
    sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      say(std::string("error: no seccomp filter: ") + std::strerror(errno));
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      say(std::string("error: cannot become nobody: ") + std::strerror(errno));
    ::setenv("HOME", mTemp.Path().c_str(), 1);
    try
    {
      const ChromiumWebViewBackend backend(EditorOptions());
      say("error: the browser started");
    }
    catch (const std::exception& error)
    {
      say(error.what());
    }
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(text.rfind("error: ", 0), std::string::npos) << text;
  ExpectSandboxRemedies(text, "/usr/bin/chromium");
}

// The distribution's wrapper script may complain before the browser says why it cannot start; what
// the user is told is the browser's own output, without the wrapper's noise.
TEST_F(ChromiumStart, TheWrappersNoiseIsLeftOutOfTheError)
{
  const std::string text = FailedStartOf(
    "browser-without-display",
    "echo \"$0: 9: [: 25274544128: unexpected operator\" >&2\n"
    "echo '[15648:15648:1215/023610.495289:ERROR:ui/ozone/platform/x11/ozone_platform_x11.cc:257] Missing X "
    "server or $DISPLAY' >&2\n"
    "echo '[15648:15648:1215/023610.495350:ERROR:ui/aura/env.cc:253] The platform failed to initialize.  Exiting.' "
    ">&2\n"
    "exit 1\n");
  EXPECT_NE(text.find("exit status 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Missing X server or $DISPLAY"), std::string::npos) << text;
  EXPECT_NE(text.find("The platform failed to initialize"), std::string::npos) << text;
  EXPECT_EQ(text.find("unexpected operator"), std::string::npos) << text;
}

// A window is asked for, but the X server at the display named does not let us in: nothing answers
// there (a variable left from a closed remote session, or only a Wayland display, which this
// browser does not draw on), a server refuses the connection (no cookie for it, as after sudo), or
// something takes the connection and never answers (a broken ssh forwarding). The browser runs
// headless instead of failing to start.
TEST_F(ChromiumStart, WithoutAnXServerThatLetsUsInItRunsHeadless)
{
  velmar_test::FakeXServer refusing(velmar_test::FakeXServer::Answer::kFailed);
  velmar_test::FakeXServer silent(velmar_test::FakeXServer::Answer::kNothing);
  ASSERT_TRUE(refusing.Ok() && silent.Ok());
  struct Case
  {
    std::optional<std::string> display;
    std::optional<std::string> wayland;
  };
  // A display number at which nothing listens: no socket, and TCP port 6000 + 4242 closed.
  const Case cases[] = {{":4242", std::nullopt},
                        {"localhost:4242.0", std::nullopt},
                        {std::nullopt, "wayland-4242"},
                        {refusing.Display(), std::nullopt},
                        {refusing.TcpDisplay() + ".0", std::nullopt},
                        {silent.Display(), std::nullopt}};
  // No cookie for any display.
  const velmar_test::ScopedEnv authority("XAUTHORITY", (mTemp.Path() / "no-such-file").string());
  for (const Case& c : cases)
  {
    SCOPED_TRACE("DISPLAY " + c.display.value_or("unset") + ", WAYLAND_DISPLAY " + c.wayland.value_or("unset"));
    const velmar_test::ScopedEnv display("DISPLAY", c.display);
    const velmar_test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ChromiumWebViewOptions options = EditorOptions();
    options.showWindow = true;
    try
    {
      ChromiumWebViewBackend backend(options);
      EXPECT_TRUE(backend.IsOpen());
      EXPECT_TRUE(backend.IsHeadless());
    }
    catch (const ChromiumWebViewError& error)
    {
      ADD_FAILURE() << error.what();
    }
  }
}

// The connection setup carries the cookie that Xlib would send: from XAUTHORITY (or ~/.Xauthority
// when that is not set) the first MIT-MAGIC-COOKIE-1 record for this machine (or for any address)
// and for the display (or for any display); no authorization at all when there is none. Here the
// stand-in server refuses every setup and keeps what it was sent, and the browser's stand-in fails
// at once: only the setup matters.
TEST_F(ChromiumStart, TheXConnectionSetupCarriesTheDisplaysCookie)
{
  using velmar_test::XAuthorityRecord;
  velmar_test::FakeXServer server(velmar_test::FakeXServer::Answer::kFailed);
  ASSERT_TRUE(server.Ok());
  const velmar_test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string host = velmar_test::MachineName();
  const std::string number = std::to_string(server.Number());
  const std::string other = std::to_string(server.Number() + 1);
  const std::string mit = "MIT-MAGIC-COOKIE-1";
  const auto local = velmar_test::kXFamilyLocal;
  // Cookies are sixteen bytes of any value.
  const std::string a("\x01\xfe\x00\x7f"
                      "AAAAAAAAAAAA",
                      16);
  const std::string b(16, 'b');
  const std::string c(16, '\xc3');
  struct Case
  {
    const char* what;
    std::string display;
    std::string records;
    bool inHome; // in ~/.Xauthority, XAUTHORITY not set
    std::optional<std::string> cookie;
  };
  const Case cases[] = {
    {"this machine's record for the display", server.Display(), XAuthorityRecord(local, host, number, mit, a), false,
     a},
    {"the same through TCP to the loopback address", server.TcpDisplay(), XAuthorityRecord(local, host, number, mit, a),
     false, a},
    {"another display's record, then one for any address and display", server.Display(),
     XAuthorityRecord(local, host, other, mit, b) + XAuthorityRecord(velmar_test::kXFamilyWild, "", "", mit, c), false,
     c},
    {"a record for any display of this machine, then the display's own", server.Display(),
     XAuthorityRecord(local, host, "", mit, b) + XAuthorityRecord(local, host, number, mit, a), false, b},
    {"another machine's record", server.Display(), XAuthorityRecord(local, "elsewhere", number, mit, a), false,
     std::nullopt},
    {"another kind of authorization first", server.Display(),
     XAuthorityRecord(local, host, number, "XDM-AUTHORIZATION-1", b) + XAuthorityRecord(local, host, number, mit, c),
     false, c},
    {"in the home folder", server.Display(), XAuthorityRecord(local, host, number, mit, b), true, b},
    {"a record cut short", server.Display(), XAuthorityRecord(local, host, number, mit, a).substr(0, 30), false,
     std::nullopt},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.what);
    const std::filesystem::path file = folder.Path() / (test.inHome ? ".Xauthority" : "xauthority");
    std::ofstream(file, std::ios::binary) << test.records;
    const velmar_test::ScopedEnv display("DISPLAY", test.display);
    const velmar_test::ScopedEnv authority("XAUTHORITY",
                                           test.inHome ? std::nullopt : std::optional<std::string>(file.string()));
    const velmar_test::ScopedEnv home("HOME", folder.Path().string());
    const std::size_t before = server.Requests().size();
    ChromiumWebViewOptions options = EditorOptions();
    options.showWindow = true;
    options.executablePath = "/bin/false";
    EXPECT_THROW(ChromiumWebViewBackend backend(options), ChromiumWebViewError);
    const auto requests = server.AwaitRequests(before + 1);
    ASSERT_EQ(requests.size(), before + 1) << "no connection setup";
    EXPECT_EQ(requests.back().first, test.cookie ? mit : "");
    EXPECT_EQ(requests.back().second, test.cookie.value_or(""));
    std::filesystem::remove(file);
  }
}

// A real X server that lets in only clients with its cookie: with the cookie, from XAUTHORITY or
// from ~/.Xauthority, the page gets a window; with another cookie, or none, the browser runs
// headless instead of failing to start.
TEST_F(ChromiumStart, AWindowWhereTheXServerLetsUsIn)
{
  if (!velmar_test::XvfbServer::Installed())
    GTEST_SKIP() << "no X server to test with: Debian's package xvfb is not installed";
  using velmar_test::XAuthorityRecord;
  const velmar_test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string cookie("\x9e\x00\x41\xff"
                           "0123456789ab",
                           16);
  const velmar_test::XvfbServer server(folder.Path(), cookie);
  ASSERT_TRUE(server.Running()) << "Xvfb did not start";
  const std::string host = velmar_test::MachineName();
  const std::string number = std::to_string(server.Number());
  const std::string mit = "MIT-MAGIC-COOKIE-1";
  struct Case
  {
    const char* what;
    std::string records;
    bool inHome;
    bool window;
  };
  const Case cases[] = {
    {"the display's cookie", XAuthorityRecord(velmar_test::kXFamilyLocal, host, number, mit, cookie), false, true},
    {"the cookie for any display, in the home folder", XAuthorityRecord(velmar_test::kXFamilyWild, "", "", mit, cookie),
     true, true},
    {"another cookie", XAuthorityRecord(velmar_test::kXFamilyLocal, host, number, mit, std::string(16, 'x')), false,
     false},
    {"no cookie", "", false, false},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.what);
    const std::filesystem::path file = folder.Path() / (test.inHome ? ".Xauthority" : "xauthority");
    std::ofstream(file, std::ios::binary) << test.records;
    const velmar_test::ScopedEnv display("DISPLAY", server.Display());
    const velmar_test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const velmar_test::ScopedEnv authority("XAUTHORITY",
                                           test.inHome ? std::nullopt : std::optional<std::string>(file.string()));
    const velmar_test::ScopedEnv home("HOME", folder.Path().string());
    ChromiumWebViewOptions options = EditorOptions();
    options.showWindow = true;
    try
    {
      ChromiumWebViewBackend backend(options);
      EXPECT_TRUE(backend.IsOpen());
      EXPECT_EQ(backend.IsHeadless(), !test.window);
    }
    catch (const ChromiumWebViewError& error)
    {
      ADD_FAILURE() << error.what();
    }
    std::filesystem::remove(file);
  }
}

class ChromiumLifecycle : public ChromiumStart
{
};

TEST_F(ChromiumLifecycle, ClosingReapsTheBrowserAndRemovesItsProfile)
{
  {
    RecordingWebView view;
    auto backend = std::make_unique<ChromiumWebViewBackend>(EditorOptions());
    EXPECT_EQ(Entries(mTemp.Path()).size(), 1u) << "one temporary folder while the browser runs";
    EXPECT_EQ(Children().size(), mChildren.size() + 1) << "one browser process";
    view.OpenWebView(std::move(backend));
    view.LoadHTML(TestPage("closing").c_str());
    ASSERT_TRUE(view.WaitForMsg("loaded"));
  }
  // TearDown checks that nothing is left.
}

TEST_F(ChromiumLifecycle, ABrowserThatDiesClosesThePageAndShutsDownCleanly)
{
  RecordingWebView view;
  auto owned = std::make_unique<ChromiumWebViewBackend>(EditorOptions());
  ChromiumWebViewBackend* backend = owned.get();
  view.OpenWebView(std::move(owned));
  view.LoadHTML(TestPage("dying").c_str());
  ASSERT_TRUE(view.WaitForMsg("loaded"));
  ASSERT_TRUE(backend->IsOpen());

  std::set<pid_t> browser;
  for (pid_t pid : Children())
  {
    if (!mChildren.count(pid))
      browser.insert(pid);
  }
  ASSERT_EQ(browser.size(), 1u);
  ASSERT_EQ(::kill(*browser.begin(), SIGKILL), 0);

  const auto deadline = std::chrono::steady_clock::now() + velmar_test::kPatience;
  while (backend->IsOpen() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(backend->IsOpen());
  EXPECT_FALSE(backend->LastError().empty());

  // Everything after the browser's death is refused or dropped, without waiting.
  view.EvaluateJavaScript("Echo(1)");
  view.LoadHTML(TestPage("after").c_str());
  EXPECT_FALSE(backend->Screenshot((mTemp.Path() / "none.png").string()));
  EXPECT_FALSE(backend->Resize(300, 200));
  view.CloseWebView();
  // TearDown checks that the dead browser was reaped and its profile removed.
}

// A browser that stops taking messages (stopped by a debugger, in a frozen container, hung): once a
// message has waited for the timeout the page counts as closed, and the reason says that the
// browser does not respond (its pipe is still open). Closing ends it. A stand-in answers the
// start-up's questions, as the browser does, and stops reading when a script asks it to.
TEST_F(ChromiumLifecycle, ABrowserThatTakesNoMessageIsReportedAsNotResponding)
{
  const auto script = mTemp.Path() / "browser-that-stops";
  std::ofstream(script) << "#!/bin/bash\n" << kAnsweringBrowser;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ChromiumWebViewOptions options = EditorOptions();
  options.executablePath = script.string();
  options.timeout = std::chrono::milliseconds(3000);
  {
    ChromiumWebViewBackend backend(options);
    ASSERT_TRUE(backend.IsOpen());
    backend.EvaluateJavaScript("'stop-taking-messages'");
    // More than the pipe holds.
    backend.EvaluateJavaScript("window.big = '" + std::string(4 << 20, 'x') + "';");
    EXPECT_FALSE(backend.IsOpen());
    EXPECT_EQ(backend.CloseReason(), "the browser does not respond: it took no message for 3000 ms");
  }
  std::filesystem::remove(script);
  // TearDown checks that the stand-in was ended and reaped, and its folder removed.
}

} // namespace
