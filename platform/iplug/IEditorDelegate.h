#pragma once
// The editor side of a plug-in: hooks the plug-in overrides, messages it sends to its editor, and
// what the editor hands back to the plug-in. In a build without an editor every send does nothing.
//
// The API base derives from this interface virtually, so that an editor delegate class that also
// derives from it virtually can be mixed into the plug-in class and fill in the sends and hooks.

#include "IPlugConstants.h"

namespace iplug
{

class IEditorDelegate
{
public:
  virtual ~IEditorDelegate() = default;

  // Hooks of the plug-in.
  virtual void OnUIOpen() {}
  virtual void OnUIClose() {}
  virtual void OnParamChangeUI(int /*paramIdx*/, EParamSource /*source*/ = kUnknown) {}
  virtual bool OnMessage(int /*msgTag*/, int /*ctrlTag*/, int /*dataSize*/, const void* /*data*/) { return false; }
  // After the host restored the state: the editor is sent every parameter's value.
  virtual void OnRestoreState() {}

  // Plug-in to editor.
  virtual void SendParameterValueFromDelegate(int /*paramIdx*/, double /*value*/, bool /*normalized*/) {}
  virtual void SendControlValueFromDelegate(int /*ctrlTag*/, double /*normalizedValue*/) {}
  virtual void SendControlMsgFromDelegate(int /*ctrlTag*/, int /*msgTag*/, int /*dataSize*/, const void* /*data*/)
  {
  }
  virtual void SendArbitraryMsgFromDelegate(int /*msgTag*/, int /*dataSize*/, const void* /*data*/) {}

  // Editor to plug-in; the API base carries them out.
  virtual void SendParameterValueFromUI(int /*paramIdx*/, double /*normalizedValue*/) {}
  virtual void BeginInformHostOfParamChangeFromUI(int /*paramIdx*/) {}
  virtual void EndInformHostOfParamChangeFromUI(int /*paramIdx*/) {}
  // Hands a message to the plug-in's OnMessage before it returns; the bytes live only that long.
  virtual void SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* data)
  {
    OnMessage(msgTag, ctrlTag, dataSize, data);
  }
};

} // namespace iplug
