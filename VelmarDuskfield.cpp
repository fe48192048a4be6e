// Construction, configuration, parameters and teardown.

#include "VelmarDuskfield.h"

#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"

#include <string>

namespace
{

// Builds the framework configuration from the PlugConfig constants: an effect with an editor, no
// MIDI, and chunk state, so the host's state goes through SerializeState and UnserializeState.
iplug::Config MakeConfig()
{
  iplug::Config config;
  config.nParams = kNumParams;
  config.nPresets = PlugConfig::kNumPresets;
  config.channelIOStr = PlugConfig::kChannelIO;
  config.pluginName = PlugConfig::kPluginName;
  config.productName = PlugConfig::kProductName;
  config.mfrName = PlugConfig::kMfrName;
  config.vendorVersion = PlugConfig::kVendorVersion;
  config.uniqueID = iplug::FourCharCode(PlugConfig::kUniqueID);
  config.mfrID = iplug::FourCharCode(PlugConfig::kMfrID);
  config.latency = PlugConfig::kLatency;
  config.plugDoesMidiIn = false;
  config.plugDoesMidiOut = false;
  config.plugDoesMPE = false;
  config.plugDoesChunks = true;
  config.plugType = iplug::kEffect;
  config.plugHasUI = true;
  config.plugWidth = PlugConfig::kEditorWidth;
  config.plugHeight = PlugConfig::kEditorHeight;
  config.plugMinWidth = PlugConfig::kEditorMinWidth;
  config.plugMaxWidth = PlugConfig::kEditorMaxWidth;
  config.plugMinHeight = PlugConfig::kEditorMinHeight;
  config.plugMaxHeight = PlugConfig::kEditorMaxHeight;
  config.plugHostResize = false;
#if defined(IPLUG_API_AAX)
  // The AAX build leaves the bundle and app-group IDs empty; only the Audio Unit build takes them
  // from PlugConfig.
  config.bundleID = "";
  config.appGroupID = "";
#else
  config.bundleID = PlugConfig::kAUBundleID;
  config.appGroupID = PlugConfig::kAUAppGroupID;
#endif
  return config;
}

} // namespace

VelmarDuskfield::VelmarDuskfield(const InstanceInfo& info) : VelmarPluginBase(info, MakeConfig())
{
  // The page is loaded only when the framework creates the editor.
  SetEditorInitFunc([this] { LoadEditorPage(); });
  EnableScroll(false);

  // Read before any page opens, so OnUIOpen can send the stored `dark` mode.
  mPrefs = LoadPreferences();

  using iplug::IParam;
  GetParam(kBypass)->InitBool("Bypass", false, "", IParam::kFlagMeta);
  GetParam(kWidth)->InitPercentage("Width", 100.0, 0.0, 200.0);
  GetParam(kAutoEQ)->InitPercentage("AutoEQ", 100.0, 0.0, 200.0);
  // One parameter per band, kEQBand0 to kEQBand6, named "EQ Band 0" to "EQ Band 6": linear dB from
  // -6 to +6 in 0.1 steps.
  for (int band = 0; band < kNumBands; ++band)
  {
    const std::string name = "EQ Band " + std::to_string(band);
    GetParam(kEQBand0 + band)
      ->InitDouble(name.c_str(), 0.0, -kMaxGainDB, kMaxGainDB, 0.1, "dB", IParam::kFlagsNone, "", IParam::ShapeLinear(),
                   IParam::kUnitCustom);
  }

  mCorrelationMeter = std::make_shared<Velmar::CorrelationMeter>();
  // At construction this is the atomic's starting 44100; OnReset passes the host's rate on once it
  // differs.
  mCorrelationMeter->SetSampleRate(mSampleRate.load(std::memory_order_relaxed));

  mAutoWidth = std::make_shared<Velmar::AutoWidth>();
  mAutoWidth->SetSampleRate(mSampleRate.load(std::memory_order_relaxed));

  mAutoSideEQ = std::make_shared<Velmar::AutoSideEQ>();
  mAutoSideEQ->SetSampleRate(mSampleRate.load(std::memory_order_relaxed));
  mAutoSideEQ->SetMaxGainDB(kMaxGainDB);
  // The percentage becomes a factor: the default 100 % gives 1.0, 200 % gives 2.0.
  mAutoSideEQ->SetAmount(GetParam(kAutoEQ)->Value() * 0.01);

  // Run after every parameter is initialised, so the default preset holds their defaults.
  MakeDefaultPreset(nullptr, 1);

  // Same percent-to-factor step that OnParamChange repeats for each later change of kWidth.
  mWidthTarget.store(GetParam(kWidth)->Value() * 0.01, std::memory_order_relaxed);
}

VelmarDuskfield::~VelmarDuskfield()
{
  // No idle tick may reach a half-destroyed plug-in.
  StopTimer();
  mEditorDirty.exchange(false);
  mMidBuffer.clear();
  mSideBuffer.clear();
  mCorrelationMeter.reset();
  mAutoWidth.reset();
  mAutoSideEQ.reset();
  mUserPresetNames.clear();
}
