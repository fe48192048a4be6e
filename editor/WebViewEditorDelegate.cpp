#include "WebViewEditorDelegate.h"

#include "EditorPage.h"
#include "IPlugBase64.h"
#include "IPlugLocale.h"
#include "IPlugParameter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <optional>
#include <vector>

namespace iplug
{

namespace
{

using nlohmann::json;

// The base64 text of size bytes, and the size of the buffer it was written into (text plus zero).
struct EncodedPayload
{
  std::string text;
  int bufferSize = 1;
};

EncodedPayload Encode(const void* data, int dataSize)
{
  EncodedPayload payload;
  const int size = data ? std::max(dataSize, 0) : 0;
  payload.bufferSize = Base64EncodedBufferSize(size);
  std::vector<char> buffer(static_cast<size_t>(payload.bufferSize), '\0');
  wdl_base64encode(static_cast<const unsigned char*>(data), buffer.data(), size);
  payload.text = buffer.data();
  return payload;
}

// Members of a page message, each converted to its type. A member that is missing or of the wrong
// kind gives nothing; so does a number that the type cannot hold.
const json* Member(const json& object, const char* name)
{
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A number as a whole number of the range [lo, hi]; a fraction is dropped (toward zero).
std::optional<int64_t> WholeNumber(const json& object, const char* name, int64_t lo, int64_t hi)
{
  const json* value = Member(object, name);
  if (!value || !value->is_number())
    return std::nullopt;
  if (value->is_number_unsigned())
  {
    const uint64_t v = value->get<uint64_t>();
    if (v > static_cast<uint64_t>(hi))
      return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value->is_number_integer())
  {
    const int64_t v = value->get<int64_t>();
    if (v < lo || v > hi)
      return std::nullopt;
    return v;
  }
  const double v = std::trunc(value->get<double>());
  if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)))
    return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<int> IntMember(const json& object, const char* name)
{
  const auto v = WholeNumber(object, name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

std::optional<double> DoubleMember(const json& object, const char* name)
{
  const json* value = Member(object, name);
  if (!value || !value->is_number())
    return std::nullopt;
  return value->get<double>();
}

std::optional<bool> BoolMember(const json& object, const char* name)
{
  const json* value = Member(object, name);
  if (!value || !value->is_boolean())
    return std::nullopt;
  return value->get<bool>();
}

const std::string* StringMember(const json& object, const char* name)
{
  const json* value = Member(object, name);
  if (!value || !value->is_string())
    return nullptr;
  return &value->get_ref<const std::string&>();
}

// A real number in a script: six decimals after a decimal point, as "%f" writes it in the "C" locale.
// The page reads the script as JavaScript, whatever locale the host has set for its process.
std::string ScriptNumber(double value) { return FixedDecimalText(value, 6); }

// Keys of waiting scripts: one per parameter, control tag, control message or message tag.
int64_t PairKey(int a, int b)
{
  return (static_cast<int64_t>(a) << 32) ^ static_cast<int64_t>(static_cast<uint32_t>(b));
}

} // namespace

WebViewEditorDelegate::WebViewEditorDelegate() = default;

WebViewEditorDelegate::~WebViewEditorDelegate()
{
  // The web view goes first: no backend may deliver into a delegate that is going away.
  CloseWebView();
}

// ---- Plug-in to page ----

void WebViewEditorDelegate::SendControlValueFromDelegate(int ctrlTag, double normalizedValue)
{
  SendScript(FormatScript("SCVFD(%i, %s)", ctrlTag, ScriptNumber(normalizedValue).c_str()), EScriptKind::kControlValue,
             ctrlTag);
}

void WebViewEditorDelegate::SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* data)
{
  const EncodedPayload payload = Encode(data, dataSize);
  SendScript(FormatScript("SCMFD(%i, %i, %i, \"%s\")", ctrlTag, msgTag, payload.bufferSize, payload.text.c_str()),
             EScriptKind::kControlMsg, PairKey(ctrlTag, msgTag));
}

void WebViewEditorDelegate::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data)
{
  const EncodedPayload payload = Encode(data, dataSize);
  SendScript(FormatScript("SAMFD(%i, %lu, \"%s\")", msgTag, static_cast<unsigned long>(payload.bufferSize),
                          payload.text.c_str()),
             EScriptKind::kArbitraryMsg, msgTag);
}

void WebViewEditorDelegate::SendMidiMsgFromDelegate(const IMidiMsg& msg)
{
  SendScript(FormatScript("SMMFD(%i, %i, %i)", msg.mStatus, msg.mData1, msg.mData2), EScriptKind::kOther, 0);
}

void WebViewEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized)
{
  // Only parameters of the list: the page has no control for any other index.
  const IParam* param = GetParamForEditor(paramIdx);
  if (!param)
    return;
  const double normalizedValue = normalized ? value : param->ToNormalized(value);
  SendScript(FormatScript("SPVFD(%i, %s)", paramIdx, ScriptNumber(normalizedValue).c_str()), EScriptKind::kParamValue,
             paramIdx);
}

