// The editor bridge: script formats, the page-ready handshake, the script queue and page messages.

#include "EditorTestSupport.h"

#include "IPlugBase64.h"

#include <cstdio>
#include <functional>

namespace EditorTest
{
namespace
{

using Bridge = EditorFixture;

// ---- Script formats ----

struct FormatCase
{
  // Label streamed after each failing expectation, so the failing case can be told apart.
  const char* what;
  // One delegate call on the fixture's plugin; the case passes only when that call produces
  // exactly one script, equal to script.
  std::function<void(EditorPlugin&)> send;
  const char* script;
};

// Each case's script text is compared character for character, with numbers always printed with
// six decimals.
TEST_F(Bridge, ScriptsHaveTheirExactFormats)
{
  // Real values are mapped into 0..1 over the parameter's range and clamped there: Width runs
  // 0..200, so 250 gives 1.25, which is clamped to 1.000000.
  const std::vector<FormatCase> cases{
    {"normalised value", [](EditorPlugin& p) { p.SendParameterValueFromDelegate(1, 0.5, true); }, "SPVFD(1, 0.500000)"},
    // Band gains are not stepped parameters (only Bypass is), so 2.34 dB is sent as it is:
    // (2.34 + 6) / 12 = 0.695.
    {"real band gain", [](EditorPlugin& p) { p.SendParameterValueFromDelegate(3, 2.34, false); }, "SPVFD(3, 0.695000)"},
    {"real value above the range", [](EditorPlugin& p) { p.SendParameterValueFromDelegate(1, 250.0, false); },
     "SPVFD(1, 1.000000)"},
    // 0.5 on a step of 1 rounds half away from zero.
    {"real bypass half", [](EditorPlugin& p) { p.SendParameterValueFromDelegate(0, 0.5, false); },
     "SPVFD(0, 1.000000)"},
    {"control value", [](EditorPlugin& p) { p.SendControlValueFromDelegate(5, 0.25); }, "SCVFD(5, 0.250000)"},
    {"midi",
     [](EditorPlugin& p) {
       // The status byte 0x90 is 144 in decimal; the script carries the status and the two data
       // bytes in decimal, and no offset.
       p.SendMidiMsgFromDelegate(iplug::IMidiMsg{0, 0x90, 60, 100});
     },
     "SMMFD(144, 60, 100)"},
    // Buffer size ((n + 2) / 3) x 4 + 1: 3 bytes -> 5, 4 bytes -> 9, 0 bytes -> 1.
    {"three bytes", [](EditorPlugin& p) { p.SendArbitraryMsgFromDelegate(7, 3, "abc"); }, R"(SAMFD(7, 5, "YWJj"))"},
    {"four bytes", [](EditorPlugin& p) { p.SendArbitraryMsgFromDelegate(7, 4, "abcd"); }, R"(SAMFD(7, 9, "YWJjZA=="))"},
    {"no bytes", [](EditorPlugin& p) { p.SendArbitraryMsgFromDelegate(-2, 0, ""); }, R"(SAMFD(-2, 1, ""))"},
    {"control message", [](EditorPlugin& p) { p.SendControlMsgFromDelegate(2, 3, 2, "ab"); },
     R"(SCMFD(2, 3, 5, "YWI="))"},
  };
  // Making the page ready first means each script is sent at once instead of waiting in the queue.
  // The handshake's own scripts are then discarded by the first Take in the loop.
  PageReady();
  for (const FormatCase& c : cases)
  {
    // Take empties what has been collected so far, so the Take after the send holds only this
    // case's output.
    Take();
    c.send(plugin);
    // Comparing against a one-element vector also fails a case that sends nothing or sends two
    // scripts.
    EXPECT_EQ(Take(), std::vector<std::string>{c.script}) << c.what;
  }
  Take();
  // The parameters are numbered 0 to 9, so both 10 and -1 lie outside the list and must send
  // nothing.
  plugin.SendParameterValueFromDelegate(10, 0.5, true);
  plugin.SendParameterValueFromDelegate(-1, 0.5, true);
  EXPECT_TRUE(Take().empty()) << "no script for a parameter outside the list";
}

TEST_F(Bridge, JsonGoesOutAsCompactTextWithTagMinusOne)
{
  PageReady();
  Take();
  plugin.SendJSONFromDelegate(json{{"b", 1}, {"a", "\xc3\xa9"}});
  const auto messages = Tagged(Take());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].tag, -1);
  EXPECT_EQ(messages[0].payload, "{\"a\":\"\xc3\xa9\",\"b\":1}") << "sorted, compact, UTF-8 unescaped";
  // The buffer size follows the base64 formula: a 20-byte payload would give (22 / 3) * 4 + 1 = 7
  // * 4 + 1 = 29.
  EXPECT_EQ(messages[0].bufferSize, (static_cast<long>(messages[0].payload.size()) + 2) / 3 * 4 + 1);

