#pragma once
// A temporary folder for one test, and environment variables set for the life of a scope: tests that
// touch the settings folder point the data and home folders here, never at the real home folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <stdlib.h>

#ifdef _WIN32
#include <atomic>
#include <random>
#include <system_error>

#include <process.h>
#endif

namespace velmar_test
{

// A path's UTF-8 text (path::string() would give the process's code page on Windows).
inline std::string Utf8(const std::filesystem::path& path)
{
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// The path named by UTF-8 text.
inline std::filesystem::path PathFromUtf8(const std::string& text)
{
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Makes a new folder named prefix + six random characters under the system's temporary folder.
// Returns an empty path when that fails.
inline std::filesystem::path MakeTemporaryFolder(const char* prefix)
{
#ifdef _WIN32
  // No mkdtemp: a random name, created only if it does not exist yet.
  static std::atomic<unsigned> sequence{0};
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec)
    return {};
  std::mt19937 random(std::random_device{}() ^ (static_cast<unsigned>(_getpid()) << 8) ^ sequence++);
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i)
      name += letters[random() % (sizeof letters - 1)];
    const std::filesystem::path path = base / name;
    if (std::filesystem::create_directory(path, ec))
      return path;
  }
  return {};
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    return {};
  return pattern;
#endif
}

#ifdef _WIN32
inline std::wstring Wide(const std::string& utf8)
{
  const std::u16string text = PathFromUtf8(utf8).u16string();
  return {text.begin(), text.end()};
}
#endif

// The variable's value as UTF-8 text, or nullopt when it is not set.
inline std::optional<std::string> GetEnv(const char* name)
{
#ifdef _WIN32
  // The wide environment: the narrow one holds the values in the process's code page.
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  if (!value)
    return std::nullopt;
  return Utf8(std::filesystem::path(value));
#else
  const char* value = std::getenv(name);
  if (!value)
    return std::nullopt;
  return std::string(value);
#endif
}

// Sets the variable to UTF-8 text, or removes it (nullopt).
inline void SetEnv(const char* name, const std::optional<std::string>& value)
{
#ifdef _WIN32
  // An empty value removes the variable.
  _wputenv_s(Wide(name).c_str(), value ? Wide(*value).c_str() : L"");
#else
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
#endif
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder
{
public:
  TempFolder() : mPath(MakeTemporaryFolder("velmar-test-")) {}
  ~TempFolder()
  {
    std::error_code ec;
    if (!mPath.empty())
      std::filesystem::remove_all(mPath, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return mPath; }
  bool Ok() const { return !mPath.empty(); }

private:
  std::filesystem::path mPath;
};

// The whole content of a file, or an empty text when it can't be read; never an exception, also when
// a read fails after the file opened (a /proc file of a process that ended in between: ESRCH), where
// it gives what was read before. istream::read turns what the file buffer throws into the stream's
// bad state; an istreambuf_iterator would let libstdc++'s "error reading the file" out of the test.
inline std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

// Sets an environment variable, or removes it (nullopt), and restores the old state at the end.
class ScopedEnv
{
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : mName(name), mOld(GetEnv(name))
  {
    SetEnv(name, value);
  }
  ~ScopedEnv() { SetEnv(mName, mOld); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* mName;
  std::optional<std::string> mOld;
};

} // namespace velmar_test
