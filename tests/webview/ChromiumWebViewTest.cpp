// The Chromium web-view backend with small pages of its own: the page's messages, scripts in order
// from several threads, document replacement, screenshots, failing starts and shutdown.

#include "WebViewTestSupport.h"

#include "TempFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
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

TEST_F(ChromiumStart, AProgramThatNeverAnswersIsStoppedAfterTheTimeout)
{
  // Stays silent on the debugging pipe, like a hung browser.
  const auto script = mTemp.Path() / "silent-browser";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nexec sleep 60\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ChromiumWebViewOptions options = EditorOptions();
  options.executablePath = script.string();
  options.timeout = std::chrono::milliseconds(300);
  try
  {
    ChromiumWebViewBackend backend(options);
    ADD_FAILURE() << "a silent program counted as a browser";
  }
  catch (const ChromiumWebViewError& error)
  {
    EXPECT_NE(std::string(error.what()).find("no answer from the browser within 300 ms"), std::string::npos)
      << error.what();
  }
  std::filesystem::remove(script);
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

// A window is asked for, but no X server answers at the display named (a variable left from a
// closed remote session, or only a Wayland display, which this browser does not draw on): the
// browser runs headless instead of failing to start.
TEST_F(ChromiumStart, WithoutAnXServerThatAnswersItRunsHeadless)
{
  struct Case
  {
    std::optional<std::string> display;
    std::optional<std::string> wayland;
  };
  // A display number at which nothing listens: no socket, and TCP port 6000 + 4242 closed.
  const Case cases[] = {{":4242", std::nullopt}, {"localhost:4242.0", std::nullopt}, {std::nullopt, "wayland-4242"}};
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
  std::ofstream(script) << R"(#!/bin/bash
while IFS= read -r -d '' message <&3; do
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
