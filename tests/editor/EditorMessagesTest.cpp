// The plug-in's editor messages: what a page receives when it becomes ready and what each tagged
// message of the page does.

#include "EditorTestSupport.h"

#include "TempFolders.h"
#include "VelmarDuskfield_PresetNames.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace EditorTest
{
namespace
{

namespace fs = std::filesystem;
using namespace std::string_literals;

// Every test gets a settings folder of its own.
class Messages : public EditorFixture
{
protected:
  // The temporary folder is checked before the fixture's own set-up, so a folder that could not be
  // made ends the test before the plug-in and its editor are used.
  void SetUp() override
  {
    ASSERT_TRUE(mTemp.Ok());
    EditorFixture::SetUp();
  }
  // The settings folder that the plug-in is expected to use once the data variable points at the
  // temporary "data" folder; preferences and .fxp presets are looked for here.
  fs::path Folder() const { return mTemp.Path() / "data" / "VelmarDuskfield"; }
  // Collects the relative path of every file and folder under `root`, at any depth, so a refused
  // preset name can be shown to have created nothing anywhere, even outside the settings folder;
  // an error from the iterator only shortens the set.
  std::set<std::string> FilesUnder(const fs::path& root) const
  {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
      files.insert(velmar_test::Utf8(fs::relative(it->path(), root)));
    return files;
  }

  // Declared before `mData` so it is built first and its path can feed the variable; members are
  // destroyed in reverse order, so `mData` goes before the folder.
  velmar_test::TempFolder mTemp;
#ifdef _WIN32
  velmar_test::ScopedEnv mData{"LOCALAPPDATA", velmar_test::Utf8(mTemp.Path() / "data")};
#else
  velmar_test::ScopedEnv mData{"XDG_DATA_HOME", (mTemp.Path() / "data").string()};
#endif
};

TEST_F(Messages, PageReadySendsValuesThenInformationThenPresetList)
{
  // `Set` on the parameter itself rather than `SetParam`: 150 of 0..200 is the normalised 0.75
  // checked below.
  plugin.GetParam(kWidth)->Set(150.0);
  PageReady();
  auto scripts = Take();
  // After the descriptions come ten parameter values, the information record (tag -2) and the
  // preset list (tag 200), twelve in all.
  scripts.erase(scripts.begin()); // the descriptions
  ASSERT_EQ(scripts.size(), 12u);
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(scripts[i].rfind("SPVFD(" + std::to_string(i) + ", ", 0) == 0) << scripts[i];
  EXPECT_EQ(scripts[1], "SPVFD(1, 0.750000)");

  const auto info = ParseSAMFD(scripts[10]);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag, -2);
  EXPECT_EQ(info->payload.rfind("{\"buildDate\":", 0), 0u);
  const json record = json::parse(info->payload);
  // Parsing and dumping again must give the same text, so the record goes out compact with its
  // members sorted.
  EXPECT_EQ(record.dump(), info->payload) << "compact, members in alphabetical order";
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"buildDate", "copyright", "dark", "factoryPresets", "height",
                                            "manufacturer", "name", "numChans", "trackname", "version", "width"}));
  // A month name, a day of one or two digits padded with a space, then a four-digit year.
  EXPECT_TRUE(std::regex_match(record["buildDate"].get<std::string>(),
                               std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}")))
    << record["buildDate"];
  EXPECT_FALSE(record["copyright"].get<std::string>().empty());
  EXPECT_EQ(record["factoryPresets"], json::parse(R"(["Empty"])"));
  EXPECT_EQ(record["version"], "1.0.0");
  EXPECT_EQ(record["width"], 600);
  EXPECT_EQ(record["height"], 500);
  EXPECT_EQ(record["manufacturer"], "Velmar");
  EXPECT_EQ(record["name"], "VelmarDuskfield");
  EXPECT_EQ(record["numChans"], 0) << "no block processed yet";
  EXPECT_EQ(record["trackname"], "");

  const auto presets = ParseSAMFD(scripts[11]);
  ASSERT_TRUE(presets);
  EXPECT_EQ(presets->tag, 200);
  // Empty because each test's settings folder starts with no presets in it.
  EXPECT_EQ(presets->payload, "[]");
  EXPECT_TRUE(plugin.mEditorOpen);
  EXPECT_TRUE(plugin.mEditorDirty.load());
}

