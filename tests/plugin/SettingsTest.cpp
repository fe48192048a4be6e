// The settings folder of the plug-in: its creation, the preferences file and the user preset list.
// Every test points the data and home folders at a temporary folder of its own.

#include "PluginTestSupport.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include "FifoWatch.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <gnu/libc-version.h>
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace
{

class SettingsPlugin : public PluginTest::TestPlugin
{
public:
  using TestPlugin::mPrefs;
  using TestPlugin::mUserPresetNames;
};

class Settings : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  static std::string Read(const fs::path& path) { return velmar_test::ReadFile(path); }

  static void Write(const fs::path& path, const std::string& content)
  {
    std::ofstream(path, std::ios::binary) << content;
  }

#ifdef _WIN32
  // The variable naming the folder that holds the plug-in's settings folder.
  static constexpr const char* kDataVariable = "LOCALAPPDATA";
#else
  static constexpr const char* kDataVariable = "XDG_DATA_HOME";
#endif

  velmar_test::TempFolder mTemp;
  // A data folder whose parents do not exist yet, as on a fresh account.
#ifdef _WIN32
  const fs::path mDataHome = mTemp.Path() / "home" / "AppData" / "Local";
#else
  const fs::path mDataHome = mTemp.Path() / "home" / ".local" / "share";
  velmar_test::ScopedEnv mHome{"HOME", (mTemp.Path() / "home").string()};
#endif
  const fs::path mFolder = mDataHome / "VelmarDuskfield";
  velmar_test::ScopedEnv mData{kDataVariable, velmar_test::Utf8(mDataHome)};
};

