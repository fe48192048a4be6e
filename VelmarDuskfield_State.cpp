// The host state chunk: a 32-bit length and the compact JSON text of the parameter values by name
// and the three engines' records, so that a reopened project keeps what was learned.

#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"
#include "IPlugLocale.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// Where a record's text lies in a chunk, and the position the reader reports after it.
struct RecordSpan
{
  int result = -1;
  int textStart = 0;
  int textLength = 0;
};

// The length field is outside input. The end is formed in 64 bits so no sum can overflow; a
// negative length counts as no text (the reported position never lies before the record), and a
// position beyond what an int holds is reported as the largest one, which still lies past the end
// of any chunk.
RecordSpan LocateRecord(const iplug::IByteChunk& chunk, int start)
{
  RecordSpan span;
  const int64_t size = chunk.Size();
  if (start < 0 || static_cast<int64_t>(start) + 4 > size)
    return span;
  int32_t length = 0;
  chunk.Get(&length, start);
  const int64_t textStart = static_cast<int64_t>(start) + 4;
  const int64_t end = textStart + std::max<int64_t>(length, 0);
  span.result = static_cast<int>(std::min<int64_t>(end, INT_MAX));
  if (length >= 1 && end <= size)
  {
    span.textStart = static_cast<int>(textStart);
    span.textLength = length;
  }
  return span;
}

// The record's text: the bytes behind the length, cut before the first zero byte among them.
std::string RecordText(const iplug::IByteChunk& chunk, const RecordSpan& span)
{
  if (span.textLength < 1)
    return {};
  const char* begin = reinterpret_cast<const char*>(chunk.GetData()) + span.textStart;
  const void* zero = std::memchr(begin, 0, static_cast<size_t>(span.textLength));
  return std::string(begin, zero ? static_cast<const char*>(zero) : begin + span.textLength);
}

// Runs the engines' own readers on engines of their own: a record that one of them refuses shows
// before anything of the instance has changed. Throws what the readers throw.
void CheckEngineRecords(const nlohmann::json& record)
{
  if (const auto it = record.find("autoWidth"); it != record.end())
    std::make_unique<Velmar::AutoWidth>()->UnserializeState(*it);
  if (const auto it = record.find("autoSideEQ"); it != record.end())
    std::make_unique<Velmar::AutoSideEQ>()->UnserializeState(*it);
  if (const auto it = record.find("correlationMeter"); it != record.end())
    std::make_unique<Velmar::CorrelationMeter>()->UnserializeState(*it);
}

} // namespace

// Takes the learning gate for a restore: announces the restore first, so that blocks stop taking the
// gate, then waits until the block holding it (if any) has finished its learning steps.
class VelmarDuskfield::LearningGateHold
{
public:
  explicit LearningGateHold(VelmarDuskfield& plugin) : mPlugin(plugin)
  {
    mPlugin.mRestoresWaiting.fetch_add(1);
    while (mPlugin.mLearningGate.exchange(true, std::memory_order_acquire))
      std::this_thread::yield();
  }
  ~LearningGateHold()
  {
    mPlugin.mLearningGate.store(false, std::memory_order_release);
    mPlugin.mRestoresWaiting.fetch_sub(1);
  }
  LearningGateHold(const LearningGateHold&) = delete;
  LearningGateHold& operator=(const LearningGateHold&) = delete;

private:
  VelmarDuskfield& mPlugin;
};

bool VelmarDuskfield::SerializeState(iplug::IByteChunk& chunk) const
{
  nlohmann::json params = nlohmann::json::array();
  for (int i = 0; i < NParams(); ++i)
  {
    const iplug::IParam* param = GetParam(i);
    // A double always goes out as a JSON real: 100 is written as 100.0.
    params.push_back({{"name", param->GetName()}, {"value", param->Value()}});
  }

  nlohmann::json record;
  record["version"] = PlugConfig::kVersionString;
  record["params"] = std::move(params);
  if (mAutoWidth)
    record["autoWidth"] = mAutoWidth->SerializeState();
  if (mAutoSideEQ)
    record["autoSideEQ"] = mAutoSideEQ->SerializeState();
  if (mCorrelationMeter)
    record["correlationMeter"] = mCorrelationMeter->SerializeState();

  const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  const auto length = static_cast<int32_t>(text.size());
  chunk.Put(&length);
  chunk.PutBytes(text.data(), length);
  return chunk.Size() > 0;
}