struct TrackHost : HostRecorder
{
  std::string name;
  // Hands the page whatever name the test stored, valid text or not.
  void GetTrackName(std::string& out) const override { out = name; }
};

TEST_F(Messages, TrackNameComesFromTheHostAndOnlyAsValidText)
{
  // "Drums" with a valid two-byte é passes through unchanged; the lone byte 0xff is not UTF-8, so
  // the name goes out empty.
  for (const auto& [name, expected] :
       std::vector<std::pair<std::string, std::string>>{{"Drums \xc3\xa9", "Drums \xc3\xa9"}, {"Bad \xff", ""}})
  {
    TrackHost track;
    track.name = name;
    plugin.SetHostCallbacks(&track);
    PageReady();
    const auto info = Tagged(Take(), -2);
    ASSERT_EQ(info.size(), 1u) << "the record goes out whatever the host's name";
    EXPECT_EQ(json::parse(info[0].payload)["trackname"], expected);
    // The local `TrackHost` ends with this iteration, so the plug-in is pointed back at the
    // fixture's host before that happens.
    plugin.SetHostCallbacks(&host);
  }
}

struct FactoryCase
{
  const char* what;
  std::string payload;
  bool toDefaults;
};

TEST_F(Messages, FactoryPresetEmptyReturnsToTheDefaultsAndTellsHostAndProcessing)
{
  // The "s" literal keeps the trailing zero byte, so that payload is six bytes long; only "Empty"
  // with or without that zero byte counts as the factory preset.
  const std::vector<FactoryCase> cases{
    {"the name", "Empty", true},
    {"with a padding zero", "Empty\0"s, true},
    {"followed by a space", "Empty ", false},
    {"another name", "Warm", false},
  };
  PageReady();
  for (const FactoryCase& c : cases)
  {
    // Values away from the defaults each round, and cleared records, so that only this message's
    // effects are seen.
    plugin.SetParam(kWidth, 150.0);
    plugin.SetParam(kEQBand0 + 2, -1.5);
    host.changes.clear();
    Take();
    SendTagged(100, c.payload);
    const auto scripts = Take();
    if (!c.toDefaults)
    {
      EXPECT_DOUBLE_EQ(plugin.GetParam(kWidth)->Value(), 150.0) << c.what;
      EXPECT_TRUE(scripts.empty()) << c.what;
      continue;
    }
    EXPECT_DOUBLE_EQ(plugin.GetParam(kWidth)->Value(), 100.0) << c.what;
    EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand0 + 2)->Value(), 0.0) << c.what;
    // One script per parameter; the width default of 100 over 0..200 and the band 2 default of 0
    // dB over -6..6 both give 0.5, and band 2 is index 5.
    ASSERT_EQ(scripts.size(), 10u) << c.what;
    EXPECT_EQ(scripts[1], "SPVFD(1, 0.500000)");
    EXPECT_EQ(scripts[5], "SPVFD(5, 0.500000)");
    // The processing follows the defaults (width target 1.0, band gain 0 dB) and the host hears all ten.
    EXPECT_DOUBLE_EQ(plugin.mWidthTarget.load(), 1.0) << c.what;
    EXPECT_DOUBLE_EQ(plugin.mBandGainsDB[2].load(), 0.0) << c.what;
    // Indices are gathered in a set so a parameter reported twice counts once; all ten must
    // appear.
    std::set<int> informed;
    for (const auto& [idx, value] : host.changes)
      informed.insert(idx);
    EXPECT_EQ(informed.size(), 10u) << c.what;
  }
}

struct PrefsCase
{
  const char* payload;
  bool stored;
  SPlugPref expected;
};

