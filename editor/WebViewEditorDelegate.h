#pragma once
// The plug-in's end of the conversation with its editor page.
//
// Every message to the page is the text of a script that calls one of the page's functions
// (SPVFD, SCVFD, SCMFD, SAMFD, SMMFD). Until the page reports that it is ready ("JSREADY"), scripts
// wait in a queue; the page's ready message then brings the parameter descriptions, the waiting
// scripts and the plug-in's OnUIOpen, in that order. On Windows every script goes to the web view at
// once, nothing waits, and the page is ready also when the web view completes a navigation. The page's own messages
// arrive as JSON text and are handed to the framework's parameter and message operations.
//
// A plug-in class derives from this delegate next to its framework base: both derive virtually from
// IEditorDelegate, so the sends here, the framework's parameter operations and the plug-in's editor
// hooks act on one object.

#include "IEditorDelegate.h"
#include "IWebView.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace iplug
{

// A key press in the editor, as the web view reports it.
struct IKeyPress
{
  std::string utf8;
  uint32_t VK = 0;
  bool S = false; // shift
  bool C = false; // control
  bool A = false; // alt
};

class WebViewEditorDelegate : public virtual IEditorDelegate, public IWebView
{
public:
  // At most this many scripts wait for a page that has never been ready; see QueueJavaScript.
  static constexpr size_t kMaxQueuedScripts = 1024;

  WebViewEditorDelegate();
  ~WebViewEditorDelegate() override;

  // ---- Plug-in to page ----
  /** "SCVFD(tag, value)". */
  void SendControlValueFromDelegate(int ctrlTag, double normalizedValue) override;
  /** "SCMFD(tag, msgTag, bufferSize, "base64")". */
  void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* data) override;
  /** "SAMFD(msgTag, bufferSize, "base64")". */
  void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data) override;
  /** "SMMFD(status, data1, data2)". */
  void SendMidiMsgFromDelegate(const IMidiMsg& msg) override;
  /** "SPVFD(index, normalised value)"; a real value is first converted as the parameter does. */
  void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) override;
  /** Sends a JSON value as compact text with message tag -1. A value that cannot be written as
   *  valid UTF-8 is not sent. */
  void SendJSONFromDelegate(const nlohmann::json& jsonMessage);

  // ---- Page to plug-in (main thread) ----
  /** A context-menu request for a parameter; nothing happens. */
  virtual void OnWebContextMenu(int paramIdx, float x, float y, float scale);
  /** One message object of the page, as JSON text. Anything malformed is ignored. */
  void OnMessageFromWebView(const char* jsonStr) override;
  /** The web view exists: runs the editor-initialisation function, when one is set. */
  void OnWebViewReady() override;
  /** The page is ready: descriptions, waiting scripts, OnUIOpen. */
  void OnWebContentLoaded() override;
  /** The web view finished a navigation. On Windows a successful one makes the page ready, as its
   *  "JSREADY" does; elsewhere only the page's "JSREADY" does, and this prints a line. */
  void OnWebViewNavigationCompleted(bool success) override;

  // ---- Scripts ----
  /** Evaluates the script now when the page is ready, else keeps a copy for the page. */
  void QueueJavaScript(const char* scriptStr);
  /** Evaluates and removes every waiting script, oldest first. */
  void FlushJavaScriptQueue();
  bool IsPageReady() const { return mPageReady.load(std::memory_order_acquire); }
  size_t NQueuedScripts() const;

  // ---- Editor ----
  /** The function that loads the page into the web view (empty until the plug-in sets one). */
  void SetEditorInitFunc(std::function<void()> func) { mEditorInitFunc = std::move(func); }
  /** Decodes the embedded page and loads it into the web view. */
  void LoadEditorPage();
  /** Resizes the editor and its web view to this size; no limits are applied. */
  void Resize(int width, int height);
  int GetEditorWidth() const { return mEditorWidth.load(std::memory_order_relaxed); }
  int GetEditorHeight() const { return mEditorHeight.load(std::memory_order_relaxed); }

  static IKeyPress ConvertToIKeyPress(uint32_t keyCode, const char* utf8, bool isShiftDown, bool isCtrlDown,
                                      bool isAltDown);
  virtual bool OnKeyDown(const IKeyPress& /*key*/) { return false; }
  virtual bool OnKeyUp(const IKeyPress& /*key*/) { return false; }

  /** Where the delegate's few fixed lines go: standard output unless set; nullptr for nowhere. */
  void SetConsole(std::FILE* stream) { mConsole = stream; }

protected:
  // What a waiting script carries, so that a newer one can replace it: a parameter value, a control
  // value, a control message or a tagged message each replace their predecessor with the same
  // index, tag or pair of tags.
  enum class EScriptKind : uint8_t
  {
    kOther,
    kParamValue,
    kControlValue,
    kControlMsg,
    kArbitraryMsg,
  };

  struct QueuedScript
  {
    std::string script;
    EScriptKind kind = EScriptKind::kOther;
    int64_t key = 0;
  };

  int32_t mMaxScriptLength = 1048576;
  std::deque<QueuedScript> mScriptQueue;
  std::atomic<bool> mPageReady{false};
  mutable std::mutex mScriptQueueMutex;

private:
  // Formats a script, cut at mMaxScriptLength characters. Integers and texts only: printf writes
  // real numbers with the process locale's decimal separator, so they come in as ScriptNumber text.
  std::string FormatScript(const char* format, ...) const
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
  // Hands a formatted script to the page: at once on Windows, through the queue elsewhere.
  void SendScript(std::string script, EScriptKind kind, int64_t key);
  void QueueScript(std::string script, EScriptKind kind, int64_t key);
  void PrintLine(const char* line) const;
  bool IsParamIndex(int paramIdx) const;

  std::function<void()> mEditorInitFunc;
  std::atomic<int> mEditorWidth{0};
  std::atomic<int> mEditorHeight{0};
  std::FILE* mConsole = stdout;
};

} // namespace iplug
