// The host state chunk: what SerializeState writes, how UnserializeState reads records, bad records
// and bad length fields, the learning re-application, and preset files around the chunk.

#include "PluginTestSupport.h"

#include "IPlugPaths.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{

using PluginTest::TestPlugin;

// Records the parameter hooks that a restore runs.
class RecordingPlugin : public TestPlugin
{
public:
  void OnParamChange(int idx, iplug::EParamSource source, int sampleOffset) override
  {
    changes.emplace_back(idx, source);
    TestPlugin::OnParamChange(idx, source, sampleOffset);
  }
  void OnParamChangeUI(int idx, iplug::EParamSource source) override
  {
    uiChanges.emplace_back(idx, source);
    TestPlugin::OnParamChangeUI(idx, source);
  }

  // Every parameter's hooks ran once, in index order, as a preset recall.
  void ExpectHooksRanForEveryParameter(const std::string& what) const
  {
    std::vector<std::pair<int, iplug::EParamSource>> expected;
    for (int i = 0; i < kNumParams; ++i)
      expected.emplace_back(i, iplug::kPresetRecall);
    EXPECT_EQ(changes, expected) << what;
    EXPECT_EQ(uiChanges, expected) << what;
  }

  std::vector<double> ParamValues() const
  {
    std::vector<double> values;
    for (int i = 0; i < kNumParams; ++i)
      values.push_back(GetParam(i)->Value());
    return values;
  }

  std::vector<std::pair<int, iplug::EParamSource>> changes, uiChanges;
};

// A record: the 32-bit length in the machine's order, then the bytes.
iplug::IByteChunk Record(const std::string& text, const std::string& before = "")
{
  iplug::IByteChunk chunk;
  chunk.PutBytes(before.data(), static_cast<int>(before.size()));
  const auto length = static_cast<int32_t>(text.size());
  chunk.Put(&length);
  chunk.PutBytes(text.data(), static_cast<int>(text.size()));
  return chunk;
}

std::string TextOf(const iplug::IByteChunk& chunk, int start = 0)
{
  int32_t length = 0;
  chunk.Get(&length, start);
  return std::string(reinterpret_cast<const char*>(chunk.GetData()) + start + 4, static_cast<size_t>(length));
}

std::string Serialized(const VelmarDuskfield& plugin)
{
  iplug::IByteChunk chunk;
  plugin.SerializeState(chunk);
  return TextOf(chunk);
}

// The plain parameter list as documented: one 64-bit real per parameter from the start position,
// each constrained, until the chunk ends; a value that is not a number leaves its parameter alone.
std::vector<double> PlainReading(const TestPlugin& plugin, const iplug::IByteChunk& chunk, int start,
                                 std::vector<double> values)
{
  for (int p = 0; p < kNumParams; ++p)
  {
    // 64 bits on every system (long is 32 bits on Windows): start may lie near INT_MAX.
    const int64_t pos = static_cast<int64_t>(start) + int64_t{8} * p;
    if (start < 0 || pos + 8 > chunk.Size())
      break;
    double v = 0.0;
    std::memcpy(&v, chunk.GetData() + pos, 8);
    if (!std::isnan(v))
      values[static_cast<size_t>(p)] = plugin.GetParam(p)->Constrain(v);
  }
  return values;
}