  // A lone 0xff byte is not valid UTF-8, so this object cannot be turned into text, and no script
  // may come out at all.
  plugin.SendJSONFromDelegate(json{{"a", std::string("\xff")}});
  EXPECT_TRUE(Take().empty()) << "text that is not UTF-8 is not sent";
}

TEST_F(Bridge, PageReadySendsTheTenParameterDescriptionsFirst)
{
  PageReady();
  const auto scripts = Take();
  ASSERT_FALSE(scripts.empty());
  // The parse result converts to false when the script is not a tagged message, and the assertion
  // then prints the script.
  const auto first = ParseSAMFD(scripts[0]);
  ASSERT_TRUE(first) << scripts[0];
  EXPECT_EQ(first->tag, -1);
  const json descriptions = json::parse(first->payload);
  // nlohmann::json keeps object keys sorted, so dumping the parsed value gives back the same text
  // only if the sent payload was already compact and sorted.
  EXPECT_EQ(descriptions.dump(), first->payload) << "compact, members in alphabetical order";
  EXPECT_EQ(descriptions["id"], "params");
  ASSERT_EQ(descriptions["params"].size(), 10u);
  EXPECT_EQ(descriptions["params"][0], json::parse(R"({"default":0.0,"displayType":0,"id":0,"label":"","max":1.0,
    "min":0.0,"name":"Bypass","rate":"control","step":1.0,"type":"bool"})"));
  EXPECT_EQ(descriptions["params"][1], json::parse(R"({"default":100.0,"displayType":0,"id":1,"label":"%",
    "max":200.0,"min":0.0,"name":"Width","rate":"control","step":1.0,"type":"float"})"));
  EXPECT_EQ(descriptions["params"][9], json::parse(R"({"default":0.0,"displayType":0,"id":9,"label":"dB","max":6.0,
    "min":-6.0,"name":"EQ Band 6","rate":"control","step":0.1,"type":"float"})"));
  // Each description's id must equal its position, which is what the page uses to index the values
  // that follow.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(descriptions["params"][i]["id"], i);
}

// ---- Handshake and queue ----

// The delegate's console lines while the action runs.
std::string ConsoleOf(EditorPlugin& plugin, const std::function<void()>& action)
{
  // The console output is captured by pointing the delegate at a temporary file, which is removed
  // when it is closed.
  std::FILE* console = std::tmpfile();
  if (!console)
    return "(no temporary file)";
  plugin.SetConsole(console);
  action();
  // The console is detached before reading, so no later delegate output goes to a file that is
  // about to be closed.
  plugin.SetConsole(nullptr);
  // rewind moves the position from the end of what was written back to the start; it is also
  // needed between writing and reading the same stream.
  std::rewind(console);
  std::string text;
  // c is an int so that EOF stays distinct from a 0xff byte read from the file.
  for (int c; (c = std::fgetc(console)) != EOF;)
    text.push_back(static_cast<char>(c));
  std::fclose(console);
  return text;
}

// The line a page-ready prints when it comes from the page's own ready message; it comes before
// kPageReadyLines.
const std::string kJsReadyLine = "Received JSREADY message from JavaScript - DOM is ready!\n";
const std::string kPageReadyLines = "OnWebContentLoaded called!\n"
                                    "WebView is now ready!\n"
                                    "Sending params via SendJSONFromDelegate\n";

