// State chunks as hosts hand them over: saved in one instance and restored in another at random
// points of learning, cut short, corrupted, and written by something else. A valid chunk always
// restores exactly (the restored instance saves the same bytes); one whose text is no JSON is read
// as the framework's plain parameter list, as modelled below from the chunk's bytes alone; a JSON
// record that cannot be restored is refused and leaves the instance as it was.

#include "Battery.h"
#include "ChunkBytes.h"
#include "PluginTestSupport.h"

#include "LearningClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using PluginTest::TestPlugin;

using Battery::Bytes;
using Battery::Chunk;

std::vector<uint8_t> Saved(const TestPlugin& plugin)
{
  iplug::IByteChunk chunk;
  plugin.SerializeState(chunk);
  return Bytes(chunk);
}

// A saved chunk's record as text, so that a difference shows where it lies.
std::string Text(const std::vector<uint8_t>& bytes)
{
  return bytes.size() < 4 ? std::string() : std::string(bytes.begin() + 4, bytes.end());
}

// The record without the width stage's side gain, which is not restored but set again: the restore
// runs the parameter hooks, and the one of "Bypass" puts the width stage back to unity; a block with
// complete learning then sets the gain from the restored analysis.
std::string RecordWithoutSideGain(const std::vector<uint8_t>& bytes, double* sideGain = nullptr)
{
  nlohmann::json record = nlohmann::json::parse(Text(bytes));
  if (sideGain)
    *sideGain = record["autoWidth"]["sideGain"].get<double>();
  record["autoWidth"].erase("sideGain");
  return record.dump();
}

std::array<double, kNumParams> Values(const TestPlugin& plugin)
{
  std::array<double, kNumParams> v{};
  for (int i = 0; i < kNumParams; ++i)
    v[static_cast<size_t>(i)] = plugin.GetParam(i)->Value();
  return v;
}

// The parameters' ranges, and the one stepped parameter, as the plug-in defines them.
struct Range
{
  double min, max;
  bool stepped;
};
constexpr std::array<Range, kNumParams> kRanges{
  Range{0, 1, true},   Range{0, 200, false}, Range{0, 200, false}, Range{-6, 6, false}, Range{-6, 6, false},
  Range{-6, 6, false}, Range{-6, 6, false},  Range{-6, 6, false},  Range{-6, 6, false}, Range{-6, 6, false}};

double Constrained(int p, double v)
{
  const Range& r = kRanges[static_cast<size_t>(p)];
  if (r.stepped)
    v = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); // halves away from zero
  return std::min(std::max(v, r.min), r.max);
}

void ExpectWithinRanges(const TestPlugin& plugin)
{
  for (int p = 0; p < kNumParams; ++p)
  {
    const double v = plugin.GetParam(p)->Value();
    EXPECT_TRUE(v >= kRanges[static_cast<size_t>(p)].min && v <= kRanges[static_cast<size_t>(p)].max)
      << "parameter " << p << " = " << v;
  }
}

// What the reader reports for a chunk read at position 0: -1 without a whole length field, else the
// position behind the length and the text it counts (a negative length counts no text).
int ExpectedResult(const std::vector<uint8_t>& bytes)
{
  if (bytes.size() < 4)
    return -1;
  int32_t length = 0;
  std::memcpy(&length, bytes.data(), 4);
  return static_cast<int>(std::min<int64_t>(4 + std::max<int64_t>(length, 0), INT_MAX));
}

// Whether the chunk's text (the bytes its length counts, cut before the first zero byte) is JSON.
bool TextIsJSON(const std::vector<uint8_t>& bytes)
{
  if (bytes.size() < 4)
    return false;
  int32_t length = 0;
  std::memcpy(&length, bytes.data(), 4);
  if (length < 1 || static_cast<size_t>(length) > bytes.size() - 4)
    return false;
  std::string text(bytes.begin() + 4, bytes.begin() + 4 + length);
  text = text.substr(0, text.find('\0'));
  return nlohmann::json::accept(text);
}

