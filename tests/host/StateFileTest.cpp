// The host's reading of a state file is the plug-in's: a record with fractions is taken whatever
// locale the calling thread has, also one whose decimal separator is two bytes long (ps_AF's
// U+066B), which the JSON library's own number reading cannot handle. A file that a text editor
// saved with a final newline is taken; one whose record was edited without its length, or whose
// record the plug-in refuses, is refused with what is wrong, in the record's own terms.

#include "StateFile.h"

#include "HostError.h"
#include "TempFolders.h"
#include "VelmarDuskfield.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;

// The 32-bit length in the machine's order, then the text.
std::string LengthAndText(const std::string& text, int32_t length)
{
  return std::string(reinterpret_cast<const char*>(&length), 4) + text;
}

std::string LengthAndText(const std::string& text) { return LengthAndText(text, static_cast<int32_t>(text.size())); }

iplug::IByteChunk ChunkOf(const std::string& bytes)
{
  iplug::IByteChunk chunk;
  chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
  return chunk;
}

std::string BytesOf(const iplug::IByteChunk& chunk)
{
  return std::string(reinterpret_cast<const char*>(chunk.GetData()), static_cast<size_t>(chunk.Size()));
}

// The record a fresh plug-in saves.
std::string FreshRecord()
{
  VelmarDuskfield plugin(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
  iplug::IByteChunk chunk;
  plugin.SerializeState(chunk);
  return BytesOf(chunk).substr(4);
}

class StateFileTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  std::string Write(const std::string& bytes)
  {
    const std::string path = (mTemp.Path() / "saved.state").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // The host's refusal of the file at path, or "" when it reads it.
  static std::string Refusal(const std::string& path)
  {
    try
    {
      VelmarHost::ReadStateFile(path);
      return "";
    }
    catch (const VelmarHost::HostError& error)
    {
      return error.what();
    }
  }

  velmar_test::TempFolder mTemp;
};

TEST(StateFile, RecordWithFractionsIsTakenUnderAForeignLocale)
{
  velmar_test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  // The locale compiled for this test (Debian's "locales" package gives localedef its sources).
  const std::string compiled = (folder.Path() / "ps_AF.UTF-8").string();
  const std::string command = "localedef -i ps_AF -f UTF-8 '" + compiled + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const velmar_test::ScopedEnv path("LOCPATH", folder.Path().string());
  locale_t foreign = nullptr;
  {
    // The C library keeps its copy of LOCPATH for good; not a leak of the code under test.
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler keep;
#endif
    foreign = newlocale(LC_ALL_MASK, "ps_AF.UTF-8", static_cast<locale_t>(nullptr));
  }
  ASSERT_NE(foreign, static_cast<locale_t>(nullptr));

  const std::string record = R"({"params":[{"name":"Width","value":150.5},{"name":"EQ Band 0","value":-1.5}]})";
  iplug::IByteChunk chunk;
  const auto length = static_cast<int32_t>(record.size());
  chunk.Put(&length);
  chunk.PutBytes(record.data(), length);

  const locale_t before = uselocale(foreign);
  char written[32];
  std::snprintf(written, sizeof written, "%.1f", 0.5);
  std::string problem = "not asked";
  std::string failure;
  try
  {
    problem = VelmarHost::StateRecordProblem(chunk);
  }
  catch (const std::exception& error)
  {
    failure = error.what();
  }
  uselocale(before);
  freelocale(foreign);
  ASSERT_NE(std::string(written), "0.5") << "the locale writes a decimal point: the test shows nothing";
  EXPECT_EQ(problem, "") << failure;
}

// What may follow the record its length counts: whitespace, as a text editor leaves it (vim's final
// newline, a Windows editor's CR LF, blank lines), is taken, and the chunk handed on is the record
// alone, as the plug-in wrote it; anything else is not a state.
TEST_F(StateFileTest, WhitespaceMayFollowTheRecordAndNothingElse)
{
  struct Row
  {
    const char* what;
    std::string after;
    bool taken;
  };
  const Row rows[] = {
    {"nothing", "", true},
    {"a final newline", "\n", true},
    {"carriage return and newline", "\r\n", true},
    {"blank lines and indentation", "\n\n \t \n", true},
    {"a letter", "\nx", false},
    {"a zero byte", std::string(1, '\0'), false},
    {"a second record", "{}", false},
  };
  const std::string record = FreshRecord();
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const std::string path = Write(LengthAndText(record) + row.after);
    if (!row.taken)
    {
      EXPECT_NE(Refusal(path).find("is not a VelmarDuskfield state"), std::string::npos);
      continue;
    }
    iplug::IByteChunk chunk;
    ASSERT_NO_THROW(chunk = VelmarHost::ReadStateFile(path));
    EXPECT_EQ(BytesOf(chunk), LengthAndText(record));
    EXPECT_EQ(VelmarHost::StateRecordProblem(chunk), "");
  }
}