// One page-ready's scripts from start on: the descriptions, the ten values of OnUIOpen, its
// information record and preset list.
void ExpectHandshakeAt(const std::vector<std::string>& scripts, size_t start)
{
  // 13 scripts make one handshake: 1 description message, 10 values and 2 tagged messages. An
  // ASSERT failure here returns only from this helper, and the caller goes on.
  ASSERT_GE(scripts.size(), start + 13u);
  EXPECT_EQ(TagOf(scripts[start]), -1) << scripts[start];
  for (size_t i = 1; i <= 10; ++i)
    EXPECT_EQ(scripts[start + i].rfind("SPVFD(" + std::to_string(i - 1) + ", ", 0), 0u) << scripts[start + i];
  // The last two scripts are identified by their tags alone, since their payloads are not checked
  // here.
  EXPECT_EQ(TagOf(scripts[start + 11]), -2);
  EXPECT_EQ(TagOf(scripts[start + 12]), 200);
}

#ifndef _WIN32
// Elsewhere than on Windows scripts wait in the queue until the page is ready.
TEST_F(Bridge, ScriptsBeforePageReadyArriveAfterTheDescriptionsAndBeforeOnUIOpen)
{
  plugin.SendParameterValueFromDelegate(1, 0.25, true);
  plugin.SendArbitraryMsgFromDelegate(42, 1, "x");
  plugin.SendControlValueFromDelegate(3, 0.75);
  EXPECT_TRUE(Take().empty()) << "nothing reaches a page that is not ready";
  // The three sends of different kinds are each held as a separate queue entry.
  EXPECT_EQ(plugin.NQueuedScripts(), 3u);

  PageReady();
  const auto scripts = Take();
  // 1 description message + 3 flushed scripts + 10 values + 2 tagged messages = 16. The flushed
  // scripts come right after the descriptions, in the order they were sent.
  ASSERT_EQ(scripts.size(), 1u + 3u + 10u + 2u);
  EXPECT_EQ(TagOf(scripts[0]), -1);
  EXPECT_EQ(scripts[1], "SPVFD(1, 0.250000)");
  EXPECT_EQ(scripts[2], R"(SAMFD(42, 5, "eA=="))");
  EXPECT_EQ(scripts[3], "SCVFD(3, 0.750000)");
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(IsParamValueScript(scripts[4 + i])) << scripts[4 + i];
  EXPECT_EQ(TagOf(scripts[14]), -2);
  EXPECT_EQ(TagOf(scripts[15]), 200);
  // The flush empties the queue.
  EXPECT_EQ(plugin.NQueuedScripts(), 0u);

  // With the page ready, a send goes straight out and is not added to the queue.
  plugin.SendParameterValueFromDelegate(2, 0.5, true);
  EXPECT_EQ(Take(), std::vector<std::string>{"SPVFD(2, 0.500000)"}) << "once ready, scripts go at once";
}
#endif

TEST_F(Bridge, EveryPageReadyRepeatsTheWholeHandshakeWithItsConsoleLines)
{
  // The console stays attached for both page-readies, so the two sets of lines can be checked in
  // order.
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  plugin.SetConsole(console);
  PageReady();
  // A second page-ready on a page that is already ready still repeats everything, not just the
  // values.
  PageReady();
  plugin.SetConsole(nullptr);

  const auto scripts = Take();
  EXPECT_EQ(Tagged(scripts, -1).size(), 2u);
  EXPECT_EQ(Tagged(scripts, -2).size(), 2u);
  EXPECT_EQ(Tagged(scripts, 200).size(), 2u);
  // 2 * 13 = 26 scripts, so the second handshake starts at index 13.
  EXPECT_EQ(scripts.size(), 2u * (1u + 10u + 2u));
  ExpectHandshakeAt(scripts, 0);
  ExpectHandshakeAt(scripts, 13);

  std::rewind(console);
  std::string text;
  for (int c; (c = std::fgetc(console)) != EOF;)
    text.push_back(static_cast<char>(c));
  std::fclose(console);
  // This text is the same as kJsReadyLine followed by kPageReadyLines, so each PageReady here
  // counts as a ready message from the page.
  const std::string once = "Received JSREADY message from JavaScript - DOM is ready!\n"
                           "OnWebContentLoaded called!\n"
                           "WebView is now ready!\n"
                           "Sending params via SendJSONFromDelegate\n";
  EXPECT_EQ(text, once + once);
}