int VelmarDuskfield::UnserializeState(const iplug::IByteChunk& chunk, int startPos)
{
  const RecordSpan span = LocateRecord(chunk, startPos);
  nlohmann::json record;
  try
  {
    // Strict: only whitespace may follow the value, no comments; an empty text does not parse. The
    // numbers are read with a decimal point whatever locale the host has set.
    const iplug::ClassicNumbersScope numbers;
    record = nlohmann::json::parse(RecordText(chunk, span));
  }
  catch (const nlohmann::json::exception&)
  {
    // Not a record of ours: the same bytes as the framework's plain parameter list.
    UnserializeParams(chunk, startPos);
    return span.result;
  }

  // A record of ours is restored whole or not at all. One that a reader refuses (a member of the
  // wrong kind) is damaged: the instance stays as it was, the caller hears that nothing was
  // restored, and the record's text never becomes parameter values.
  std::vector<std::pair<int, double>> values;
  try
  {
    values = CheckRecord(record);
  }
  catch (const nlohmann::json::exception&)
  {
    return -1;
  }
  {
    // Parameters, engine records and learning flags change as one: no block's hand-over runs
    // between them (it would overwrite restored band gains with ones learned before). In the
    // record's order: when two elements name the same parameter, the later one wins.
    const LearningGateHold hold(*this);
    for (const auto& [p, value] : values)
      GetParam(p)->Set(value);
    RestoreEngines(record);
  }
  OnParamReset(iplug::kPresetRecall);
  return span.result;
}

// The JSON library's inserting access does the kind checks: a null record becomes an object, any
// record or "params" element that is not an object or null, a "name" that is not a string and a
// matched "value" that is not a number raise its type error, before any value is returned.
std::vector<std::pair<int, double>> VelmarDuskfield::ReadParamsByName(nlohmann::json& record) const
{
  std::vector<std::pair<int, double>> values;
  nlohmann::json& params = record["params"];
  const size_t count = params.size();
  for (size_t i = 0; i < count; ++i)
  {
    nlohmann::json& element = params[i];
    const std::string& name = element["name"].get_ref<const std::string&>();
    for (int p = 0; p < NParams(); ++p)
    {
      // Byte for byte: a name with a zero byte inside does not match the name it starts with.
      if (name == GetParam(p)->GetName())
        values.emplace_back(p, element["value"].get<double>());
    }
  }
  return values;
}

std::vector<std::pair<int, double>> VelmarDuskfield::CheckRecord(nlohmann::json& record) const
{
  std::vector<std::pair<int, double>> values = ReadParamsByName(record);
  CheckEngineRecords(record);
  return values;
}

void VelmarDuskfield::RestoreEngines(nlohmann::json& record)
{
  const auto autoWidth = record.find("autoWidth");
  const auto autoSideEQ = record.find("autoSideEQ");
  const auto correlationMeter = record.find("correlationMeter");
  // Only a record with all three engine records replaces everything a pending reset would clear; a
  // partial one leaves the reset to run at the next block. (With the gate held, no reset is running.)
  if (autoWidth != record.end() && autoSideEQ != record.end() && correlationMeter != record.end())
    mPendingResets.exchange(0);

  if (autoWidth != record.end() && mAutoWidth)
    mAutoWidth->UnserializeState(*autoWidth);

  if (autoSideEQ != record.end() && mAutoSideEQ)
  {
    mAutoSideEQ->UnserializeState(*autoSideEQ);
    // The band gains' defaults follow the restored base gains (not clamped); their values keep
    // what was restored by name.
    for (int band = 0; band < kNumBands; ++band)
    {
      iplug::IParam* param = GetParam(kEQBand0 + band);
      const double value = param->Value();
      param->SetDefault(mAutoSideEQ->mBaseBandGains[band].load(std::memory_order_relaxed));
      param->Set(value);
    }
  }

  const bool analysisRestored = correlationMeter != record.end() && mCorrelationMeter;
  if (analysisRestored)
    mCorrelationMeter->UnserializeState(*correlationMeter);
  RestoreLearningState(analysisRestored);
}
