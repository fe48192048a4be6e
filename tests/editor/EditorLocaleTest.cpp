// The editor bridge in a host process whose locale writes numbers with another decimal separator:
// a comma (de_DE, most of Europe) and, on Linux, the two-byte U+066B of ps_AF. Scripts and JSON to
// the page keep their decimal point, and numbers from the page are read as the page wrote them.
//
// The locales are real ones: on Linux they are compiled with localedef (Debian's package "locales")
// into the build folder and found through LOCPATH; under Windows the system's German locale is used.

#include "EditorTestSupport.h"

#include "IPlugLocale.h"
#include "TempFolders.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <gnu/libc-version.h>
#include <stdlib.h>
#endif

namespace EditorTest
{
namespace
{

namespace fs = std::filesystem;

// printf's "%f" under the process locale.
std::string PrintfFixed(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

#ifndef _WIN32

// Compiles the locale `name`.UTF-8 into a folder of the build tree, once per C library version
// (the compiled files belong to the library that reads them), and points LOCPATH at that folder.
// Returns what went wrong, or an empty text.
std::string ProvideLocale(const std::string& name)
{
  const fs::path folder = fs::path(VELMAR_TEST_LOCALES) / (std::string("glibc-") + gnu_get_libc_version());
  const std::string locale = name + ".UTF-8";
  const fs::path target = folder / locale;
  std::error_code ec;
  if (!fs::exists(target / "LC_NUMERIC", ec))
  {
    fs::create_directories(folder, ec);
    // Made aside and then renamed, so that test programs running at the same time never see half a
    // locale; the first rename wins and the others' copies are thrown away.
    std::string work = (folder / "making-XXXXXX").string();
    if (!mkdtemp(work.data()))
      return "cannot make a folder in " + folder.string();
    const fs::path made = fs::path(work) / locale;
    const fs::path log = fs::path(work) / "localedef.log";
    const std::string command =
      "localedef -i '" + name + "' -f UTF-8 '" + made.string() + "' >'" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::string problem;
    if (!fs::exists(made / "LC_NUMERIC", ec))
    {
      problem = "localedef could not make " + locale + " (status " + std::to_string(status) +
                "; the Debian package \"locales\" provides it and the locale sources): " + velmar_test::ReadFile(log);
    }
    else
      fs::rename(made, target, ec); // fails only when another program got there first
    fs::remove_all(work, ec);
    if (!problem.empty())
      return problem;
  }
  velmar_test::SetEnv("LOCPATH", folder.string());
  return {};
}

#endif

// Makes the process's locale the named one, in full, as a host application may do.
::testing::AssertionResult UseLocale(const std::string& name)
{
#ifdef _WIN32
  const std::string locale = name;
#else
  const std::string locale = name + ".UTF-8";
  if (const std::string problem = ProvideLocale(name); !problem.empty())
    return ::testing::AssertionFailure() << problem;
#endif
  if (!std::setlocale(LC_ALL, locale.c_str()))
    return ::testing::AssertionFailure() << "the locale " << locale << " cannot be set (LOCPATH "
                                         << velmar_test::GetEnv("LOCPATH").value_or("not set") << ")";
  // The test is only worth anything where the C library writes numbers differently.
  if (PrintfFixed(0.5) == "0.500000")
    return ::testing::AssertionFailure() << "the locale " << locale << " writes a decimal point";
  return ::testing::AssertionSuccess();
}

// The plug-in with its editor while the process runs in another locale; "C" again afterwards.
class ForeignLocale : public EditorFixture, public ::testing::WithParamInterface<const char*>
{
protected:
  void SetUp() override
  {
    EditorFixture::SetUp();
    ASSERT_TRUE(UseLocale(GetParam()));
  }
  void TearDown() override
  {
    std::setlocale(LC_ALL, "C");
    EditorFixture::TearDown();
  }
};

struct ScriptCase
{
  const char* what;
  std::function<void(EditorPlugin&)> send;
  const char* script;
};

TEST_P(ForeignLocale, ScriptsWriteNumbersWithADecimalPoint)
{
  const std::vector<ScriptCase> cases{
    {"normalised value", [](EditorPlugin& p) { p.SendParameterValueFromDelegate(1, 0.5, true); }, "SPVFD(1, 0.500000)"},
    // A band gain in dB over -6..6: (2.34 + 6) / 12 = 0.695.
    {"real band gain", [](EditorPlugin& p) { p.SendParameterValueFromDelegate(3, 2.34, false); }, "SPVFD(3, 0.695000)"},
    {"control value", [](EditorPlugin& p) { p.SendControlValueFromDelegate(5, 0.25); }, "SCVFD(5, 0.250000)"},
    {"negative, four decimals", [](EditorPlugin& p) { p.SendControlValueFromDelegate(2, -1234.5678); },
     "SCVFD(2, -1234.567800)"},
    // 1/128 = 0.0078125 exactly: a tie at the sixth decimal goes to the even digit, as printf does.
    {"tie", [](EditorPlugin& p) { p.SendControlValueFromDelegate(2, 0.0078125); }, "SCVFD(2, 0.007812)"},
    {"1e20", [](EditorPlugin& p) { p.SendControlValueFromDelegate(2, 1e20); },
     "SCVFD(2, 100000000000000000000.000000)"},
    {"negative zero", [](EditorPlugin& p) { p.SendControlValueFromDelegate(2, -0.0); }, "SCVFD(2, -0.000000)"},
  };
  PageReady();
  for (const ScriptCase& c : cases)
  {
    Take();
    c.send(plugin);
    EXPECT_EQ(Take(), std::vector<std::string>{c.script}) << c.what;
  }
}

TEST_P(ForeignLocale, PageReadyAndTickSendTheirNumbersWithADecimalPoint)
{
  plugin.SetParam(kWidth, 50.0);                                   // 50 of 0..200 % = 0.25
  plugin.SetParam(kEQBand0 + 1, -1.5);                             // (-1.5 + 6) / 12 = 0.375
  plugin.SendParameterValueFromDelegate(kEQBand0 + 2, 3.0, false); // queued: (3 + 6) / 12 = 0.75
  PageReady();
  plugin.OnIdle();
  const auto scripts = Take();

  const auto descriptions = Tagged(scripts, -1);
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_NE(descriptions[0].payload.find(
              R"({"default":0.0,"displayType":0,"id":3,"label":"dB","max":6.0,"min":-6.0,"name":"EQ Band 0",)"
              R"("rate":"control","step":0.1,"type":"float"})"),
            std::string::npos)
    << descriptions[0].payload;

  std::vector<std::string> values;
  for (const std::string& s : scripts)
  {
    if (IsParamValueScript(s))
      values.push_back(s);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"SPVFD(5, 0.750000)", // the queued one, before OnUIOpen's ten
                                              "SPVFD(0, 0.000000)", "SPVFD(1, 0.250000)", "SPVFD(2, 0.500000)",
                                              "SPVFD(3, 0.500000)", "SPVFD(4, 0.375000)", "SPVFD(5, 0.500000)",
                                              "SPVFD(6, 0.500000)", "SPVFD(7, 0.500000)", "SPVFD(8, 0.500000)",
                                              "SPVFD(9, 0.500000)"}));