#ifdef _WIN32
// Windows: every script goes to the web view at once, whether a page is ready or not; nothing is
// queued, and a page-ready sends the descriptions and then OnUIOpen's messages, flushing nothing.
TEST_F(Bridge, WindowsScriptsGoAtOnceAndPageReadyFlushesNothing)
{
  plugin.SendParameterValueFromDelegate(1, 0.25, true);
  plugin.SendArbitraryMsgFromDelegate(42, 1, "x");
  plugin.SendControlValueFromDelegate(3, 0.75);
  plugin.SendMidiMsgFromDelegate(iplug::IMidiMsg{0, 0x90, 60, 100});
  plugin.SendControlMsgFromDelegate(2, 3, 2, "ab");
  // The scripts arrive in call order and with the same text that a ready page would get.
  EXPECT_EQ(Take(), (std::vector<std::string>{"SPVFD(1, 0.250000)", R"(SAMFD(42, 5, "eA=="))", "SCVFD(3, 0.750000)",
                                              "SMMFD(144, 60, 100)", R"(SCMFD(2, 3, 5, "YWI="))"}));
  EXPECT_EQ(plugin.NQueuedScripts(), 0u);
  // The page was never made ready, yet every script above was already sent.
  EXPECT_FALSE(plugin.IsPageReady());

  // Only a script queued by hand waits; the page-ready leaves it there.
  plugin.QueueJavaScript("f(1)");
  // Only QueueJavaScript puts an entry in the queue here; the delegate sends above left it empty.
  EXPECT_EQ(plugin.NQueuedScripts(), 1u);
  PageReady();
  const auto scripts = Take();
  // Exactly one handshake comes out; the queued f(1) is not among the scripts.
  EXPECT_EQ(scripts.size(), 13u);
  ExpectHandshakeAt(scripts, 0);
  EXPECT_EQ(plugin.NQueuedScripts(), 1u) << "the page-ready does not flush";
  EXPECT_TRUE(plugin.IsPageReady());
}

// Windows: the page's "JSREADY" and the web view's completed navigation each run the whole
// handshake, in the order they arrive; a failed navigation runs nothing.
TEST_F(Bridge, WindowsPageReadyRunsForJsReadyAndForACompletedNavigation)
{
  // Expected runs: the completed navigation gives one; the posted ready message and navigation,
  // handled by ProcessWebViewMessages, give two more. The console expectation puts the ready
  // message's run before the second navigation's.
  const std::string console = ConsoleOf(plugin, [&] {
    NavigationCompleted(false);
    EXPECT_FALSE(plugin.IsPageReady()) << "a failed navigation";
    EXPECT_TRUE(Take().empty());
    NavigationCompleted(true);
    EXPECT_TRUE(plugin.IsPageReady()) << "a completed navigation alone makes the page ready";
    ASSERT_TRUE(page->PostMessage(R"({"msg":"JSREADY"})"));
    ASSERT_TRUE(page->CompleteNavigation(true));
    plugin.ProcessWebViewMessages();
  });
  const auto scripts = Take();
  // Three handshakes of 13 scripts each, with nothing in between them.
  ASSERT_EQ(scripts.size(), 3u * 13u);
  for (size_t run = 0; run < 3; ++run)
    ExpectHandshakeAt(scripts, run * 13u);
  EXPECT_EQ(plugin.NQueuedScripts(), 0u);
  // A navigation prints only kPageReadyLines, while the page's ready message adds kJsReadyLine
  // first.
  EXPECT_EQ(console, kPageReadyLines + kJsReadyLine + kPageReadyLines + kPageReadyLines);
}
#else
// Elsewhere the web view's completed navigation only prints a line: the page is ready when its own
// "JSREADY" says so. The notices arrive in order with the page's messages.
TEST_F(Bridge, ACompletedNavigationOnlyPrintsAndWaitsForThePagesReadyMessage)
{
  // Queued before any navigation, so it shows whether a navigation flushes the queue; it must not.
  plugin.SendParameterValueFromDelegate(1, 0.25, true);
  const std::string console = ConsoleOf(plugin, [&] {
    NavigationCompleted(true);
    NavigationCompleted(false);
    EXPECT_FALSE(plugin.IsPageReady());
    EXPECT_TRUE(Take().empty());
    // The navigations left the one queued script in place.
    EXPECT_EQ(plugin.NQueuedScripts(), 1u);
    ASSERT_TRUE(page->CompleteNavigation(true));
    ASSERT_TRUE(page->PostMessage(R"({"msg":"JSREADY"})"));
    plugin.ProcessWebViewMessages();
  });
  const std::string finished = "didFinishNavigation called - waiting for JSREADY message from JavaScript\n";
  // There are three navigation notices but only two finished lines, and the ready message's lines
  // come after both of them.
  EXPECT_EQ(console, finished + finished + kJsReadyLine + kPageReadyLines);
  const auto scripts = Take();
  // 1 description message, then the one queued script, then 10 values and 2 tagged messages.
  ASSERT_EQ(scripts.size(), 1u + 1u + 12u);
  EXPECT_EQ(scripts[1], "SPVFD(1, 0.250000)");
}
#endif