TEST_F(Settings, FirstStartCreatesThePrivateFolderAndKeepsTheDefaults)
{
#ifdef _WIN32
  SettingsPlugin plugin;
  EXPECT_EQ(VelmarDuskfield::SettingsFolder(), velmar_test::Utf8(mFolder));
  EXPECT_TRUE(fs::is_directory(mFolder));
  EXPECT_TRUE(fs::is_directory(mTemp.Path() / "home" / "AppData")) << "parents are created too";
#else
  const mode_t oldMask = umask(022);
  SettingsPlugin plugin;
  EXPECT_EQ(umask(oldMask), 022u) << "the file-creation mask is never changed";

  EXPECT_EQ(VelmarDuskfield::SettingsFolder(), mFolder.string());
  struct stat info
  {
  };
  ASSERT_EQ(stat(mFolder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u) << "for the owner alone";
  ASSERT_EQ(stat((mTemp.Path() / "home" / ".local").c_str(), &info), 0) << "parents are created too";
  EXPECT_EQ(info.st_mode & 07777, 0700u);
#endif

  EXPECT_EQ(plugin.mPrefs.dark, 0);
  EXPECT_EQ(plugin.mPrefs.tilt, 0.0);
  EXPECT_EQ(plugin.mPrefs.dbRange, -120);
  EXPECT_TRUE(fs::is_empty(mFolder)) << "reading writes nothing";
}

struct PrefCase
{
  const char* content; // nullptr: no file
  int dark;
};

TEST_F(Settings, PreferencesFileGivesDarkOrZero)
{
  const PrefCase cases[] = {
    {R"({"dark":2})", 2},
    {R"({"dark":1.9})", 1},
    {R"({"dark":-1.9})", -1},
    {R"({"dark":true})", 1},
    {R"({"dark":false})", 0},
    {"{\"dark\":2}\n\t ", 2},
    {R"({"dark":2,"tilt":3})", 2},
    {R"({"dark":"2"})", 0},
    {R"({"dark":null})", 0},
    {R"({"dark":[2]})", 0},
    {R"({"dark":{}})", 0},
    {R"({"dark":1e300})", 0},
    {R"({"tilt":3})", 0},
    {"", 0},
    {R"({"dark":2}{"dark":1})", 0},
    {R"({"dark":2},)", 0},
    {R"([{"dark":2}])", 0},
    {"2", 0},
    {"null", 0},
    {R"(/* mode */{"dark":2})", 0},
    {nullptr, 0},
  };
  for (const PrefCase& c : cases)
  {
    fs::create_directories(mFolder);
    fs::remove(mFolder / "preferences.json");
    if (c.content)
      Write(mFolder / "preferences.json", c.content);
    SettingsPlugin plugin;
    const SPlugPref pref = plugin.LoadPreferences();
    EXPECT_EQ(pref.dark, c.dark) << (c.content ? c.content : "(no file)");
    EXPECT_EQ(plugin.mPrefs.dark, c.dark) << "read by the constructor";
    EXPECT_EQ(pref.tilt, 0.0);
    EXPECT_EQ(pref.dbRange, -120);
  }
}

#ifndef _WIN32
// Compiles the locale `name`.UTF-8 with localedef (Debian's package "locales") into a folder of the
// build tree, once per C library version, and makes it the process's locale, as a host application
// may. Returns what went wrong, or an empty text.
std::string UseCompiledLocale(const std::string& name)
{
  const fs::path folder = fs::path(VELMAR_TEST_LOCALES) / (std::string("glibc-") + gnu_get_libc_version());
  const std::string locale = name + ".UTF-8";
  std::error_code ec;
  if (!fs::exists(folder / locale / "LC_NUMERIC", ec))
  {
    fs::create_directories(folder, ec);
    // Made aside and renamed, so that programs running at the same time never see half a locale.
    std::string work = (folder / "making-XXXXXX").string();
    if (!mkdtemp(work.data()))
      return "cannot make a folder in " + folder.string();
    const fs::path made = fs::path(work) / locale;
    const std::string command = "localedef -i '" + name + "' -f UTF-8 '" + made.string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    const bool ok = fs::exists(made / "LC_NUMERIC", ec);
    if (ok)
      fs::rename(made, folder / locale, ec); // fails only when another program got there first
    fs::remove_all(work, ec);
    if (!ok)
      return "localedef could not make " + locale + " (status " + std::to_string(status) + ")";
  }
  velmar_test::SetEnv("LOCPATH", folder.string());
  if (!std::setlocale(LC_ALL, locale.c_str()))
    return "the locale " + locale + " cannot be set";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", 0.5);
  return std::string(text) == "0.5" ? "the locale " + locale + " writes a decimal point" : "";
}

// A host whose locale writes numbers with a comma (de_DE) or the two-byte U+066B (ps_AF): the
// preferences file, written by the plug-in with a decimal point, reads as it was written.
TEST_F(Settings, PreferencesReadTheSameInAHostWithAnotherDecimalSeparator)
{
  for (const char* name : {"de_DE", "ps_AF"})
  {
    const std::string problem = UseCompiledLocale(name);
    if (!problem.empty())
    {
      std::setlocale(LC_ALL, "C");
      FAIL() << problem;
    }
    fs::create_directories(mFolder);
    Write(mFolder / "preferences.json", R"({"dark":2.5,"tilt":0.25})");
    SettingsPlugin plugin;
    const int dark = plugin.LoadPreferences().dark;
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(dark, 2) << name;
    EXPECT_EQ(plugin.mPrefs.dark, 2) << name << ": read by the constructor";
  }
}
#endif

// Only a regular file of a sane size is read: a FIFO in its place would block the constructor for
// good, and a huge file is not a preferences file.
TEST_F(Settings, PreferencesThatAreNoRegularFileOrTooLargeGiveTheDefaults)
{
  fs::create_directories(mFolder);
  const fs::path path = mFolder / "preferences.json";
#ifdef _WIN32
  // No FIFO in a Windows folder; a folder of that name is no file either.
  fs::create_directory(path);
  EXPECT_EQ(SettingsPlugin().mPrefs.dark, 0);
  fs::remove_all(path);
#else
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int dark = -1;
  EXPECT_TRUE(velmar_test::FinishesWithoutWaitingOn(path, [&] { dark = SettingsPlugin().mPrefs.dark; }));
  EXPECT_EQ(dark, 0);
  fs::remove(path);
#endif

  Write(path, R"({"dark":2})" + std::string(64 * 1024, ' '));
  EXPECT_EQ(SettingsPlugin().mPrefs.dark, 0) << "larger than 64 KiB";
  Write(path, R"({"dark":2})" + std::string(64 * 1024 - 10, ' '));
  EXPECT_EQ(SettingsPlugin().mPrefs.dark, 2) << "exactly 64 KiB";
}

TEST_F(Settings, SavingWritesOnlyDarkAndReplacesTheFile)
{
  SettingsPlugin plugin;
  Write(mFolder / "preferences.json", R"({"dark":1,"extra":true})");
  fs::create_hard_link(mFolder / "preferences.json", mTemp.Path() / "old-link");

  plugin.SavePreferences(SPlugPref{2, -4.5, -90});
  EXPECT_EQ(Read(mFolder / "preferences.json"), R"({"dark":2})");
  EXPECT_EQ(Read(mTemp.Path() / "old-link"), R"({"dark":1,"extra":true})")
    << "a new file was renamed over the old one, never truncated in place";
  EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), 1) << "no temporary left";

  const SPlugPref loaded = plugin.LoadPreferences();
  EXPECT_EQ(loaded.dark, 2);
  EXPECT_EQ(loaded.tilt, 0.0);
  EXPECT_EQ(loaded.dbRange, -120);
}

