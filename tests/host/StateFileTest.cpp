// The host's reading of a state file is the plug-in's: a record with fractions is taken whatever
// locale the calling thread has, also one whose decimal separator is two bytes long (ps_AF's
// U+066B), which the JSON library's own number reading cannot handle.

#include "StateFile.h"

#include "TempFolders.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace
{

TEST(StateFile, RecordWithFractionsIsTakenUnderAForeignLocale)
{
  velmar_test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  // The locale compiled for this test (Debian's "locales" package gives localedef its sources).
  const std::string compiled = (folder.Path() / "ps_AF.UTF-8").string();
  const std::string command = "localedef -i ps_AF -f UTF-8 '" + compiled + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const velmar_test::ScopedEnv path("LOCPATH", folder.Path().string());
  locale_t foreign = nullptr;
  {
    // The C library keeps its copy of LOCPATH for good; not a leak of the code under test.
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler keep;
#endif
    foreign = newlocale(LC_ALL_MASK, "ps_AF.UTF-8", static_cast<locale_t>(nullptr));
  }
  ASSERT_NE(foreign, static_cast<locale_t>(nullptr));

  const std::string record = R"({"params":[{"name":"Width","value":150.5},{"name":"EQ Band 0","value":-1.5}]})";
  iplug::IByteChunk chunk;
  const auto length = static_cast<int32_t>(record.size());
  chunk.Put(&length);
  chunk.PutBytes(record.data(), length);

  const locale_t before = uselocale(foreign);
  char written[32];
  std::snprintf(written, sizeof written, "%.1f", 0.5);
  std::string problem = "not asked";
  std::string failure;
  try
  {
    problem = VelmarHost::StateRecordProblem(chunk);
  }
  catch (const std::exception& error)
  {
    failure = error.what();
  }
  uselocale(before);
  freelocale(foreign);
  ASSERT_NE(std::string(written), "0.5") << "the locale writes a decimal point: the test shows nothing";
  EXPECT_EQ(problem, "") << failure;
}

} // namespace