#ifndef _WIN32
// A page that never became ready holds the latest of each parameter value and each tagged message,
// not every one sent; the page still receives them after the descriptions, then OnUIOpen's.
TEST_F(Bridge, QueueWhileNoPageWasEverReadyKeepsTheLatestOfEach)
{
  // 1000 rounds, each sending all ten parameters and one report with tag 97. A later send of the
  // same parameter or tag replaces the queued one, which leaves 10 + 1 = 11 entries.
  for (int round = 0; round < 1000; ++round)
  {
    for (int p = 0; p < 10; ++p)
      plugin.SendParameterValueFromDelegate(p, round / 1000.0, true);
    const std::string report = "report " + std::to_string(round);
    plugin.SendArbitraryMsgFromDelegate(97, static_cast<int>(report.size()), report.data());
  }
  EXPECT_EQ(plugin.NQueuedScripts(), 11u);

  PageReady();
  const auto scripts = Take();
  // 1 + 11 + 10 + 2 = 24 scripts in all.
  ASSERT_EQ(scripts.size(), 1u + 11u + 10u + 2u);
  for (int p = 0; p < 10; ++p)
    EXPECT_EQ(scripts[1 + p], "SPVFD(" + std::to_string(p) + ", 0.999000)");
  // The report comes after the ten parameter values, at index 1 + 10.
  const auto report = ParseSAMFD(scripts[11]);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->tag, 97);
  EXPECT_EQ(report->payload, "report 999");
}

TEST_F(Bridge, ScriptsWithoutAKindAreCappedOldestFirst)
{
  // Scripts queued by hand have no parameter or tag to merge on, so the queue keeps at most cap of
  // them and drops the oldest first.
  const size_t cap = iplug::WebViewEditorDelegate::kMaxQueuedScripts;
  for (size_t i = 0; i < cap + 500; ++i)
    plugin.QueueJavaScript(("f(" + std::to_string(i) + ")").c_str());
  EXPECT_EQ(plugin.NQueuedScripts(), cap);
  PageReady();
  const auto scripts = Take();
  ASSERT_GT(scripts.size(), cap);
  // Dropping the 500 oldest, f(0) to f(499), makes f(500) come first, at index 1 right after the
  // descriptions.
  EXPECT_EQ(scripts[1], "f(500)");
  // The last kept script, f(cap + 499), then sits at index cap.
  EXPECT_EQ(scripts[cap], "f(" + std::to_string(cap + 499) + ")");
}
#endif

TEST_F(Bridge, PageLoadsTheEmbeddedDocumentWithScrollingOff)
{
  // The fixture's setup has already loaded the page once.
  EXPECT_EQ(page->LoadCount(), 1) << "opening the web view runs the editor-initialisation function";
  EXPECT_FALSE(page->ScrollEnabled());
  const std::string html = page->LastHTML();
  EXPECT_NE(html.find("<html"), std::string::npos);
  // The embedded document must not carry a NUL byte into the loaded text.
  EXPECT_EQ(html.find('\0'), std::string::npos);
  // Each OnWebViewReady loads the page again, but the load alone does not run the handshake.
  plugin.OnWebViewReady();
  EXPECT_EQ(page->LoadCount(), 2);
  EXPECT_EQ(page->LastHTML(), html) << "the same document on every load";
  EXPECT_FALSE(plugin.IsPageReady()) << "a load alone does not make the page ready";
}

