// The settings path and the file operations under it.

#include "IPlugPaths.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace
{

using velmar_test::ScopedEnv;

struct PathCase
{
  std::optional<std::string> dataHome;
  std::string home;
  std::string expected;
};

// The Windows folder: WindowsPathsTest.cpp.
#ifndef _WIN32
TEST(INIPath, FollowsTheDataFolderConvention)
{
  const PathCase cases[] = {
    {"/data/me", "/home/me", "/data/me/Plug"},
    {"/data/me//", "/home/me", "/data/me/Plug"},
    {std::nullopt, "/home/me", "/home/me/.local/share/Plug"},
    {"", "/home/me/", "/home/me/.local/share/Plug"},
    {"relative/data", "/home/me", "/home/me/.local/share/Plug"},
    {"/", "/home/me", "/Plug"},
  };
  for (const PathCase& c : cases)
  {
    const ScopedEnv data("XDG_DATA_HOME", c.dataHome);
    const ScopedEnv home("HOME", c.home);
    std::string path = "stale";
    iplug::INIPath(path, "Plug");
    EXPECT_EQ(path, c.expected) << (c.dataHome ? *c.dataHome : "(unset)") << " / " << c.home;
  }
}
#endif

class FileOps : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  static std::string Read(const fs::path& path) { return velmar_test::ReadFile(path); }
#ifndef _WIN32
  static unsigned Mode(const fs::path& path)
  {
    struct stat info
    {
    };
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
#endif

  velmar_test::TempFolder mTemp;
  const fs::path& mDir = mTemp.Path();
};

TEST_F(FileOps, FolderIsCreatedForTheOwnerWithItsParents)
{
  const fs::path folder = mDir / "a" / "b" / "Plug";
#ifdef _WIN32
  // No permission bits: a new folder takes the access rights of its parent.
  EXPECT_TRUE(iplug::CreateFolderForOwner(folder.string()));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(iplug::CreateFolderForOwner(folder.string() + "/")) << "an existing folder is fine";
#else
  const mode_t oldMask = umask(022);
  EXPECT_TRUE(iplug::CreateFolderForOwner(folder.string()));
  EXPECT_EQ(umask(oldMask), 022u) << "the file-creation mask is left alone";
  EXPECT_EQ(Mode(mDir / "a"), 0700u);
  EXPECT_EQ(Mode(mDir / "a" / "b"), 0700u);
  EXPECT_EQ(Mode(folder), 0700u);

  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read);
  EXPECT_TRUE(iplug::CreateFolderForOwner(folder.string() + "/")) << "an existing folder is fine";
  EXPECT_EQ(Mode(folder), 0740u) << "and keeps its permissions";
#endif

  std::ofstream(mDir / "file") << "x";
  EXPECT_FALSE(iplug::CreateFolderForOwner((mDir / "file").string()));
  EXPECT_FALSE(iplug::CreateFolderForOwner((mDir / "file" / "sub").string()));
  EXPECT_FALSE(iplug::CreateFolderForOwner(""));
}

TEST_F(FileOps, WritingReplacesTheFileInOneStep)
{
  const fs::path file = mDir / "prefs.json";
  std::ofstream(file) << "old content";
  // A second name for the old file: writing in place would change what it shows too.
  fs::create_hard_link(file, mDir / "old-link");

  const std::string text = "new";
  ASSERT_TRUE(iplug::WriteFileAtomically(file.string(), text.data(), text.size()));
  EXPECT_EQ(Read(file), "new");
  EXPECT_EQ(Read(mDir / "old-link"), "old content") << "the new content went to a new file";
  EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 2) << "no temporary file left";

  EXPECT_FALSE(iplug::WriteFileAtomically((mDir / "missing" / "f").string(), "x", 1));
  EXPECT_FALSE(fs::exists(mDir / "missing"));
  EXPECT_FALSE(iplug::WriteFileAtomically(mDir.string(), "x", 1)) << "a folder is not replaced";
  EXPECT_TRUE(fs::is_directory(mDir));
  EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 2);
}

// "e" followed by n two-byte characters (U+00E9).
std::string AccentedName(int n)
{
  std::string name = "e";
  for (int i = 0; i < n; ++i)
    name += "\xc3\xa9";
  return name;
}

// The temporary file's name is the target's, shortened by whole characters so that it and the
// 11-character suffix fit the file system's 255 bytes: every file name the folder takes is written.
TEST_F(FileOps, EveryFileNameTheFolderTakesIsWritten)
{
  struct NameCase
  {
    std::string name;
    std::string temporaryBase; // the name part of TemporaryPathBase for the suffix of 11
  };
  const NameCase cases[] = {
    {"prefs.json", "prefs.json"},
    {std::string(244, 'a'), std::string(244, 'a')},
    {std::string(245, 'b'), std::string(244, 'b')},
    {std::string(251, 'c') + ".fxp", std::string(244, 'c')},
    {std::string(255, 'd'), std::string(244, 'd')},
    // 255 bytes; 244 would end inside a character, so 243 (the "e" and 121 characters).
    {AccentedName(127), AccentedName(121)},
  };
  for (const NameCase& c : cases)
  {
    SCOPED_TRACE(c.name.size());
    const fs::path file = mDir / velmar_test::PathFromUtf8(c.name);
    EXPECT_EQ(iplug::TemporaryPathBase(velmar_test::Utf8(file), 11),
              velmar_test::Utf8(mDir / velmar_test::PathFromUtf8(c.temporaryBase)));
    ASSERT_TRUE(iplug::WriteFileAtomically(velmar_test::Utf8(file), "new", 3));
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 1) << "no temporary file left";
    fs::remove(file);
  }

  // One byte more is no file name: nothing is written, nothing is left.
  const std::string tooLong = velmar_test::Utf8(mDir / std::string(256, 'f'));
  EXPECT_EQ(iplug::TemporaryPathBase(tooLong, 11), "");
  EXPECT_FALSE(iplug::WriteFileAtomically(tooLong, "x", 1));
  EXPECT_TRUE(fs::is_empty(mDir));
}

TEST_F(FileOps, ReadingTakesWholeRegularFilesUpToTheLimit)
{
  std::ofstream(mDir / "five") << "12345";
  iplug::IByteChunk chunk;
  ASSERT_TRUE(iplug::ReadFileToChunk((mDir / "five").string(), 5, chunk));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.GetData()), 5), "12345");
  EXPECT_FALSE(iplug::ReadFileToChunk((mDir / "five").string(), 4, chunk));
  EXPECT_EQ(chunk.Size(), 0);
  EXPECT_FALSE(iplug::ReadFileToChunk(mDir.string(), 100, chunk));
  EXPECT_FALSE(iplug::ReadFileToChunk((mDir / "absent").string(), 100, chunk));
  std::ofstream(mDir / "empty");
  EXPECT_TRUE(iplug::ReadFileToChunk((mDir / "empty").string(), 100, chunk));
  EXPECT_EQ(chunk.Size(), 0);
}

} // namespace
