#include "StateFile.h"

#include "AudioFile.h"
#include "HostError.h"
#include "Interrupt.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "IPlugLocale.h"
#include "IPlugPaths.h"
#include "VelmarDuskfield.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace VelmarHost
{

namespace
{

// What may follow a record: JSON's own whitespace, as a text editor leaves it (a final newline).
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view ChunkText(const iplug::IByteChunk& chunk)
{
  return {reinterpret_cast<const char*>(chunk.GetData()), static_cast<size_t>(chunk.Size())};
}

// The record's text when the chunk holds one: the bytes its length field counts are one JSON
// object, and nothing but whitespace follows them.
std::optional<std::string_view> RecordText(const iplug::IByteChunk& chunk)
{
  int32_t length = 0;
  if (chunk.Get(&length, 0) < 0 || length < 1 || static_cast<int64_t>(length) + 4 > chunk.Size())
    return std::nullopt;
  const std::string_view text = ChunkText(chunk).substr(4, static_cast<size_t>(length));
  const std::string_view rest = ChunkText(chunk).substr(4 + static_cast<size_t>(length));
  if (!std::all_of(rest.begin(), rest.end(), IsJsonSpace) || !iplug::ParseJSONText(text).is_object())
    return std::nullopt;
  return text;
}

// The length of the record behind the length field, when all that follows the field (but whitespace
// at the end) is one JSON object: a record edited since its length was written. (The JSON reader
// ends its text at a zero byte, which a record never holds.)
std::optional<size_t> EditedRecordLength(const iplug::IByteChunk& chunk)
{
  if (chunk.Size() < 4)
    return std::nullopt;
  std::string_view text = ChunkText(chunk).substr(4);
  while (!text.empty() && IsJsonSpace(text.back()))
    text.remove_suffix(1);
  if (text.find('\0') != std::string_view::npos || !iplug::ParseJSONText(text).is_object())
    return std::nullopt;
  return text.size();
}

// A member of an engine's record, in the order the engine's reader takes them, and what it holds.
struct RecordMember
{
  const char* key;
  bool list; // seven values, one per band
  bool flag; // true or false; otherwise a number
};

constexpr RecordMember kAutoWidthMembers[] = {
  {"enabled", false, true}, {"smoothingCoeff", false, false}, {"sideGain", false, false}};
constexpr RecordMember kAutoSideEQMembers[] = {
  {"enabled", false, true},       {"amount", false, false},   {"maxGainDB", false, false}, {"bandGains", true, false},
  {"baseBandGains", true, false}, {"bandFreqs", true, false}, {"bandQ", true, false}};
constexpr RecordMember kCorrelationMeterMembers[] = {{"enabled", false, true},
                                                     {"stableSeconds", false, false},
                                                     {"widebandCorrelation", false, false},
                                                     {"widebandMinCorrelation", false, false},
                                                     {"widebandLearned", false, true},
                                                     {"postEqWidebandCorrelation", false, false},
                                                     {"postEqWidebandMinCorrelation", false, false},
                                                     {"postEqWidebandLearned", false, true},
                                                     {"inputCorrelation", true, false},
                                                     {"outputCorrelation", true, false},
                                                     {"minCorrelation", true, false},
                                                     {"bandLearned", true, true}};

// What a value is, in a refusal's words.
std::string Found(const nlohmann::json& value)
{
  switch (value.type())
  {
  case nlohmann::json::value_t::null:
    return "found null";
  case nlohmann::json::value_t::boolean:
    return value.get<bool>() ? "found true" : "found false";
  case nlohmann::json::value_t::string:
    return "found a string";
  case nlohmann::json::value_t::array:
    return "found a list";
  case nlohmann::json::value_t::object:
    return "found an object";
  case nlohmann::json::value_t::number_integer:
  case nlohmann::json::value_t::number_unsigned:
  case nlohmann::json::value_t::number_float:
    return "found a number";
  default:
    return "found something else";
  }
}

// A missing member is read as null by the readers that insert it; the refusal says it is missing.
std::string Found(const nlohmann::json& object, const char* key)
{
  const auto it = object.find(key);
  return it == object.end() ? "but it is missing" : Found(*it);
}

bool Takes(const std::function<void()>& read)
{
  try
  {
    read();
    return true;
  }
  catch (const nlohmann::json::exception&)
  {
    return false;
  }
}

// A plug-in of its own on which a record is checked as the plug-in checks one it restores, so that
// the decision is the plug-in's. The words for a refusal are the host's: each member that the
// plug-in's readers refuse, found by handing them that member alone, is named in the record's terms
// with what it should hold.
class RecordProbe final : public VelmarDuskfield
{
public:
  RecordProbe() : VelmarDuskfield(InstanceInfo{"VelmarDuskfield_View"}) {}

  std::string Problem(const nlohmann::json& record) const
  {
    nlohmann::json copy = record;
    if (Takes([&] { CheckRecord(copy); }))
      return {};
    std::vector<std::string> problems;
    ParamsProblems(record, problems);
    EngineProblems<Velmar::AutoWidth>(record, "autoWidth", kAutoWidthMembers, problems);
    EngineProblems<Velmar::AutoSideEQ>(record, "autoSideEQ", kAutoSideEQMembers, problems);
    EngineProblems<Velmar::CorrelationMeter>(record, "correlationMeter", kCorrelationMeterMembers, problems);
    if (problems.empty())
      return "a member of the record is of the wrong kind";
    std::string text = problems.front();
    for (size_t i = 1; i < problems.size(); ++i)
      text += "; " + problems[i];
    return text;
  }

private:
  bool TakesParams(const nlohmann::json& params) const
  {
    nlohmann::json record{{"params", params}};
    return Takes([&] { ReadParamsByName(record); });
  }

  void ParamsProblems(const nlohmann::json& record, std::vector<std::string>& problems) const
  {
    const auto params = record.find("params");
    if (params == record.end() || TakesParams(*params))
      return;
    if (!params->is_array())
    {
      problems.push_back(R"(`params`: expected a list of {"name", "value"} objects, )" + Found(*params));
      return;
    }
    for (size_t i = 0; i < params->size(); ++i)
    {
      const nlohmann::json& element = (*params)[i];
      if (TakesParams(nlohmann::json::array({element})))
        continue;
      const std::string at = "`params[" + std::to_string(i) + "]";
      if (!element.is_object())
        problems.push_back(at + R"(`: expected a {"name", "value"} object, )" + Found(element));
      else if (!element.contains("name") || !element["name"].is_string())
        problems.push_back(at + ".name`: expected a string, " + Found(element, "name"));
      else
        problems.push_back(at + ".value`: expected a number (the value of \"" + element["name"].get<std::string>() +
                           "\"), " + Found(element, "value"));
    }
  }

  // A list's elements are handed to the reader one at a time, each behind as many good values as
  // come before it in the list, so that the reader's own reach (the seven bands) decides too.
  template <typename Engine, size_t N>
  static void EngineProblems(const nlohmann::json& record, const char* engineKey, const RecordMember (&members)[N],
                             std::vector<std::string>& problems)
  {
    const auto engineRecord = record.find(engineKey);
    if (engineRecord == record.end())
      return;
    const auto engine = std::make_unique<Engine>();
    const auto takes = [&](const char* key, const nlohmann::json& value) {
      return Takes([&] { engine->UnserializeState(nlohmann::json{{key, value}}); });
    };
    for (const RecordMember& member : members)
    {
      const auto value = engineRecord->find(member.key);
      if (value == engineRecord->end() || takes(member.key, *value))
        continue;
      const std::string at = std::string("`") + engineKey + "." + member.key;
      const std::string what = member.flag ? "true or false" : "a number";
      if (!member.list)
      {
        problems.push_back(at + "`: expected " + what + ", " + Found(*value));
        continue;
      }
      if (!value->is_array())
      {
        problems.push_back(at + "`: expected a list of 7 " +
                           (member.flag ? std::string("values, each true or false") : std::string("numbers")) + ", " +
                           Found(*value));
        continue;
      }
      const nlohmann::json good = member.flag ? nlohmann::json(false) : nlohmann::json(0.0);
      for (size_t i = 0; i < value->size(); ++i)
      {
        nlohmann::json probe(nlohmann::json::array_t(i, good));
        probe.push_back((*value)[i]);
        if (!takes(member.key, probe))
          problems.push_back(at + "[" + std::to_string(i) + "]`: expected " + what + ", " + Found((*value)[i]));
      }
    }
  }
};

} // namespace

std::string StateRecordProblem(const iplug::IByteChunk& chunk)
{
  const std::optional<std::string_view> text = RecordText(chunk);
  if (!text)
    return "it holds no state record";
  RecordProbe probe;
  return probe.Problem(iplug::ParseJSONText(*text));
}

iplug::IByteChunk ReadStateFile(const std::string& path)
{
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw HostError("state file '" + path + "': no such file");
  if (std::filesystem::is_directory(path, ec))
    throw HostError("state file '" + path + "': it is a directory");
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > static_cast<std::uintmax_t>(kMaxStateFileBytes))
    throw HostError("state file '" + path + "' is too large (" + std::to_string(size) + " bytes; a state is at most " +
                    std::to_string(kMaxStateFileBytes / (1024 * 1024)) + " MB)");
  iplug::IByteChunk chunk;
  if (!iplug::ReadFileToChunk(path, kMaxStateFileBytes, chunk))
    throw HostError("cannot read state file '" + path + "'");
  if (const std::optional<std::string_view> text = RecordText(chunk))
  {
    // The chunk as the plug-in wrote it: what followed the record stays behind.
    chunk.Resize(4 + static_cast<int>(text->size()));
    return chunk;
  }
  if (const std::optional<size_t> length = EditedRecordLength(chunk))
  {
    int32_t field = 0;
    chunk.Get(&field, 0);
    throw HostError("state file '" + path + "': its length field (the first 4 bytes) says " + std::to_string(field) +
                    " bytes, but the record that follows is " + std::to_string(*length) +
                    " bytes: it was edited without its length (save the state again with --state-out, or set the "
                    "field to " +
                    std::to_string(*length) + ")");
  }
  throw HostError("'" + path + "' is not a VelmarDuskfield state (write one with --state-out)");
}

