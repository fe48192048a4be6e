#include "HostOptions.h"
#include "Render.h"

#include "VelmarDuskfield.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VelmarHost;

namespace
{

TEST(HostOptions, ReadsFilesAndOptionsInAnyOrder)
{
  const HostOptions o = ParseOptions({"--json", "in.wav", "-b", "256", "--param", "Width=150", "-p", "EQ Band 0=-1.5",
                                      "--output=out.flac", "--state-in", "a.state", "--state-out=b.state"});
  EXPECT_EQ(o.input, "in.wav");
  EXPECT_EQ(o.output, "out.flac");
  EXPECT_EQ(o.blockSize, 256);
  EXPECT_TRUE(o.json);
  ASSERT_EQ(o.params.size(), 2u);
  EXPECT_EQ(o.params[1], (std::pair<std::string, std::string>{"EQ Band 0", "-1.5"}));
  EXPECT_EQ(o.stateIn, "a.state");
  EXPECT_EQ(o.stateOut, "b.state");

  const HostOptions defaults = ParseOptions({});
  EXPECT_TRUE(defaults.input.empty());
  EXPECT_EQ(defaults.blockSize, 512);
  EXPECT_FALSE(defaults.json);
  EXPECT_EQ(defaults.editor, "open");
  EXPECT_EQ(ParseOptions({"--editor", "closed"}).editor, "closed");
  EXPECT_EQ(ParseOptions({"--editor=open"}).editor, "open");

  EXPECT_EQ(ParseOptions({"a.wav", "b.wav"}).output, "b.wav");
  EXPECT_EQ(ParseOptions({"--", "-odd.wav"}).input, "-odd.wav");
  EXPECT_TRUE(ParseOptions({"-h"}).help);

  const HostOptions attached = ParseOptions({"-b256", "-pWidth=150", "-oout.wav", "in.wav"});
  EXPECT_EQ(attached.blockSize, 256);
  ASSERT_EQ(attached.params.size(), 1u);
  EXPECT_EQ(attached.params[0], (std::pair<std::string, std::string>{"Width", "150"}));
  EXPECT_EQ(attached.output, "out.wav");
  EXPECT_EQ(attached.input, "in.wav");
}

TEST(HostOptions, RefusesBadCommandLines)
{
  const std::vector<std::vector<std::string>> bad{
    {"--frobnicate"},         {"-b"},        {"-b", "0"},          {"-b", "65537"},       {"-b", "12x"},
    {"--block-size=-4"},      {"-p", "Width"}, {"-p", "=3"},       {"-p", "Width="},      {"a", "b", "c"},
    {"a", "b", "-o", "c"},    {"--json=yes"}, {"-o", ""},          {"--help=1"},          {"--state-in"},
    {"--state-out="},         {"--state-in", ""}, {"-b0"},      {"-hx"},              {"-json"},
    {"--editor"},             {"--editor", "Open"}, {"--editor="}};
  for (const auto& args : bad)
  {
    std::string joined;
    for (const auto& a : args)
      joined += a + " ";
    EXPECT_THROW(ParseOptions(args), UsageError) << joined;
  }
}

TEST(HostOptions, DefaultOutputSitsBesideTheInput)
{
  EXPECT_EQ(DefaultOutputPath("/music/take 3.wav"), "/music/take 3-velmar.wav");
  EXPECT_EQ(DefaultOutputPath("mix.FLAC"), "mix-velmar.FLAC");
  EXPECT_EQ(DefaultOutputPath(""), "");
}

TEST(HostOptions, ParameterAssignmentsByNameAndValue)
{
  VelmarDuskfield plugin(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
  EXPECT_EQ(ResolveParamAssignment(plugin, "Width", "150"), std::make_pair(int(kWidth), 150.0));
  EXPECT_EQ(ResolveParamAssignment(plugin, "width", "0"), std::make_pair(int(kWidth), 0.0));
  EXPECT_EQ(ResolveParamAssignment(plugin, "EQ Band 6", "-6"), std::make_pair(int(kEQBand6), -6.0));
  EXPECT_EQ(ResolveParamAssignment(plugin, "Bypass", "on"), std::make_pair(int(kBypass), 1.0));
  EXPECT_EQ(ResolveParamAssignment(plugin, "Bypass", "OFF"), std::make_pair(int(kBypass), 0.0));

  const std::vector<std::pair<std::string, std::string>> bad{
    {"Widht", "100"}, {"EQ Band 7", "0"}, {"Width", "wide"}, {"Width", "250"},  {"Width", "-1"},
    {"AutoEQ", "nan"}, {"EQ Band 0", "6.5"}, {"Width", "1e999"}, {"Bypass", "maybe"}, {"Width", "100%"}};
  for (const auto& [name, value] : bad)
    EXPECT_THROW(ResolveParamAssignment(plugin, name, value), UsageError) << name << "=" << value;
}

} // namespace
