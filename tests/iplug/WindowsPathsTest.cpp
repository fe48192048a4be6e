// The Windows side of the settings path and its file operations: UTF-8 text in the framework,
// UTF-16 at the system. Built into every build, compiled only for Windows.

#ifdef _WIN32

#include "IPlugPaths.h"
#include "IPlugUtilities.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace fs = std::filesystem;

namespace
{

using velmar_test::PathFromUtf8;
using velmar_test::ScopedEnv;
using velmar_test::Utf8;

// The same text as UTF-8 bytes and as UTF-16 units, checked in both directions.
struct TextCase
{
  std::string utf8;
  std::wstring utf16;
};

TEST(WindowsText, ConvertsBetweenUtf8AndUtf16)
{
  // The UTF-8 bytes and UTF-16 units written out from the code points by hand.
  const TextCase cases[] = {
    {"", L""},
    {"Warm", L"Warm"},
    {"Pr\xc3\xa9r\xc3\xa9glage \xc3\xbc", L"Pr\u00e9r\u00e9glage \u00fc"},
    {"\xe2\x99\xab", L"\u266b"},
    {"\xf0\x9f\x8e\x9b", std::wstring{wchar_t(0xD83C), wchar_t(0xDF9B)}}, // U+1F39B, a surrogate pair
  };
  for (const TextCase& c : cases)
  {
    // Starting from "stale" shows that the conversion replaces the output rather than appending to
    // it.
    std::wstring wide = L"stale";
    EXPECT_TRUE(iplug::UTF8ToUTF16(c.utf8, wide)) << c.utf8;
    EXPECT_EQ(wide, c.utf16) << c.utf8;
    std::string narrow = "stale";
    EXPECT_TRUE(iplug::UTF16ToUTF8(c.utf16, narrow)) << c.utf8;
    EXPECT_EQ(narrow, c.utf8);
  }
}

TEST(WindowsText, RefusesTextThatIsNotUtf)
{
  // Each input must be refused, and the output must come back empty rather than stale or partly
  // filled.
  for (const char* bad : {"\xc3", "a\xff", "\xc0\xaf", "\xed\xa0\x80"}) // cut, invalid, overlong, surrogate
  {
    std::wstring wide = L"stale";
    EXPECT_FALSE(iplug::UTF8ToUTF16(bad, wide)) << testing::PrintToString(bad);
    EXPECT_TRUE(wide.empty());
  }
  // A lone high surrogate, and a lone low surrogate between two letters; neither has a UTF-8 form.
  for (const std::wstring& bad : {std::wstring{wchar_t(0xD800)}, std::wstring{L'a', wchar_t(0xDC00), L'b'}})
  {
    std::string narrow = "stale";
    EXPECT_FALSE(iplug::UTF16ToUTF8(bad, narrow));
    EXPECT_TRUE(narrow.empty());
  }
}

// A long name as a directory search reports it, its short alternate name, and the UTF-8 name
// expected from the two.
struct FoundNameCase
{
  std::wstring name;
  std::wstring alternate;
  std::string expected;
};

// The long name is used when it converts; otherwise the alternate name is used when it is
// non-empty and converts; otherwise the result is "?". In the last case, both names hold an
// unpaired surrogate, so only "?" is left.
TEST(WindowsText, FoundNameFallsBackToTheShortNameThenToAQuestionMark)
{
  const std::wstring unpaired{wchar_t(0xD800)};
  const FoundNameCase cases[] = {
    {L"Warm.fxp", L"", "Warm.fxp"},
    {L"Gr\u00f6\u00dfe.fxp", L"GRE~1.FXP",
     "Gr\xc3\xb6\xc3\x9f"
     "e.fxp"},
    {L"x" + unpaired + L".fxp", L"X~1.FXP", "X~1.FXP"},
    {L"x" + unpaired + L".fxp", L"", "?"},
    {unpaired, unpaired, "?"},
  };
  for (const FoundNameCase& c : cases)
    EXPECT_EQ(iplug::FoundFileNameUTF8(c.name, c.alternate), c.expected) << c.expected;
}

// Asks the shell for the folder directly, independent of the LOCALAPPDATA variable, and returns an
// empty string if the call fails. CoTaskMemFree runs on both outcomes; when known is still null,
// there is nothing to free.
std::string KnownLocalAppData()
{
  PWSTR known = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)))
    folder = Utf8(fs::path(known));
  CoTaskMemFree(known);
  return folder;
}