// ---- Page messages ----

struct PageMessageCase
{
  const char* text;
  std::vector<std::pair<int, double>> hostChanges; // what the host hears
  double width;                                    // "Width" afterwards (100 unchanged)
  double band0;                                    // "EQ Band 0" afterwards
};

TEST_F(Bridge, PageMessagesAreCheckedBeforeAnythingIsDone)
{
  // Host changes carry normalised values. Width runs 0..200, so 0.25 gives 50. An index of 3.7 is
  // truncated to 3 (EQ Band 0, -6..6 dB), where 1 gives 6. The remaining cases must change
  // nothing: wrong types, indexes outside 0..9, 4294967297 (2^32 + 1, which is 1 once narrowed to
  // 32 bits), a msg in the wrong case or missing, other message kinds, and text that is not a
  // single JSON object.
  const std::vector<PageMessageCase> cases{
    {R"({"msg":"SPVFUI","paramIdx":1,"value":0.5})", {{1, 0.5}}, 100.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":1,"value":0.25})", {{1, 0.25}}, 50.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":3.7,"value":1})", {{3, 1.0}}, 100.0, 6.0},
    {R"({"msg":"SPVFUI","paramIdx":1})", {}, 100.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":"1","value":0.5})", {}, 100.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":1,"value":"0.5"})", {}, 100.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":10,"value":1})", {}, 100.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":-1,"value":1})", {}, 100.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":1e12,"value":1})", {}, 100.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":4294967297,"value":1})", {}, 100.0, 0.0},
    {R"({"msg":"spvfui","paramIdx":1,"value":1})", {}, 100.0, 0.0},
    {R"({"msg":5,"paramIdx":1,"value":1})", {}, 100.0, 0.0},
    {R"({"paramIdx":1,"value":1})", {}, 100.0, 0.0},
    {R"({"msg":"SSMFUI","data":"x"})", {}, 100.0, 0.0},
    {R"({"msg":"CTXMFUI","paramIdx":1,"x":10,"y":20,"dpr":2,"ctrlTag":-1})", {}, 100.0, 0.0},
    {R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","S":false,"C":false,"A":false,"isUp":false})", {}, 100.0, 0.0},
    {R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":100})", {}, 100.0, 0.0},
    {R"([{"msg":"SPVFUI","paramIdx":1,"value":0}])", {}, 100.0, 0.0},
    {"null", {}, 100.0, 0.0},
    {"not json at all", {}, 100.0, 0.0},
    {R"({"msg":"SPVFUI","paramIdx":1,"value":0} trailing)", {}, 100.0, 0.0},
    {"", {}, 100.0, 0.0},
  };
  PageReady();
  for (const PageMessageCase& c : cases)
  {
    // Both parameters and every record are reset, so each case is measured on its own.
    plugin.GetParam(kWidth)->Set(100.0);
    plugin.GetParam(kEQBand0)->Set(0.0);
    host.changes.clear();
    plugin.received.clear();
    Take();
    Post(c.text);
    EXPECT_EQ(host.changes, c.hostChanges) << c.text;
    EXPECT_DOUBLE_EQ(plugin.GetParam(kWidth)->Value(), c.width) << c.text;
    EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand0)->Value(), c.band0) << c.text;
    // No case may turn into a tagged message for the plugin.
    EXPECT_TRUE(plugin.received.empty()) << c.text;
    // A page message must never send a script back to the page.
    EXPECT_TRUE(Take().empty()) << c.text;
  }
}

