#pragma once
// VelmarDuskfield: keeps a stereo signal mono-compatible. It learns how far each of seven bands
// drifts from correlation, equalises the side signal per band and sets a side gain from that.
//
// The class is split by concern into several source files: construction and parameters
// (VelmarDuskfield.cpp), the audio frame (VelmarDuskfield_Audio.cpp), the learning hand-over
// (VelmarDuskfield_Learning.cpp), the host state chunk (VelmarDuskfield_State.cpp) and the settings
// folder with preferences and user presets (VelmarDuskfield_Settings.cpp) and the editor side: page
// messages and the periodic editor tick (VelmarDuskfield_Editor.cpp).

#include "config.h"

#if defined(IPLUG_API_AAX)
#include "IPlugAAX.h"
#include "IPlugAAXView.h"
using VelmarPluginBase = iplug::IPlugAAX;
#else
#include "IPlugAU.h"
using VelmarPluginBase = iplug::IPlugAU;
#endif
#include "WebViewEditorDelegate.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Velmar
{
class AutoSideEQ;
class AutoWidth;
class CorrelationMeter;
} // namespace Velmar

enum EParams
{
  kBypass = 0,
  kWidth,
  kAutoEQ,
  kEQBand0,
  kEQBand1,
  kEQBand2,
  kEQBand3,
  kEQBand4,
  kEQBand5,
  kEQBand6,
  kNumParams
};

// The editor's preferences as the page last set them. Only `dark` is kept in the preferences file (and
// sent to every page that opens); `tilt` and `dbRange` are held for the session, and nothing in the
// plug-in reads them.
struct SPlugPref
{
  int32_t dark = 0; // editor colour mode: 0 follows the system, 1 light, 2 dark
  double tilt = 0.0;
  int32_t dbRange = -120;
};

class VelmarDuskfield : public VelmarPluginBase, public iplug::WebViewEditorDelegate
{
public:
  using InstanceInfo = VelmarPluginBase::InstanceInfo;

  static constexpr int kNumBands = 7;
  // Per-band correlation targets of the side equaliser, band 0 (10 kHz) first.
  static constexpr std::array<double, kNumBands> kBandTargets{0.3, 0.2, 0.2, 0.2, 0.5, 0.5, 0.8};
  // dB of side-equaliser gain per unit of correlation above the target, and the gain limit.
  static constexpr double kGainMultiplier = 6.0;
  static constexpr double kMaxGainDB = 6.0;

  explicit VelmarDuskfield(const InstanceInfo& info);
  ~VelmarDuskfield() override;

  // ---- Audio frame ----
  /** One block: mid/side split, side equaliser, width stage, recombination, safety scaling. */
  void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override;
  /** Prepares the frame for the host's rate, block size and channel count. */
  void OnReset() override;
  /** Takes a parameter's new value into the processing. */
  void OnParamChange(int paramIdx, iplug::EParamSource source, int sampleOffset) override;
#if !defined(IPLUG_API_AAX)
  /** The Audio Unit host's bypass. The frame is prepared again at the next block, on the audio thread,
   *  instead of on the host's thread while a block may be using the work arrays. */
  void SetHostBypass(bool bypassed) override;
#endif

  // ---- Learning ----
  /** Restarts learning at the audio thread's next block: flags cleared, analyser, width stage and side
   *  equaliser reset. */
  void ResetLearning();
  /** Asks the audio thread to reset the width stage once more at its next block and raise mEditorDirty. */
  void ResetRuntimeState();

  // ---- State ----
  /** Appends the state record: a 32-bit length and the compact JSON text of parameters and engines. */
  bool SerializeState(iplug::IByteChunk& chunk) const override;
  /** Restores a record written by SerializeState. A chunk whose text is no JSON is read as the plain
   *  parameter list; a record that cannot be restored (a member of the wrong kind) changes nothing
   *  and answers -1. */
  int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;

