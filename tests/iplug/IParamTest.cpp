/*
 * Checks how IParam constrains values: Set rounds to the step only for stepped parameters, halves
 * away from zero, then clamps to the range. The initialisers' ranges, units, flags and display
 * texts, the linear normalised mapping, the refusal of NaN, and defaults that skip the constraint
 * follow. The JSON description that GetJSON appends is checked last.
 */
#include "IPlugParameter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

using iplug::IParam;

namespace
{

// One row of the constraint table: the parameter's range and step, the value handed to Set and the
// value expected back.
struct ConstrainCase
{
  const char* what;
  double min, max, step;
  double input, expected;
};

// gtest finds this PrintTo for the type, so a failing row is shown by its description rather than
// as raw bytes.
void PrintTo(const ConstrainCase& c, std::ostream* os) { *os << c.what; }

class IParamConstrain : public ::testing::TestWithParam<ConstrainCase>
{
};

TEST_P(IParamConstrain, RoundsHalfAwayFromZeroThenClamps)
{
  const ConstrainCase& c = GetParam();
  IParam param;
  // Flagged stepped so that Set snaps to c.step; the default c.min lies in range.
  param.InitDouble("p", c.min, c.min, c.max, c.step, "", IParam::kFlagStepped);
  param.Set(c.input);
  EXPECT_DOUBLE_EQ(param.Value(), c.expected) << c.what;
}

// A step alone does not make a parameter stepped: only on/off parameters and those flagged so move
// in whole steps, so that a host's automation is not snapped to the step.
TEST(IParam, OnlyBoolAndFlaggedParametersAreStepped)
{
  IParam bypass, width, band, flagged;
  bypass.InitBool("Bypass", false, "", IParam::kFlagMeta);
  width.InitPercentage("Width", 100.0, 0.0, 200.0);
  band.InitDouble("EQ Band 0", 0.0, -6.0, 6.0, 0.1, "dB");
  flagged.InitDouble("f", 0.0, -6.0, 6.0, 0.1, "dB", IParam::kFlagStepped);
  EXPECT_TRUE(bypass.GetStepped());
  EXPECT_FALSE(width.GetStepped());
  EXPECT_FALSE(band.GetStepped());
  EXPECT_TRUE(flagged.GetStepped());

  // Only bypass and flagged snap: 2.34 with step 0.1 becomes 2.3, while width and band keep what
  // they are given.
  bypass.Set(0.5);
  width.Set(100.4);
  band.Set(2.34);
  flagged.Set(2.34);
  EXPECT_DOUBLE_EQ(bypass.Value(), 1.0) << "halves away from zero";
  EXPECT_DOUBLE_EQ(width.Value(), 100.4);
  EXPECT_DOUBLE_EQ(band.Value(), 2.34);
  EXPECT_DOUBLE_EQ(flagged.Value(), 2.3);
}

// For example, 2.5 with step 1 gives 3, not 2 as round-half-to-even would, and -7.25 clamps to -6.
INSTANTIATE_TEST_SUITE_P(Cases, IParamConstrain,
                         ::testing::Values(ConstrainCase{"half rounds up", 0, 10, 1, 0.5, 1.0},
                                           ConstrainCase{"1.5 rounds up", 0, 10, 1, 1.5, 2.0},
                                           ConstrainCase{"2.5 rounds up, not to even", 0, 10, 1, 2.5, 3.0},
                                           ConstrainCase{"negative half rounds away", -10, 10, 1, -0.5, -1.0},
                                           ConstrainCase{"negative 2.5 rounds away", -10, 10, 1, -2.5, -3.0},
                                           ConstrainCase{"tenth steps", -6, 6, 0.1, 2.34, 2.3},
                                           ConstrainCase{"above range", 0, 200, 1, 500, 200},
                                           ConstrainCase{"below range", -6, 6, 0.1, -7.25, -6},
                                           ConstrainCase{"within range stays", 0, 200, 1, 150, 150}),
                         [](const ::testing::TestParamInfo<ConstrainCase>& info) {
                           // gtest test names may hold only letters, digits and underscores, so
                           // every other character of the description becomes '_', as "1.5 rounds
                           // up" becomes "1_5_rounds_up".
                           std::string name = info.param.what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

TEST(IParam, InitialisersSetRangeStepUnitAndFlags)
{
  IParam bypass, width, band;
  bypass.InitBool("Bypass", false, "", IParam::kFlagMeta);
  width.InitPercentage("Width", 100.0, 0.0, 200.0);
  band.InitDouble("EQ Band 0", 0.0, -6.0, 6.0, 0.1, "dB", 0, "", IParam::ShapeLinear(), IParam::kUnitCustom);

  EXPECT_EQ(bypass.Type(), IParam::kTypeBool);
  // InitBool adds kFlagStepped to the flags it is given.
  EXPECT_EQ(bypass.GetFlags(), IParam::kFlagMeta | IParam::kFlagStepped);
  EXPECT_EQ(bypass.Unit(), IParam::kUnitCustom);
  EXPECT_STREQ(bypass.GetDisplayText(0.0), "off");
  EXPECT_STREQ(bypass.GetDisplayText(1.0), "on");
  // 0.6 rounds to 1 with step 1, so the very text given for 1.0 must come back; EXPECT_EQ on the
  // two pointers compares addresses, not contents.
  EXPECT_EQ(bypass.GetDisplayText(0.4 + 0.2), bypass.GetDisplayText(1.0)) << "texts follow the constrained value";

  EXPECT_STREQ(width.GetLabel(), "%");
  EXPECT_EQ(width.Unit(), IParam::kUnitPercentage);
  EXPECT_DOUBLE_EQ(width.GetStep(), 1.0);
  EXPECT_DOUBLE_EQ(width.Value(), 100.0);
  // A percentage has no display texts, so the lookup gives null.
  EXPECT_EQ(width.GetDisplayText(100.0), nullptr);

  EXPECT_EQ(band.Unit(), 21);
  EXPECT_STREQ(band.GetLabel(), "dB");
  EXPECT_STREQ(band.GetName(), "EQ Band 0");
  EXPECT_STREQ(band.GetGroup(), "");
  EXPECT_EQ(band.GetDisplayType(), 0);
}

TEST(IParam, NormalisedConversionIsLinearAndClamped)
{
  IParam band, stepped;
  band.InitDouble("b", 0.0, -6.0, 6.0, 0.1, "dB");
  stepped.InitDouble("s", 0.0, -6.0, 6.0, 0.1, "dB", IParam::kFlagStepped);
  // Unstepped: (2.34 + 6) / (6 + 6) = 8.34 / 12.
  EXPECT_NEAR(band.ToNormalized(2.34), 8.34 / 12.0, 1e-12);
  // A stepped parameter takes 2.34 dB to 2.3 first: (2.3 + 6) / 12.
  EXPECT_NEAR(stepped.ToNormalized(2.34), 8.3 / 12.0, 1e-12);
  EXPECT_DOUBLE_EQ(band.ToNormalized(100.0), 1.0);
  EXPECT_DOUBLE_EQ(band.ToNormalized(-100.0), 0.0);
  // 0.75 of the 12 dB span above -6 is 3 dB.
  EXPECT_NEAR(band.FromNormalized(0.75), 3.0, 1e-12);
  // A normalised value past 1 clamps to the maximum.
  EXPECT_DOUBLE_EQ(band.FromNormalized(1.7), 6.0);

  IParam width;
  width.InitPercentage("Width", 100.0, 0.0, 200.0);
  width.SetNormalized(0.5);
  EXPECT_DOUBLE_EQ(width.Value(), 100.0);
  // 0.3333 × 200 = 66.66, kept because a percentage is not stepped.
  width.SetNormalized(0.3333);
  EXPECT_DOUBLE_EQ(width.Value(), 66.66) << "not stepped";
}

TEST(IParam, NotANumberIsRefused)
{
  IParam p;
  p.InitPercentage("p", 40.0, 0.0, 200.0);
  // A NaN leaves the held value as it was, through both Set and SetNormalized.
  p.Set(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(p.Value(), 40.0);
  p.SetNormalized(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(p.Value(), 40.0);
}

TEST(IParam, SetDefaultStoresDefaultAndValueUnconstrained)
{
  IParam band;
  band.InitDouble("b", 0.0, -6.0, 6.0, 0.1, "dB");
  // SetDefault also sets the value and skips the range clamp: 9 is above the maximum of 6 and is
  // kept.
  band.SetDefault(9.0);
  EXPECT_DOUBLE_EQ(band.GetDefault(), 9.0);
  EXPECT_DOUBLE_EQ(band.Value(), 9.0);
  band.SetDefault(1.23456);
  EXPECT_DOUBLE_EQ(band.Value(), 1.23456) << "not snapped to the step";
  band.Set(2.0);
  band.SetToDefault();
  EXPECT_DOUBLE_EQ(band.Value(), 1.23456);
}

TEST(IParam, JsonDescriptionHasSortedCompactKeys)
{
  IParam bypass, band;
  bypass.InitBool("Bypass", false, "", IParam::kFlagMeta);
  band.InitDouble("EQ Band 3", 0.0, -6.0, 6.0, 0.1, "dB");

  std::string text;
  bypass.GetJSON(text, 0);
  // Keys come sorted with no spaces; a bool's range is 0 to 1 with step 1.
  EXPECT_EQ(text, R"({"default":0.0,"displayType":0,"id":0,"label":"","max":1.0,"min":0.0,"name":"Bypass",)"
                  R"("rate":"control","step":1.0,"type":"bool"})");

  std::string bandText = "prefix:";
  // GetJSON appends to the string given, so the prefix must survive and the JSON starts after its
  // 7 characters.
  band.GetJSON(bandText, 6);
  ASSERT_EQ(bandText.rfind("prefix:", 0), 0u) << "GetJSON appends";
  const auto json = nlohmann::json::parse(bandText.substr(7));
  EXPECT_EQ(json["id"], 6);
  EXPECT_EQ(json["type"], "float");
  EXPECT_EQ(json["label"], "dB");
  EXPECT_DOUBLE_EQ(json["min"].get<double>(), -6.0);
  EXPECT_DOUBLE_EQ(json["step"].get<double>(), 0.1);

  // An IParam never initialised has no type, so its description leaves that key out.
  IParam untyped;
  std::string untypedText;
  untyped.GetJSON(untypedText, 1);
  EXPECT_FALSE(nlohmann::json::parse(untypedText).contains("type"));
}

} // namespace
