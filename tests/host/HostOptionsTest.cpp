/*
 * Tests the host's command line and parameter values. ParseOptions turns an argument list into a
 * HostOptions record or throws UsageError. DefaultOutputPath derives an output name from the
 * input's. ResolveParamAssignment turns a name and a text value into a parameter index and a
 * number for a plug-in instance. Each table row is checked on its own and echoed in its failure
 * message, so one bad row does not hide the others.
 */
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
  // Options and file names are mixed, and values come both as separate arguments and after '='.
  // The value "-1.5" inside "EQ Band 0=-1.5" belongs to -p and is not taken as an option.
  // Parameters keep the order they were given in, so params[1] is the second -p.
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

  // With two plain file names, the first is the input and the second the output.
  EXPECT_EQ(ParseOptions({"a.wav", "b.wav"}).output, "b.wav");
  // "--" ends the options, so a name that starts with '-' is still read as a file.
  EXPECT_EQ(ParseOptions({"--", "-odd.wav"}).input, "-odd.wav");
  EXPECT_TRUE(ParseOptions({"-h"}).help);

  // A lone "-" is a file name, standard input or output, and not an option, whether or not it
  // comes after "--".
  EXPECT_EQ(ParseOptions({"--", "-"}).input, "-");
  EXPECT_EQ(ParseOptions({"-", "-o", "-"}).input, "-") << "standard input";
  EXPECT_EQ(ParseOptions({"-", "-o", "-"}).output, "-") << "standard output";
  EXPECT_EQ(ParseOptions({"in.wav", "--", "--json"}).output, "--json") << "after --, options are file names";
  EXPECT_FALSE(ParseOptions({"in.wav", "--", "--json"}).json);
  EXPECT_TRUE(ParseOptions({"--version"}).version);
  EXPECT_TRUE(ParseOptions({"-q"}).quiet);
  EXPECT_TRUE(ParseOptions({"--quiet"}).quiet);
  EXPECT_TRUE(ParseOptions({"in.wav", "--no-output"}).noOutput);
  EXPECT_FALSE(defaults.quiet);
  EXPECT_FALSE(defaults.noOutput);

  // A short option's value may be attached directly, as in "-b256", and means the same as a
  // separate argument.
  const HostOptions attached = ParseOptions({"-b256", "-pWidth=150", "-oout.wav", "in.wav"});
  EXPECT_EQ(attached.blockSize, 256);
  ASSERT_EQ(attached.params.size(), 1u);
  EXPECT_EQ(attached.params[0], (std::pair<std::string, std::string>{"Width", "150"}));
  EXPECT_EQ(attached.output, "out.wav");
  EXPECT_EQ(attached.input, "in.wav");
}

TEST(HostOptions, RefusesBadCommandLines)
{
  // Each line is refused for one reason. Block sizes outside 1 to 65536 or with trailing text are
  // refused, as are empty values, flags given a value, a third file name, an output given twice,
  // --no-output together with an output, and an --editor word in the wrong case.
  const std::vector<std::vector<std::string>> bad{{"--frobnicate"},
                                                  {"-b"},
                                                  {"-b", "0"},
                                                  {"-b", "65537"},
                                                  {"-b", "12x"},
                                                  {"--block-size=-4"},
                                                  {"-p", "Width"},
                                                  {"-p", "=3"},
                                                  {"-p", "Width="},
                                                  {"a", "b", "c"},
                                                  {"a", "b", "-o", "c"},
                                                  {"--json=yes"},
                                                  {"-o", ""},
                                                  {"--help=1"},
                                                  {"--state-in"},
                                                  {"--state-out="},
                                                  {"--state-in", ""},
                                                  {"-b0"},
                                                  {"-hx"},
                                                  {"-json"},
                                                  {"--version=2"},
                                                  {"-q1"},
                                                  {"--quiet=yes"},
                                                  {"a", "--no-output", "-o", "b"},
                                                  {"a", "b", "--no-output"},
                                                  {"--editor"},
                                                  {"--editor", "Open"},
                                                  {"--editor="}};
  for (const auto& args : bad)
  {
    // The arguments are joined with spaces so a failure names the command line that was accepted.
    std::string joined;
    for (const auto& a : args)
      joined += a + " ";
    EXPECT_THROW(ParseOptions(args), UsageError) << joined;
  }
}

