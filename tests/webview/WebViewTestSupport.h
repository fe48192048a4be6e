#pragma once
// Shared pieces of the Chromium web-view tests: a web view that records what the page posts and
// pumps the main-thread delivery until a message arrives, a reader of PNG headers, and a comparison
// of two pictures.

#include "ChromiumWebView.h"
#include "IWebView.h"
#include "StrictBase64.h"
#include "TempFolders.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace velmar_test
{

// The editor's size, which the host gives the page.
inline constexpr int kEditorWidth = 600;
inline constexpr int kEditorHeight = 500;

// Options for a web view of the editor's size.
inline iplug::ChromiumWebViewOptions EditorOptions()
{
  iplug::ChromiumWebViewOptions options;
  options.width = kEditorWidth;
  options.height = kEditorHeight;
  return options;
}

// Generous: only a broken page or browser ever waits this long.
inline constexpr std::chrono::seconds kPatience{20};

class RecordingWebView : public iplug::IWebView
{
public:
  void OnMessageFromWebView(const char* jsonStr) override
  {
    texts.emplace_back(jsonStr);
    messages.push_back(nlohmann::json::parse(jsonStr, nullptr, false));
  }

  // Delivers page messages (as the host's main thread does) until one satisfies match, among
  // those not looked at before; returns it, or nothing after kPatience.
  std::optional<nlohmann::json> WaitFor(const std::function<bool(const nlohmann::json&)>& match)
  {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;)
    {
      ProcessWebViewMessages();
      for (; mLooked < messages.size(); ++mLooked)
      {
        if (match(messages[mLooked]))
          return messages[mLooked++];
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The next message whose "msg" is name.
  std::optional<nlohmann::json> WaitForMsg(const std::string& name)
  {
    return WaitFor([&](const nlohmann::json& m) { return m.is_object() && m.value("msg", "") == name; });
  }

  std::vector<std::string> texts;
  std::vector<nlohmann::json> messages;

private:
  std::size_t mLooked = 0;
};

// Every process (zombies included) under its parent's pid, read from /proc.
inline std::multimap<pid_t, pid_t> ProcessesByParent()
{
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
  {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    // After the command in parentheses: state, then the parent's pid.
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

struct PngSize
{
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height from a PNG's signature and IHDR chunk (which must come first); nothing when
// the bytes are not a PNG.
inline std::optional<PngSize> ReadPngSize(const std::string& bytes)
{
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 33)
    return std::nullopt;
  for (int i = 0; i < 8; ++i)
  {
    if (static_cast<unsigned char>(bytes[i]) != kSignature[i])
      return std::nullopt;
  }
  if (bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
      v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return PngSize{be32(16), be32(20)};
}

// How far two pictures (PNG files' bytes) lie apart: the mean difference of their pixels, per colour
// channel on the scale 0 to 255, as a browser decodes them (a page in view, which is left with a
// document of its own). Nothing when they cannot be decoded or differ in size.
inline std::optional<double> PictureDifference(RecordingWebView& view, const std::string& pngA, const std::string& pngB)
{
  view.LoadHTML("<!doctype html><title>pictures</title>");
  view.EvaluateJavaScript(R"JS(async function pixels(text) {
  const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], {type: "image/png"}));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  return context.getImageData(0, 0, bitmap.width, bitmap.height);
}
async function difference(first, second) {
  const a = await pixels(first);
  const b = await pixels(second);
  if (a.width !== b.width || a.height !== b.height) return null;
  let sum = 0;
  for (let i = 0; i < a.data.length; i += 4)
    for (let c = 0; c < 3; c++) sum += Math.abs(a.data[i + c] - b.data[i + c]);
  return sum / (a.width * a.height * 3);
})JS");
  const std::string call = "difference('" + EncodeBase64(pngA) + "', '" + EncodeBase64(pngB) +
                           "').then((value) => IPlugSendMsg({msg: 'difference', value}), "
                           "() => IPlugSendMsg({msg: 'difference', value: null}));";
  view.EvaluateJavaScript(call.c_str());
  const auto answer = view.WaitForMsg("difference");
  if (!answer || !(*answer)["value"].is_number())
    return std::nullopt;
  return (*answer)["value"].get<double>();
}

} // namespace velmar_test
