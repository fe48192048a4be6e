// --screenshot FILE --at SECONDS on the command line: pairs in order, only with the Chromium editor.
#include "EditorHost.h"
#include "HostOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VelmarHost;

namespace
{

// A null result from FindEditorMode is taken to mean this build has no Chromium editor, and the
// tests below skip or narrow on it.
bool HasChromium() { return FindEditorMode("chromium") != nullptr; }

TEST(HostScreenshotOptions, PairsInCommandLineOrder)
{
  if (!HasChromium())
    GTEST_SKIP() << "this build has no Chromium editor";
  // Screenshots and --at values pair by order, not by being next to each other: "a.png" takes the
  // first --at (2.5) even though "b.png" comes between them, and the trailing "--at 0" after the
  // input still pairs with "b.png".
  const HostOptions o = ParseOptions(
    {"--editor", "chromium", "--screenshot", "a.png", "--screenshot=b.png", "--at=2.5", "in.wav", "--at", "0"});
  ASSERT_EQ(o.screenshots.size(), 2u);
  EXPECT_EQ(o.screenshots[0].path, "a.png");
  EXPECT_EQ(o.screenshots[0].seconds, 2.5);
  EXPECT_EQ(o.screenshots[1].path, "b.png");
  EXPECT_EQ(o.screenshots[1].seconds, 0.0);
  EXPECT_EQ(o.input, "in.wav");
  // With no --screenshot and no --at, the list is empty rather than refused.
  EXPECT_TRUE(ParseOptions({"--editor", "chromium"}).screenshots.empty());
}

TEST(HostScreenshotOptions, RefusesWhatCannotBeTaken)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message only has to appear somewhere in the UsageError text, so only its telling part is
  // given, such as the counts of both options in the pairing errors.
  const Case cases[] = {
    {{"--screenshot", "a.png", "--at", "1"}, "--screenshot needs --editor chromium"},
    {{"--editor", "closed", "--screenshot", "a.png", "--at", "1"}, "--screenshot needs --editor chromium"},
    {{"--editor", "chromium", "--at", "1"}, "go in pairs (0 --screenshot, 1 --at)"},
    {{"--editor", "chromium", "--screenshot", "a.png", "--screenshot", "b.png", "--at", "1"},
     "go in pairs (2 --screenshot, 1 --at)"},
    {{"--editor", "chromium", "--screenshot", "", "--at", "1"}, "the file name of --screenshot is empty"},
    {{"--editor", "chromium", "--screenshot", "a.png", "--at"}, "option --at needs a value"},
    {{"--editor", "chromium", "--screenshot", "a.png", "--at", "-0.5"}, "not '-0.5'"},
    {{"--editor", "chromium", "--screenshot", "a.png", "--at", "1s"}, "not '1s'"},
    {{"--editor", "chromium", "--screenshot", "a.png", "--at", "inf"}, "not 'inf'"},
    {{"--editor", "chromium", "--screenshot", "a.png", "--at", "nan"}, "not 'nan'"},
    {{"--editor", "chromium", "--screenshot", "a.png", "--at", "1e999"}, "not '1e999'"},
    {{"--editor", "chromium", "--screenshot", "a.png", "--at", "1", "--screenshot", "a.png", "--at", "2"},
     "the screenshot 'a.png' is named twice"},
  };
  for (const Case& c : cases)
  {
    // Without Chromium, only the cases that expect the "needs --editor chromium" refusal are
    // checked.
    if (!HasChromium() && c.message.find("needs --editor") == std::string::npos)
      continue;
    try
    {
      ParseOptions(c.args);
      // Naming the case lets one accepted input be reported without stopping the loop. An
      // exception other than UsageError escapes and fails the test.
      ADD_FAILURE() << "accepted: " << c.message;
    }
    catch (const UsageError& error)
    {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

} // namespace
