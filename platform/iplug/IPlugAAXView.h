#pragma once
// The plug-in's view interface for the AAX editor wrapper: the wrapper stores the host's view
// container in it once the editor is open, and reaches the host's view through it later.

namespace iplug
{

// The host's view that the editor is placed in; opaque to the plug-in.
struct AAXViewContainer;

class IPlugAAXView_Interface
{
public:
  void SetViewContainer(AAXViewContainer* container) { mViewContainer = container; }
  // The host's view container, or nullptr before the wrapper stored one.
  AAXViewContainer* GetViewContainer() const { return mViewContainer; }

private:
  AAXViewContainer* mViewContainer = nullptr;
};

} // namespace iplug
