#pragma once
// The plug-in's link to its host: parameter changes in both directions, the idle timer, and the
// editor delegate.

#include "IEditorDelegate.h"
#include "IPluginBase.h"

#include <atomic>
#include <memory>
#include <string>

namespace iplug
{

// What the plug-in tells its host. A host installs its own implementation; every call may arrive on
// the audio thread, so implementations must not block or allocate.
class IHostCallbacks
{
public:
  virtual ~IHostCallbacks() = default;
  virtual void InformParamChange(int /*paramIdx*/, double /*normalizedValue*/) {}
  virtual void ParamGesture(int /*paramIdx*/, bool /*begin*/) {}
  virtual void InformLatency(int /*samples*/) {}
  // The host's name for the track that holds the plug-in; empty when it names none.
  virtual void GetTrackName(std::string& name) const { name.clear(); }
};

class IPlugAPIBase : public IPluginBase, public virtual IEditorDelegate
{
public:
  static constexpr int kTimerIntervalMs = 20;

  explicit IPlugAPIBase(const Config& config);
  ~IPlugAPIBase() override;

  // Hooks of the plug-in.
  virtual void OnParamChange(int /*paramIdx*/, EParamSource /*source*/, int /*sampleOffset*/ = -1) {}
  virtual void OnIdle() {}
  // The AAX editor wrapper's view interface of the plug-in; none by default.
  virtual void* GetAAXViewInterface() { return nullptr; }

  // Tells the host that a parameter holds this normalised value.
  void InformHostOfParamChange(int paramIdx, double normalizedValue);
  void BeginInformHostOfParamChange(int paramIdx);
  void EndInformHostOfParamChange(int paramIdx);

  // A parameter change that the host made, held for the editor until the next timer tick.
  // Lock-free: only the latest value of each parameter is kept.
  void SendParameterValueFromAPI(int paramIdx, double value, bool normalized);

  // The framework's timer tick (every 20 ms on the main thread): hands the held host changes to the
  // editor, then calls OnIdle.
  void OnTimer();

  // Editor to plug-in.
  void SendParameterValueFromUI(int paramIdx, double normalizedValue) override;
  void BeginInformHostOfParamChangeFromUI(int paramIdx) override { BeginInformHostOfParamChange(paramIdx); }
  void EndInformHostOfParamChangeFromUI(int paramIdx) override { EndInformHostOfParamChange(paramIdx); }
  void OnRestoreState() override;
  int NParamsForEditor() const override { return NParams(); }
  const IParam* GetParamForEditor(int paramIdx) const override { return GetParam(paramIdx); }

  // The host's name for the plug-in's track, or an empty text.
  void GetTrackName(std::string& name) const;

  // The host's receiver of what the plug-in tells it; nullptr for none. Set it before processing.
  void SetHostCallbacks(IHostCallbacks* callbacks) { mHostCallbacks.store(callbacks, std::memory_order_release); }

protected:
  void OnParamReset(EParamSource source) override;
  IHostCallbacks* HostCallbacks() const { return mHostCallbacks.load(std::memory_order_acquire); }

private:
  struct HeldValue
  {
    std::atomic<bool> pending{false};
    std::atomic<double> value{0.0};
  };

  std::atomic<IHostCallbacks*> mHostCallbacks{nullptr};
  std::unique_ptr<HeldValue[]> mHeldValues;
};

} // namespace iplug
