// The editor side: what a page receives when it becomes ready, the page's tagged messages, and the
// 20 ms editor tick that sends the page what the engine shows and hands a learning result over.

#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "IPlugLocale.h"
#include "IPlugUTF8.h"
#include "VelmarDuskfield_PresetNames.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

using nlohmann::json;

namespace
{

// Message tags between page and plug-in.
enum EMsgTags
{
  kMsgTagParamDescriptions = -1,
  kMsgTagPluginInfo = -2,
  kMsgTagUserPresetList = 200,
  kMsgTagCorrelationReport = 97,
  kMsgTagAutoSideGain = 93,
  kMsgTagLearning = -900,
  kMsgTagLoadFactoryPreset = 100,
  kMsgTagLoadUserPreset = 101,
  kMsgTagSaveUserPreset = 102,
  kMsgTagSetPreferences = 999,
  kMsgTagResetLearning = -901,
  kMsgTagResizeEditor = -99,
};

// The source the tick passes when it re-announces every parameter after a learning result: the
// framework's kUnknown (6). No hook tells it apart; what matters is that it is not kPresetRecall, for
// which the bypass parameter's hook restarts the width stage.
constexpr auto kTickSource = static_cast<iplug::EParamSource>(6);

constexpr const char* kCopyright = "Copyright 2026 Velmar. All rights reserved.";
constexpr const char* kFactoryPresetEmpty = "Empty";

// Sends a JSON value as compact text without a terminating zero. A value that cannot be written as
// valid UTF-8 is not sent.
void SendJSON(iplug::IEditorDelegate& delegate, int msgTag, const json& value)
{
  std::string text;
  try
  {
    text = value.dump(-1, ' ', false, json::error_handler_t::strict);
  }
  catch (const json::exception&)
  {
    return;
  }
  delegate.SendArbitraryMsgFromDelegate(msgTag, static_cast<int>(text.size()), text.data());
}

// The text of an incoming message: its bytes up to the first zero byte, at most dataSize of them.
std::string PayloadText(int dataSize, const void* data)
{
  if (!data || dataSize <= 0)
    return {};
  const char* bytes = static_cast<const char*>(data);
  const void* zero = std::memchr(bytes, 0, static_cast<size_t>(dataSize));
  return std::string(bytes, zero ? static_cast<const char*>(zero) : bytes + dataSize);
}

// The leading decimal number of a text, as the C library reads it: white space, a sign, digits (and
// for reals a fraction and an exponent). A text that starts with no number gives 0. Locale-free.
std::string_view LeadingNumber(std::string_view text, bool real)
{
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  const auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i - from;
  };
  size_t mantissa = digits();
  if (real && i < text.size() && text[i] == '.')
  {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0)
    return {};
  if (real && i < text.size() && (text[i] == 'e' || text[i] == 'E'))
  {
    const size_t mark = i;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    if (digits() == 0)
      i = mark;
  }
  return text.substr(start, i - start);
}

// Whole numbers beyond the range of int are held at its ends.
int LeadingInt(std::string_view text)
{
  std::string_view number = LeadingNumber(text, false);
  if (number.empty())
    return 0;
  const bool negative = number.front() == '-';
  if (number.front() == '+' || negative)
    number.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range)
    return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
  value = negative ? -value : value;
  return static_cast<int>(
    std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double LeadingReal(std::string_view text)
{
  std::string_view number = LeadingNumber(text, true);
  if (number.empty())
    return 0.0;
  if (number.front() == '+')
    number.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range)
    return number.front() == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  return value;
}

// A JSON number as an int, fraction dropped toward zero; nothing for another kind or a number
// beyond the range of int.
std::optional<int> NumberAsInt(const json& object, const char* name)
{
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number())
    return std::nullopt;
  const double value = std::trunc(it->get<double>());
  if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
    return std::nullopt;
  return static_cast<int>(value);
}

} // namespace

// ---- Page-ready and close ----

