#pragma once
// Numbers in text that another program reads or writes (the scripts and JSON exchanged with the
// editor page) always use a decimal point, whatever locale the host has set for its process. A host
// in de_DE, for instance, makes the C library write 0.5 as "0,500000" and read "0.25" as 0.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace iplug
{

// value with exactly `decimals` digits after a decimal point, as printf's "%.*f" writes it in the
// "C" locale (also "inf", "-inf", "nan" and "-nan").
std::string FixedDecimalText(double value, int decimals);

// While it lives, the C library's number conventions on the calling thread are those of the "C"
// locale; the process's locale and other threads are left alone. For code that reads numbers through
// the C library, as the JSON reader does: it only adapts to a decimal separator of one byte and
// cannot read fractions at all under a locale whose separator is longer (ps_AF's U+066B). Where the C
// library cannot give one thread a locale of its own (msvcrt.dll), the locale is left as it is.
class ClassicNumbersScope
{
public:
  ClassicNumbersScope();
  ~ClassicNumbersScope();
  ClassicNumbersScope(const ClassicNumbersScope&) = delete;
  ClassicNumbersScope& operator=(const ClassicNumbersScope&) = delete;

private:
#if defined(_WIN32)
  int mThreadLocaleMode = 0;
  std::string mNumeric;
#else
  void* mPrevious = nullptr; // the thread's locale_t before the scope
#endif
};

// JSON text parsed without exceptions and independently of the locale: a discarded value for text
// that is not valid JSON.
nlohmann::json ParseJSONText(std::string_view text);

} // namespace iplug