TEST(StateChunk, FreshPluginWritesLengthAndCompactSortedRecord)
{
  TestPlugin plugin;
  iplug::IByteChunk chunk;
  ASSERT_TRUE(plugin.SerializeState(chunk));
  int32_t length = 0;
  ASSERT_EQ(chunk.Get(&length, 0), 4);
  ASSERT_EQ(4 + length, chunk.Size());

  const std::string text = TextOf(chunk);
  const auto record = nlohmann::json::parse(text);
  EXPECT_EQ(record.dump(), text) << "compact, keys in ascending order";
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"autoSideEQ", "autoWidth", "correlationMeter", "params", "version"}));
  EXPECT_EQ(record["version"], "1.0.0");

  const char* names[] = {"Bypass",    "Width",     "AutoEQ",    "EQ Band 0", "EQ Band 1",
                         "EQ Band 2", "EQ Band 3", "EQ Band 4", "EQ Band 5", "EQ Band 6"};
  const double values[] = {0.0, 100.0, 100.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  ASSERT_EQ(record["params"].size(), 10u);
  for (int i = 0; i < 10; ++i)
  {
    const auto& element = record["params"][static_cast<size_t>(i)];
    EXPECT_EQ(element["name"], names[i]);
    EXPECT_TRUE(element["value"].is_number_float()) << names[i];
    EXPECT_EQ(element["value"].get<double>(), values[i]);
  }
  EXPECT_NE(text.find(R"({"name":"Width","value":100.0})"), std::string::npos) << "whole values keep a fraction";
}

TEST(StateChunk, RecordAppendedBehindExistingBytesReadsBackFromItsPosition)
{
  TestPlugin source;
  source.SetParam(kWidth, 40.0);
  iplug::IByteChunk chunk;
  const std::string before = "earlier bytes";
  chunk.PutBytes(before.data(), static_cast<int>(before.size()));
  ASSERT_TRUE(source.SerializeState(chunk));
  const int start = static_cast<int>(before.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.GetData()), before.size()), before);

  TestPlugin target;
  EXPECT_EQ(target.UnserializeState(chunk, start), chunk.Size());
  EXPECT_DOUBLE_EQ(target.GetParam(kWidth)->Value(), 40.0);
}

// The engines' records equal, and the parameters within rounding: a restore stores values
// constrained to their parameters' steps, so a learned 3.6000000000000005 comes back as 3.6.
void ExpectSameState(const VelmarDuskfield& actual, const VelmarDuskfield& expected)
{
  auto a = nlohmann::json::parse(Serialized(actual));
  auto e = nlohmann::json::parse(Serialized(expected));
  for (size_t i = 0; i < static_cast<size_t>(kNumParams); ++i)
  {
    EXPECT_EQ(a["params"][i]["name"], e["params"][i]["name"]);
    EXPECT_NEAR(a["params"][i]["value"].get<double>(), e["params"][i]["value"].get<double>(), 1e-12)
      << e["params"][i]["name"];
  }
  EXPECT_EQ(a["autoSideEQ"], e["autoSideEQ"]);
  EXPECT_EQ(a["correlationMeter"], e["correlationMeter"]);
  // The width stage's side gain is not compared: the "Bypass" hook of every restore resets it, and the
  // next block computes it again from the restored analysis.
  a["autoWidth"].erase("sideGain");
  e["autoWidth"].erase("sideGain");
  EXPECT_EQ(a["autoWidth"], e["autoWidth"]);
}

// A plug-in that learned, with parameters changed afterwards.
void Learn(TestPlugin& plugin)
{
  plugin.Prepare(48000.0, 256);
  plugin.InjectLearning({0.9, 0.5, 0.6, 0.3, 0.7, 0.8, 1.0}, true, 0.4);
  PluginTest::StereoBlock block(256);
  block.Process(plugin); // hands the learned bands over: base gains, band defaults, side gain
  plugin.SetParam(kWidth, 150.0);
  plugin.SetParam(kAutoEQ, 50.0);
  plugin.SetParam(kEQBand2, -1.5);
}