TEST_F(Settings, SavingIntoAMissingFolderWritesNothing)
{
  SettingsPlugin plugin;
  fs::remove_all(mFolder);
  plugin.SavePreferences(SPlugPref{1, 0.0, -120});
  EXPECT_FALSE(fs::exists(mFolder));
  EXPECT_TRUE(fs::is_empty(mDataHome));
}

// Only names that the editor's load message takes are listed: not the hidden ".x.fxp" nor the bare
// ".fxp", whose names the loader refuses.
TEST_F(Settings, PresetListFindsFxpEntriesInTheFolder)
{
  SettingsPlugin plugin;
  for (const char* name : {"Warm.fxp", "Bright.FXP", "notes.txt", "x.fxp.bak", ".fxp", "fxp", ".hidden.fxp"})
    Write(mFolder / name, "x");
  fs::create_directory(mFolder / "Old.fxp");

  std::vector<std::string> expected{"Warm", "Old"};
  std::sort(expected.begin(), expected.end());
  for (int round = 0; round < 2; ++round)
  {
    plugin.LoadPresets();
    std::vector<std::string> names = plugin.mUserPresetNames;
    std::sort(names.begin(), names.end()); // the system's listing order is not fixed
    EXPECT_EQ(names, expected) << "round " << round;
  }
}

TEST_F(Settings, PresetListingRecreatesARemovedFolder)
{
  SettingsPlugin plugin;
  Write(mFolder / "Warm.fxp", "x");
  plugin.LoadPresets();
  EXPECT_EQ(plugin.mUserPresetNames, std::vector<std::string>{"Warm"});

  fs::remove_all(mTemp.Path() / "home");
  plugin.LoadPresets();
  EXPECT_TRUE(plugin.mUserPresetNames.empty());
  EXPECT_TRUE(fs::is_directory(mFolder));
}

TEST_F(Settings, SavedUserPresetIsListedAndLoads)
{
  SettingsPlugin plugin;
  plugin.SetParam(kWidth, 55.0);
  const std::string path = VelmarDuskfield::SettingsFolder() + "/Mix Bus.fxp";
  ASSERT_TRUE(plugin.SavePresetAsFXP(path.c_str()));
  plugin.LoadPresets();
  EXPECT_EQ(plugin.mUserPresetNames, std::vector<std::string>{"Mix Bus"});

  SettingsPlugin other;
  ASSERT_TRUE(other.LoadPresetFromFXP(path.c_str()));
  EXPECT_DOUBLE_EQ(other.GetParam(kWidth)->Value(), 55.0);
}

// Sends the editor's message with a text payload.
void SendMessage(VelmarDuskfield& plugin, int tag, const std::string& text)
{
  plugin.OnMessage(tag, -1, static_cast<int>(text.size()), text.data());
}

constexpr int kLoadUserPreset = 101;
constexpr int kSaveUserPreset = 102;

// Every listed name loads through the editor's message, and the preset files that the loader
// refuses by name are not listed.
TEST_F(Settings, EveryListedPresetLoadsByItsName)
{
  SettingsPlugin source;
  source.SetParam(kWidth, 55.0);
  for (const std::string name : {"Warm", ".hidden", ""})
    ASSERT_TRUE(source.SavePresetAsFXP((VelmarDuskfield::SettingsFolder() + "/" + name + ".fxp").c_str())) << name;

  source.LoadPresets();
  EXPECT_EQ(source.mUserPresetNames, std::vector<std::string>{"Warm"});
  for (const std::string name : {"Warm", ".hidden", ""})
  {
    SettingsPlugin plugin;
    SendMessage(plugin, kLoadUserPreset, name);
    EXPECT_DOUBLE_EQ(plugin.GetParam(kWidth)->Value(), name == "Warm" ? 55.0 : 100.0) << "'" << name << "'";
  }
}

