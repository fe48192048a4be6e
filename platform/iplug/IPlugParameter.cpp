/*
 * Keeps a parameter's values inside its bounds. Initialisation, Set and conversions from 0..1 all
 * pass values through Constrain, and the linear shape maps between real values and 0..1. Values
 * and defaults use relaxed atomics, with no ordering against the other members. GetJSON describes
 * one parameter as JSON.
 */
#include "IPlugParameter.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace iplug
{

double IParam::ShapeLinear::NormalizedToValue(double normalized, const IParam& param) const
{
  // With a range of 20..20000, 0.5 gives 20 + 0.5 * 19980 = 10010.
  return param.GetMin() + normalized * param.GetRange();
}

double IParam::ShapeLinear::ValueToNormalized(double value, const IParam& param) const
{
  const double range = param.GetRange();
  // A zero range maps every value to 0 instead of dividing by zero.
  return range > 0.0 ? (value - param.GetMin()) / range : 0.0;
}

void IParam::Init(EParamType type, const char* name, double defaultValue, double minValue, double maxValue, double step,
                  const char* label, int flags, const char* group, EParamUnit unit)
{
  mType = type;
  mName = name ? name : "";
  mLabel = label ? label : "";
  mGroup = group ? group : "";
  mMin = std::min(minValue, maxValue);
  mMax = std::max(minValue, maxValue);
  mStep = step;
  mUnit = unit;
  mFlags = flags;
  // Drops display texts from an earlier Init, so a re-initialised parameter does not keep them.
  mDisplayTexts.clear();
  // Runs only after the step, flags and bounds are set, because Constrain reads them: a stepped
  // 0..10 parameter with step 1 turns a default of 2.6 into 3.
  const double constrained = Constrain(defaultValue);
  mDefault.store(constrained, std::memory_order_relaxed);
  mValue.store(constrained, std::memory_order_relaxed);
}

void IParam::InitBool(const char* name, bool defaultValue, const char* label, int flags, const char* group,
                      const char* offText, const char* onText)
{
  // An on/off parameter moves only between its two values; other kinds are stepped only when the
  // plug-in asks for it, so hosts do not snap their automation to the step.
  Init(kTypeBool, name, defaultValue ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, flags | kFlagStepped, group, kUnitCustom);
  SetDisplayText(0.0, offText);
  SetDisplayText(1.0, onText);
}

void IParam::InitPercentage(const char* name, double defaultValue, double minValue, double maxValue, int flags,
                            const char* group)
{
  Init(kTypeDouble, name, defaultValue, minValue, maxValue, 1.0, "%", flags, group, kUnitPercentage);
}

void IParam::InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                        const char* label, int flags, const char* group, const ShapeLinear& shape, EParamUnit unit)
{
  Init(kTypeDouble, name, defaultValue, minValue, maxValue, step, label, flags, group, unit);
  mShape = shape;
}

double IParam::Value() const { return mValue.load(std::memory_order_relaxed); }

double IParam::Constrain(double value) const
{
  if (GetStepped() && mStep > 0.0)
    value = std::round(value / mStep) * mStep; // std::round takes halves away from zero
  return std::clamp(value, mMin, mMax);
}

void IParam::Set(double value)
{
  if (std::isnan(value))
    return;
  mValue.exchange(Constrain(value), std::memory_order_relaxed);
}

void IParam::SetDefault(double value)
{
  mDefault.store(value, std::memory_order_relaxed);
  mValue.exchange(value, std::memory_order_relaxed);
}

double IParam::GetDefault(bool normalized) const
{
  const double value = mDefault.load(std::memory_order_relaxed);
  return normalized ? ToNormalized(value) : value;
}

double IParam::ToNormalized(double value) const
{
  if (std::isnan(value))
    return 0.0;
  return std::clamp(mShape.ValueToNormalized(Constrain(value), *this), 0.0, 1.0);
}

double IParam::FromNormalized(double normalized) const
{
  // This makes SetNormalized with a NaN store the current value again.
  if (std::isnan(normalized))
    return Value();
  return Constrain(mShape.NormalizedToValue(std::clamp(normalized, 0.0, 1.0), *this));
}

void IParam::SetDisplayText(double value, const char* text) { mDisplayTexts.emplace_back(value, text ? text : ""); }

const char* IParam::GetDisplayText(double value) const
{
  const double v = Constrain(value);
  for (const auto& [textValue, text] : mDisplayTexts)
  {
    // Values are compared exactly after constraining, and the first entry wins: an on/off
    // parameter given 0.7 rounds to 1 and finds the on text.
    if (textValue == v)
      return text.c_str();
  }
  return nullptr;
}

void IParam::GetJSON(std::string& json, int idx) const
{
  nlohmann::json description;
  description["id"] = idx;
  description["name"] = mName;
  switch (mType)
  {
  case kTypeBool:
    description["type"] = "bool";
    break;
  case kTypeInt:
    description["type"] = "int";
    break;
  case kTypeEnum:
    description["type"] = "enum";
    break;
  case kTypeDouble:
    description["type"] = "float";
    break;
  case kTypeNone:
    break;
  }
  description["min"] = mMin;
  description["max"] = mMax;
  description["default"] = mDefault.load(std::memory_order_relaxed);
  description["step"] = mStep;
  description["rate"] = "control";
  description["displayType"] = GetDisplayType();
  // Empty when the current value has its own display text.
  description["label"] = GetDisplayText(Value()) ? "" : mLabel;
  // The keys come out sorted because nlohmann::json objects are ordered maps. The strict handler
  // throws on a name or label that is not valid UTF-8.
  json += description.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

} // namespace iplug