TEST(StateChunk, RoundTripRestoresParametersAnalysisAndBandDefaults)
{
  TestPlugin source;
  Learn(source);
  iplug::IByteChunk chunk;
  source.SerializeState(chunk);

  TestPlugin target;
  target.Prepare(48000.0, 256);
  EXPECT_EQ(target.UnserializeState(chunk, 0), chunk.Size());

  ExpectSameState(target, source);
  // (|minimum| - target) x 6 per band, with the plug-in's targets.
  PluginTest::ExpectArrayNear(target.BandParamDefaults(), {3.6, 1.8, 2.4, 0.6, 1.2, 1.8, 1.2}, 1e-12,
                              "band defaults follow the restored base gains");
  EXPECT_TRUE(target.GetCorrelationMeter().IsLearningComplete());
  PluginTest::ExpectArrayNear(target.GetCorrelationMeter().GetMinCorrelations(), {0.9, 0.5, 0.6, 0.3, 0.7, 0.8, 1.0},
                              0.0, "minima");
  EXPECT_TRUE(target.mTargetsApplied.load());
  EXPECT_FALSE(target.IsLearningDone()) << "raised again by the next block";

  PluginTest::StereoBlock block(256);
  block.Process(target);
  EXPECT_TRUE(target.IsLearningDone());
  EXPECT_DOUBLE_EQ(target.GetAutoWidth().GetSideGain(), (0.4 + 1.0) * 1.5) << "the restored Width from then on";
  PluginTest::ExpectArrayNear(target.GetAutoSideEQ().GetBandGainsDB(), target.BandParamValues(), 1e-12,
                              "the side equaliser follows the restored band gains");
}

// What a restore makes of a chunk: a record restored by name, bytes that are no JSON text read as
// the plain parameter list, or a damaged record refused whole.
enum class Outcome
{
  Restored,
  PlainList,
  Refused
};

struct RecordCase
{
  const char* what;
  std::string text;
  Outcome outcome;
  bool enginesRestored;                        // the analyser record in the text was read
  std::vector<std::pair<int, double>> changed; // parameters restored by name (others keep their values)
};

constexpr Outcome kRestored = Outcome::Restored;
constexpr Outcome kPlainList = Outcome::PlainList;
constexpr Outcome kRefused = Outcome::Refused;

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.what; }

// Every case but "null" carries this analyser record, which shows whether the engines were restored.
const std::string kMarker = R"("correlationMeter":{"widebandCorrelation":-0.5})";

std::string WithMarker(const std::string& members)
{
  return "{" + kMarker + (members.empty() ? "" : ",") + members + "}";
}

class StateRecord : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(StateRecord, RestoresByNameReadsThePlainListOrRefusesTheRecord)
{
  const RecordCase& c = GetParam();
  RecordingPlugin plugin;
  plugin.GetParam(kWidth)->Set(37.0);
  plugin.GetParam(kEQBand3)->Set(2.5);
  const std::vector<double> before = plugin.ParamValues();
  const iplug::IByteChunk chunk = Record(c.text);

  const int result = plugin.UnserializeState(chunk, 0);

  std::vector<double> expected = before;
  for (const auto& [idx, value] : c.changed)
    expected[static_cast<size_t>(idx)] = value;
  if (c.outcome == kPlainList)
    expected = PlainReading(plugin, chunk, 0, expected);
  EXPECT_EQ(plugin.ParamValues(), expected);
  EXPECT_EQ(plugin.GetCorrelationMeter().mWidebandCorrelation.load(), c.enginesRestored ? -0.5 : 1.0);
  if (c.outcome == kRefused)
  {
    EXPECT_EQ(result, -1) << "nothing was restored";
    EXPECT_TRUE(plugin.changes.empty() && plugin.uiChanges.empty()) << "no hook ran";
  }
  else
  {
    EXPECT_EQ(result, 4 + static_cast<int>(c.text.size()));
    plugin.ExpectHooksRanForEveryParameter(c.what);
  }
}

const std::string kZero(1, '\0');