void WebViewEditorDelegate::SendJSONFromDelegate(const nlohmann::json& jsonMessage)
{
  std::string text;
  try
  {
    text = jsonMessage.dump(-1, ' ', false, json::error_handler_t::strict);
  }
  catch (const json::exception&)
  {
    return; // text that is not valid UTF-8 would not reach the page intact
  }
  SendArbitraryMsgFromDelegate(-1, static_cast<int>(text.size()), text.data());
}

// ---- Page to plug-in ----

void WebViewEditorDelegate::OnWebContextMenu(int /*paramIdx*/, float /*x*/, float /*y*/, float /*scale*/) {}

bool WebViewEditorDelegate::IsParamIndex(int paramIdx) const { return paramIdx >= 0 && paramIdx < NParamsForEditor(); }

void WebViewEditorDelegate::OnMessageFromWebView(const char* jsonStr)
{
  if (!jsonStr)
    return;
  const json message = ParseJSONText(jsonStr);
  if (message.is_discarded() || !message.is_object())
    return;
  const std::string* msg = StringMember(message, "msg");
  if (!msg)
    return;

  if (*msg == "SPVFUI")
  {
    const auto paramIdx = IntMember(message, "paramIdx");
    const auto value = DoubleMember(message, "value");
    if (paramIdx && value && IsParamIndex(*paramIdx))
      SendParameterValueFromUI(*paramIdx, *value);
  }
  else if (*msg == "BPCFUI" || *msg == "EPCFUI")
  {
    const auto paramIdx = IntMember(message, "paramIdx");
    if (!paramIdx || !IsParamIndex(*paramIdx))
      return;
    if (*msg == "BPCFUI")
      BeginInformHostOfParamChangeFromUI(*paramIdx);
    else
      EndInformHostOfParamChangeFromUI(*paramIdx);
  }
  else if (*msg == "SAMFUI")
  {
    const std::string* data = StringMember(message, "data");
    if (!data)
      return;
    const auto msgTag = IntMember(message, "msgTag");
    const auto ctrlTag = IntMember(message, "ctrlTag");
    const uint64_t size = static_cast<uint64_t>(data->size()) * 3u / 4u;
    if (!msgTag || !ctrlTag || size > static_cast<uint64_t>(std::numeric_limits<int>::max()))
      return;
    // The payload is size bytes whatever the decoder found: "=" padding leaves zero bytes at the end.
    std::vector<unsigned char> payload(static_cast<size_t>(size) + 1, 0);
    wdl_base64decode(data->c_str(), payload.data(), static_cast<int>(size));
    SendArbitraryMsgFromUI(*msgTag, *ctrlTag, static_cast<int>(size), payload.data());
  }
  else if (*msg == "SMMFUI")
  {
    const auto status = WholeNumber(message, "statusByte", 0, 255);
    const auto data1 = WholeNumber(message, "dataByte1", 0, 255);
    const auto data2 = WholeNumber(message, "dataByte2", 0, 255);
    if (!status || !data1 || !data2)
      return;
    IMidiMsg midi;
    midi.mStatus = static_cast<uint8_t>(*status);
    midi.mData1 = static_cast<uint8_t>(*data1);
    midi.mData2 = static_cast<uint8_t>(*data2);
    SendMidiMsgFromUI(midi);
  }
  else if (*msg == "SKPFUI")
  {
    const auto keyCode = WholeNumber(message, "keyCode", 0, std::numeric_limits<uint32_t>::max());
    const std::string* utf8 = StringMember(message, "utf8");
    const auto shift = BoolMember(message, "S");
    const auto ctrl = BoolMember(message, "C");
    const auto alt = BoolMember(message, "A");
    const auto isUp = BoolMember(message, "isUp");
    if (!keyCode || !utf8 || !shift || !ctrl || !alt || !isUp)
      return;
    const IKeyPress key = ConvertToIKeyPress(static_cast<uint32_t>(*keyCode), utf8->c_str(), *shift, *ctrl, *alt);
    if (*isUp)
      OnKeyUp(key);
    else
      OnKeyDown(key);
  }
  else if (*msg == "CTXMFUI")
  {
    const auto paramIdx = IntMember(message, "paramIdx");
    const auto x = DoubleMember(message, "x");
    const auto y = DoubleMember(message, "y");
    const auto dpr = DoubleMember(message, "dpr");
    if (paramIdx && x && y && dpr && IsParamIndex(*paramIdx))
      OnWebContextMenu(*paramIdx, static_cast<float>(*x), static_cast<float>(*y), static_cast<float>(*dpr));
  }
  else if (*msg == "JSREADY")
  {
    PrintLine("Received JSREADY message from JavaScript - DOM is ready!");
    OnWebContentLoaded();
  }
}

void WebViewEditorDelegate::OnWebViewReady()
{
  if (mEditorInitFunc)
    mEditorInitFunc();
}

