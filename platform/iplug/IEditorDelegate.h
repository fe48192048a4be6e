#pragma once
// The editor side of a plug-in: hooks the plug-in overrides, messages it sends to its editor, and
// what the editor hands back to the plug-in. In a build without an editor every send does nothing.
//
// The API base derives from this interface virtually, so that an editor delegate class that also
// derives from it virtually can be mixed into the plug-in class and fill in the sends and hooks.

#include "IPlugConstants.h"

#include <cstdint>

namespace iplug
{

class IParam;

// A short MIDI message: status byte, two data bytes and the sample offset in the block.
struct IMidiMsg
{
  int mOffset = 0;
  uint8_t mStatus = 0;
  uint8_t mData1 = 0;
  uint8_t mData2 = 0;
};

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
  virtual void SendControlMsgFromDelegate(int /*ctrlTag*/, int /*msgTag*/, int /*dataSize*/, const void* /*data*/) {}
  virtual void SendArbitraryMsgFromDelegate(int /*msgTag*/, int /*dataSize*/, const void* /*data*/) {}
  virtual void SendMidiMsgFromDelegate(const IMidiMsg& /*msg*/) {}

  // The parameter list as the editor sees it (descriptions, value conversion); the API base fills it.
  virtual int NParamsForEditor() const { return 0; }
  virtual const IParam* GetParamForEditor(int /*paramIdx*/) const { return nullptr; }

  // Editor to plug-in; the API base carries them out.
  virtual void SendParameterValueFromUI(int /*paramIdx*/, double /*normalizedValue*/) {}
  virtual void BeginInformHostOfParamChangeFromUI(int /*paramIdx*/) {}
  virtual void EndInformHostOfParamChangeFromUI(int /*paramIdx*/) {}
  // A MIDI message from the editor for the plug-in's MIDI input; dropped by a plug-in without one.
  virtual void SendMidiMsgFromUI(const IMidiMsg& /*msg*/) {}
  // Hands a message to the plug-in's OnMessage before it returns; the bytes live only that long.
  virtual void SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* data)
  {
    OnMessage(msgTag, ctrlTag, dataSize, data);
  }
};

} // namespace iplug