TEST_F(Messages, PreferencesTakeTextMembersOnly)
{
  // Members must be text: one number member, such as "tilt":5, refuses the whole message. Text is
  // read from its leading number, so " -90 dB" gives -90, "1.9e3" gives dark 1 and "+2.5e1x" gives
  // tilt 25, while "abc" leaves dark at 0 yet the message is stored. A non-object, trailing text
  // or nothing at all is refused.
  const std::vector<PrefsCase> cases{
    {R"({"dark":"2"})", true, {2, 0.0, -120}},
    {R"({"dark":2})", false, {0, 0.0, -120}},
    {R"({"dark":"2","tilt":5})", false, {0, 0.0, -120}},
    {R"({"tilt":"-3.5"})", true, {0, -3.5, -120}},
    {R"({"dbRange":" -90 dB","dark":"abc"})", true, {0, 0.0, -90}},
    {R"({"dark":"1.9e3"})", true, {1, 0.0, -120}},
    {R"({"tilt":"+2.5e1x"})", true, {0, 25.0, -120}},
    {R"(["dark"])", false, {0, 0.0, -120}},
    {R"({"dark":"2"} extra)", false, {0, 0.0, -120}},
    {"", false, {0, 0.0, -120}},
  };
  const fs::path file = Folder() / "preferences.json";
  fs::create_directories(Folder()); // the constructor makes it; this test's folder is new
  for (const PrefsCase& c : cases)
  {
    // Each case starts from default preferences and no file, so a case never sees what the one
    // before it stored.
    plugin.mPrefs = SPlugPref{};
    fs::remove(file);
    SendTagged(999, c.payload);
    EXPECT_EQ(plugin.mPrefs.dark, c.expected.dark) << c.payload;
    EXPECT_DOUBLE_EQ(plugin.mPrefs.tilt, c.expected.tilt) << c.payload;
    EXPECT_EQ(plugin.mPrefs.dbRange, c.expected.dbRange) << c.payload;
    EXPECT_EQ(fs::exists(file), c.stored) << c.payload;
    if (c.stored)
    {
      // Only "dark" is written, whatever else was accepted: the tilt case stores {"dark":0}.
      EXPECT_EQ(velmar_test::ReadFile(file), "{\"dark\":" + std::to_string(c.expected.dark) + "}") << c.payload;
    }
  }
}

struct LearningCommandCase
{
  std::string payload;
  bool reportsDone;
  bool resets;
};

TEST_F(Messages, LearningCommandZeroAnnouncesOneResetsOthersDoNothing)
{
  // "abc" acts like "0" and " 1x" acts like "1", so the command is read from its leading number;
  // "2" does nothing.
  const std::vector<LearningCommandCase> cases{
    {"0", true, false}, {"abc", true, false}, {"1", false, true}, {"2", false, false}, {" 1x", false, true},
  };
  plugin.Prepare(44100.0, 512);
  PageReady();
  for (const LearningCommandCase& c : cases)
  {
    // Each round starts with learned bands, applied targets and the done latch cleared, and one
    // idle pass before the message so the report checked below comes only from it.
    plugin.InjectLearning({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, false);
    plugin.mTargetsApplied.store(true);
    plugin.mLearningDone.store(false);
    plugin.OnIdle(); // clears the latch
    Take();
    SendTagged(-900, c.payload);
    plugin.OnIdle();
    EXPECT_EQ(Tagged(Take(), -900).size(), c.reportsDone ? 1u : 0u) << c.payload;
    // A learning reset is carried out at the start of the next block.
    PluginTest::StereoBlock block(512);
    // One block is processed because the reset takes effect only when a block starts.
    block.Process(plugin);
    EXPECT_EQ(plugin.GetCorrelationMeter().AreBandsLearned(), !c.resets) << c.payload;
    EXPECT_EQ(plugin.mTargetsApplied.load(), !c.resets) << c.payload;
  }
}

TEST_F(Messages, ResetMessageRestartsLearning)
{
  plugin.Prepare(44100.0, 512);
  plugin.InjectLearning({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, true);
  plugin.mTargetsApplied.store(true);
  plugin.mLearningDone.store(true);
  // Tag -901 with "reset" clears the learned bands, the applied targets and the done flag, even
  // after learning had finished.
  SendTagged(-901, R"({"msg":"reset"})");
  PluginTest::StereoBlock block(512);
  block.Process(plugin);
  EXPECT_FALSE(plugin.GetCorrelationMeter().AreBandsLearned());
  EXPECT_FALSE(plugin.mTargetsApplied.load());
  EXPECT_FALSE(plugin.mLearningDone.load());
}

struct ResizeCase
{
  const char* payload;
  int width, height; // 0 x 0: not resized
};

TEST_F(Messages, ResizeTakesWholeNumbersWithoutLimits)
{
  // Both members must be numbers: the fraction is dropped toward zero (720.9 gives 720, -5.9 gives
  // -5), negatives pass, and 1e300, which no int holds, is refused like a missing or text member.
  const std::vector<ResizeCase> cases{
    {R"({"x":720.9,"y":600.4})", 720, 600},
    {R"({"x":720})", 0, 0},
    {R"({"x":"720","y":600})", 0, 0},
    {R"({"x":-5.9,"y":3})", -5, 3},
    {R"({"x":1e300,"y":3})", 0, 0},
    {"[720,600]", 0, 0},
    {"", 0, 0},
  };
  for (const ResizeCase& c : cases)
  {
    // Starting from 0 x 0 lets a refused message show as an unchanged 0 x 0.
    plugin.Resize(0, 0);
    SendTagged(-99, c.payload);
    EXPECT_EQ(plugin.GetEditorWidth(), c.width) << c.payload;
    EXPECT_EQ(plugin.GetEditorHeight(), c.height) << c.payload;
  }
}

TEST_F(Messages, UnknownTagDoesNothingAndReturnsTrue)
{
  PageReady();
  Take();
  const auto before = plugin.GetParam(kWidth)->Value();
  // A tag the plug-in does not handle still returns true, with data or with a null pointer and no
  // size.
  EXPECT_TRUE(plugin.OnMessage(42, -1, 3, "abc"));
  EXPECT_TRUE(plugin.OnMessage(42, -1, 0, nullptr));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(plugin.GetParam(kWidth)->Value(), before);
}

TEST_F(Messages, UserPresetsRoundTripThroughTheSettingsFolder)
{
  PageReady();
  plugin.SetParam(kWidth, 150.0);
  Take();
  // Tag 102 saves the current state under the payload's name and sends the preset list again.
  SendTagged(102, "Warm Pad \xc3\xa9");
  EXPECT_TRUE(fs::exists(Folder() / velmar_test::PathFromUtf8("Warm Pad \xc3\xa9.fxp")));
  const auto lists = Tagged(Take(), 200);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].payload, "[\"Warm Pad \xc3\xa9\"]");

  plugin.SetParam(kWidth, 30.0);
  // Tag 101 loads by name, bringing width back from 30 to 150; an unknown name changes nothing.
  SendTagged(101, "Warm Pad \xc3\xa9");
  EXPECT_DOUBLE_EQ(plugin.GetParam(kWidth)->Value(), 150.0);
  SendTagged(101, "Absent");
  EXPECT_DOUBLE_EQ(plugin.GetParam(kWidth)->Value(), 150.0);
}

