// Linked into every test program: before any test runs, the home and data folders point at a
// temporary folder of the program's own, removed at exit. The plug-in keeps its settings in the
// user's data folder, and no test may touch the real one, however the program is started.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace
{

class TestHome
{
public:
  TestHome()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-home-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      std::abort(); // running on would put the settings into the real home folder
    mPath = pattern;
    setenv("HOME", mPath.c_str(), 1);
    setenv("XDG_DATA_HOME", (mPath / ".local" / "share").c_str(), 1);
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