TEST_F(Bridge, GestureMessagesReachTheHostForParametersOfTheListOnly)
{
  Post(R"({"msg":"BPCFUI","paramIdx":2})");
  Post(R"({"msg":"EPCFUI","paramIdx":2})");
  Post(R"({"msg":"BPCFUI","paramIdx":10})");
  Post(R"({"msg":"EPCFUI"})");
  // Index 10 is outside the list and the last message has no index, so only the first two reach
  // the host.
  EXPECT_EQ(host.gestures, (std::vector<std::pair<int, bool>>{{2, true}, {2, false}}));
}

struct SamfuiCase
{
  const char* what;
  std::string message;
  bool delivered;
  int msgTag;
  std::string bytes;
};

TEST_F(Bridge, TaggedPageMessagesCarrySizeBytesWhateverWasDecoded)
{
  using namespace std::string_literals;
  // The delivered size is the data's length * 3 / 4, rounded down: 4 characters give 3 bytes and 6
  // give 4. Bytes past where decoding stopped are zero. A fractional msgTag is truncated, and a
  // message missing any field or with data that is not text is dropped.
  const std::vector<SamfuiCase> cases{
    {"eight characters", R"({"msg":"SAMFUI","msgTag":42,"ctrlTag":-1,"data":"QUJDREVG"})", true, 42, "ABCDEF"},
    {"two padding characters", R"({"msg":"SAMFUI","msgTag":42,"ctrlTag":-1,"data":"QQ=="})", true, 42, "A\0\0"s},
    {"one padding character", R"({"msg":"SAMFUI","msgTag":42,"ctrlTag":-1,"data":"QUI="})", true, 42, "AB\0"s},
    {"empty data", R"({"msg":"SAMFUI","msgTag":42,"ctrlTag":-1,"data":""})", true, 42, ""},
    {"stops at a foreign character", R"({"msg":"SAMFUI","msgTag":42,"ctrlTag":-1,"data":"QU!CRA"})", true, 42,
     "A\0\0\0"s},
    {"fractional tag", R"({"msg":"SAMFUI","msgTag":42.9,"ctrlTag":-1,"data":"QQ=="})", true, 42, "A\0\0"s},
    {"no data", R"({"msg":"SAMFUI","msgTag":999,"ctrlTag":-1})", false, 0, ""},
    {"data not a text", R"({"msg":"SAMFUI","msgTag":42,"ctrlTag":-1,"data":5})", false, 0, ""},
    {"no message tag", R"({"msg":"SAMFUI","ctrlTag":-1,"data":"QQ=="})", false, 0, ""},
    {"no control tag", R"({"msg":"SAMFUI","msgTag":42,"data":"QQ=="})", false, 0, ""},
  };
  for (const SamfuiCase& c : cases)
  {
    plugin.received.clear();
    Post(c.message);
    if (!c.delivered)
    {
      // A message that is dropped must not reach the plugin at all.
      EXPECT_TRUE(plugin.received.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(plugin.received.size(), 1u) << c.what;
    EXPECT_EQ(plugin.received[0].msgTag, c.msgTag) << c.what;
    EXPECT_EQ(plugin.received[0].ctrlTag, -1) << c.what;
    EXPECT_EQ(plugin.received[0].bytes, c.bytes) << c.what;
  }
}

TEST(Base64, EncodesAndStopsDecodingAsTheFrameworkDoes)
{
  // The formula gives ((5 + 2) / 3) * 4 + 1 = 9: eight characters and the terminator.
  char out[iplug::Base64EncodedBufferSize(5)];
  iplug::wdl_base64encode(reinterpret_cast<const unsigned char*>("hello"), out, 5);
  EXPECT_STREQ(out, "aGVsbG8=");
  unsigned char buffer[8] = {};
  // The return value is the number of bytes written: 5 here, even though the buffer holds 8.
  EXPECT_EQ(iplug::wdl_base64decode("aGVsbG8=", buffer, 8), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  unsigned char small[3] = {};
  // With only 3 bytes of room, decoding stops once the buffer is full and returns 3.
  EXPECT_EQ(iplug::wdl_base64decode("aGVsbG8=", small, 3), 3) << "stops when the output is full";
  // The space ends decoding after two characters, which make one byte.
  EXPECT_EQ(iplug::wdl_base64decode("aG V", buffer, 8), 1) << "stops at the first character outside the alphabet";
}

} // namespace
} // namespace EditorTest
