/*
 * Implements the browserless backends. The recording backend keeps everything it sees in a
 * WebViewRecording that it shares with the test, guarded by the recording's mutex. Sinks are
 * copied out under that mutex and called after it is released, so a sink that queues into the web
 * view never runs while the recording is locked.
 */
#include "IWebViewBackends.h"

#include <utility>

namespace iplug
{

std::vector<std::string> WebViewRecording::Scripts() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mScripts;
}

std::vector<std::string> WebViewRecording::TakeScripts()
{
  std::lock_guard<std::mutex> lock(mMutex);
  // Leaves the list empty, so the next call returns only the scripts evaluated since this one.
  return std::exchange(mScripts, {});
}

int WebViewRecording::LoadCount() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mLoadCount;
}

std::string WebViewRecording::LastHTML() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mLastHTML;
}

bool WebViewRecording::ScrollEnabled() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mScrollEnabled;
}

bool WebViewRecording::PostMessage(const std::string& json)
{
  IWebViewBackend::MessageSink sink;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    sink = mSink;
  }
  if (!sink)
    return false;
  sink(json);
  return true;
}

bool WebViewRecording::CompleteNavigation(bool success)
{
  IWebViewBackend::NavigationSink sink;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    sink = mNavigationSink;
  }
  if (!sink)
    return false;
  sink(success);
  return true;
}

// Without a given recording, one is created that only this backend holds, so nothing outside can
// read it.
RecordingWebViewBackend::RecordingWebViewBackend(std::shared_ptr<WebViewRecording> recording, bool reportReadyOnLoad)
    : mRecording(recording ? std::move(recording) : std::make_shared<WebViewRecording>()),
      mReportReadyOnLoad(reportReadyOnLoad)
{
}

RecordingWebViewBackend::~RecordingWebViewBackend()
{
  // Clearing the sinks makes PostMessage and CompleteNavigation return false once the web view has
  // dropped this backend.
  std::lock_guard<std::mutex> lock(mRecording->mMutex);
  mRecording->mSink = nullptr;
  mRecording->mNavigationSink = nullptr;
}

void RecordingWebViewBackend::Attach(MessageSink sink)
{
  std::lock_guard<std::mutex> lock(mRecording->mMutex);
  mRecording->mSink = std::move(sink);
}

void RecordingWebViewBackend::AttachNavigation(NavigationSink sink)
{
  std::lock_guard<std::mutex> lock(mRecording->mMutex);
  mRecording->mNavigationSink = std::move(sink);
}

void RecordingWebViewBackend::LoadHTML(const std::string& html)
{
  MessageSink sink;
  {
    std::lock_guard<std::mutex> lock(mRecording->mMutex);
    mRecording->mLastHTML = html;
    ++mRecording->mLoadCount;
    // The load is recorded before the ready message is posted, so a delegate reacting to that
    // message already sees the new LastHTML and LoadCount.
    if (mReportReadyOnLoad)
      sink = mRecording->mSink;
  }
  if (sink)
    sink(kPageReadyMessage);
}

void RecordingWebViewBackend::EvaluateJavaScript(const std::string& script)
{
  std::lock_guard<std::mutex> lock(mRecording->mMutex);
  mRecording->mScripts.push_back(script);
}

void RecordingWebViewBackend::EnableScroll(bool enable)
{
  std::lock_guard<std::mutex> lock(mRecording->mMutex);
  mRecording->mScrollEnabled = enable;
}

void HeadlessPageBackend::Attach(MessageSink sink) { mSink = std::move(sink); }

void HeadlessPageBackend::LoadHTML(const std::string& /*html*/)
{
  // Before Attach no sink is set, and a load posts nothing.
  if (mSink)
    mSink(kPageReadyMessage);
}

} // namespace iplug
