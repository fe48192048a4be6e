#include "IPlugLocale.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace iplug
{

std::string FixedDecimalText(double value, int decimals)
{
  // Room for a sign, the 309 digits of the largest double before the point, the point and at most 400
  // decimals.
  std::array<char, 309 + 1 + 1 + 400> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                       std::clamp(decimals, 0, 400));
  if (ec != std::errc())
    return {};
  return std::string(buffer.data(), end);
}

#if defined(_WIN32)

// The CRT's locale becomes the thread's own for the scope, with "C" numbers. Where the CRT cannot give
// one thread a locale of its own (msvcrt.dll), the locale is left alone rather than changed for the
// whole process: that CRT's locales all have a one-byte decimal separator, which the JSON reader
// adapts to by itself.
ClassicNumbersScope::ClassicNumbersScope() : mThreadLocaleMode(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE))
{
  if (mThreadLocaleMode == -1)
    return;
  if (const char* numeric = std::setlocale(LC_NUMERIC, nullptr))
    mNumeric = numeric;
  std::setlocale(LC_NUMERIC, "C");
}

ClassicNumbersScope::~ClassicNumbersScope()
{
  if (mThreadLocaleMode == -1)
    return;
  if (!mNumeric.empty())
    std::setlocale(LC_NUMERIC, mNumeric.c_str());
  _configthreadlocale(mThreadLocaleMode);
}

#else

namespace
{

locale_t ClassicLocale()
{
  // Made once and kept for the life of the process; uselocale() needs it to outlive every scope.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

} // namespace

ClassicNumbersScope::ClassicNumbersScope()
{
  if (const locale_t classic = ClassicLocale())
    mPrevious = uselocale(classic);
}

ClassicNumbersScope::~ClassicNumbersScope()
{
  if (mPrevious)
    uselocale(static_cast<locale_t>(mPrevious));
}

#endif

nlohmann::json ParseJSONText(std::string_view text)
{
  const ClassicNumbersScope numbers;
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

} // namespace iplug
