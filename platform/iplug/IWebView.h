#pragma once
// The framework's host of a web view, and the backends behind it.
//
// The plug-in side (the editor delegate) talks to an IWebView: it loads one HTML document, evaluates
// scripts in it and receives the page's messages. Where the page actually lives is a backend's
// business: none at all (scripts are dropped), a recorder for tests, a headless page that reports
// ready after a load and renders nothing, or a real browser. Backends never call the delegate
// themselves: they queue what the page posts, and the main thread delivers it with
// ProcessWebViewMessages, so page messages always arrive on the main thread as the framework
// promises.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace iplug
{

class IWebViewBackend
{
public:
  // Receives one message object posted by the page (IPlugSendMsg), as JSON text.
  using MessageSink = std::function<void(const std::string& json)>;
  // Receives the web view's notice that a navigation (a document load) has finished; success is
  // false for one that failed.
  using NavigationSink = std::function<void(bool success)>;

  virtual ~IWebViewBackend() = default;

  // Called once, before anything else, with where page messages go. A backend may call the sink
  // from any thread; the web view queues the message for the main thread.
  virtual void Attach(MessageSink sink) = 0;
  // Called once, right after Attach, with where finished navigations go (queued for the main thread
  // in order with the page messages). A backend that cannot tell ignores it.
  virtual void AttachNavigation(NavigationSink /*sink*/) {}
  // Replaces the document with this one (no base location). The text may be released on return.
  virtual void LoadHTML(const std::string& html) = 0;
  // Runs a script in the page; no result is awaited. May be called from any thread.
  virtual void EvaluateJavaScript(const std::string& script) = 0;
  virtual void EnableScroll(bool /*enable*/) {}
  // Gives the page this size (the editor window's new size); false when the backend has no size.
  virtual bool Resize(int /*width*/, int /*height*/) { return false; }
};

class IWebView
{
public:
  IWebView() = default;
  virtual ~IWebView();
  IWebView(const IWebView&) = delete;
  IWebView& operator=(const IWebView&) = delete;

  // Hooks, called on the main thread.
  virtual void OnWebViewReady() {}
  virtual void OnWebContentLoaded() {}
  virtual void OnMessageFromWebView(const char* /*jsonStr*/) {}
  // The web view reports that a navigation has finished (success false: it failed).
  virtual void OnWebViewNavigationCompleted(bool /*success*/) {}

  // Creates the web view on this backend and runs OnWebViewReady. A second call replaces the first
  // backend (the editor closed and opened again).
  void OpenWebView(std::unique_ptr<IWebViewBackend> backend);
  // Drops the backend; scripts are dropped again from now on.
  void CloseWebView();
  bool HasWebView() const;

  void LoadHTML(const char* html);
  // Without a completion function: nothing is awaited. Dropped while no web view exists.
  void EvaluateJavaScript(const char* scriptStr);
  void EnableScroll(bool enable);
  // Resizes the page to the editor's new size, where the backend has one.
  bool ResizeWebView(int width, int height);

  // Main thread: delivers the page messages that arrived since the last call, oldest first, through
  // OnMessageFromWebView, and the finished navigations among them through
  // OnWebViewNavigationCompleted. Returns how many were delivered.
  int ProcessWebViewMessages();

private:
  struct Shared;
  std::shared_ptr<Shared> mShared;
  std::unique_ptr<IWebViewBackend> mBackend;
  mutable std::mutex mBackendMutex;
  bool mScrollEnabled = true;
};

} // namespace iplug