// The longest names: every name whose file name (the name and ".fxp") the file system takes is
// saved, listed and loads; one byte more is no file name, and nothing is left behind for it.
TEST_F(Settings, LongestPresetNamesSaveListAndLoad)
{
  struct NameCase
  {
    std::string name;
    bool saved;
  };
  // 251 bytes and ".fxp" are 255, the longest file name; "\u00e9" is two bytes in UTF-8.
  std::string accented = "e";
  for (int i = 0; i < 125; ++i)
    accented += "\u00e9";
  const NameCase cases[] = {
    {std::string(241, 'a'), true},
    {std::string(247, 'b'), true},
    {std::string(251, 'c'), true},
    {std::string(252, 'd'), false},
    {accented, true},
  };
  for (const NameCase& c : cases)
  {
    SCOPED_TRACE(c.name.size());
    fs::remove_all(mFolder);
    SettingsPlugin plugin;
    plugin.SetParam(kWidth, 40.0);
    SendMessage(plugin, kSaveUserPreset, c.name);
    EXPECT_EQ(plugin.mUserPresetNames, c.saved ? std::vector<std::string>{c.name} : std::vector<std::string>{})
      << "the list sent to the page";
    EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), c.saved ? 1 : 0)
      << "no temporary file left";
    if (!c.saved)
      continue;
    SettingsPlugin other;
    SendMessage(other, kLoadUserPreset, c.name);
    EXPECT_DOUBLE_EQ(other.GetParam(kWidth)->Value(), 40.0);
  }
}

// Folder and preset names beyond ASCII: the settings are UTF-8 text, and the files must carry the
// very names (on Windows the system's file functions take the code page, not UTF-8).
TEST_F(Settings, FolderAndPresetNamesBeyondAsciiKeepTheirNames)
{
  const fs::path dataHome = mTemp.Path() / velmar_test::PathFromUtf8("Pr\u00e9r\u00e9glage \u00fc");
  const fs::path folder = dataHome / "VelmarDuskfield";
  const velmar_test::ScopedEnv data(kDataVariable, velmar_test::Utf8(dataHome));

  SettingsPlugin plugin;
  EXPECT_EQ(VelmarDuskfield::SettingsFolder(), velmar_test::Utf8(folder));
  ASSERT_TRUE(fs::is_directory(folder)) << "created under its own name";

  plugin.SavePreferences(SPlugPref{2, 0.0, -120});
  EXPECT_EQ(Read(folder / "preferences.json"), R"({"dark":2})");
  Write(folder / "preferences.json", R"({"dark":1})");
  EXPECT_EQ(plugin.LoadPreferences().dark, 1);

  plugin.SetParam(kWidth, 35.0);
  const std::string saved = "Pr\u00e9r\u00e9glage \u00fc";
  ASSERT_TRUE(plugin.SavePresetAsFXP((VelmarDuskfield::SettingsFolder() + "/" + saved + ".fxp").c_str()));
  EXPECT_TRUE(fs::is_regular_file(folder / velmar_test::PathFromUtf8(saved + ".fxp")));
  const std::string written = "Gr\u00f6\u00dfe \u266b \U0001F39B";
  Write(folder / velmar_test::PathFromUtf8(written + ".fxp"), "x");

  plugin.LoadPresets();
  std::vector<std::string> names = plugin.mUserPresetNames;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{written, saved}));

  SettingsPlugin other;
  ASSERT_TRUE(other.LoadPresetFromFXP((VelmarDuskfield::SettingsFolder() + "/" + saved + ".fxp").c_str()));
  EXPECT_DOUBLE_EQ(other.GetParam(kWidth)->Value(), 35.0);
}

#ifdef _WIN32
// The listing goes through the search pattern "<folder>\*", which must fit the system's path limit
// of 260 characters with its terminating zero: a folder of 257 characters is listed, one of 258
// is not (its presets stay on disk, the list is empty).
TEST_F(Settings, ListingNeedsThePatternWithinThePathLimit)
{
  const std::string name = "\\VelmarDuskfield";
  for (const std::size_t length : {std::size_t{257}, std::size_t{258}})
  {
    const std::string base = velmar_test::Utf8(mTemp.Path() / "d") + "\\";
    ASSERT_LT(base.size() + name.size(), length);
    const std::string dataHome = base + std::string(length - base.size() - name.size(), 'p');
    const velmar_test::ScopedEnv data(kDataVariable, dataHome);
    ASSERT_EQ(VelmarDuskfield::SettingsFolder().size(), length);

    SettingsPlugin plugin;
    const fs::path folder = velmar_test::PathFromUtf8(VelmarDuskfield::SettingsFolder());
    ASSERT_TRUE(fs::is_directory(folder)) << length;
    Write(folder / "Warm.fxp", "x");
    ASSERT_TRUE(fs::is_regular_file(folder / "Warm.fxp")) << length;

    plugin.LoadPresets();
    const std::vector<std::string> expected =
      length == 257 ? std::vector<std::string>{"Warm"} : std::vector<std::string>{};
    EXPECT_EQ(plugin.mUserPresetNames, expected) << length;
  }
}
#endif

} // namespace