void WebViewEditorDelegate::OnWebContentLoaded()
{
  PrintLine("OnWebContentLoaded called!");
  mPageReady.store(true, std::memory_order_release);
  PrintLine("WebView is now ready!");

  json params = json::array();
  for (int i = 0; i < NParamsForEditor(); ++i)
  {
    std::string description;
    GetParamForEditor(i)->GetJSON(description, i);
    params.push_back(ParseJSONText(description));
  }
  json descriptions;
  descriptions["id"] = "params";
  descriptions["params"] = std::move(params);

  PrintLine("Sending params via SendJSONFromDelegate");
  SendJSONFromDelegate(descriptions);
#if !defined(_WIN32)
  FlushJavaScriptQueue();
#endif
  OnUIOpen();
}

void WebViewEditorDelegate::OnWebViewNavigationCompleted(bool success)
{
  if (!success)
    return;
#if defined(_WIN32)
  OnWebContentLoaded();
#else
  PrintLine("didFinishNavigation called - waiting for JSREADY message from JavaScript");
#endif
}

// ---- Scripts ----

std::string WebViewEditorDelegate::FormatScript(const char* format, ...) const
{
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string script;
  if (length > 0)
  {
    // Cut at the limit, as the framework's formatted strings are.
    const int kept = std::min(length, std::max(mMaxScriptLength, 0));
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    script.assign(buffer.data(), static_cast<size_t>(kept));
  }
  va_end(args);
  return script;
}

void WebViewEditorDelegate::SendScript(std::string script, EScriptKind kind, int64_t key)
{
#if defined(_WIN32)
  // Windows: every script goes to the web view at once; nothing waits in the queue.
  (void)kind;
  (void)key;
  EvaluateJavaScript(script.c_str());
#else
  QueueScript(std::move(script), kind, key);
#endif
}

void WebViewEditorDelegate::QueueJavaScript(const char* scriptStr)
{
  if (scriptStr)
    QueueScript(scriptStr, EScriptKind::kOther, 0);
}

// While no page has ever been ready the queue is bounded: a script that replaces an earlier one of
// the same kind and key removes it (the page needs only the latest value of each parameter and the
// latest of each message), and beyond kMaxQueuedScripts the oldest script is dropped. What a page
// receives at page-ready is unchanged in substance: OnUIOpen sends every value again after the queue.
void WebViewEditorDelegate::QueueScript(std::string script, EScriptKind kind, int64_t key)
{
  std::lock_guard<std::mutex> lock(mScriptQueueMutex);
  if (mPageReady.load(std::memory_order_acquire))
  {
    EvaluateJavaScript(script.c_str());
    return;
  }
  if (kind != EScriptKind::kOther)
  {
    const auto same = std::find_if(mScriptQueue.begin(), mScriptQueue.end(), [&](const QueuedScript& queued) {
      return queued.kind == kind && queued.key == key;
    });
    if (same != mScriptQueue.end())
      mScriptQueue.erase(same);
  }
  mScriptQueue.push_back(QueuedScript{std::move(script), kind, key});
  if (mScriptQueue.size() > kMaxQueuedScripts)
    mScriptQueue.pop_front();
}

void WebViewEditorDelegate::FlushJavaScriptQueue()
{
  std::lock_guard<std::mutex> lock(mScriptQueueMutex);
  while (!mScriptQueue.empty())
  {
    EvaluateJavaScript(mScriptQueue.front().script.c_str());
    mScriptQueue.pop_front();
  }
}

size_t WebViewEditorDelegate::NQueuedScripts() const
{
  std::lock_guard<std::mutex> lock(mScriptQueueMutex);
  return mScriptQueue.size();
}

// ---- Editor ----

void WebViewEditorDelegate::LoadEditorPage()
{
  // One byte more than the page: the decoder stops at the padding or the terminating zero, and the
  // last byte stays zero, so the buffer holds the page as a zero-terminated text.
  std::vector<unsigned char> page(kEditorPageDecodedLength + 1, 0);
  wdl_base64decode(kEditorPageBase64, page.data(), static_cast<int>(kEditorPageDecodedLength));
  LoadHTML(reinterpret_cast<const char*>(page.data()));
}

void WebViewEditorDelegate::Resize(int width, int height)
{
  mEditorWidth.store(width, std::memory_order_relaxed);
  mEditorHeight.store(height, std::memory_order_relaxed);
  ResizeWebView(width, height);
}

IKeyPress WebViewEditorDelegate::ConvertToIKeyPress(uint32_t keyCode, const char* utf8, bool isShiftDown,
                                                    bool isCtrlDown, bool isAltDown)
{
  IKeyPress key;
  key.utf8 = utf8 ? utf8 : "";
  key.VK = keyCode;
  key.S = isShiftDown;
  key.C = isCtrlDown;
  key.A = isAltDown;
  return key;
}

void WebViewEditorDelegate::PrintLine(const char* line) const
{
  if (!mConsole)
    return;
  std::fputs(line, mConsole);
  std::fputc('\n', mConsole);
  std::fflush(mConsole);
}

} // namespace iplug
