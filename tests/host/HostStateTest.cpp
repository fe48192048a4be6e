// velmar-host saving and reopening the plug-in's state as a user's project does: the band values a
// user set after the learned bands were handed over survive the reopen, state files of the longest
// names the file system takes are written, a state file saved again by a text editor is taken, and
// whatever record the plug-in took, the state saved after a render is taken again and saves the same.

#include "ChildProcess.h"
#include "SyntheticProgramme.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using velmar_test::ReadFile;

namespace
{

constexpr int kRate = 48000;
// The synthetic programme in blocks of 4800 frames, each of whole periods, so that its correlations
// are exact; its phase offsets open within the first 0.7 s. The bands' minima then hold from 0.7 s on
// and are learned 5 s later; the whole band after the side equaliser is measured only from then on
// and needs 5 s more, so an 8 s file ends with the bands learned and handed over and that item not
// yet learned.
constexpr int kBlock = 4800;
constexpr double kRampStart = 0.2;
constexpr double kRampSeconds = 0.5;

class HostState : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }

  // Runs the host with its output in files of the test folder; waits at most two minutes.
  velmar_test::RunResult RunHost(const std::vector<std::string>& args)
  {
    std::vector<std::string> all{VELMAR_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = velmar_test::SpawnWithOutputFiles(mDir, all);
    return velmar_test::WaitForChild(pid, mDir, std::chrono::seconds(120));
  }

  // Runs the host with --json and returns its summary (empty when it failed).
  json Summary(const std::vector<std::string>& args)
  {
    std::vector<std::string> all{"--json", "-q", "--no-output"};
    all.insert(all.end(), args.begin(), args.end());
    const velmar_test::RunResult r = RunHost(all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out) : json::object();
  }

  std::string WriteStereo(const std::string& name, double seconds, bool programme)
  {
    const fs::path path = mDir / name;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<long>(seconds * kRate);
    std::vector<float> data(static_cast<size_t>(frames) * 2, 0.0f);
    for (long i = 0; i < frames && programme; ++i)
    {
      const auto [l, r] = SyntheticProgramme::Sample(static_cast<double>(i) / kRate, kRampStart, kRampSeconds);
      data[static_cast<size_t>(i) * 2] = static_cast<float>(l);
      data[static_cast<size_t>(i) * 2 + 1] = static_cast<float>(r);
    }
    sf_writef_float(file, data.data(), frames);
    sf_close(file);
    return path.string();
  }

  static void WriteBytes(const std::string& path, const std::string& bytes)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // A state file as the plug-in writes it: the 32-bit length, then the record.
  static std::string StateBytes(const json& record)
  {
    const std::string text = record.dump();
    const auto length = static_cast<int32_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&length), 4) + text;
  }

  static json Record(const std::string& bytes) { return json::parse(bytes.substr(4)); }

  static std::string BandName(int band) { return "EQ Band " + std::to_string(band); }

  velmar_test::TempFolder mTemp;
  const fs::path& mDir = mTemp.Path();
};

