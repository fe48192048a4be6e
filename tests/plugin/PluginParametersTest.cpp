/*
 * Checks the plug-in's ten parameter definitions and the configuration it hands to the framework
 * against fixed tables. A parameterised suite takes one ParamCase per parameter and compares it
 * with every attribute IParam reports. The other tests check the starting preset and atomics, how
 * Set clamps and steps values, and how "Width" drives the width target. Each test builds its own
 * TestPlugin, so none depends on another's order or leftover state.
 */
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using iplug::IParam;
using PluginTest::TestPlugin;

namespace
{

// One row of the expected table, holding each value exactly as the IParam getters return it.
struct ParamCase
{
  int index;
  const char* name;
  double defaultValue, min, max, step;
  const char* label;
  IParam::EParamType type;
  int unit;
  int flags;
};

// Makes gtest print a case by its parameter name rather than as raw bytes in failure output.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class ParameterDefinition : public ::testing::TestWithParam<ParamCase>
{
};

TEST_P(ParameterDefinition, MatchesTheTable)
{
  const ParamCase& c = GetParam();
  TestPlugin plugin;
  const IParam& p = *plugin.GetParam(c.index);
  EXPECT_STREQ(p.GetName(), c.name);
  // Value and default must agree because the instance is new and nothing has set a parameter yet.
  EXPECT_DOUBLE_EQ(p.Value(), c.defaultValue);
  EXPECT_DOUBLE_EQ(p.GetDefault(), c.defaultValue);
  EXPECT_DOUBLE_EQ(p.GetMin(), c.min);
  EXPECT_DOUBLE_EQ(p.GetMax(), c.max);
  EXPECT_DOUBLE_EQ(p.GetStep(), c.step);
  EXPECT_STREQ(p.GetLabel(), c.label);
  EXPECT_STREQ(p.GetGroup(), "");
  EXPECT_EQ(p.Type(), c.type);
  EXPECT_EQ(p.Unit(), c.unit);
  EXPECT_EQ(p.GetFlags(), c.flags);
  EXPECT_EQ(p.GetDisplayType(), 0) << "linear shape";
}

constexpr int kStepped = IParam::kFlagStepped;

// One row per parameter. Only Bypass carries the stepped flag, combined with 0x10. The last row
// uses kEQBand6, so its name check passes only if that index holds the seventh band.
INSTANTIATE_TEST_SUITE_P(
  AllTen, ParameterDefinition,
  ::testing::Values(ParamCase{kBypass, "Bypass", 0, 0, 1, 1, "", IParam::kTypeBool, 21, 0x10 | kStepped},
                    ParamCase{kWidth, "Width", 100, 0, 200, 1, "%", IParam::kTypeDouble, IParam::kUnitPercentage, 0},
                    ParamCase{kAutoEQ, "AutoEQ", 100, 0, 200, 1, "%", IParam::kTypeDouble, IParam::kUnitPercentage, 0},
                    ParamCase{kEQBand0, "EQ Band 0", 0, -6, 6, 0.1, "dB", IParam::kTypeDouble, 21, 0},
                    ParamCase{kEQBand0 + 1, "EQ Band 1", 0, -6, 6, 0.1, "dB", IParam::kTypeDouble, 21, 0},
                    ParamCase{kEQBand0 + 2, "EQ Band 2", 0, -6, 6, 0.1, "dB", IParam::kTypeDouble, 21, 0},
                    ParamCase{kEQBand0 + 3, "EQ Band 3", 0, -6, 6, 0.1, "dB", IParam::kTypeDouble, 21, 0},
                    ParamCase{kEQBand0 + 4, "EQ Band 4", 0, -6, 6, 0.1, "dB", IParam::kTypeDouble, 21, 0},
                    ParamCase{kEQBand0 + 5, "EQ Band 5", 0, -6, 6, 0.1, "dB", IParam::kTypeDouble, 21, 0},
                    ParamCase{kEQBand6, "EQ Band 6", 0, -6, 6, 0.1, "dB", IParam::kTypeDouble, 21, 0}));

TEST(Plugin, ConfigurationAsHandedToTheFramework)
{
  TestPlugin plugin;
  const iplug::Config& c = plugin.GetConfig();
  // Ten parameters, matching the ten rows of the table above.
  EXPECT_EQ(plugin.NParams(), 10);
  EXPECT_STREQ(c.pluginName, "VelmarDuskfield");
  EXPECT_STREQ(c.productName, "VelmarDuskfield");
  EXPECT_STREQ(c.mfrName, "Velmar");
  EXPECT_EQ(c.vendorVersion, 0x00010000);
  EXPECT_EQ(c.uniqueID, 0x52365057);
  EXPECT_EQ(c.mfrID, ('V' << 24) | ('l' << 16) | ('M' << 8) | 'r');
  EXPECT_EQ(plugin.GetLatency(), 0);
  EXPECT_FALSE(c.plugDoesMidiIn || c.plugDoesMidiOut || c.plugDoesMPE);
  EXPECT_TRUE(c.plugDoesChunks);
  EXPECT_EQ(c.plugType, 0);
  EXPECT_TRUE(c.plugHasUI);
  EXPECT_EQ(c.plugWidth, 600);
  EXPECT_EQ(c.plugHeight, 500);
  EXPECT_EQ(c.plugMinWidth, 200);
  EXPECT_EQ(c.plugMaxWidth, 1800);
  EXPECT_EQ(c.plugMinHeight, 166);
  EXPECT_EQ(c.plugMaxHeight, 1500);
  EXPECT_FALSE(c.plugHostResize);
  const std::string bundle = c.bundleID;
  EXPECT_TRUE(bundle.ends_with(".audiounit.VelmarDuskfield")) << bundle;
  EXPECT_TRUE(std::string(c.appGroupID).starts_with("group.")) << c.appGroupID;

  EXPECT_TRUE(plugin.IsIOConfigSupported(1, 1));
  EXPECT_TRUE(plugin.IsIOConfigSupported(2, 2));
  EXPECT_EQ(plugin.GetIOConfigs().size(), 2u);
  EXPECT_STREQ(plugin.GetCocoaViewFactoryClassName().c_str(), "VelmarDuskfield_View");
}

TEST(Plugin, StartsWithOneFactoryPresetAndUnitWidth)
{
  TestPlugin plugin;
  ASSERT_EQ(plugin.NPresets(), 1);
  EXPECT_STREQ(plugin.GetPresetName(0), "Empty");
  EXPECT_DOUBLE_EQ(plugin.mWidthTarget.load(), 1.0);
  // These are the values before Prepare runs: no channels yet, and block size and rate at 512 and
  // 44100.
  EXPECT_EQ(plugin.mNumChans.load(), 0);
  EXPECT_EQ(plugin.mBlockSize.load(), 512);
  EXPECT_EQ(plugin.mSampleRate.load(), 44100);
  EXPECT_FALSE(plugin.IsLearningDone());
  EXPECT_EQ(plugin.GetAutoWidth().GetSideGain(), 1.0);
}

struct RangeCase
{
  int index;
  double set, stored;
};

TEST(Plugin, ParametersKeepToTheirRangesAndSteps)
{
  // Only "Bypass" is stepped: the other nine keep values between their steps, as automation sets them.
  const RangeCase cases[] = {
    {kWidth, 200.4, 200},  {kWidth, -1, 0},    {kWidth, 150.5, 150.5},     {kAutoEQ, 250, 200}, {kAutoEQ, 0, 0},
    {kEQBand0, 6.04, 6.0}, {kEQBand6, -7, -6}, {kEQBand0 + 3, 2.34, 2.34}, {kBypass, 0.5, 1},   {kBypass, 0.49, 0}};
  TestPlugin plugin;
  for (const RangeCase& c : cases)
  {
    // Set clamps to the range and rounds only stepped parameters. So Width 200.4 gives 200 and -1
    // gives 0, while 150.5 stays as it is. Bypass rounds 0.5 up to 1 and 0.49 down to 0.
    plugin.GetParam(c.index)->Set(c.set);
    EXPECT_NEAR(plugin.GetParam(c.index)->Value(), c.stored, 1e-12)
      << plugin.GetParam(c.index)->GetName() << " set to " << c.set;
  }
}

TEST(Plugin, WidthParameterSetsTheWidthTarget)
{
  TestPlugin plugin;
  // SetParam goes through the host path with a normalised value. The width target is the
  // percentage over 100, so 150 % gives 1.5 and 0 % gives 0.
  plugin.SetParam(kWidth, 150);
  EXPECT_DOUBLE_EQ(plugin.mWidthTarget.load(), 1.5);
  plugin.SetParam(kWidth, 0);
  EXPECT_DOUBLE_EQ(plugin.mWidthTarget.load(), 0.0);
}

} // namespace