INSTANTIATE_TEST_SUITE_P(
  Cases, StateRecord,
  ::testing::Values(
    RecordCase{"params_missing", WithMarker(""), kRestored, true, {}},
    RecordCase{"params_null", WithMarker(R"("params":null)"), kRestored, true, {}},
    RecordCase{"params_empty_object", WithMarker(R"("params":{})"), kRestored, true, {}},
    RecordCase{"params_object", WithMarker(R"("params":{"a":{"name":"Width","value":5}})"), kRefused, false, {}},
    RecordCase{"params_number", WithMarker(R"("params":3)"), kRefused, false, {}},
    RecordCase{"params_string", WithMarker(R"("params":"Width")"), kRefused, false, {}},
    RecordCase{"element_without_name", WithMarker(R"("params":[{"value":5}])"), kRefused, false, {}},
    RecordCase{"element_null", WithMarker(R"("params":[null])"), kRefused, false, {}},
    RecordCase{"element_number", WithMarker(R"("params":[7])"), kRefused, false, {}},
    RecordCase{"name_not_a_string", WithMarker(R"("params":[{"name":1,"value":5}])"), kRefused, false, {}},
    RecordCase{"value_true", WithMarker(R"("params":[{"name":"Width","value":true}])"), kRefused, false, {}},
    RecordCase{"value_false", WithMarker(R"("params":[{"name":"Width","value":false}])"), kRefused, false, {}},
    RecordCase{"value_string", WithMarker(R"("params":[{"name":"Width","value":"50"}])"), kRefused, false, {}},
    RecordCase{"value_missing", WithMarker(R"("params":[{"name":"Width"}])"), kRefused, false, {}},
    RecordCase{"value_null", WithMarker(R"("params":[{"name":"Width","value":null}])"), kRefused, false, {}},
    RecordCase{"values_constrained",
               WithMarker(R"("params":[{"name":"Bypass","value":0.5},{"name":"Width","value":500},)"
                          R"({"name":"EQ Band 3","value":-7.25},{"name":"AutoEQ","value":12}])"),
               kRestored,
               true,
               {{kBypass, 1.0}, {kWidth, 200.0}, {kEQBand3, -6.0}, {kAutoEQ, 12.0}}},
    RecordCase{"unknown_name_ignored_even_with_a_bad_value",
               WithMarker(R"("params":[{"name":"Depth","value":true},{"name":"Width","value":120}])"),
               kRestored,
               true,
               {{kWidth, 120.0}}},
    RecordCase{"later_element_wins",
               WithMarker(R"("params":[{"name":"Width","value":50},{"name":"Width","value":60}])"),
               kRestored,
               true,
               {{kWidth, 60.0}}},
    RecordCase{"name_with_zero_byte_matches_nothing",
               WithMarker(R"("params":[{"name":"Width\u0000x","value":5}])"),
               kRestored,
               true,
               {}},
    RecordCase{"other_version",
               WithMarker(R"("params":[{"name":"Width","value":120}],"version":"9.9.9")"),
               kRestored,
               true,
               {{kWidth, 120.0}}},
    RecordCase{"version_not_a_string", WithMarker(R"("version":1)"), kRestored, true, {}},
    RecordCase{"text_null", "null", kRestored, false, {}}, RecordCase{"text_empty_array", "[]", kRefused, false, {}},
    RecordCase{"text_number", "5", kRefused, false, {}}, RecordCase{"text_string", R"("params")", kRefused, false, {}},
    RecordCase{"trailing_comma", WithMarker(R"("params":[],)"), kPlainList, false, {}},
    RecordCase{"trailing_characters", WithMarker(R"("params":[])") + "x", kPlainList, false, {}},
    RecordCase{"second_value", WithMarker("") + "{}", kPlainList, false, {}},
    RecordCase{"trailing_whitespace", WithMarker("") + " \n\t", kRestored, true, {}},
    RecordCase{"comment", "{/* note */" + kMarker + "}", kPlainList, false, {}},
    RecordCase{"invalid_utf8", WithMarker("\"params\":[{\"name\":\"W\xff\",\"value\":1}]"), kPlainList, false, {}},
    RecordCase{"zero_bytes_cut_the_text", WithMarker("") + kZero + "garbage" + kZero, kRestored, true, {}},
    RecordCase{"first_byte_zero", kZero + WithMarker(""), kPlainList, false, {}}),
  [](const auto& info) { return std::string(info.param.what); });