TEST(HostOptions, DefaultOutputSitsBesideTheInput)
{
  // "-velmar" goes before the extension, whose case is kept. An empty input, or standard input,
  // has no name to derive from and gives an empty path.
  EXPECT_EQ(DefaultOutputPath("/music/take 3.wav"), "/music/take 3-velmar.wav");
  EXPECT_EQ(DefaultOutputPath("mix.FLAC"), "mix-velmar.FLAC");
  EXPECT_EQ(DefaultOutputPath(""), "");
  EXPECT_EQ(DefaultOutputPath("-"), "") << "standard input has no name to put the output beside";
}

struct Assignment
{
  const char* name;
  const char* value;
  int index;
  double expected;
};

TEST(HostOptions, ParamValuesInTheirUnits)
{
  // A real plug-in instance is built so the assignments can be resolved against it.
  VelmarDuskfield plugin(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
  // Names ignore case and surrounding spaces. A unit may follow the number, with or without a
  // space and in any case. Bypass takes on/off, true/false, yes/no or 1/0, and maps them to 1.0 or
  // 0.0.
  const std::vector<Assignment> good{
    {"Width", "150", kWidth, 150.0},
    {"width", "0", kWidth, 0.0},
    {"Width", "150%", kWidth, 150.0},
    {"Width", "150 %", kWidth, 150.0},
    {"Width", "200 % ", kWidth, 200.0},
    {"Width ", " 75", kWidth, 75.0},
    {"AutoEQ", "50%", kAutoEQ, 50.0},
    {"EQ Band 6", "-6", kEQBand6, -6.0},
    {"EQ Band 0", "-1.5 dB", kEQBand0, -1.5},
    {"EQ Band 0", "-1.5dB", kEQBand0, -1.5},
    {"EQ Band 3", "+2.5 db ", kEQBand3, 2.5},
    {"Bypass", "on", kBypass, 1.0},
    {"Bypass", "OFF", kBypass, 0.0},
    {"Bypass", "true", kBypass, 1.0},
    {"Bypass", "False", kBypass, 0.0},
    {"Bypass", "1", kBypass, 1.0},
    {"Bypass", "0", kBypass, 0.0},
    {"Bypass", "yes ", kBypass, 1.0},
  };
  for (const Assignment& a : good)
    EXPECT_EQ(ResolveParamAssignment(plugin, a.name, a.value), std::make_pair(a.index, a.expected))
      << a.name << "=" << a.value;
}

struct Refusal
{
  const char* name;
  const char* value;
  const char* message;
};

TEST(HostOptions, ParamValuesRefusedWithAReason)
{
  VelmarDuskfield plugin(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
  // Each message fragment must appear in the error. "nan" counts as not a number, while "1e999"
  // and "inf" parse as infinite and so fail the range check. "100%%" fails on its unit, and "0.5"
  // for Bypass is not one of its words.
  const std::vector<Refusal> bad{
    {"Widht", "100", "unknown parameter"},     {"EQ Band 7", "0", "unknown parameter"},
    {"Width", "wide", "is not a number"},      {"Width", "", "is not a number"},
    {"AutoEQ", "nan", "is not a number"},      {"Width", "250", "outside the range 0 to 200 %"},
    {"Width", "-1", "outside the range"},      {"EQ Band 0", "6.5", "outside the range -6 to 6 dB"},
    {"Width", "1e999", "outside the range"},   {"Width", "-1e999", "outside the range"},
    {"Width", "inf", "outside the range"},     {"Width", "100 dB", "its unit is %"},
    {"EQ Band 1", "3 %", "its unit is dB"},    {"Width", "100%%", "its unit is %"},
    {"Bypass", "maybe", "not one of on, off"}, {"Bypass", "0.5", "not one of on, off"},
    {"Bypass", "2", "not one of on, off"},
  };
  for (const Refusal& r : bad)
  {
    // A value that is accepted is reported by ADD_FAILURE. Any exception other than UsageError
    // escapes the catch and fails the test.
    try
    {
      ResolveParamAssignment(plugin, r.name, r.value);
      ADD_FAILURE() << r.name << "=" << r.value << " was accepted";
    }
    catch (const UsageError& error)
    {
      EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos)
        << r.name << "=" << r.value << ": " << error.what();
    }
  }
}

} // namespace