struct PathCase
{
  std::optional<std::string> localAppData;
  std::string expected; // empty: the known folder, a backslash, the name
};

// An absolute LOCALAPPDATA is used after trimming trailing separators, and a backslash plus the
// name are appended. Forward slashes inside the value are kept, a root such as "C:\\" keeps its
// single backslash, UNC paths are accepted, and non-ASCII text is preserved. A relative path, a
// bare drive "C:" and an unset variable all fall back to the known folder.
TEST(WindowsINIPath, IsTheLocalApplicationDataFolderThenTheName)
{
  const PathCase cases[] = {
    {"C:\\Users\\me\\AppData\\Local", "C:\\Users\\me\\AppData\\Local\\Plug"},
    {"C:\\Users\\me\\AppData\\Local\\\\", "C:\\Users\\me\\AppData\\Local\\Plug"},
    {"D:/data/", "D:/data\\Plug"},
    {"C:\\", "C:\\Plug"},
    {"\\\\server\\share\\me", "\\\\server\\share\\me\\Plug"},
    {"C:\\Users\\Jos\xc3\xa9\\AppData\\Local", "C:\\Users\\Jos\xc3\xa9\\AppData\\Local\\Plug"},
    {"relative\\data", ""},
    {"C:", ""},
    {std::nullopt, ""},
  };
  const std::string known = KnownLocalAppData();
  // The fallback cases compare against this value, so the test stops if the shell cannot supply
  // it.
  ASSERT_FALSE(known.empty());
  for (const PathCase& c : cases)
  {
    const ScopedEnv data("LOCALAPPDATA", c.localAppData);
    // Starting from "stale" shows that INIPath replaces the string rather than appending to it.
    std::string path = "stale";
    iplug::INIPath(path, "Plug");
    EXPECT_EQ(path, c.expected.empty() ? known + "\\Plug" : c.expected) << c.localAppData.value_or("(unset)");
  }
}

class WindowsFileOps : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  velmar_test::TempFolder mTemp;
  const fs::path& mDir = mTemp.Path();
};

// The path mixes backslashes and slashes, and both folder levels must be created under their exact
// non-ASCII names. The file is then written and read back through the same UTF-8 path. A lone 0xC3
// byte is not UTF-8, so all three operations refuse it.
TEST_F(WindowsFileOps, FoldersAndFilesKeepNamesBeyondAscii)
{
  const std::string name = "Pr\xc3\xa9r\xc3\xa9glage \xc3\xbc";
  const std::string folder = Utf8(mDir) + "\\" + name + "/" + name;
  ASSERT_TRUE(iplug::CreateFolderForOwner(folder));
  EXPECT_TRUE(fs::is_directory(mDir / PathFromUtf8(name) / PathFromUtf8(name))) << "the very name, parents too";

  const std::string file = folder + "/" + name + ".fxp";
  ASSERT_TRUE(iplug::WriteFileAtomically(file, "new", 3));
  EXPECT_EQ(velmar_test::ReadFile(PathFromUtf8(file)), "new");
  iplug::IByteChunk chunk;
  ASSERT_TRUE(iplug::ReadFileToChunk(file, 3, chunk));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.GetData()), 3), "new");

  EXPECT_FALSE(iplug::CreateFolderForOwner("\xc3")) << "not UTF-8";
  EXPECT_FALSE(iplug::WriteFileAtomically(Utf8(mDir) + "\\\xc3", "x", 1));
  EXPECT_FALSE(iplug::ReadFileToChunk(Utf8(mDir) + "\\\xc3", 10, chunk));
}

TEST_F(WindowsFileOps, DevicesAreNoFiles)
{
  // Reading the console would wait for input; the null device is empty but no file either.
  iplug::IByteChunk chunk;
  // Three spellings of device names, one of them in the device namespace; each must be refused by
  // the read rather than opened.
  for (const char* device : {"NUL", "CONIN$", "\\\\.\\NUL"})
    EXPECT_FALSE(iplug::ReadFileToChunk(device, 100, chunk)) << device;
  // Writing to NUL is refused as well, just like reading from it.
  EXPECT_FALSE(iplug::WriteFileAtomically("NUL", "x", 1));
}

} // namespace

#endif