// Preset names from the page never lead outside the settings folder, nor to hidden or unnamed files.
TEST_F(Messages, UnusablePresetNamesAreRefused)
{
  // Empty and dot names, path separators, an absolute path, broken UTF-8 ("ok" with a cut-off
  // sequence) and an encoded surrogate, plus Windows-only characters and device names.
  const std::vector<std::string> names{
    "",
    ".",
    "..",
    ".hidden",
    "../escape",
    "a/b",
    "a\\b",
    "/abs",
    "\xff\xfe",
    "ok\xc3",
    "\xed\xa0\x80" /* surrogate */,
#ifdef _WIN32
    "a:b",
    "x?y",
    "NUL",
    "com1.txt",
#endif
  };
  PageReady();
  // A preset that a name with "../" would reach, if such names were used.
  plugin.SetParam(kWidth, 10.0);
  ASSERT_TRUE(plugin.SavePresetAsFXP(velmar_test::Utf8(mTemp.Path() / "data" / "escape.fxp").c_str()));
  fs::create_directories(Folder() / "a");
  ASSERT_TRUE(plugin.SavePresetAsFXP(velmar_test::Utf8(Folder() / "a" / "b.fxp").c_str()));
  const auto before = FilesUnder(mTemp.Path());

  plugin.SetParam(kWidth, 150.0);
  for (const std::string& name : names)
  {
    Take();
    SendTagged(102, name);
    EXPECT_EQ(FilesUnder(mTemp.Path()), before) << "save '" << name << "'";
    // A refused save still answers with exactly one preset list.
    EXPECT_EQ(Tagged(Take(), 200).size(), 1u) << "the page still gets the list after '" << name << "'";
    SendTagged(101, name);
    EXPECT_DOUBLE_EQ(plugin.GetParam(kWidth)->Value(), 150.0) << "load '" << name << "'";
  }
}