// Render until the bands are handed over, set "EQ Band 0" to -2 dB by hand and save, then reopen:
// the band values stand as saved and the side equaliser runs at them.
TEST_F(HostState, ReopenedProjectKeepsTheBandValuesTheUserSet)
{
  const std::string programme = WriteStereo("programme.wav", 8.0, true);
  const std::string silence = WriteStereo("silence.wav", 1.0, false);
  const std::string learned = (mDir / "learned.state").string();
  const std::string edited = (mDir / "edited.state").string();

  const json first = Summary({programme, "-b", std::to_string(kBlock), "--state-out", learned});
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first["learning"]["learnedItems"], 8) << "the whole band and the seven bands";
  ASSERT_FALSE(first["learning"]["complete"].get<bool>());
  std::array<double, 7> learnedGains{};
  for (int band = 0; band < 7; ++band)
  {
    learnedGains[band] = first["bands"][band]["learnedGainDB"].get<double>();
    EXPECT_DOUBLE_EQ(first["parameters"][BandName(band)].get<double>(), learnedGains[band])
      << "handed over to the parameters, band " << band;
  }
  for (int band = 0; band < 7; ++band)
    EXPECT_NEAR(learnedGains[band], SyntheticProgramme::kLearnedGains[band], 0.05) << "band " << band;

  // The user's change, saved with the project.
  const json second = Summary({silence, "--state-in", learned, "-p", "EQ Band 0=-2 dB", "--state-out", edited});
  ASSERT_FALSE(second.empty());
  EXPECT_DOUBLE_EQ(second["parameters"]["EQ Band 0"].get<double>(), -2.0) << "not handed over again";
  EXPECT_NEAR(second["bands"][0]["appliedGainDB"].get<double>(), -2.0, 1e-9);

  // Reopened: every band parameter as saved, and the side equaliser at the same gains.
  const json reopened = Summary({silence, "--state-in", edited});
  ASSERT_FALSE(reopened.empty());
  for (int band = 0; band < 7; ++band)
  {
    const double saved = band == 0 ? -2.0 : learnedGains[band];
    EXPECT_DOUBLE_EQ(reopened["parameters"][BandName(band)].get<double>(), saved) << "band " << band;
    EXPECT_NEAR(reopened["bands"][band]["appliedGainDB"].get<double>(), saved, 1e-9) << "band " << band;
  }
}

// A state file whose name is as long as the file system takes (255 bytes) is written and read back;
// one byte more is refused with nothing left behind.
TEST_F(HostState, StateFileOfTheLongestNameIsWritten)
{
  const std::string silence = WriteStereo("silence.wav", 0.5, false);
  const std::string longest = (mDir / (std::string(249, 's') + ".state")).string();
  const velmar_test::RunResult saved =
    RunHost({silence, "-q", "--no-output", "-p", "Width=40%", "--state-out", longest});
  EXPECT_EQ(saved.status, 0) << saved.err;
  ASSERT_TRUE(fs::is_regular_file(longest));

  const json restored = Summary({silence, "--state-in", longest});
  EXPECT_DOUBLE_EQ(restored.value("parameters", json::object()).value("Width", 0.0), 40.0);

  const std::string tooLong = (mDir / (std::string(250, 't') + ".state")).string();
  const velmar_test::RunResult refused = RunHost({silence, "-q", "--no-output", "--state-out", tooLong});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("cannot write state file"), std::string::npos) << refused.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 2) << "no temporary file left";
}

// A state file opened in a text editor and saved again gains a final newline (vim's default): it is
// taken as it was. A value edited there to more digits leaves the length in front of the record
// short, and the refusal says so with both lengths.
TEST_F(HostState, AStateFileSavedAgainByATextEditorIsTaken)
{
  const std::string silence = WriteStereo("silence.wav", 0.2, false);
  const std::string saved = (mDir / "saved.state").string();
  const velmar_test::RunResult r = RunHost({silence, "-q", "--no-output", "-p", "Width=40%", "--state-out", saved});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = ReadFile(saved);

  WriteBytes(saved, bytes + "\n");
  const json restored = Summary({silence, "--state-in", saved});
  EXPECT_DOUBLE_EQ(restored.value("parameters", json::object()).value("Width", 0.0), 40.0);

  std::string edited = bytes;
  const size_t at = edited.find(R"("name":"Width","value":40.0)");
  ASSERT_NE(at, std::string::npos);
  edited.replace(edited.find("40.0", at), 4, "40.25");
  WriteBytes(saved, edited + "\n");
  const velmar_test::RunResult refused = RunHost({silence, "-q", "--no-output", "--state-in", saved});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("its length field (the first 4 bytes) says " + std::to_string(bytes.size() - 4) +
                             " bytes, but the record that follows is " + std::to_string(bytes.size() - 3) + " bytes"),
            std::string::npos)
    << refused.err;
}

