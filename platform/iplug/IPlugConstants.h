#pragma once
// Enumerations shared by every layer of the plug-in framework.

namespace iplug
{

using sample = double;

// Who changed a parameter; passed to the parameter-change hooks.
enum EParamSource
{
  kReset = 0,
  kHost = 1,
  kPresetRecall = 2,
  kUI = 3,
  kDelegate = 4,
  kRecompile = 5,
  kUnknown = 6,
};

// The host that loaded the plug-in, as far as the wrapper could tell.
enum EHost
{
  kHostUninit = -1,
  kHostUnknown = 0,
  kHostLogic = 21,
};

// Plug-in categories of the configuration record.
enum EIPlugPluginType
{
  kEffect = 0,
  kInstrument = 1,
  kMIDIEffect = 2,
};

} // namespace iplug