// The plain parameter list read from `bytes` over the values `before`: one 64-bit value per
// parameter in index order while whole ones remain, each constrained; a value that is not a number
// leaves its parameter as it was.
std::array<double, kNumParams> PlainListOver(const std::array<double, kNumParams>& before,
                                             const std::vector<uint8_t>& bytes)
{
  auto v = before;
  for (int p = 0; p < kNumParams && static_cast<size_t>(8 * (p + 1)) <= bytes.size(); ++p)
  {
    double x = 0.0;
    std::memcpy(&x, bytes.data() + 8 * p, 8);
    if (!std::isnan(x))
      v[static_cast<size_t>(p)] = Constrained(p, x);
  }
  return v;
}

// Plays noise with a slowly turning correlation for a random time, with random automation, so that
// the instance stops anywhere from not learning at all to fully learned.
void PlayToARandomPointOfLearning(Battery::Rng& rng, TestPlugin& plugin, Velmar::AudioTimeClock& clock)
{
  constexpr int kBlock = 1024;
  PluginTest::StereoBlock block(kBlock);
  const long blocks = rng.Int(0, 160);
  double phase = rng.Real(0.0, 6.0);
  for (long b = 0; b < blocks; ++b)
  {
    if (rng.Chance(0.1))
    {
      const int p = static_cast<int>(rng.Int(1, kNumParams - 1));
      plugin.SetParameterFromHost(p, rng.Real(0.0, 1.0));
    }
    const double mix = 0.5 + 0.45 * std::sin(phase + 0.02 * static_cast<double>(b));
    for (int i = 0; i < kBlock; ++i)
    {
      const double a = rng.Real(-0.4, 0.4), c = rng.Real(-0.4, 0.4);
      block.inL[static_cast<size_t>(i)] = a;
      block.inR[static_cast<size_t>(i)] = mix * a + (1.0 - mix) * c;
    }
    block.Process(plugin);
    // Learning time runs ten times faster than the audio, so that learning completes within the
    // blocks drawn.
    clock.AdvanceFrames(kBlock * 10, 48000);
  }
}

TEST(StateBattery, AChunkSavedAtAnyPointOfLearningRestoresExactlyInAnotherInstance)
{
  Battery::Budget budget(12);
  int complete = 0;
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    Velmar::AudioTimeClock clock;
    Velmar::ScopedLearningClock useClock(clock);
    TestPlugin a;
    a.Prepare(48000.0, 1024);
    a.SetTransportIsRunning(true);
    PlayToARandomPointOfLearning(rng, a, clock);
    complete += a.GetCorrelationMeter().IsLearningComplete();
    const std::vector<uint8_t> saved = Saved(a);

    // Into a fresh instance, and into one with a history of its own.
    TestPlugin fresh;
    TestPlugin used;
    used.Prepare(48000.0, 1024);
    used.SetTransportIsRunning(true);
    PlayToARandomPointOfLearning(rng, used, clock);
    for (TestPlugin* b : {&fresh, &used})
    {
      const iplug::IByteChunk chunk = Chunk(saved);
      EXPECT_EQ(b->UnserializeState(chunk, 0), static_cast<int>(saved.size()));
      double sideGain = 0.0;
      EXPECT_EQ(RecordWithoutSideGain(Saved(*b), &sideGain), RecordWithoutSideGain(saved))
        << (b == &fresh ? "fresh" : "used");
      EXPECT_EQ(sideGain, 1.0);
      EXPECT_EQ(Values(*b), Values(a));
      EXPECT_EQ(b->GetCorrelationMeter().IsLearningComplete(), a.GetCorrelationMeter().IsLearningComplete());
    }

    // Behind other data, at the position where it begins.
    const std::vector<uint8_t> prefix(static_cast<size_t>(rng.Int(1, 64)), 0xA5);
    iplug::IByteChunk behind = Chunk(prefix);
    a.SerializeState(behind);
    TestPlugin c;
    EXPECT_EQ(c.UnserializeState(behind, static_cast<int>(prefix.size())), behind.Size());
    EXPECT_EQ(RecordWithoutSideGain(Saved(c)), RecordWithoutSideGain(saved));

    // Saved again after the restore, the chunk restores to the same bytes.
    const std::vector<uint8_t> again = Saved(fresh);
    TestPlugin d;
    d.UnserializeState(Chunk(again), 0);
    EXPECT_EQ(Text(Saved(d)), Text(again));
  }
  std::printf("[reliability] %d of %d chunks held a complete analysis\n", complete, static_cast<int>(budget.Count()));
}