  // ---- Settings folder, preferences and user presets ----
  /** The plug-in's per-user folder; empty when the account has no home folder. */
  static std::string SettingsFolder();
  /** Reads "preferences.json"; anything unreadable gives the defaults. */
  SPlugPref LoadPreferences();
  /** Writes `dark` to "preferences.json", replacing the file in one step. */
  void SavePreferences(SPlugPref pref);
  /** Lists the ".fxp" files of the settings folder into the user preset names. */
  void LoadPresets();

  // ---- Editor ----
  /** A page became ready: every parameter value, the plug-in information, the user preset list. */
  void OnUIOpen() override;
  /** The editor closed: the tick sends nothing until a page is ready again. */
  void OnUIClose() override;
  /** A parameter changed from the page, by a parameter reset or in the tick's re-announcement: raises
   *  mEditorDirty, nothing more (the page is sent the value itself). */
  void OnParamChangeUI(int paramIdx, iplug::EParamSource source) override;
  /** A tagged message of the page: presets, preferences, learning reset and command, resize. */
  bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data) override;
  /** The 20 ms editor tick: correlation report, side gain and the learning result when they moved. */
  void OnIdle() override;
  bool IsEditorOpen() const { return mEditorOpen; }

  // ---- Read-only views for hosts and the editor ----
  const Velmar::CorrelationMeter& GetCorrelationMeter() const { return *mCorrelationMeter; }
  const Velmar::AutoWidth& GetAutoWidth() const { return *mAutoWidth; }
  const Velmar::AutoSideEQ& GetAutoSideEQ() const { return *mAutoSideEQ; }
  bool IsLearningDone() const { return mLearningDone.load(std::memory_order_relaxed); }
  /** How many blocks the safety stage has turned down, or muted for a sample that is not finite,
   *  since construction. */
  uint64_t GetPeakScalingCount() const { return mPeakScalingCount.load(std::memory_order_relaxed); }

#if defined(IPLUG_API_AAX)
  /** The view interface that the AAX editor wrapper stores the host's view in; never null. */
  void* GetAAXViewInterface() override;
#endif

protected:
  // Audio frame steps.
  void ProcessFrame(iplug::sample** hostInputs, iplug::sample** outputs, int nFrames, bool learning);
  void CopyInputToOutput(iplug::sample** inputs, iplug::sample** outputs, int nFrames) const;
  void MuteNonFiniteBlock(iplug::sample* out0, iplug::sample* out1, int nFrames);
  void ScaleDownPeaks(iplug::sample* out0, iplug::sample* out1, int nFrames);

  // Learning steps inside the block.
  bool TryEnterLearning();
  void LeaveLearning();
  void ApplyPendingResets();
  void AnalyseInput(const iplug::sample* in0, const iplug::sample* in1, int nFrames);
  void EqualiseSide(int nFrames, bool learning);
  void HandOverLearnedBands();
  void ApplyLearnedAnalysis();
  void UpdateWidthFromLearning();
  void AnalyseOutput(const iplug::sample* out0, const iplug::sample* out1, int nFrames);
  void OnLearningParamChange(int paramIdx, double value);

  // State and settings steps.
  // The parameter values a record gives by name, after every reader has taken the record (the
  // engines' on engines of their own): throws the reader's type error for a record that cannot be
  // restored, before anything of the instance has changed.
  std::vector<std::pair<int, double>> CheckRecord(nlohmann::json& record) const;
  std::vector<std::pair<int, double>> ReadParamsByName(nlohmann::json& record) const;
  void RestoreEngines(nlohmann::json& record);
  void RestoreLearningState(bool analysisRestored);
  static void EnsureSettingsFolder();

#if defined(IPLUG_API_AAX)
  // The AAX editor wrapper keeps the host's view container here (VelmarDuskfield_AAXEntry.cpp).
  iplug::IPlugAAXView_Interface mAAXViewInterface;