// A record edited by hand (a value written with more or fewer digits) no longer matches the length
// in front of it. The refusal says so, with both lengths, whatever follows it; bytes that hold no
// JSON object after the length field are not a state at all.
TEST_F(StateFileTest, ARecordThatNoLongerMatchesItsLengthIsRefusedWithBothLengths)
{
  const std::string record = FreshRecord();
  const size_t at = record.find(R"("name":"Width","value":100.0)");
  ASSERT_NE(at, std::string::npos);
  const std::string old = "100.0";
  const size_t number = record.find(old, at);
  std::string longer = record, shorter = record;
  longer.replace(number, old.size(), "150.25");
  shorter.replace(number, old.size(), "80");
  const auto length = static_cast<int32_t>(record.size());

  struct Row
  {
    const char* what;
    std::string bytes;
    size_t recordLength; // 0: not a state
  };
  const Row rows[] = {
    {"longer", LengthAndText(longer, length), longer.size()},
    {"longer, with a final newline", LengthAndText(longer, length) + "\n", longer.size()},
    {"shorter", LengthAndText(shorter, length), shorter.size()},
    {"shorter, with a final newline", LengthAndText(shorter, length) + "\r\n", shorter.size()},
    {"no length field", record, 0},
    {"text", "not a state", 0},
    {"a list", LengthAndText("[1,2]", 3), 0},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const std::string path = Write(row.bytes);
    const std::string refusal = Refusal(path);
    if (row.recordLength == 0)
    {
      EXPECT_EQ(refusal, "'" + path + "' is not a VelmarDuskfield state (write one with --state-out)");
      continue;
    }
    EXPECT_EQ(refusal, "state file '" + path + "': its length field (the first 4 bytes) says " +
                         std::to_string(record.size()) + " bytes, but the record that follows is " +
                         std::to_string(row.recordLength) +
                         " bytes: it was edited without its length (save the state again with --state-out, or set "
                         "the field to " +
                         std::to_string(row.recordLength) + ")");
  }
}