// A learned record, numbers at the edges of what it can hold in turn, at each kind of member (the
// width stage's side gain worked out from the post-equaliser minimum at "Width" 200 %, that item
// learning from its correlation, an analyser and an equaliser setting, a parameter value, a band's
// list element). Whatever the plug-in took: the state the host saves after rendering is taken again,
// and saves the same but for the side gain, which a restore sets back to 1 until a block works it out
// again; saved once more, it saves the very same.
TEST_F(HostState, AStateSavedAfterAnyRecordThePluginTookIsTakenAgainAndSavesTheSame)
{
  const std::string programme = WriteStereo("programme.wav", 1.0, true);
  const std::string empty = WriteStereo("empty.wav", 0.0, false);
  const std::string base = (mDir / "base.state").string();
  ASSERT_EQ(RunHost({empty, "-q", "--no-output", "--state-out", base}).status, 0);
  json learned = Record(ReadFile(base));
  for (auto& element : learned["params"])
    if (element["name"] == "Width")
      element["value"] = 200.0;
  auto& meter = learned["correlationMeter"];
  meter["bandLearned"] = std::vector<bool>(7, true);
  meter["minCorrelation"] = std::vector<double>{0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  meter["widebandLearned"] = true;
  meter["widebandMinCorrelation"] = 0.5;
  meter["postEqWidebandLearned"] = true;
  meter["postEqWidebandMinCorrelation"] = 0.6;

  using Limits = std::numeric_limits<double>;
  struct Row
  {
    const char* member;
    json value;
    bool postEqLearned;
  };
  const Row rows[] = {
    {"/correlationMeter/postEqWidebandMinCorrelation", 1e308, true},
    {"/correlationMeter/postEqWidebandMinCorrelation", Limits::max(), true},
    {"/correlationMeter/postEqWidebandCorrelation", -1e308, false},
    {"/correlationMeter/postEqWidebandCorrelation", -Limits::max(), false},
    {"/correlationMeter/stableSeconds", std::numeric_limits<uint64_t>::max(), false},
    {"/autoSideEQ/amount", std::numeric_limits<int64_t>::min(), true},
    {"/autoSideEQ/bandQ/3", Limits::denorm_min(), true},
    {"/params/1/value", -0.0, true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(std::string(row.member) + " = " + row.value.dump());
    json record = learned;
    record[json::json_pointer("/correlationMeter/postEqWidebandLearned")] = row.postEqLearned;
    record[json::json_pointer(row.member)] = row.value;
    const std::string given = (mDir / "given.state").string();
    const std::string first = (mDir / "first.state").string();
    const std::string second = (mDir / "second.state").string();
    const std::string third = (mDir / "third.state").string();
    WriteBytes(given, StateBytes(record));

    const velmar_test::RunResult rendered =
      RunHost({programme, "-q", "--no-output", "--json", "--state-in", given, "--state-out", first});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    // The summary shows the same numbers, none of them lost on the way (JSON has no infinity: an
    // overflowed number would come out as null, or as "inf" in the text).
    EXPECT_EQ(rendered.out.find("null"), std::string::npos) << rendered.out;
    const velmar_test::RunResult text = RunHost({programme, "-q", "--no-output", "--state-in", given});
    EXPECT_EQ(text.out.find("inf"), std::string::npos) << text.out;
    const velmar_test::RunResult reopened =
      RunHost({empty, "-q", "--no-output", "--state-in", first, "--state-out", second});
    ASSERT_EQ(reopened.status, 0) << reopened.err;
    json saved = Record(ReadFile(first)), again = Record(ReadFile(second));
    EXPECT_EQ(again["autoWidth"]["sideGain"], 1.0);
    saved["autoWidth"].erase("sideGain");
    again["autoWidth"].erase("sideGain");
    EXPECT_EQ(again.dump(), saved.dump());
    const velmar_test::RunResult onceMore =
      RunHost({empty, "-q", "--no-output", "--state-in", second, "--state-out", third});
    ASSERT_EQ(onceMore.status, 0) << onceMore.err;
    EXPECT_EQ(ReadFile(third), ReadFile(second));
  }
}

} // namespace
