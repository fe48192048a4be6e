// The helpers test programs read files with: whole files byte for byte, and an empty text for what
// cannot be read, without an exception, however the read fails.

#include "TempFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace
{

using velmar_test::ReadFile;

TEST(ReadFile, GivesTheWholeFileByteForByte)
{
  velmar_test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  // Longer than any one read, and every byte value but the top few among them: zero bytes, and line
  // ends that a text mode would change.
  std::string bytes;
  for (int i = 0; i < 10000; ++i)
    bytes.push_back(static_cast<char>(i % 251));
  std::ofstream(folder.Path() / "data", std::ios::binary) << bytes;
  std::ofstream(folder.Path() / "empty", std::ios::binary);

  EXPECT_EQ(ReadFile(folder.Path() / "data"), bytes);
  EXPECT_EQ(ReadFile(folder.Path() / "empty"), "");
}

// A file that does not open, and one that opens and then fails its read (a folder opened as a file:
// EISDIR, as a /proc file of a process that ended after the open fails with ESRCH).
TEST(ReadFile, GivesAnEmptyTextForWhatCannotBeRead)
{
  velmar_test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  std::string text = "unchanged";
  EXPECT_NO_THROW(text = ReadFile(folder.Path() / "absent"));
  EXPECT_EQ(text, "");
  text = "unchanged";
  EXPECT_NO_THROW(text = ReadFile(folder.Path()));
  EXPECT_EQ(text, "");
}

#ifndef _WIN32
// A /proc file reports no size: it is read to its end.
TEST(ReadFile, ReadsAProcFileToItsEnd)
{
  const std::string stat = ReadFile("/proc/self/stat");
  EXPECT_EQ(stat.rfind(std::to_string(getpid()) + " (", 0), 0u) << stat;
  EXPECT_EQ(stat.back(), '\n') << stat;
}
#endif

} // namespace
