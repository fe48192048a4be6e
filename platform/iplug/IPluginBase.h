#pragma once
// The plug-in's framework-side core: configuration, the parameter list, the state chunk's plain
// parameter list, the factory presets and preset files.

#include "IPlugConfig.h"
#include "IPlugConstants.h"
#include "IPlugParameter.h"
#include "IPlugStructs.h"

#include <memory>
#include <string>
#include <vector>

namespace iplug
{

class IPluginBase
{
public:
  explicit IPluginBase(const Config& config);
  virtual ~IPluginBase();
  IPluginBase(const IPluginBase&) = delete;
  IPluginBase& operator=(const IPluginBase&) = delete;

  const Config& GetConfig() const { return mConfig; }
  const char* GetPluginName() const { return mConfig.pluginName; }
  const char* GetMfrName() const { return mConfig.mfrName; }
  bool DoesStateChunks() const { return mConfig.plugDoesChunks; }

  int NParams() const { return static_cast<int>(mParams.size()); }
  // The parameter of that index, or nullptr outside the list.
  IParam* GetParam(int idx) { return idx >= 0 && idx < NParams() ? mParams[idx].get() : nullptr; }
  const IParam* GetParam(int idx) const { return idx >= 0 && idx < NParams() ? mParams[idx].get() : nullptr; }

  // State. A plug-in that keeps its own state chunk overrides these two; the defaults are the plain
  // parameter list.
  virtual bool SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }
  virtual int UnserializeState(const IByteChunk& chunk, int startPos) { return UnserializeParams(chunk, startPos); }

  // Hands a chunk to the state reader (the plain parameter list without state chunks) and tells
  // whether it took it: a result of 1 or more. A reader that read nothing, or refused what it found,
  // answers less and has restored nothing.
  bool RestoreStateChunk(const IByteChunk& chunk, int startPos);

  // Plain parameter list: one 64-bit floating-point value per parameter in index order.
  bool SerializeParams(IByteChunk& chunk) const;
  // Reads values until the list or the chunk ends, each constrained to its parameter, then runs the
  // parameter-change hooks for every parameter as a preset recall. Returns the position after the
  // last value read.
  int UnserializeParams(const IByteChunk& chunk, int startPos);

  // Factory presets.
  int NPresets() const { return static_cast<int>(mPresets.size()); }
  // Name of a preset slot; empty for an index outside the list.
  const char* GetPresetName(int idx) const;
  // Fills up to nPresets empty slots with the current state, named name (or "Empty").
  void MakeDefaultPreset(const char* name = nullptr, int nPresets = 1);
  bool RestorePreset(int idx);
  bool RestorePreset(const char* name);
  // Drops the slots that no preset was made for.
  void PruneUninitializedPresets();
  // Every parameter takes its default; neither the host nor the parameter hooks are told.
  void DefaultParamValues();

  // Preset files in the widely used .fxp container: a big-endian header ("CcnK", byte count,
  // "FPCh" for an opaque chunk, format version 1, the plug-in's unique id and version, the number of
  // parameters, a 28-byte program name) followed by the chunk's size and the state chunk itself.
  static constexpr int kFXPHeaderBytes = 60;
  static constexpr int kMaxFXPBytes = 16 * 1024 * 1024;

  // Writes the current state as a preset file named after the file (without its folder and
  // extension). The file is replaced in one step, so a failed save leaves the old one intact.
  bool SavePresetAsFXP(const char* file) const;
  // Restores the state from a preset file through the state reader. A file that is not a preset of
  // this plug-in (wrong magic, kind, format version or id, or sizes that do not add up) is refused
  // before the state reader sees a byte, and the plug-in stays as it was.
  bool LoadPresetFromFXP(const char* file);
  // The same on a preset file's bytes in memory.
  void MakeFXP(IByteChunk& file, const char* programName) const;
  bool LoadPresetFromFXPChunk(const IByteChunk& file);

protected:
  // Runs the parameter-change hooks for every parameter after a bulk change.
  virtual void OnParamReset(EParamSource source) { (void)source; }

private:
  struct Preset
  {
    bool initialized = false;
    std::string name;
    IByteChunk chunk;
  };

  Config mConfig;
  std::vector<std::unique_ptr<IParam>> mParams;
  std::vector<Preset> mPresets;
};

} // namespace iplug