TEST(StateBattery, AChunkCutShortIsReadAsThePlainParameterList)
{
  TestPlugin source;
  source.SetParam(kWidth, 150.0);
  source.SetParam(kEQBand2, -2.5);
  const std::vector<uint8_t> saved = Saved(source);
  Battery::Budget budget(200);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    // Every cut of the first bytes, then random cuts.
    const size_t cut =
      budget.Case() < 40 ? static_cast<size_t>(budget.Case()) : static_cast<size_t>(rng.Int(0, saved.size() - 1));
    const std::vector<uint8_t> bytes(saved.begin(), saved.begin() + static_cast<long>(cut));
    TestPlugin target;
    target.SetParam(kAutoEQ, 42.0);
    const auto before = Values(target);
    EXPECT_EQ(target.UnserializeState(Chunk(bytes), 0), ExpectedResult(bytes)) << "cut at " << cut;
    EXPECT_EQ(Values(target), PlainListOver(before, bytes)) << "cut at " << cut;
    ExpectWithinRanges(target);
  }
}

// Bytes flipped, inserted, removed or overwritten with JSON's own characters: whatever the reader
// makes of it, the parameters stay within their ranges, the reported position is as modelled, and
// the instance's state is whole again: it saves a chunk that restores exactly, and it processes.
TEST(StateBattery, ACorruptedChunkLeavesAWholeInstance)
{
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);
  std::vector<std::vector<uint8_t>> sources;
  {
    Battery::Rng rng = Battery::Rng::ForCase(0, "sources");
    for (int s = 0; s < 4; ++s)
    {
      TestPlugin a;
      a.Prepare(48000.0, 1024);
      a.SetTransportIsRunning(true);
      PlayToARandomPointOfLearning(rng, a, clock);
      sources.push_back(Saved(a));
    }
  }
  const std::string jsonBytes = "{}[]\",:0123456789.eE+-nulltruefalse \\u";
  Battery::Budget budget(150);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    std::vector<uint8_t> bytes = rng.Pick(sources);
    const long edits = rng.Int(1, 8);
    for (long e = 0; e < edits && !bytes.empty(); ++e)
    {
      const auto at = static_cast<size_t>(rng.Int(0, static_cast<long>(bytes.size()) - 1));
      switch (rng.Int(0, 4))
      {
      case 0:
        bytes[at] ^= static_cast<uint8_t>(1u << rng.Int(0, 7));
        break;
      case 1:
        bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(rng.Int(0, 255)));
        break;
      case 2:
        bytes.erase(bytes.begin() + static_cast<long>(at));
        break;
      case 3:
        bytes[at] = static_cast<uint8_t>(jsonBytes[static_cast<size_t>(rng.Int(0, jsonBytes.size() - 1))]);
        break;
      default:
        bytes[at] = static_cast<uint8_t>(rng.Int(0, 255));
        break;
      }
    }
    TestPlugin target;
    const int result = target.UnserializeState(Chunk(bytes), 0);
    if (result == -1 && TextIsJSON(bytes))
      EXPECT_EQ(Text(Saved(target)), Text(Saved(TestPlugin()))) << "a refused record changes nothing";
    else
      EXPECT_EQ(result, ExpectedResult(bytes));
    ExpectWithinRanges(target);
    const std::vector<uint8_t> after = Saved(target);
    TestPlugin again;
    again.UnserializeState(Chunk(after), 0);
    EXPECT_EQ(Saved(again), after);
    target.Prepare(48000.0, 256);
    PluginTest::StereoBlock block(256);
    for (int i = 0; i < 256; ++i)
    {
      block.inL[static_cast<size_t>(i)] = 0.9 * std::sin(0.05 * i);
      block.inR[static_cast<size_t>(i)] = -0.9 * std::sin(0.07 * i);
    }
    block.Process(target);
    for (int i = 0; i < 256; ++i)
      ASSERT_TRUE(std::abs(block.outL[static_cast<size_t>(i)]) <= 1.0 &&
                  std::abs(block.outR[static_cast<size_t>(i)]) <= 1.0)
        << i;
  }
}

std::vector<uint8_t> LengthAndText(const std::string& text, int32_t length)
{
  // The whole record is sized at once and both parts copied in: no insert that grows the vector.
  std::vector<uint8_t> bytes(4 + text.size());
  std::memcpy(bytes.data(), &length, 4);
  std::copy(text.begin(), text.end(), bytes.begin() + 4);
  return bytes;
}