struct LengthCase
{
  const char* what;
  std::string bytes; // the whole chunk
  int start;
  int expected;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.what; }

std::string LengthField(int32_t length) { return std::string(reinterpret_cast<const char*>(&length), 4); }

class StateLength : public ::testing::TestWithParam<LengthCase>
{
};

// The length field and the start position are outside input: whatever they say, nothing is read
// outside the chunk, no sum overflows, and the reported position never lies before the record.
TEST_P(StateLength, ReportsThePositionAndFallsBackWithoutReadingOutsideTheChunk)
{
  const LengthCase& c = GetParam();
  RecordingPlugin plugin;
  plugin.GetParam(kWidth)->Set(37.0);
  const std::vector<double> before = plugin.ParamValues();
  iplug::IByteChunk chunk;
  chunk.PutBytes(c.bytes.data(), static_cast<int>(c.bytes.size()));

  EXPECT_EQ(plugin.UnserializeState(chunk, c.start), c.expected);
  EXPECT_TRUE(c.expected == -1 || c.expected >= c.start + 4) << "never a position before the record";
  EXPECT_EQ(plugin.ParamValues(), PlainReading(plugin, chunk, c.start, before)) << "the plain list read the bytes";
  EXPECT_EQ(plugin.GetCorrelationMeter().mWidebandCorrelation.load(), 1.0);
  plugin.ExpectHooksRanForEveryParameter(c.what);
}

const std::string kGoodText = WithMarker("");

INSTANTIATE_TEST_SUITE_P(
  Cases, StateLength,
  ::testing::Values(
    LengthCase{"empty_chunk", "", 0, -1}, LengthCase{"three_bytes", "abc", 0, -1},
    LengthCase{"three_bytes_after_start", "abcdefg", 4, -1},
    LengthCase{"negative_start", LengthField(2) + "{}", -1, -1},
    LengthCase{"start_past_the_end", LengthField(2) + "{}", 7, -1},
    LengthCase{"start_near_int_max", LengthField(2) + "{}", INT_MAX - 2, -1},
    LengthCase{"length_zero", LengthField(0) + kGoodText, 0, 4},
    LengthCase{"length_past_the_end", LengthField(100) + kGoodText, 0, 104},
    LengthCase{"length_one_too_long", LengthField(static_cast<int32_t>(kGoodText.size()) + 1) + kGoodText, 0,
               5 + static_cast<int>(kGoodText.size())},
    LengthCase{"length_negative", "xx" + LengthField(-4) + kGoodText, 2, 6},
    LengthCase{"length_most_negative", LengthField(INT32_MIN) + kGoodText, 0, 4},
    LengthCase{"length_int_max_would_overflow", "0123456789" + LengthField(INT32_MAX) + kGoodText, 10, INT_MAX}),
  [](const auto& info) { return std::string(info.param.what); });

TEST(StateChunk, ChunkTooShortStillRunsTheHooksAndChangesNothing)
{
  RecordingPlugin plugin;
  plugin.GetParam(kAutoEQ)->Set(70.0);
  const iplug::IByteChunk empty;
  EXPECT_EQ(plugin.UnserializeState(empty, 0), -1);
  EXPECT_DOUBLE_EQ(plugin.GetParam(kAutoEQ)->Value(), 70.0);
  plugin.ExpectHooksRanForEveryParameter("empty chunk");
  EXPECT_FALSE(plugin.SetState(empty)) << "the Audio Unit host hears that nothing was restored";
}

