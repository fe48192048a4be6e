#pragma once
// Web view backends without a browser: none, a recorder for tests, and a headless page.

#include "IWebView.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace iplug
{

// No web view at all: nothing is loaded, every script is dropped and the page never reports.
class NoWebViewBackend final : public IWebViewBackend
{
public:
  void Attach(MessageSink /*sink*/) override {}
  void LoadHTML(const std::string& /*html*/) override {}
  void EvaluateJavaScript(const std::string& /*script*/) override {}
};

// What a recording backend saw, kept apart from the backend so that a test can read it after the web
// view (which owns the backend) has gone. Every operation may be called from any thread.
class WebViewRecording
{
public:
  // Every script evaluated so far, oldest first.
  std::vector<std::string> Scripts() const;
  // The same, and forgets them.
  std::vector<std::string> TakeScripts();
  int LoadCount() const;
  // The document of the last LoadHTML; empty before the first.
  std::string LastHTML() const;
  // The last EnableScroll setting the backend was given (true before any).
  bool ScrollEnabled() const;
  // Posts a message object as the page's IPlugSendMsg does (JSON text). It reaches the delegate at
  // the next IWebView::ProcessWebViewMessages. Returns false while no web view holds the backend.
  bool PostMessage(const std::string& json);
  // Reports a finished navigation as the web view does, in order with the posted messages. Returns
  // false while no web view holds the backend.
  bool CompleteNavigation(bool success);

private:
  friend class RecordingWebViewBackend;

  mutable std::mutex mMutex;
  std::vector<std::string> mScripts;
  std::string mLastHTML;
  int mLoadCount = 0;
  bool mScrollEnabled = true;
  IWebViewBackend::MessageSink mSink;
  IWebViewBackend::NavigationSink mNavigationSink;
};

// Records loads and scripts into a WebViewRecording. With reportReadyOnLoad the page posts
// {"msg":"JSREADY"} after every load, as the real page does once its document is parsed.
class RecordingWebViewBackend final : public IWebViewBackend
{
public:
  explicit RecordingWebViewBackend(std::shared_ptr<WebViewRecording> recording, bool reportReadyOnLoad = false);
  ~RecordingWebViewBackend() override;

  void Attach(MessageSink sink) override;
  void AttachNavigation(NavigationSink sink) override;
  void LoadHTML(const std::string& html) override;
  void EvaluateJavaScript(const std::string& script) override;
  void EnableScroll(bool enable) override;

private:
  std::shared_ptr<WebViewRecording> mRecording;
  bool mReportReadyOnLoad;
};

// A page that is there but shows nothing: like the real page it posts {"msg":"JSREADY"} after every
// load; scripts are accepted and have no effect. A session with the editor open, without a browser.
class HeadlessPageBackend final : public IWebViewBackend
{
public:
  void Attach(MessageSink sink) override;
  void LoadHTML(const std::string& html) override;
  void EvaluateJavaScript(const std::string& /*script*/) override {}

private:
  MessageSink mSink;
};

// The page's ready message.
inline constexpr const char* kPageReadyMessage = R"({"msg":"JSREADY"})";

} // namespace iplug