#endif

  // Frame state: written by the audio frame, read elsewhere (stale values are fine there).
  std::atomic<int> mNumChans{0};
  std::atomic<int> mBlockSize{512};
  std::atomic<int> mSampleRate{44100};
  bool mWasPlaying = false;
  bool mMonoInput = false;  // the last block had one input channel (the audio thread only)
  bool mEditorOpen = false; // the main thread only
  // Raised whenever what the page shows may have gone out of date (a parameter change from any side,
  // a page that just opened, the transport stopping, a runtime reset) and lowered by the editor tick.
  // Nothing in the plug-in acts on it: the tick sends what its own comparisons find changed. It is
  // kept as the record of those events, which the tests read.
  std::atomic<bool> mEditorDirty{false};
  // The learning state. Two flags and the analyser's learned items, changed only by the events below
  // (the block's steps run on the audio thread; a restore holds the learning gate while it runs):
  //
  //   state                analyser               mTargetsApplied  mLearningDone
  //   learning bands       bands not all learned  false            false
  //   learning whole band  bands learned          true             false
  //   complete             everything learned     true             true (raised in every block)
  //
  //   event                      effect
  //   bands learned (block)      first stage: ApplyLearnedAnalysis, base gains computed from the
  //                              minima and, unless mLearningDone, written to the band parameters
  //                              (value and default); mTargetsApplied raised
  //   all learned (block)        ApplyLearnedAnalysis in every block; mLearningDone raised
  //   editor announces result    mLearningDone lowered (raised again by the next complete block)
  //   learning reset             at the next block: both flags lowered, analyser, width stage and
  //                              side equaliser reset; band parameters keep values and defaults
  //   rate change                analyser and width stage restart; both flags stay, so the first
  //                              stage does not run again until a learning reset
  //   restore, bands learned     the record's hand-over counts as done: mTargetsApplied raised,
  //                              mLearningDone lowered, ApplyLearnedAnalysis (the restored
  //                              side-equaliser record already holds the gains); the restored band
  //                              values stand, and an incomplete analysis goes on learning the
  //                              whole band after the equaliser
  //   restore, bands not learned both flags lowered: the bands are handed over once learned
  //   restore without analyser   both flags stay
  std::atomic<bool> mLearningDone{false};
  // Settings: the user-interface thread only. mFileMutex is held while a settings file (preferences,
  // a user preset) is written; with every writer on that one thread it never waits, and it is kept so
  // that a write from another thread could not interleave with them.
  std::vector<std::string> mUserPresetNames;
  std::mutex mFileMutex;
  SPlugPref mPrefs;
  // The audio frame's work arrays and the engines.
  std::vector<double> mMidBuffer;
  std::vector<double> mSideBuffer;
  std::shared_ptr<Velmar::CorrelationMeter> mCorrelationMeter;
  std::shared_ptr<Velmar::AutoWidth> mAutoWidth;
  std::shared_ptr<Velmar::AutoSideEQ> mAutoSideEQ;
  std::atomic<double> mWidthTarget{1.0};
  std::atomic<bool> mTargetsApplied{false};
  std::array<std::atomic<double>, kNumBands> mBandGainsDB{};

  // Learning resets requested from another thread, carried out by the audio thread at the start of
  // its next block (bits of kResetLearning and kResetRuntime).
  static constexpr unsigned kResetLearning = 1u;
  static constexpr unsigned kResetRuntime = 2u;
  std::atomic<unsigned> mPendingResets{0};
  // Held by the audio thread while a block runs its learning steps (pending resets, analysis,
  // hand-over, width update), and by a state restore while it replaces parameters, engine records
  // and learning flags, so the two never interleave. The audio thread only tries to take it: a
  // block that finds it held, or a restore waiting for it, processes its audio without those steps.
  std::atomic<bool> mLearningGate{false};
  std::atomic<int> mRestoresWaiting{0};
  class LearningGateHold;

  std::atomic<uint64_t> mPeakScalingCount{0};
  // "Bypass" as the parameter-change hook last applied it (off at construction).
  std::atomic<bool> mBypassParamState{false};
  // A frame preparation (OnReset) requested from another thread, carried out at the next block.
  std::atomic<bool> mFrameResetPending{false};

  // What the editor tick sent last (the main thread only).
  int64_t lastSentCorrVersion = 0;
  double lastSentAutoSideGain = 0.0;
  bool lastSentLearnDone = false;
};