std::vector<uint8_t> LengthAndText(const std::string& text)
{
  return LengthAndText(text, static_cast<int32_t>(text.size()));
}

// Every number of a learned record, in turn, replaced by a value at the edge of what a double holds
// (or of what makes sense for it): the record is well formed, so it is restored, and the instance
// then processes and learns with it. Every block stays finite and within full scale, and a learning
// reset brings the engines back to work.
void CollectNumberPaths(const nlohmann::json& value, const nlohmann::json::json_pointer& at,
                        std::vector<nlohmann::json::json_pointer>& paths)
{
  if (value.is_number())
    paths.push_back(at);
  else if (value.is_object())
    for (const auto& [key, member] : value.items())
      CollectNumberPaths(member, at / key, paths);
  else if (value.is_array())
    for (size_t i = 0; i < value.size(); ++i)
      CollectNumberPaths(value[i], at / i, paths);
}

TEST(StateBattery, ExtremeNumbersInAWellFormedRecordLeaveTheAudioSane)
{
  Velmar::AudioTimeClock clock;
  Velmar::ScopedLearningClock useClock(clock);
  std::vector<uint8_t> learned;
  {
    Battery::Rng rng = Battery::Rng::ForCase(0, "source");
    TestPlugin source;
    source.Prepare(48000.0, 1024);
    source.SetTransportIsRunning(true);
    while (!source.GetCorrelationMeter().IsLearningComplete())
      PlayToARandomPointOfLearning(rng, source, clock);
    learned = Saved(source);
  }
  const nlohmann::json record = nlohmann::json::parse(Text(learned));
  std::vector<nlohmann::json::json_pointer> paths;
  CollectNumberPaths(record, nlohmann::json::json_pointer(), paths);
  ASSERT_GT(paths.size(), 50u);
  const std::array<double, 9> extremes{1e308, -1e308, 0.0, -0.0, -1.0, 5e-324, 1e-300, 1e19, 4e9};

  Battery::Budget budget(60);
  while (budget.Next())
  {
    SCOPED_TRACE(Battery::Repro(budget.Case()));
    Battery::Rng rng = Battery::Rng::ForCase(budget.Case());
    nlohmann::json changed = record;
    // One number, or many at once.
    const long count = rng.Chance(0.7) ? 1 : rng.Int(2, static_cast<long>(paths.size()));
    std::string what;
    for (long k = 0; k < count; ++k)
    {
      const auto& path = rng.Pick(paths);
      const double value = rng.Pick(extremes);
      changed[path] = value;
      if (k < 3)
        what += path.to_string() + "=" + std::to_string(value) + " ";
    }
    SCOPED_TRACE(what);
    const std::string text = changed.dump();
    TestPlugin target;
    target.Prepare(48000.0, 512);
    target.SetTransportIsRunning(true);
    EXPECT_EQ(target.UnserializeState(Chunk(LengthAndText(text)), 0), static_cast<int>(text.size() + 4));
    ExpectWithinRanges(target);
    PluginTest::StereoBlock block(512);
    long frame = 0;
    for (int b = 0; b < 40; ++b)
    {
      if (b == 20)
        target.OnMessage(-901, -1, 0, nullptr); // the page's learning reset
      for (int i = 0; i < 512; ++i, ++frame)
      {
        block.inL[static_cast<size_t>(i)] = 0.8 * std::sin(0.05 * static_cast<double>(frame));
        block.inR[static_cast<size_t>(i)] = 0.8 * std::sin(0.05 * static_cast<double>(frame) + 0.3 * b);
      }
      const uint64_t before = target.GetPeakScalingCount();
      block.Process(target);
      clock.AdvanceFrames(512 * 20, 48000);
      const double ceiling = target.GetPeakScalingCount() != before ? 0.999 * (1 + 1e-15) : 1.0;
      for (int i = 0; i < 512; ++i)
      {
        const double l = block.outL[static_cast<size_t>(i)], r = block.outR[static_cast<size_t>(i)];
        ASSERT_TRUE(std::abs(l) <= ceiling && std::abs(r) <= ceiling)
          << "block " << b << " frame " << i << ": " << l << ", " << r;
      }
    }
    // After the reset the engines run again: the audio passes (it is not muted block after block).
    double largest = 0.0;
    for (int i = 0; i < 512; ++i)
      largest = std::max(largest, std::abs(block.outL[static_cast<size_t>(i)]));
    EXPECT_GT(largest, 0.1) << "the audio passes after a learning reset";
  }
}