void CheckStateFileWritable(const std::string& path)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw HostError("cannot write state file '" + path + "': it is a directory");
  const fs::path parent = fs::path(path).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  if (!fs::exists(folder, ec))
    throw HostError("cannot write state file '" + path + "': the folder '" + folder + "' does not exist");
  if (!fs::is_directory(folder, ec))
    throw HostError("cannot write state file '" + path + "': '" + folder + "' is not a folder");
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw HostError("cannot write state file '" + path + "': the folder '" + folder + "' is not writable (" +
                    std::strerror(errno) + ")");
}

PendingStateFile::PendingStateFile(const std::string& path, const iplug::IByteChunk& chunk) : mPath(path)
{
  // Through a symbolic link to its target, keeping the permissions of a file it replaces.
  const Destination destination = ResolveDestination(path);
  mTargetPath = destination.path;
  const TemporaryBeside temporary = CreateTemporaryBeside(mTargetPath, ".tmp-XXXXXX");
  if (temporary.nameTooLong)
    throw HostError("cannot write state file '" + path + "': the file name is too long");
  if (temporary.fd < 0)
    throw HostError("cannot write state file '" + path + "': " + std::strerror(temporary.error));
  const int fd = temporary.fd;
  mTempPath = temporary.path;
  mTempSlot = temporary.slot;
  int failure = temporary.modeError;
  if (failure == 0 && destination.mode && fchmod(fd, *destination.mode) != 0)
    failure = errno;
  if (failure == 0 && !WriteAll(fd, reinterpret_cast<const char*>(chunk.GetData()), static_cast<size_t>(chunk.Size())))
    failure = errno;
  if (failure == 0 && fsync(fd) != 0)
    failure = errno;
  if (close(fd) != 0 && failure == 0)
    failure = errno;
  if (failure != 0)
  {
    std::remove(mTempPath.c_str());
    UnregisterTemporaryFile(mTempSlot);
    mTempPath.clear();
    throw HostError("cannot write state file '" + path + "': " + std::strerror(failure));
  }
}

PendingStateFile::~PendingStateFile()
{
  if (mTempPath.empty())
    return;
  std::remove(mTempPath.c_str());
  UnregisterTemporaryFile(mTempSlot);
}

void PendingStateFile::Commit()
{
  if (std::rename(mTempPath.c_str(), mTargetPath.c_str()) != 0)
    throw HostError("cannot write state file '" + mPath + "': " + std::strerror(errno));
  UnregisterTemporaryFile(mTempSlot);
  mTempPath.clear();
}

} // namespace VelmarHost
