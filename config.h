#pragma once
// What VelmarDuskfield tells the plug-in framework about itself.

namespace PlugConfig
{

inline constexpr int kNumPresets = 1;
inline constexpr const char* kChannelIO = "1-1 2-2";
inline constexpr const char* kPluginName = "VelmarDuskfield";
inline constexpr const char* kProductName = "VelmarDuskfield";
inline constexpr const char* kMfrName = "Velmar";
inline constexpr int kVendorVersion = 0x00010000; // 1.0.0
inline constexpr const char* kVersionString = "1.0.0";
inline constexpr char kUniqueID[] = "R6PW";
inline constexpr char kMfrID[] = "VlMr";
inline constexpr int kLatency = 0;
inline constexpr int kEditorWidth = 600;
inline constexpr int kEditorHeight = 500;
inline constexpr int kEditorMinWidth = 200;
inline constexpr int kEditorMaxWidth = 1800;
inline constexpr int kEditorMinHeight = 166;
inline constexpr int kEditorMaxHeight = 1500;

// The Audio Unit wrapper finds the bundle by this identifier; it equals the bundle's own.
inline constexpr const char* kAUBundleID = "com.velmar.audiounit.VelmarDuskfield";
inline constexpr const char* kAUAppGroupID = "group.com.velmar.VelmarDuskfield";

// The AAX deliverable: plug-in type identifiers of the mono (1-1) and stereo (2-2) configurations,
// native and AudioSuite, the category (none) and the effect identifier.
inline constexpr char kAAXTypeIDMono[] = "IEF1";
inline constexpr char kAAXTypeIDStereo[] = "IEF2";
inline constexpr char kAAXAudioSuiteTypeIDMono[] = "IEA1";
inline constexpr char kAAXAudioSuiteTypeIDStereo[] = "IEA2";
inline constexpr unsigned kAAXCategory = 0;
inline constexpr const char* kAAXEffectID = "com.velmar.aax.VelmarDuskfield";

} // namespace PlugConfig