// A record whose learning is as `postEqLearned` says (the bands and the whole band learned, at the
// minima of ordinary material), with "Width" at 200 %: in the blocks after its restore the width
// stage's side gain is worked out from the post-equaliser minimum, or that item goes on learning.
nlohmann::json LearnedRecordAtFullWidth(bool postEqLearned)
{
  nlohmann::json record = nlohmann::json::parse(Text(Saved(TestPlugin())));
  for (auto& element : record["params"])
    if (element["name"] == "Width")
      element["value"] = 200.0;
  auto& meter = record["correlationMeter"];
  meter["bandLearned"] = std::vector<bool>(7, true);
  meter["minCorrelation"] = std::vector<double>{0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  meter["widebandLearned"] = true;
  meter["widebandMinCorrelation"] = 0.5;
  meter["postEqWidebandLearned"] = postEqLearned;
  meter["postEqWidebandMinCorrelation"] = postEqLearned ? 0.6 : 1.0;
  meter["postEqWidebandCorrelation"] = 0.6;
  return record;
}

// The numbers at the edges of what a record can hold: the largest and smallest doubles, the
// subnormals, a negative zero, and the integers the JSON library keeps as such.
std::vector<nlohmann::json> ExtremeNumbers()
{
  using Limits = std::numeric_limits<double>;
  return {nlohmann::json(Limits::max()),
          nlohmann::json(-Limits::max()),
          nlohmann::json(1e308),
          nlohmann::json(-1e308),
          nlohmann::json(Limits::denorm_min()),
          nlohmann::json(-Limits::denorm_min()),
          nlohmann::json(2.2250738585072009e-308),
          nlohmann::json(-0.0),
          nlohmann::json(std::numeric_limits<int64_t>::min()),
          nlohmann::json(std::numeric_limits<int64_t>::max()),
          nlohmann::json(std::numeric_limits<uint64_t>::max())};
}

// Every number of a learned record, in turn, at each of those values, in a record whose analysis is
// complete and in one whose post-equaliser item is still learning. Whatever a restore accepts: the
// record saved at once is accepted again and saves the same; the blocks after it stay finite; and
// the record saved after them is accepted again and saves the same, but for the width stage's side
// gain, which every restore sets back to 1 until a block works it out again.
TEST(StateBattery, ARecordSavedAfterAnyAcceptedNumberRestoresAndSavesTheSame)
{
  const std::vector<nlohmann::json> extremes = ExtremeNumbers();
  PluginTest::StereoBlock block(256);
  for (int i = 0; i < 256; ++i)
  {
    block.inL[static_cast<size_t>(i)] = 0.8 * std::sin(0.05 * i);
    block.inR[static_cast<size_t>(i)] = 0.8 * std::sin(0.05 * i + 1.0);
  }
  for (const bool postEqLearned : {true, false})
  {
    const nlohmann::json base = LearnedRecordAtFullWidth(postEqLearned);
    std::vector<nlohmann::json::json_pointer> paths;
    CollectNumberPaths(base, nlohmann::json::json_pointer(), paths);
    ASSERT_EQ(paths.size(), 10u + 30u + 2u + 26u);
    for (const auto& path : paths)
    {
      for (const nlohmann::json& extreme : extremes)
      {
        SCOPED_TRACE(path.to_string() + " = " + extreme.dump() + (postEqLearned ? ", complete" : ", learning"));
        nlohmann::json record = base;
        record[path] = extreme;
        const std::string text = record.dump();
        TestPlugin a;
        a.Prepare(48000.0, 256);
        ASSERT_EQ(a.UnserializeState(Chunk(LengthAndText(text)), 0), static_cast<int>(text.size() + 4));

        const std::vector<uint8_t> restored = Saved(a);
        TestPlugin b;
        ASSERT_NE(b.UnserializeState(Chunk(restored), 0), -1) << Text(restored);
        EXPECT_EQ(Text(Saved(b)), Text(restored));

        for (int k = 0; k < 2; ++k)
        {
          block.Process(a);
          for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(std::isfinite(block.outL[static_cast<size_t>(i)]) &&
                        std::isfinite(block.outR[static_cast<size_t>(i)]))
              << "block " << k << " frame " << i;
        }
        const std::vector<uint8_t> processed = Saved(a);
        TestPlugin c;
        ASSERT_NE(c.UnserializeState(Chunk(processed), 0), -1) << Text(processed);
        const std::vector<uint8_t> again = Saved(c);
        EXPECT_EQ(RecordWithoutSideGain(again), RecordWithoutSideGain(processed));
        ASSERT_NE(b.UnserializeState(Chunk(again), 0), -1) << Text(again);
        EXPECT_EQ(Text(Saved(b)), Text(again));
      }
    }
  }
}

std::vector<uint8_t> PlainList(const std::array<double, kNumParams>& values, size_t count = kNumParams)
{
  std::vector<uint8_t> bytes(8 * count);
  std::memcpy(bytes.data(), values.data(), 8 * count);
  return bytes;
}

struct ForeignCase
{
  const char* name;
  std::vector<uint8_t> bytes;
  bool readByName;                         // a record of ours in form: the plain list is not read
  std::array<double, kNumParams> expected; // for readByName: the values afterwards
  bool refused = false;                    // a JSON text that cannot be restored: nothing changes
};

class ForeignChunks : public ::testing::TestWithParam<ForeignCase>
{
};

// Chunks that other software (or an older build keeping only the plain list) wrote. The instance
// starts with "AutoEQ" at 42 so that an untouched value shows.
TEST_P(ForeignChunks, AreReadAsTheirFormSays)
{
  const ForeignCase& c = GetParam();
  TestPlugin target;
  target.SetParam(kAutoEQ, 42.0);
  const auto before = Values(target);
  EXPECT_EQ(target.UnserializeState(Chunk(c.bytes), 0), c.refused ? -1 : ExpectedResult(c.bytes));
  EXPECT_EQ(Values(target), c.refused ? before : (c.readByName ? c.expected : PlainListOver(before, c.bytes)));
  ExpectWithinRanges(target);
}

constexpr std::array<double, kNumParams> kStart{0, 100, 42, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<double, kNumParams> kPlain{0.5, 150.25, 12, 1, -1, 2, -2, 3, -3, 5.5};
constexpr std::array<double, kNumParams> kWild{-3.5, 1e9, -1e9, 7, -7, 1e308, -1e308, 0, 6, -6};

INSTANTIATE_TEST_SUITE_P(
  Chunks, ForeignChunks,
  ::testing::Values(
    ForeignCase{"empty", {}, false, {}}, ForeignCase{"plain_list", PlainList(kPlain), false, {}},
    ForeignCase{"plain_list_out_of_range", PlainList(kWild), false, {}},
    ForeignCase{"plain_list_cut", PlainList(kPlain, 3), false, {}},
    ForeignCase{"another_plugins_record", LengthAndText(R"({"params":[{"name":"Gain","value":3.0}],"version":"2.0"})"),
                true, kStart},
    ForeignCase{"names_in_another_case", LengthAndText(R"({"params":[{"name":"width","value":3.0}]})"), true, kStart},
    ForeignCase{"null_record", LengthAndText("null"), true, kStart},
    ForeignCase{"array_record", LengthAndText("[]"), false, {}, true},
    ForeignCase{"xml", LengthAndText("<?xml version=\"1.0\"?><state width=\"150\"/>"), false, {}},
    ForeignCase{"length_zero", LengthAndText("{}", 0), false, {}},
    ForeignCase{"length_negative", LengthAndText("{}", -5), false, {}},
    ForeignCase{"length_huge", LengthAndText("{}", INT32_MAX), false, {}},
    ForeignCase{"value_as_text", LengthAndText(R"({"params":[{"name":"Width","value":"150"}]})"), false, {}, true},
    ForeignCase{"value_too_large", LengthAndText(R"({"params":[{"name":"Width","value":1e400}]})"), false, {}},
    ForeignCase{"values_clamped",
                LengthAndText(R"({"params":[{"name":"Width","value":1e300},{"name":"Bypass","value":-0.5}]})"),
                true,
                {0, 200, 42, 0, 0, 0, 0, 0, 0, 0}}),
  [](const auto& info) { return std::string(info.param.name); });

} // namespace