void VelmarDuskfield::OnUIOpen()
{
  mEditorDirty.exchange(false);
  for (int i = 0; i < NParams(); ++i)
    SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);

  std::string trackName;
  GetTrackName(trackName);
  json factoryPresets = json::array();
  for (int i = 0; i < NPresets(); ++i)
    factoryPresets.push_back(GetPresetName(i));
  json info;
  info["buildDate"] = __DATE__;
  info["copyright"] = kCopyright;
  info["dark"] = mPrefs.dark;
  info["factoryPresets"] = std::move(factoryPresets);
  info["height"] = PlugConfig::kEditorHeight;
  info["manufacturer"] = PlugConfig::kMfrName;
  info["name"] = PlugConfig::kPluginName;
  info["numChans"] = mNumChans.load(std::memory_order_relaxed);
  // A name that is not valid UTF-8 would keep the whole record from being written.
  info["trackname"] = iplug::IsValidUTF8(trackName) ? trackName : std::string();
  info["version"] = PlugConfig::kVersionString;
  info["width"] = PlugConfig::kEditorWidth;
  SendJSON(*this, kMsgTagPluginInfo, info);

  LoadPresets();
  SendJSON(*this, kMsgTagUserPresetList, json(mUserPresetNames));

  mEditorDirty.exchange(true);
  mEditorOpen = true;
}

void VelmarDuskfield::OnUIClose() { mEditorOpen = false; }

void VelmarDuskfield::OnParamChangeUI(int /*paramIdx*/, iplug::EParamSource /*source*/) { mEditorDirty.exchange(true); }

// ---- Tagged messages of the page ----

bool VelmarDuskfield::OnMessage(int msgTag, int /*ctrlTag*/, int dataSize, const void* data)
{
  const std::string text = PayloadText(dataSize, data);
  switch (msgTag)
  {
  case kMsgTagLoadFactoryPreset:
    if (text == kFactoryPresetEmpty)
    {
      // The defaults reach the processing and the host as a preset recall would bring them, not only
      // the parameters and the page.
      DefaultParamValues();
      for (int i = 0; i < NParams(); ++i)
        InformHostOfParamChange(i, GetParam(i)->GetNormalized());
      OnParamReset(iplug::kPresetRecall);
      for (int i = 0; i < NParams(); ++i)
        SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
    }
    else
      RestorePreset(text.c_str());
    break;

  case kMsgTagLoadUserPreset:
  case kMsgTagSaveUserPreset:
  {
    const std::string folder = SettingsFolder();
    const bool usable = !folder.empty() && VelmarPresetNames::IsUsablePresetName(text);
    const std::string path = folder + "/" + text + ".fxp";
    if (msgTag == kMsgTagLoadUserPreset)
    {
      if (usable)
        LoadPresetFromFXP(path.c_str());
      break;
    }
    if (usable)
    {
      const std::lock_guard<std::mutex> lock(mFileMutex);
      SavePresetAsFXP(path.c_str());
    }
    // Also after a refused or failed save: the page sees the list as it is.
    LoadPresets();
    SendJSON(*this, kMsgTagUserPresetList, json(mUserPresetNames));
    break;
  }

  case kMsgTagSetPreferences:
  {
    const json prefs = iplug::ParseJSONText(text);
    if (prefs.is_discarded() || !prefs.is_object())
      break;
    const auto dark = prefs.find("dark");
    const auto tilt = prefs.find("tilt");
    const auto dbRange = prefs.find("dbRange");
    for (const auto& member : {dark, tilt, dbRange})
    {
      if (member != prefs.end() && !member->is_string())
        return true; // one member of the wrong kind: nothing is stored
    }
    if (dark != prefs.end())
      mPrefs.dark = LeadingInt(dark->get_ref<const std::string&>());
    if (tilt != prefs.end())
      mPrefs.tilt = LeadingReal(tilt->get_ref<const std::string&>());
    if (dbRange != prefs.end())
      mPrefs.dbRange = LeadingInt(dbRange->get_ref<const std::string&>());
    SavePreferences(mPrefs);
    break;
  }

  case kMsgTagResetLearning:
    ResetLearning();
    ResetRuntimeState();
    break;

  case kMsgTagLearning:
  {
    const int command = LeadingInt(text);
    if (command == 0)
      mLearningDone.exchange(true);
    else if (command == 1)
    {
      ResetLearning();
      ResetRuntimeState();
    }
    break;
  }

  case kMsgTagResizeEditor:
  {
    const json size = iplug::ParseJSONText(text);
    if (size.is_discarded() || !size.is_object())
      break;
    const auto x = NumberAsInt(size, "x");
    const auto y = NumberAsInt(size, "y");
    if (x && y)
      Resize(*x, *y);
    break;
  }

  default:
    break;
  }
  return true;
}

// ---- The editor tick ----