TEST(StateChunk, BaseGainsBecomeBandDefaultsUnclampedWhileValuesStayInRange)
{
  TestPlugin plugin;
  const std::string text = R"({"autoSideEQ":{"baseBandGains":[9.0,-2.0]},"params":[{"name":"EQ Band 0","value":4.0}]})";
  plugin.UnserializeState(Record(text), 0);
  EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand0)->GetDefault(), 9.0);
  EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand0)->Value(), 4.0);
  EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand1)->GetDefault(), -2.0);
  EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand1)->Value(), 0.0);
  EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand2)->GetDefault(), 0.0) << "a short array leaves the other bands";

  plugin.UnserializeState(Record(R"({"autoSideEQ":{"baseBandGains":[9.0]}})"), 0);
  EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand0)->Value(), 4.0) << "no name given: the value stays";
  plugin.GetParam(kEQBand0)->Set(100.0);
  EXPECT_DOUBLE_EQ(plugin.GetParam(kEQBand0)->Value(), 6.0);
}

// A damaged record: it parses, but a member is of the wrong kind (in an engine's record or among the
// parameters), found after members that would have been restored. The instance stays exactly as it
// was (parameters, engines, learning), no hook runs, the reader answers -1 and the Audio Unit host
// hears that nothing was restored. The record's text never becomes parameter values.
TEST(StateChunk, ADamagedRecordLeavesTheInstanceAsItWas)
{
  const char* damaged[] = {
    R"({"autoSideEQ":{"bandGains":[3.0]},"correlationMeter":{"enabled":1},"params":[{"name":"Width","value":150.0}]})",
    R"({"autoSideEQ":{"baseBandGains":[5.0],"bandGains":[1.0,"2"]},"params":[{"name":"Bypass","value":1.0}]})",
    R"({"autoWidth":{"sideGain":"1.2"},"correlationMeter":{"widebandCorrelation":-0.5}})",
    R"({"correlationMeter":{"bandLearned":[true,3]},"params":[{"name":"EQ Band 1","value":6.0}]})",
    R"({"autoSideEQ":{"amount":0.5},"params":[{"name":"AutoEQ","value":20.0},{"name":"Width","value":"80"}]})",
  };
  for (const char* text : damaged)
  {
    SCOPED_TRACE(text);
    RecordingPlugin plugin;
    Learn(plugin);
    plugin.SetParam(kEQBand0, 2.0);
    const std::string before = Serialized(plugin);
    const bool targetsApplied = plugin.mTargetsApplied.load();
    plugin.changes.clear();
    plugin.uiChanges.clear();

    EXPECT_EQ(plugin.UnserializeState(Record(text), 0), -1);
    EXPECT_EQ(Serialized(plugin), before);
    EXPECT_EQ(plugin.mTargetsApplied.load(), targetsApplied);
    EXPECT_TRUE(plugin.changes.empty() && plugin.uiChanges.empty()) << "no hook ran";
    EXPECT_FALSE(plugin.SetState(Record(text))) << "the host hears that nothing was restored";
    EXPECT_EQ(Serialized(plugin), before);
  }
}

struct LearningCase
{
  const char* what;
  bool widebandLearned;
  bool postEqLearned;
  int unlearnedBand; // -1: every band learned
};

void PrintTo(const LearningCase& c, std::ostream* os) { *os << c.what; }

class StateLearning : public ::testing::TestWithParam<LearningCase>
{
};

