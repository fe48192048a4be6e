/*
 * Keeps the plug-in's parameters and factory preset slots, and moves their state through byte
 * chunks and .fxp preset files. Every writer serializes through SerializeState or SerializeParams
 * as DoesStateChunks chooses, and every restore goes through RestoreStateChunk, which picks the
 * matching reader. A preset slot, an .fxp body and a host chunk therefore share one format.
 * MakeFXP builds a file, and LoadPresetFromFXPChunk checks it field by field before the state
 * reader sees it.
 */
#include "IPluginBase.h"

#include "IPlugPaths.h"

#include <cstring>
#include <string_view>

namespace iplug
{

namespace
{

// Fixed width of the name field: seven 4-byte fields before it and the chunk size after it give a
// header of 7*4 + 28 + 4 = 60 bytes.
constexpr int kFXPNameBytes = 28;
constexpr int kFXPFormatVersion = 1;
constexpr int32_t kFXPChunkMagic = FourCharCode("CcnK");
constexpr int32_t kFXPOpaqueMagic = FourCharCode("FPCh");

void PutBigEndian(IByteChunk& chunk, int32_t value)
{
  const auto v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v)};
  chunk.PutBytes(bytes, 4);
}

int32_t GetBigEndian(const IByteChunk& chunk, int pos)
{
  // The caller must make sure the four bytes at pos lie inside the chunk; LoadPresetFromFXPChunk
  // does this with its size check.
  const uint8_t* b = chunk.GetData() + pos;
  return static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                              (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]));
}

// The name field holds at most 27 bytes and a terminating zero; a name is cut at a UTF-8 character
// boundary so the field never ends in half a character.
std::string ProgramNameField(const char* name)
{
  std::string field = name ? name : "";
  if (field.size() >= static_cast<size_t>(kFXPNameBytes))
  {
    size_t cut = static_cast<size_t>(kFXPNameBytes - 1);
    // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut falls just before a lead
    // byte; a 30-byte ASCII name is cut at 27 and keeps 27 bytes plus a zero.
    while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80)
      --cut;
    field.resize(cut);
  }
  // Pads with zeros to exactly 28 bytes, so MakeFXP can always copy the whole field; "A" becomes
  // 'A' followed by 27 zeros.
  field.resize(static_cast<size_t>(kFXPNameBytes), '\0');
  return field;
}

std::string FileStem(const char* file)
{
  std::string_view name(file);
#ifdef _WIN32
  // A Windows path may separate its folders with either slash, and a drive may precede the name.
  const size_t slash = name.find_last_of("\\/:");
#else
  const size_t slash = name.rfind('/');
#endif
  if (slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  // Only the last extension is dropped, and a leading dot is kept: "/p/Warm.pad.fxp" gives
  // "Warm.pad", and ".fxp" stays ".fxp".
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0)
    name = name.substr(0, dot);
  return std::string(name);
}

} // namespace

IPluginBase::IPluginBase(const Config& config) : mConfig(config)
{
  // Negative counts are taken as zero; preset slots start uninitialized and stay empty until
  // MakeDefaultPreset fills them.
  const int nParams = config.nParams > 0 ? config.nParams : 0;
  mParams.reserve(static_cast<size_t>(nParams));
  for (int i = 0; i < nParams; ++i)
    mParams.push_back(std::make_unique<IParam>());
  mPresets.resize(config.nPresets > 0 ? static_cast<size_t>(config.nPresets) : 0u);
}

IPluginBase::~IPluginBase() = default;

bool IPluginBase::SerializeParams(IByteChunk& chunk) const
{
  for (const auto& param : mParams)
  {
    const double value = param->Value();
    chunk.Put(&value);
  }
  return true;
}

bool IPluginBase::RestoreStateChunk(const IByteChunk& chunk, int startPos)
{
  // The plain reader returns the position it reached, so from start 0 an empty chunk or an empty
  // parameter list gives 0 and counts as refused.
  const int result = DoesStateChunks() ? UnserializeState(chunk, startPos) : UnserializeParams(chunk, startPos);
  return result >= 1;
}

int IPluginBase::UnserializeParams(const IByteChunk& chunk, int startPos)
{
  int pos = startPos;
  for (const auto& param : mParams)
  {
    double value = 0.0;
    const int next = chunk.Get(&value, pos);
    // A value the chunk cannot supply ends the read; parameters already set keep their new values,
    // and the hooks still run.
    if (next < 0)
      break;
    param->Set(value);
    pos = next;
  }
  OnParamReset(kPresetRecall);
  return pos;
}

