// Linked into every test program: before any test runs, the home and data folders (on Windows the
// local application data folder) point at a temporary folder of the program's own, removed at exit.
// The plug-in keeps its settings in the user's data folder, and no test may touch the real one,
// however the program is started.

#include "TempFolders.h"

#include <cstdlib>
#include <filesystem>

namespace
{

class TestHome
{
public:
  TestHome()
  {
    mPath = velmar_test::MakeTemporaryFolder("velmar-home-");
    if (mPath.empty())
      std::abort(); // running on would put the settings into the real home folder
#ifdef _WIN32
    velmar_test::SetEnv("LOCALAPPDATA", velmar_test::Utf8(mPath / "AppData" / "Local"));
#else
    velmar_test::SetEnv("HOME", mPath.string());
    velmar_test::SetEnv("XDG_DATA_HOME", (mPath / ".local" / "share").string());
#endif
  }
  ~TestHome()
  {
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

private:
  std::filesystem::path mPath;
};

const TestHome gTestHome;

} // namespace
