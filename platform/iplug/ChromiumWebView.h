#pragma once
// A web-view backend that shows the page in a real browser: Debian's Chromium, driven over its
// DevTools debugging pipe (--remote-debugging-pipe: the protocol runs on two inherited file
// descriptors, so no port is opened and nothing listens). Linux only.
//
// Each backend owns one Chromium process group and one short temporary folder that holds the
// browser's profile, configuration, cache, crash dumps and sockets (nothing goes into the user's
// HOME), removed again once every process of the group is gone, when the backend is destroyed. A
// record inside the folder names the process that made it and its browser, so that the folder of a
// process that was killed before it could remove it goes with the next backend's start. The page's
// IPlugSendMsg(message) is defined before any script of a loaded document runs; every message it posts reaches the sink
// as JSON text, on the backend's reader thread (IWebView queues it for the main thread, which delivers it with
// ProcessWebViewMessages). Scripts are sent to the page in the order of the calls, from any thread, and nothing is
// awaited. Requests for anything other than the loaded document itself are refused: the page runs offline. Nor does the
// browser resolve a name, open a connection or send a datagram for the page (link hints, WebSockets, WebRTC). Its
// renderers run in Chromium's sandbox unless this process runs as root, where Chromium does not support its sandbox.

#include "IPlugProgressDeadline.h"
#include "IWebView.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace iplug
{

// Chromium could not be started or did not answer; what() says why.
class ChromiumWebViewError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct ChromiumWebViewOptions
{
  // The page's viewport in CSS pixels (the editor's size); both must be above zero.
  int width = 0;
  int height = 0;
  std::string executablePath = "/usr/bin/chromium";
  // Show a window instead of running headless. Honoured only when the X server at the display
  // DISPLAY names lets this process in (the browser draws through X): it answers the connection
  // setup, made with the display's MIT-MAGIC-COOKIE-1 from XAUTHORITY (or ~/.Xauthority) as Xlib
  // makes it, with success within 2 s. Otherwise the browser runs headless all the same.
  bool showWindow = false;
  // How long start-up, a page load and a screenshot may take before they count as failed, and how
  // long the browser may leave a message untaken before it counts as hung (the page then closes).
  // The start's and the page load's calls wait on while the browser makes progress (see
  // LastProgress), as it does when a busy machine gives it little of a processor: they fail once
  // it has made none for the timeout, or after ten times the timeout in all.
  std::chrono::milliseconds timeout{30000};
  // Raised by the caller to give up (Ctrl-C): a start under way then fails within a moment, and
  // closing no longer asks the browser to close but ends it at once. May be null.
  const std::atomic<bool>* cancel = nullptr;
};

class ChromiumWebViewBackend final : public IWebViewBackend
{
public:
  // Starts Chromium and opens an empty page of the given size. Throws ChromiumWebViewError when
  // the browser cannot be started or does not answer, after cleaning up what was started.
  explicit ChromiumWebViewBackend(const ChromiumWebViewOptions& options);
  // Closes the browser (forcibly when it does not close by itself), reaps it and removes the
  // temporary profile. Safe when the browser has died already.
  ~ChromiumWebViewBackend() override;

  ChromiumWebViewBackend(const ChromiumWebViewBackend&) = delete;
  ChromiumWebViewBackend& operator=(const ChromiumWebViewBackend&) = delete;

  void Attach(MessageSink sink) override;
  // Replaces the document. Returns once the old document is gone, so that every script evaluated
  // afterwards reaches the new one; the new document's scripts run right after.
  void LoadHTML(const std::string& html) override;
  void EvaluateJavaScript(const std::string& script) override;
  void EnableScroll(bool enable) override;

  // Writes a PNG of what the page shows now (after the scripts sent before this call) to path,
  // replacing a regular file of that name in one step. Returns false when the page is gone, the
  // capture fails, path names something other than a regular file, or the file cannot be written
  // (what was at path then stays as it was); LastError() says which.
  bool Screenshot(const std::string& path);
  // The same in two steps, so that the caller goes on with its work (scripts included) while the
  // browser draws: RequestScreenshot asks for the picture of what the page shows now and returns
  // at once (0 when the page is closed); SaveScreenshot waits up to wait for it and then writes it
  // as Screenshot does. A request that the browser has not answered within the timeout fails.
  enum class Capture
  {
    kPending,
    kSaved,
    kFailed, // LastError() says why
  };
  long long RequestScreenshot();
  Capture SaveScreenshot(long long request, const std::string& path, std::chrono::milliseconds wait);
  // Forgets a request whose picture is no longer wanted.
  void DropScreenshot(long long request);
  // Changes the page's viewport size, as the editor window's size changes.
  bool Resize(int width, int height) override;

  // Whether the page still answers: asks it a question that it answers at once (a script without
  // effect) unless the last one is still open, and says how long the open one has waited. The
  // browser's page stops answering while its renderer is stopped or busy, even though the browser
  // still takes the scripts for it; on a busy machine it also answers late while its processes
  // wait for a processor. While a question is open, the browser's and the page's renderers'
  // processes are looked at (every 250 ms) to tell the two apart.
  struct Silence
  {
    // How long the open question has waited: zero once the page has answered every question
    // asked, and while the page is closed.
    std::chrono::milliseconds length{0};
    // True while the browser's and the renderers' threads, taken together, have spent a quarter
    // or more of the time watched meanwhile ready to run but waiting for a processor, and none of
    // those processes was seen stopped (by a signal or a debugger): the page is slowed by a busy
    // machine rather than stopped, asleep or hung.
    bool heldBack = false;
  };
  Silence PageSilence();

  // The last moment at which the browser was seen to make progress: its processes' threads, taken
  // together, ran or were ready to run (waiting for a processor) for a tenth or more of the time
  // between two looks at them, and none of them was stopped (by a signal or a debugger). A browser
  // asleep waiting for something that does not come makes none. Looks at the processes when the
  // last look is 250 ms old or more; the browser's start counts as progress.
  std::chrono::steady_clock::time_point LastProgress();

  // True while the browser runs and the page exists. Becomes false for good when the browser
  // exits or crashes, the page's renderer crashes, or a person closes the window.
  bool IsOpen() const;
  // True when the browser runs without a window.
  bool IsHeadless() const;
  // Why the page closed (what happened first: the browser exited, took no message for the timeout,
  // its renderer crashed, the window was closed); empty while it is open.
  std::string CloseReason() const;
  // Why the page closed, or the last failure of a call; empty when there was none.
  std::string LastError() const;

private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

} // namespace iplug