// Learned bands mean a hand-over that already took place: the side equaliser gets its targets back.
// The width stage gets its own only when the whole analysis is learned.
TEST_P(StateLearning, LearnedAnalysisIsReappliedAndAnyUnlearnedItemPreventsItsPart)
{
  const LearningCase& c = GetParam();
  const bool bandsLearned = c.unlearnedBand < 0;
  const bool complete = c.widebandLearned && c.postEqLearned && bandsLearned;
  TestPlugin plugin;
  plugin.mLearningDone.store(true);
  nlohmann::json bands = nlohmann::json::array();
  for (int b = 0; b < 7; ++b)
    bands.push_back(b != c.unlearnedBand);
  const nlohmann::json record = {
    {"correlationMeter",
     {{"widebandLearned", c.widebandLearned},
      {"postEqWidebandLearned", c.postEqLearned},
      {"postEqWidebandMinCorrelation", -0.2},
      {"bandLearned", bands}}},
  };
  plugin.UnserializeState(Record(record.dump()), 0);

  EXPECT_EQ(plugin.mTargetsApplied.load(), bandsLearned) << "unlearned bands are handed over once learned";
  EXPECT_FALSE(plugin.IsLearningDone()) << "a restored analysis lowers it, complete or not";
  // The width stage's targets show in the side gain it computes from a minimum of 0.5:
  // (0.5 + 1 - correlation target) x width target, with the targets 0 and 1.0 after a re-application
  // and the stage's own 0.3 and 1.0 otherwise.
  plugin.mAutoWidth->SetMinCorrelationAndComputeSideGain(0.5);
  EXPECT_DOUBLE_EQ(plugin.GetAutoWidth().GetSideGain(), complete ? 1.5 : 1.2);

  // The side equaliser's targets and multiplier show in the gains it computes from minima of 1:
  // (1 - target) x 6 with the plug-in's targets, else (1 - 0) x 6 capped at 6 dB.
  plugin.mAutoSideEQ->SetMinCorrelationsAndComputeGains({1, 1, 1, 1, 1, 1, 1});
  const std::array<double, 7> reapplied{4.2, 4.8, 4.8, 4.8, 3.0, 3.0, 1.2};
  const std::array<double, 7> untouched{6, 6, 6, 6, 6, 6, 6};
  std::array<double, 7> base{};
  for (int b = 0; b < 7; ++b)
    base[b] = plugin.GetAutoSideEQ().mBaseBandGains[b].load();
  PluginTest::ExpectArrayNear(base, bandsLearned ? reapplied : untouched, 1e-12, c.what);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateLearning,
                         ::testing::Values(LearningCase{"complete", true, true, -1},
                                           LearningCase{"wideband_not_learned", false, true, -1},
                                           LearningCase{"post_eq_not_learned", true, false, -1},
                                           LearningCase{"one_band_not_learned", true, true, 3}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(StateChunk, RestoreAfterAResetRequestKeepsTheRestoredAnalysis)
{
  TestPlugin source;
  Learn(source);
  iplug::IByteChunk chunk;
  source.SerializeState(chunk);

  TestPlugin plugin;
  plugin.Prepare(48000.0, 256);
  plugin.ResetLearning();
  plugin.ResetRuntimeState();
  plugin.UnserializeState(chunk, 0);
  PluginTest::StereoBlock block(256);
  block.Process(plugin);
  EXPECT_TRUE(plugin.GetCorrelationMeter().IsLearningComplete()) << "the restore came after the request";
  EXPECT_TRUE(plugin.IsLearningDone());

  // A reset requested after the restore is carried out as usual.
  plugin.ResetLearning();
  block.Process(plugin);
  EXPECT_EQ(plugin.GetCorrelationMeter().GetLearnedCount(), 0);
  EXPECT_FALSE(plugin.mTargetsApplied.load());
}

TEST(StateChunk, RestoreOfAnUnlearnedStateAfterAResetRequestLearnsAndHandsOverAgain)
{
  iplug::IByteChunk fresh;
  TestPlugin().SerializeState(fresh);
  const std::array<double, 7> minima{0.9, 0.5, 0.6, 0.3, 0.7, 0.8, 1.0};

  // Without a reset request the flags of the earlier hand-over are lowered as well: the restored
  // analysis is not complete, and what it learns next is handed over.
  TestPlugin kept;
  Learn(kept);
  kept.UnserializeState(fresh, 0);
  EXPECT_FALSE(kept.mTargetsApplied.load());
  EXPECT_FALSE(kept.IsLearningDone());
  kept.InjectLearning(minima, false);
  PluginTest::StereoBlock keptBlock(256);
  keptBlock.Process(kept);
  EXPECT_TRUE(kept.mTargetsApplied.load());
  PluginTest::ExpectArrayNear(kept.BandParamDefaults(), {3.6, 1.8, 2.4, 0.6, 1.2, 1.8, 1.2}, 1e-12,
                              "hand-over after the restore");

  // With one, the restore ends as if the reset had run before it.
  TestPlugin plugin;
  Learn(plugin);
  plugin.ResetLearning();
  plugin.UnserializeState(fresh, 0);
  EXPECT_FALSE(plugin.mTargetsApplied.load());
  EXPECT_FALSE(plugin.IsLearningDone());
  plugin.InjectLearning(minima, false);
  PluginTest::StereoBlock block(256);
  block.Process(plugin);
  EXPECT_TRUE(plugin.mTargetsApplied.load()) << "the newly learned bands are handed over";
  EXPECT_EQ(plugin.GetCorrelationMeter().GetMinCorrelations(), minima) << "the reset did not run after the restore";
  PluginTest::ExpectArrayNear(plugin.BandParamDefaults(), {3.6, 1.8, 2.4, 0.6, 1.2, 1.8, 1.2}, 1e-12, "hand-over");

  // A record without all the engines does not stand in for the reset, which runs at the next block.
  plugin.ResetLearning();
  plugin.UnserializeState(Record(R"({"correlationMeter":{"minCorrelation":[0.2]}})"), 0);
  block.Process(plugin);
  EXPECT_EQ(plugin.GetCorrelationMeter().GetMinCorrelation(0), 1.0);
  EXPECT_FALSE(plugin.mTargetsApplied.load());
}

TEST(StateChunk, FactoryPresetRecallGoesThroughTheStateReader)
{
  TestPlugin plugin;
  Learn(plugin);
  ASSERT_EQ(plugin.NPresets(), 1);
  ASSERT_TRUE(plugin.RestorePreset("Empty"));
  EXPECT_EQ(Serialized(plugin), Serialized(TestPlugin())) << "the state captured at construction";
}

class PresetFile : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }
  velmar_test::TempFolder mTemp;
  const std::filesystem::path& mDir = mTemp.Path();
};

