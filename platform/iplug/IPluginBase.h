#pragma once
// The plug-in's framework-side core: configuration, the parameter list, the state chunk's plain
// parameter list and the factory presets.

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