struct PresetNameCase
{
  std::string name;
  bool usableOnPosix;
  bool usableOnWindows;
};

// The rules for a preset name from the page. On Windows a name must also be a file name there: none
// of < > : " | ? * and no control character, and no device name (CON, PRN, AUX, NUL, COM0 to COM9,
// LPT0 to LPT9, also with a superscript 1, 2 or 3, CONIN$, CONOUT$), whatever its case, extension
// or trailing spaces.
TEST(PresetNames, UsableNamesFollowTheFileNameRulesOfTheSystem)
{
  const std::vector<PresetNameCase> cases{
    {"Warm Pad \xc3\xa9", true, true},
    {"x..y", true, true},
    {"ends with a dot.", true, true},
    {"", false, false},
    {".", false, false},
    {"..", false, false},
    {".hidden", false, false},
    {"a/b", false, false},
    {"a\\b", false, false},
    {"a\0b"s, false, false},
    {"\xff", false, false},
    {"a:b", true, false},
    {"a<b", true, false},
    {"a>b", true, false},
    {"a\"b", true, false},
    {"a|b", true, false},
    {"a?b", true, false},
    {"a*b", true, false},
    {"tab\there", true, false},
    {"\x1f", true, false},
    {"\x7f", true, true},
    {"CON", true, false},
    {"con", true, false},
    {"Nul", true, false},
    {"AUX.x", true, false},
    {"prn ", true, false},
    {"NUL .x", true, false},
    {"COM1", true, false},
    {"lpt9", true, false},
    {"COM0", true, false},
    {"COM\xc2\xb9", true, false},
    {"lpt\xc2\xb3", true, false},
    {"CONIN$", true, false},
    {"conout$", true, false},
    {"CONSOLE", true, true},
    {"COM10", true, true},
    {"COM", true, true},
    {"LPT", true, true},
    {"COMA", true, true},
    {"COM\xc2\xb4", true, true},
    {"AUX1", true, true},
    {"Nullify", true, true},
    {"x CON", true, true},
    {"CON_x", true, true},
  };
  for (const PresetNameCase& c : cases)
  {
#ifdef _WIN32
    const bool expected = c.usableOnWindows;
#else
    const bool expected = c.usableOnPosix;
#endif
    // Each case is judged by the rules of the system the test is built for.
    EXPECT_EQ(VelmarPresetNames::IsUsablePresetName(c.name), expected) << "'" << c.name << "'";
  }
}

TEST_F(Messages, PresetFilesWithNamesThatAreNotTextAreLeftOutOfTheList)
{
  fs::create_directories(Folder());
  std::ofstream(Folder() / "Good.fxp") << "x";
#ifdef _WIN32
  // A Windows name that is no text: UTF-16 with an unpaired surrogate.
  std::ofstream(Folder() / std::wstring(L"Bad\xd800.fxp")) << "x";
#else
  // Byte 0xff makes a POSIX file name that is not UTF-8.
  std::ofstream(Folder() / "Bad\xff.fxp") << "x";
#endif
  // Built from UTF-8 so that é gives the same name on both systems.
  std::ofstream(Folder() / velmar_test::PathFromUtf8("Caf\xc3\xa9.fxp")) << "x";
  PageReady();
  const auto lists = Tagged(Take(), 200);
  ASSERT_EQ(lists.size(), 1u);
  const json names = json::parse(lists[0].payload);
  // Only files whose names are valid text reach the list, without their ".fxp".
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"Good", "Caf\xc3\xa9"}));
}

TEST_F(Messages, ParamChangeFromThePageMarksTheEditorAndCloseStopsTheTick)
{
  PageReady();
  plugin.mEditorDirty.store(false);
  // A change from the page, here with index -5, marks the editor for an update.
  plugin.OnParamChangeUI(-5, iplug::kUI);
  EXPECT_TRUE(plugin.mEditorDirty.load());
  plugin.OnUIClose();
  EXPECT_FALSE(plugin.mEditorOpen);
  Take();
  // Set apart from the current side gain so that an idle pass would have a change to send if the
  // tick still ran.
  plugin.lastSentAutoSideGain = 5.0;
  plugin.OnIdle();
  EXPECT_TRUE(Take().empty()) << "no tick while the editor is closed";
}

} // namespace
} // namespace EditorTest