TEST_F(PresetFile, RoundTripCarriesTheWholeState)
{
  TestPlugin source;
  Learn(source);
  const std::string file = (mDir / "Warm.fxp").string();
  ASSERT_TRUE(source.SavePresetAsFXP(file.c_str()));

  TestPlugin target;
  ASSERT_TRUE(target.LoadPresetFromFXP(file.c_str()));
  ExpectSameState(target, source);
  EXPECT_TRUE(target.mTargetsApplied.load());
}

TEST_F(PresetFile, FileThatIsNotAPresetLeavesThePluginAsItWas)
{
  TestPlugin source;
  Learn(source);
  const std::string file = (mDir / "Warm.fxp").string();
  ASSERT_TRUE(source.SavePresetAsFXP(file.c_str()));
  iplug::IByteChunk bytes;
  ASSERT_TRUE(iplug::ReadFileToChunk(file, 1 << 20, bytes));

  RecordingPlugin target;
  target.SetParam(kWidth, 12.0);
  target.changes.clear();
  target.uiChanges.clear();
  const std::string before = Serialized(target);
  iplug::IByteChunk truncated;
  truncated.PutBytes(bytes.GetData(), bytes.Size() - 1);
  EXPECT_FALSE(target.LoadPresetFromFXPChunk(truncated));
  EXPECT_FALSE(target.LoadPresetFromFXP((mDir / "absent.fxp").string().c_str()));
  EXPECT_FALSE(target.LoadPresetFromFXP(mDir.string().c_str())) << "a folder";
  EXPECT_EQ(Serialized(target), before);
  EXPECT_TRUE(target.changes.empty());
}

} // namespace