const char* IPluginBase::GetPresetName(int idx) const
{
  return idx >= 0 && idx < NPresets() ? mPresets[idx].name.c_str() : "";
}

void IPluginBase::MakeDefaultPreset(const char* name, int nPresets)
{
  // Each round takes the first unused slot and stores the current state, so presets made in one
  // call are identical; it stops early when no slot is free.
  for (int made = 0; made < nPresets; ++made)
  {
    Preset* slot = nullptr;
    for (auto& preset : mPresets)
    {
      if (!preset.initialized)
      {
        slot = &preset;
        break;
      }
    }
    if (!slot)
      return;
    slot->initialized = true;
    slot->name = name ? name : "Empty";
    slot->chunk.Clear();
    if (DoesStateChunks())
      SerializeState(slot->chunk);
    else
      SerializeParams(slot->chunk);
  }
}

bool IPluginBase::RestorePreset(int idx)
{
  if (idx < 0 || idx >= NPresets() || !mPresets[idx].initialized)
    return false;
  return RestoreStateChunk(mPresets[idx].chunk, 0);
}

bool IPluginBase::RestorePreset(const char* name)
{
  if (!name)
    return false;
  for (int i = 0; i < NPresets(); ++i)
  {
    // The first initialized slot with this exact name wins; later duplicates are never reached.
    if (mPresets[i].initialized && mPresets[i].name == name)
      return RestorePreset(i);
  }
  return false;
}

void IPluginBase::PruneUninitializedPresets()
{
  // Slots after a removed one move down, so an index taken before this call may now point at
  // another preset.
  std::erase_if(mPresets, [](const Preset& preset) { return !preset.initialized; });
}

void IPluginBase::DefaultParamValues()
{
  for (auto& param : mParams)
    param->SetToDefault();
}

void IPluginBase::MakeFXP(IByteChunk& file, const char* programName) const
{
  IByteChunk state;
  if (DoesStateChunks())
    SerializeState(state);
  else
    SerializeParams(state);

  file.Clear();
  PutBigEndian(file, kFXPChunkMagic);
  // Counts the bytes after the magic and the count field themselves: a 16-byte state gives 60 - 8
  // + 16 = 68 in a 76-byte file.
  PutBigEndian(file, kFXPHeaderBytes - 8 + state.Size());
  PutBigEndian(file, kFXPOpaqueMagic);
  PutBigEndian(file, kFXPFormatVersion);
  PutBigEndian(file, mConfig.uniqueID);
  PutBigEndian(file, mConfig.vendorVersion);
  PutBigEndian(file, NParams());
  const std::string name = ProgramNameField(programName);
  file.PutBytes(name.data(), kFXPNameBytes);
  PutBigEndian(file, state.Size());
  file.PutBytes(state.GetData(), state.Size());
}

bool IPluginBase::SavePresetAsFXP(const char* file) const
{
  if (!file || !*file)
    return false;
  IByteChunk bytes;
  MakeFXP(bytes, FileStem(file).c_str());
  if (bytes.Size() > kMaxFXPBytes)
    return false; // it could not be read back
  return WriteFileAtomically(file, bytes.GetData(), static_cast<size_t>(bytes.Size()));
}

bool IPluginBase::LoadPresetFromFXPChunk(const IByteChunk& file)
{
  const int size = file.Size();
  // The size check keeps every fixed-offset read below inside the chunk.
  if (size < kFXPHeaderBytes || size > kMaxFXPBytes)
    return false;
  // The name starts after seven 4-byte fields and must hold a zero within its 28 bytes; the vendor
  // version at offset 20 is not compared.
  const uint8_t* name = file.GetData() + 28;
  const bool valid = GetBigEndian(file, 0) == kFXPChunkMagic && GetBigEndian(file, 4) == size - 8 &&
                     GetBigEndian(file, 8) == kFXPOpaqueMagic && GetBigEndian(file, 12) == kFXPFormatVersion &&
                     GetBigEndian(file, 16) == mConfig.uniqueID && GetBigEndian(file, 24) >= 0 &&
                     std::memchr(name, 0, kFXPNameBytes) != nullptr && GetBigEndian(file, 56) == size - kFXPHeaderBytes;
  if (!valid)
    return false;
  // The plug-in version in the header is not checked: the state reader handles what any version
  // wrote (it reads by name), and refusing a preset of another version would only lose it.
  return RestoreStateChunk(file, kFXPHeaderBytes);
}

bool IPluginBase::LoadPresetFromFXP(const char* file)
{
  IByteChunk bytes;
  return file && ReadFileToChunk(file, kMaxFXPBytes, bytes) && LoadPresetFromFXPChunk(bytes);
}

} // namespace iplug