// A record the plug-in refuses is refused naming each member of the wrong kind, in the record's
// terms, and what it should hold. The decision stays the plug-in's: it refuses exactly these.
TEST(StateRecordProblem, NamesEachMemberOfTheWrongKindAndWhatItShouldHold)
{
  struct Row
  {
    const char* record;
    std::string problem; // "" where the plug-in takes the record
  };
  const Row rows[] = {
    {R"({"params":5})", R"(`params`: expected a list of {"name", "value"} objects, found a number)"},
    {R"({"params":{"a":{"name":"Width","value":5}}})",
     R"(`params`: expected a list of {"name", "value"} objects, found an object)"},
    {R"({"params":{}})", ""},
    {R"({"params":null})", ""},
    {R"({"params":[{"name":"Width","value":1},null,7]})",
     R"(`params[1]`: expected a {"name", "value"} object, found null; )"
     R"(`params[2]`: expected a {"name", "value"} object, found a number)"},
    {R"({"params":[{"value":5},{"name":1,"value":2}]})",
     R"(`params[0].name`: expected a string, but it is missing; `params[1].name`: expected a string, found a number)"},
    {R"({"params":[{"name":"Width","value":"150"},{"name":"EQ Band 3"}]})",
     R"(`params[0].value`: expected a number (the value of "Width"), found a string; )"
     R"(`params[1].value`: expected a number (the value of "EQ Band 3"), but it is missing)"},
    {R"({"params":[{"name":"Depth","value":true},{"name":"Bypass","value":false}]})",
     R"(`params[1].value`: expected a number (the value of "Bypass"), found false)"},
    {R"({"autoWidth":{"enabled":"yes","sideGain":null,"smoothingCoeff":0.5}})",
     "`autoWidth.enabled`: expected true or false, found a string; `autoWidth.sideGain`: expected a number, "
     "found null"},
    {R"({"autoWidth":[1,2],"autoSideEQ":"x","correlationMeter":7})", ""},
    {R"({"autoSideEQ":{"amount":[1],"bandGains":{"a":1},"bandQ":[1,2,"3",4,5,6,"7","8"]}})",
     "`autoSideEQ.amount`: expected a number, found a list; `autoSideEQ.bandGains`: expected a list of 7 "
     "numbers, found an object; `autoSideEQ.bandQ[2]`: expected a number, found a string; "
     "`autoSideEQ.bandQ[6]`: expected a number, found a string"},
    {R"({"autoSideEQ":{"bandFreqs":{},"baseBandGains":null}})", ""},
    {R"({"correlationMeter":{"bandLearned":[true,1,false],"minCorrelation":"low","widebandLearned":0}})",
     "`correlationMeter.widebandLearned`: expected true or false, found a number; "
     "`correlationMeter.minCorrelation`: expected a list of 7 numbers, found a string; "
     "`correlationMeter.bandLearned[1]`: expected true or false, found a number"},
    {R"({"params":[{"name":"Width","value":true}],"correlationMeter":{"enabled":null}})",
     R"(`params[0].value`: expected a number (the value of "Width"), found true; )"
     "`correlationMeter.enabled`: expected true or false, found null"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.record);
    const iplug::IByteChunk chunk = ChunkOf(LengthAndText(row.record));
    EXPECT_EQ(VelmarHost::StateRecordProblem(chunk), row.problem);
    VelmarDuskfield plugin(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
    EXPECT_EQ(plugin.UnserializeState(chunk, 0) == -1, !row.problem.empty()) << "the plug-in's own decision";
  }
}

// Every member of the three engines' records, as the plug-in writes them, of a wrong kind: the
// member itself, and for a list one of its elements, is named with the kind it holds when saved.
TEST(StateRecordProblem, NamesEveryEngineMemberTheRecordHolds)
{
  const json saved = json::parse(FreshRecord());
  int members = 0;
  for (const char* engine : {"autoWidth", "autoSideEQ", "correlationMeter"})
  {
    for (const auto& [key, value] : saved[engine].items())
    {
      const std::string name = std::string("`") + engine + "." + key;
      const json& kindOf = value.is_array() ? value[0] : value;
      const std::string expected = kindOf.is_boolean() ? "true or false" : "a number";
      json record = {{engine, {{key, "x"}}}};
      EXPECT_EQ(VelmarHost::StateRecordProblem(ChunkOf(LengthAndText(record.dump()))),
                name + "`: expected " +
                  (value.is_array()
                     ? (kindOf.is_boolean() ? "a list of 7 values, each true or false" : "a list of 7 numbers")
                     : expected) +
                  ", found a string");
      if (value.is_array())
      {
        json list = value;
        list[3] = "x";
        record = {{engine, {{key, list}}}};
        EXPECT_EQ(VelmarHost::StateRecordProblem(ChunkOf(LengthAndText(record.dump()))),
                  name + "[3]`: expected " + expected + ", found a string");
      }
      ++members;
    }
  }
  EXPECT_EQ(members, 3 + 7 + 12);
}

} // namespace
