#pragma once
// Page messages as a broken, hostile or merely unusual page might post them: every kind the
// delegate knows and some it does not, fields of the wrong kind, huge and tiny numbers, indices out
// of range, tagged messages with preset names holding separators or invalid UTF-8, and texts that
// are no JSON at all.

#include "Battery.h"
#include "StrictBase64.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace Battery
{

// The tags the plug-in handles, and some it does not.
inline constexpr std::array<int, 10> kPageTags{100, 101, 102, 999, -901, -900, -99, 0, 12345, -2147483647 - 1};

// Payloads of tagged messages: preset names (plain, with separators, hidden, escaping the folder,
// invalid or overlong UTF-8, very long), preference records, resize records, learning commands.
inline std::string DrawPayload(Rng& rng)
{
  static const std::array<std::string, 30> kPayloads{"My Preset",
                                                     "Empty",
                                                     "a/b",
                                                     "..",
                                                     "../../escaped",
                                                     "a\\b",
                                                     ".hidden",
                                                     "",
                                                     std::string("nul\0inside", 10),
                                                     "\xff\xfe",
                                                     "\xc0\xaf",
                                                     "\xed\xa0\x80",
                                                     "caf\xc3\xa9",
                                                     "\xe5\x90\x8d\xe5\x89\x8d",
                                                     std::string(300, 'x'),
                                                     R"({"dark":"2"})",
                                                     R"({"dark":5})",
                                                     R"({"tilt":"1e999","dbRange":"-99999999999"})",
                                                     R"({"dark":"\u0000"})",
                                                     R"({"x":1e10,"y":-5})",
                                                     R"({"x":600,"y":500})",
                                                     R"({"x":"600","y":500})",
                                                     R"({"x":-1e308,"y":1e308})",
                                                     "0",
                                                     "1",
                                                     "abc",
                                                     "-1",
                                                     "99999999999999999999",
                                                     "{",
                                                     "null"};
  std::string payload = rng.Pick(kPayloads);
  if (rng.Chance(0.1))
    payload += static_cast<char>(rng.Int(0, 255));
  return payload;
}

// A number-like field: mostly sensible, often not.
inline nlohmann::json DrawNumber(Rng& rng, long validLo, long validHi)
{
  switch (rng.Int(0, 13))
  {
  case 0:
    return 1e308;
  case 1:
    return -1e308;
  case 2:
    return 5e-324;
  case 3:
    return 2147483648.0;
  case 4:
    return -2147483649.0;
  case 5:
    return 9007199254740993ull;
  case 6:
    return "3";
  case 7:
    return nullptr;
  case 8:
    return true;
  case 9:
    return nlohmann::json::array({1});
  case 10:
    return rng.Real(-2.0, 3.0);
  default:
    return rng.Int(validLo - 2, validHi + 2);
  }
}

// One page message as JSON text.
inline std::string DrawPageMessage(Rng& rng)
{
  static const std::array<const char*, 11> kKinds{"SPVFUI", "SPVFUI", "BPCFUI",  "EPCFUI",  "SAMFUI", "SAMFUI",
                                                  "SMMFUI", "SKPFUI", "CTXMFUI", "JSREADY", "UNKNOWN"};
  nlohmann::json m = nlohmann::json::object();
  const std::string kind = rng.Pick(kKinds);
  if (!rng.Chance(0.03))
    m["msg"] = rng.Chance(0.03) ? nlohmann::json(7) : nlohmann::json(kind);
  if (kind == "SPVFUI" || kind == "BPCFUI" || kind == "EPCFUI" || kind == "CTXMFUI")
  {
    m["paramIdx"] = DrawNumber(rng, 0, 9);
    m["value"] = rng.Chance(0.7) ? nlohmann::json(rng.Real(-0.5, 1.5)) : DrawNumber(rng, 0, 1);
    if (kind == "CTXMFUI")
    {
      m["x"] = DrawNumber(rng, 0, 600);
      m["y"] = DrawNumber(rng, 0, 500);
      m["dpr"] = DrawNumber(rng, 1, 2);
    }
  }
  else if (kind == "SAMFUI")
  {
    m["msgTag"] = rng.Chance(0.85) ? nlohmann::json(rng.Pick(kPageTags)) : DrawNumber(rng, -1000, 1000);
    m["ctrlTag"] = rng.Chance(0.9) ? nlohmann::json(-1) : DrawNumber(rng, -1, 10);
    m["data"] =
      rng.Chance(0.9) ? nlohmann::json(velmar_test::EncodeBase64(DrawPayload(rng))) : nlohmann::json("!!not base64==");
  }
  else if (kind == "SMMFUI")
  {
    m["statusByte"] = DrawNumber(rng, 0, 255);
    m["dataByte1"] = DrawNumber(rng, 0, 255);
    m["dataByte2"] = DrawNumber(rng, 0, 255);
  }
  else if (kind == "SKPFUI")
  {
    m["keyCode"] = DrawNumber(rng, 0, 255);
    m["utf8"] = rng.Chance(0.5) ? "a" : "\xe2\x82\xac";
    m["S"] = rng.Chance(0.5);
    m["C"] = rng.Chance(0.5);
    m["A"] = rng.Chance(0.5);
    m["isUp"] = rng.Chance(0.8) ? nlohmann::json(rng.Chance(0.5)) : nlohmann::json(1);
  }
  std::string text = m.dump();
  // Texts that are not (valid) JSON: cut, a stray byte, a number too large for a double.
  switch (rng.Int(0, 19))
  {
  case 0:
    text.resize(static_cast<size_t>(rng.Int(0, static_cast<long>(text.size()))));
    break;
  case 1:
    text.insert(static_cast<size_t>(rng.Int(0, static_cast<long>(text.size()))), 1, static_cast<char>(rng.Int(0, 255)));
    break;
  case 2:
    if (const auto at = text.find("\"value\":"); at != std::string::npos)
      text.insert(at + 8, "1e999,\"v\":");
    break;
  case 3:
    text = "[" + text + "]";
    break;
  default:
    break;
  }
  return text;
}

} // namespace Battery
