#pragma once
// One automatable parameter: its range, step, default, unit, display texts and current value.
// The value is stored atomically, so the audio thread, host threads and the editor may read and
// write it at the same time.

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace iplug
{

class IParam
{
public:
  enum EParamType
  {
    kTypeNone,
    kTypeBool,
    kTypeInt,
    kTypeEnum,
    kTypeDouble,
  };

  enum EFlags
  {
    kFlagsNone = 0,
    kFlagCannotAutomate = 0x1,
    kFlagStepped = 0x2,
    kFlagMeta = 0x10,
  };

  enum EParamUnit
  {
    kUnitPercentage = 0,
    kUnitSeconds = 1,
    kUnitMilliseconds = 2,
    kUnitSamples = 3,
    kUnitDB = 4,
    kUnitCustom = 21,
  };

  // The only display shape this framework offers: values map linearly onto 0..1.
  struct ShapeLinear
  {
    double NormalizedToValue(double normalized, const IParam& param) const;
    double ValueToNormalized(double value, const IParam& param) const;
    int GetDisplayType() const { return 0; }
  };

  IParam() = default;
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;

  void InitBool(const char* name, bool defaultValue, const char* label = "", int flags = 0, const char* group = "",
                const char* offText = "off", const char* onText = "on");
  void InitPercentage(const char* name, double defaultValue = 0.0, double minValue = 0.0, double maxValue = 100.0,
                      int flags = 0, const char* group = "");
  void InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                  const char* label = "", int flags = 0, const char* group = "",
                  const ShapeLinear& shape = ShapeLinear(), EParamUnit unit = kUnitCustom);

  // Current real value. Out of line: GCC 12 misreads an inlined atomic load behind a parameter
  // pointer that may be null (-Wstringop-overflow).
  double Value() const;
  // Stores the value constrained to the parameter (step, then range). A value that is not a number
  // is refused and the parameter keeps its value.
  void Set(double value);
  void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
  double GetNormalized() const { return ToNormalized(Value()); }
  // Sets the default and stores it as the value too, both as given (not constrained).
  void SetDefault(double value);
  double GetDefault(bool normalized = false) const;
  void SetToDefault() { mValue.store(mDefault.load(std::memory_order_relaxed), std::memory_order_relaxed); }

  // Rounds to a whole number of steps (halves away from zero) when stepped, then clamps to the range.
  double Constrain(double value) const;
  // Real value -> 0..1 through the shape, after constraining; the result is clamped to 0..1.
  double ToNormalized(double value) const;
  // 0..1 -> real value through the shape, then constrained.
  double FromNormalized(double normalized) const;

  const char* GetName() const { return mName.c_str(); }
  const char* GetLabel() const { return mLabel.c_str(); }
  const char* GetGroup() const { return mGroup.c_str(); }
  EParamType Type() const { return mType; }
  EParamUnit Unit() const { return mUnit; }
  int GetFlags() const { return mFlags; }
  bool GetStepped() const { return (mFlags & kFlagStepped) != 0; }
  bool GetMeta() const { return (mFlags & kFlagMeta) != 0; }
  bool GetCanAutomate() const { return (mFlags & kFlagCannotAutomate) == 0; }
  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetRange() const { return mMax - mMin; }
  double GetStep() const { return mStep; }
  int GetDisplayType() const { return mShape.GetDisplayType(); }

  void SetDisplayText(double value, const char* text);
  int NDisplayTexts() const { return static_cast<int>(mDisplayTexts.size()); }
  // The display text of a value, or nullptr when the value has none.
  const char* GetDisplayText(double value) const;

  // Appends the parameter's description as one compact JSON object, keys in ascending order:
  // "default", "displayType", "id", "label", "max", "min", "name", "rate", "step", "type".
  void GetJSON(std::string& json, int idx) const;

private:
  void Init(EParamType type, const char* name, double defaultValue, double minValue, double maxValue, double step,
            const char* label, int flags, const char* group, EParamUnit unit);

  EParamType mType = kTypeNone;
  EParamUnit mUnit = kUnitCustom;
  int mFlags = kFlagsNone;
  double mMin = 0.0;
  double mMax = 1.0;
  double mStep = 1.0;
  // The default moves at run time too (learned band gains, restored state), from the audio thread
  // and from host threads, so it is atomic like the value.
  std::atomic<double> mDefault{0.0};
  std::atomic<double> mValue{0.0};
  std::string mName;
  std::string mLabel;
  std::string mGroup;
  ShapeLinear mShape;
  std::vector<std::pair<double, std::string>> mDisplayTexts;
};

} // namespace iplug