  const auto sideGain = Tagged(scripts, 93);
  ASSERT_EQ(sideGain.size(), 1u);
  EXPECT_EQ(sideGain[0].payload, R"({"autoSideGain":1.0})");
}

TEST_P(ForeignLocale, NumbersFromThePageAreReadAsWritten)
{
  Post(R"({"msg":"SPVFUI","paramIdx":1,"value":0.25})");
  EXPECT_EQ(plugin.GetParam(kWidth)->Value(), 50.0);

  // A fraction is dropped toward zero.
  SendTagged(-99, R"({"x":720.9,"y":600.4})");
  EXPECT_EQ(plugin.GetEditorWidth(), 720);
  EXPECT_EQ(plugin.GetEditorHeight(), 600);

  SendTagged(999, R"({"tilt":"-3.5","dark":"2"})");
  EXPECT_EQ(plugin.mPrefs.tilt, -3.5);
  EXPECT_EQ(plugin.mPrefs.dark, 2);
}

TEST_P(ForeignLocale, StateRestoresItsFractions)
{
  plugin.SetParam(kEQBand0 + 1, -1.5);
  plugin.SetParam(kWidth, 37.0);
  iplug::IByteChunk chunk;
  ASSERT_TRUE(plugin.SerializeState(chunk));
  plugin.SetParam(kEQBand0 + 1, 0.0);
  plugin.SetParam(kWidth, 100.0);

  EXPECT_EQ(plugin.UnserializeState(chunk, 0), chunk.Size());
  EXPECT_EQ(plugin.GetParam(kEQBand0 + 1)->Value(), -1.5);
  EXPECT_EQ(plugin.GetParam(kWidth)->Value(), 37.0);
}

TEST_P(ForeignLocale, ClassicNumbersHoldOnTheCallingThreadOnly)
{
  const std::string foreign = PrintfFixed(0.5);
  {
    const iplug::ClassicNumbersScope numbers;
#ifndef _WIN32
    // msvcrt.dll cannot give one thread a locale of its own; there the scope leaves the locale alone.
    EXPECT_EQ(PrintfFixed(0.5), "0.500000");
#endif
    std::string elsewhere;
    std::thread([&] { elsewhere = PrintfFixed(0.5); }).join();
    EXPECT_EQ(elsewhere, foreign) << "another thread keeps the process's locale";
  }
  EXPECT_EQ(PrintfFixed(0.5), foreign) << "the thread's locale is back after the scope";
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Locales, ForeignLocale, ::testing::Values("German_Germany.1252"));
#else
INSTANTIATE_TEST_SUITE_P(Locales, ForeignLocale, ::testing::Values("de_DE", "ps_AF"));
#endif

} // namespace
} // namespace EditorTest
