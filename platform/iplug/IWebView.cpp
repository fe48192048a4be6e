/*
 * Puts a backend behind a lock and turns what the page posts into hook calls on the thread that
 * calls ProcessWebViewMessages. The backend's sinks capture only the shared queue, not the web
 * view, so a post after CloseWebView lands in a queue nobody reads. mBackendMutex guards the
 * backend, the queue pointer and the scroll setting. The queue has its own mutex, so posting never
 * waits on backend calls.
 */
#include "IWebView.h"

#include <deque>
#include <utility>

namespace iplug
{

// The page's messages waiting for the main thread. Shared with the backend's sink, so that a backend
// thread that posts late never writes into a web view that is gone.
struct IWebView::Shared
{
  struct Event
  {
    std::string json;        // a page message, unless navigation
    bool navigation = false; // a finished navigation
    bool success = false;
  };
  std::mutex mutex;
  std::deque<Event> messages;
};

IWebView::~IWebView() { CloseWebView(); }

void IWebView::OpenWebView(std::unique_ptr<IWebViewBackend> backend)
{
  if (!backend)
    return;
  auto shared = std::make_shared<Shared>();
  backend->Attach([shared](const std::string& json) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->messages.push_back({json});
  });
  backend->AttachNavigation([shared](bool success) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->messages.push_back({{}, true, success});
  });
  std::unique_ptr<IWebViewBackend> old;
  {
    std::lock_guard<std::mutex> lock(mBackendMutex);
    old = std::exchange(mBackend, std::move(backend));
    mShared = std::move(shared);
    // A new backend takes the scroll setting made before it was opened or between openings.
    mBackend->EnableScroll(mScrollEnabled);
  }
  // The replaced backend is destroyed here, after the lock is released; messages still in its old
  // queue are never delivered.
  old.reset();
  OnWebViewReady();
}

void IWebView::CloseWebView()
{
  std::unique_ptr<IWebViewBackend> old;
  {
    std::lock_guard<std::mutex> lock(mBackendMutex);
    old = std::move(mBackend);
    mShared.reset();
  }
}

bool IWebView::HasWebView() const
{
  std::lock_guard<std::mutex> lock(mBackendMutex);
  return mBackend != nullptr;
}

void IWebView::LoadHTML(const char* html)
{
  std::lock_guard<std::mutex> lock(mBackendMutex);
  if (mBackend && html)
    mBackend->LoadHTML(html);
}

void IWebView::EvaluateJavaScript(const char* scriptStr)
{
  std::lock_guard<std::mutex> lock(mBackendMutex);
  if (mBackend && scriptStr)
    mBackend->EvaluateJavaScript(scriptStr);
}

void IWebView::EnableScroll(bool enable)
{
  std::lock_guard<std::mutex> lock(mBackendMutex);
  mScrollEnabled = enable;
  if (mBackend)
    mBackend->EnableScroll(enable);
}

bool IWebView::ResizeWebView(int width, int height)
{
  std::lock_guard<std::mutex> lock(mBackendMutex);
  return mBackend && mBackend->Resize(width, height);
}

int IWebView::ProcessWebViewMessages()
{
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard<std::mutex> lock(mBackendMutex);
    // This reference keeps the queue alive if CloseWebView runs while messages are being
    // delivered.
    shared = mShared;
  }
  if (!shared)
    return 0;
  std::deque<Shared::Event> messages;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    // The swap takes the whole batch at once. The hooks then run with no lock held, so they may
    // call LoadHTML or EvaluateJavaScript, and messages posted meanwhile wait for the next call.
    messages.swap(shared->messages);
  }
  for (const Shared::Event& message : messages)
  {
    if (message.navigation)
      OnWebViewNavigationCompleted(message.success);
    else
      OnMessageFromWebView(message.json.c_str());
  }
  return static_cast<int>(messages.size());
}

} // namespace iplug