void VelmarDuskfield::OnIdle()
{
  if (!mEditorOpen || mSampleRate.load(std::memory_order_relaxed) == 0)
    return;
  if (mEditorDirty.load(std::memory_order_relaxed))
    mEditorDirty.exchange(false);

  // Correlation report, when the change sum moved.
  const Velmar::CorrelationMeter* meter = mCorrelationMeter.get();
  const bool learning = meter ? !meter->IsLearningComplete() : false;
  const int learnedCount = meter ? meter->GetLearnedCount() : 0;
  const int bandCount =
    meter ? std::clamp(meter->mBandCount.load(std::memory_order_relaxed), 0, VelmarDuskfield::kNumBands) : kNumBands;
  const uint64_t c1 = meter ? meter->mChangeCounter.load() : 0;
  const uint64_t c2 = mAutoSideEQ ? mAutoSideEQ->mChangeCounter.load() : 0;
  const auto sum = static_cast<int64_t>(c1 + c2 + static_cast<uint64_t>(learnedCount));
  if (sum != lastSentCorrVersion)
  {
    lastSentCorrVersion = sum;
    const Velmar::CorrelationMeter::Bands input =
      meter ? meter->GetInputCorrelations() : Velmar::CorrelationMeter::Bands{};
    const Velmar::CorrelationMeter::Bands output =
      meter ? meter->GetOutputCorrelations() : Velmar::CorrelationMeter::Bands{};
    json report;
    report["learning"] = learning;
    report["learnedCount"] = learnedCount;
    report["totalBands"] = bandCount;
    report["widebandLearned"] = meter ? meter->mWidebandLearned.load(std::memory_order_relaxed) : false;
    report["widebandInput"] = meter ? meter->mWidebandCorrelation.load(std::memory_order_relaxed) : 1.0;
    report["postEqWidebandLearned"] = meter ? meter->mPostEqWidebandLearned.load(std::memory_order_relaxed) : false;
    report["widebandOutput"] = 1.0;
    report["gains"] = json::array();
    report["manualOverride"] = json::array();
    json inputs = json::array(), outputs = json::array(), learned = json::array(), freqs = json::array();
    for (int band = 0; band < bandCount; ++band)
    {
      inputs.push_back(input[static_cast<size_t>(band)]);
      outputs.push_back(output[static_cast<size_t>(band)]);
      learned.push_back(meter ? meter->IsBandLearned(band) : false);
      freqs.push_back(Velmar::CorrelationMeter::kDefaultBandFreqs[static_cast<size_t>(band)]);
    }
    report["input"] = std::move(inputs);
    report["output"] = std::move(outputs);
    report["learned"] = std::move(learned);
    report["freqs"] = std::move(freqs);
    SendJSON(*this, kMsgTagCorrelationReport, report);
  }

  // Side gain, when it moved by more than 0.001.
  // A side gain computed from a hand-edited minimum may overflow; JSON has no infinity (it would
  // arrive as null), so it goes out as the largest double, as a saved state holds it.
  constexpr double kLargest = std::numeric_limits<double>::max();
  const double sideGain = std::clamp(mAutoWidth ? mAutoWidth->GetSideGain() : 1.0, -kLargest, kLargest);
  if (std::abs(sideGain - lastSentAutoSideGain) > 0.001)
  {
    lastSentAutoSideGain = sideGain;
    SendJSON(*this, kMsgTagAutoSideGain, json{{"autoSideGain", sideGain}});
  }

  // Learning result, once per completed learning: after it is sent, lastSentLearnDone holds it back
  // until a tick finds mLearningDone lowered.
  if (!mLearningDone.load())
  {
    lastSentLearnDone = false;
    return;
  }
  if (lastSentLearnDone)
    return;
  lastSentLearnDone = true;
  mLearningDone.exchange(false);

  for (int i = kEQBand0; i < kEQBand0 + kNumBands; ++i)
  {
    SendParameterValueFromDelegate(i, GetParam(i)->Value(), false);
    InformHostOfParamChange(i, GetParam(i)->GetNormalized());
  }
  // The learned band gains reach the side equaliser here.
  for (int j = 0; j < NParams(); ++j)
  {
    OnParamChange(j, kTickSource, -1);
    OnParamChangeUI(j, kTickSource);
  }
  json gains = json::array(), defaults = json::array();
  for (int i = kEQBand0; i < kEQBand0 + kNumBands; ++i)
  {
    gains.push_back(GetParam(i)->Value());
    defaults.push_back(GetParam(i)->GetDefault());
  }
  SendJSON(*this, kMsgTagLearning,
           json{{"msg", "done"}, {"gains", std::move(gains)}, {"defaults", std::move(defaults)}});
}
