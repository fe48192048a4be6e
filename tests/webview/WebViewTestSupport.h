#pragma once
// Shared pieces of the Chromium web-view tests: a web view that records what the page posts and
// pumps the main-thread delivery until a message arrives, readers of /proc that cope with processes
// that end meanwhile, a reader of PNG headers, a comparison of two pictures, and X servers to show
// a window on: a stand-in that refuses or never answers, and a real one (Xvfb) where installed.

#include "ChromiumWebView.h"
#include "IPlugProcFiles.h"
#include "IWebView.h"
#include "StrictBase64.h"
#include "TempFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Generous: only a broken page or browser ever waits this long, even on a machine loaded many
// times over.
inline constexpr std::chrono::seconds kPatience{60};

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

// /proc read as what there is, never an error (a process may end between the open and the read).
inline std::string ReadProcText(const std::filesystem::path& path) { return iplug::ReadWhatThereIs(path.string()); }
using iplug::NumberedEntries;

// A process's state, parent and process group from /proc/<pid>/stat; nothing once it has gone.
struct ProcessStat
{
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

inline std::optional<ProcessStat> ReadProcessStat(pid_t pid)
{
  const std::string stat = ReadProcText("/proc/" + std::to_string(pid) + "/stat");
  // "pid (command) state ppid pgrp ...": the command may hold anything, so fields count from its ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  ProcessStat result;
  if (!(fields >> result.state >> result.parent >> result.group))
    return std::nullopt;
  return result;
}

// Every process (zombies included) under its parent's pid, read from /proc.
inline std::multimap<pid_t, pid_t> ProcessesByParent()
{
  std::multimap<pid_t, pid_t> children;
  for (const pid_t pid : NumberedEntries("/proc"))
  {
    if (const auto stat = ReadProcessStat(pid))
      children.emplace(stat->parent, pid);
  }
  return children;
}

// The processes of a process group that have not exited (zombies left out). Any process may end
// while it is looked at.
inline std::vector<pid_t> GroupMembers(pid_t group)
{
  std::vector<pid_t> members;
  for (const pid_t pid : NumberedEntries("/proc"))
  {
    const auto stat = ReadProcessStat(pid);
    if (stat && stat->group == group && stat->state != 'Z')
      members.push_back(pid);
  }
  return members;
}

// Every core busy for as long as it lives, as other programs keep a machine busy: threadsPerCore
// threads that compute without pause for each core.
class BusyMachine
{
public:
  explicit BusyMachine(unsigned threadsPerCore = 1)
  {
    for (unsigned i = 0; i < threadsPerCore * std::max(2u, std::thread::hardware_concurrency()); ++i)
      mThreads.emplace_back([this] {
        while (!mStop.load(std::memory_order_relaxed))
        {
        }
      });
  }
  ~BusyMachine()
  {
    mStop = true;
    for (std::thread& thread : mThreads)
      thread.join();
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

private:
  std::atomic<bool> mStop{false};
  std::vector<std::thread> mThreads;
};

// Sets the scheduling policy of every thread of the process (threads it starts later take it from
// them); how many were set. SCHED_IDLE has them run only when no other thread wants a processor, as
// on a machine busy with other work; SCHED_OTHER puts them back.
inline int SetSchedulingPolicy(pid_t process, int policy)
{
  int threads = 0;
  for (const pid_t task : NumberedEntries("/proc/" + std::to_string(process) + "/task"))
  {
    const sched_param priority{};
    threads += ::sched_setscheduler(task, policy, &priority) == 0 ? 1 : 0;
  }
  return threads;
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

// One record of an X authority file, as xauth writes it: the family, then the address, the
// display number, the authorization's name and its data, each with its length before it (two
// bytes, the high one first, as the family).
inline std::string XAuthorityRecord(std::uint16_t family, const std::string& address, const std::string& number,
                                    const std::string& name, const std::string& data)
{
  std::string record;
  const auto word = [&](std::size_t value) {
    record.push_back(static_cast<char>((value >> 8) & 0xFF));
    record.push_back(static_cast<char>(value & 0xFF));
  };
  word(family);
  for (const std::string* text : {&address, &number, &name, &data})
  {
    word(text->size());
    record += *text;
  }
  return record;
}

// The families of X authority records (Xlib's numbers).
inline constexpr std::uint16_t kXFamilyLocal = 256;
inline constexpr std::uint16_t kXFamilyWild = 65535;

// This machine's name, as records of its local displays name it.
inline std::string MachineName()
{
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// A stand-in for an X server at a display number of its own, where a local X server listens: the
// abstract Unix socket "/tmp/.X11-unix/X<number>" (it leaves no file) and TCP port 6000 + number of
// the loopback address. It takes every connection and answers the connection setup as told:
// "failed" with the reason "Authorization required" (a client without the right cookie), or never
// (something that accepts and does not speak X, as a broken ssh forwarding). It keeps the
// authorization (name and data) of each setup request it received.
class FakeXServer
{
public:
  enum class Answer
  {
    kFailed,
    kNothing,
  };

  explicit FakeXServer(Answer answer) : mAnswer(answer)
  {
    for (int number = 4300; number < 4800 && mUnixFd < 0; ++number)
    {
      const int unixFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un unixAddress{};
      unixAddress.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      std::memcpy(unixAddress.sun_path + 1, path.data(), path.size());
      const auto unixLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      const int tcpFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in tcpAddress{};
      tcpAddress.sin_family = AF_INET;
      tcpAddress.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
      tcpAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int on = 1;
      ::setsockopt(tcpFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      // A display of this number that nothing serves: no file socket either.
      std::error_code error;
      if (!std::filesystem::exists(path, error) &&
          ::bind(unixFd, reinterpret_cast<const sockaddr*>(&unixAddress), unixLength) == 0 &&
          ::bind(tcpFd, reinterpret_cast<const sockaddr*>(&tcpAddress), sizeof tcpAddress) == 0 &&
          ::listen(unixFd, 16) == 0 && ::listen(tcpFd, 16) == 0)
      {
        mUnixFd = unixFd;
        mTcpFd = tcpFd;
        mNumber = number;
        break;
      }
      ::close(unixFd);
      ::close(tcpFd);
    }
    if (mUnixFd >= 0 && ::pipe2(mStop, O_CLOEXEC) == 0)
      mThread = std::thread([this] { Serve(); });
  }

  ~FakeXServer()
  {
    if (mThread.joinable())
    {
      [[maybe_unused]] const ssize_t n = ::write(mStop[1], "x", 1);
      mThread.join();
    }
    for (int fd : {mUnixFd, mTcpFd, mStop[0], mStop[1]})
      if (fd >= 0)
        ::close(fd);
  }

  FakeXServer(const FakeXServer&) = delete;
  FakeXServer& operator=(const FakeXServer&) = delete;

  bool Ok() const { return mThread.joinable(); }
  int Number() const { return mNumber; }
  // The display's name as in DISPLAY, local (":N") or through TCP ("localhost:N").
  std::string Display() const { return DisplayName(""); }
  std::string TcpDisplay() const { return DisplayName("localhost"); }

  // The authorization (name, data) of each setup request received so far.
  std::vector<std::pair<std::string, std::string>> Requests() const
  {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
  }

  // The same once there are at least count of them, or after kPatience: a client that gave up on
  // this server's answer may have gone before the server took its request.
  std::vector<std::pair<std::string, std::string>> AwaitRequests(std::size_t count) const
  {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (Requests().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Requests();
  }

private:
  // Built piece by piece, so that GCC 12's release optimiser sees no overlapping copy.
  std::string DisplayName(const std::string& host) const
  {
    std::string name = host;
    name += ':';
    name += std::to_string(mNumber);
    return name;
  }

  void Serve()
  {
    std::vector<std::pair<int, std::string>> clients; // descriptor, what it sent
    for (;;)
    {
      std::vector<pollfd> fds{{mStop[0], POLLIN, 0}, {mUnixFd, POLLIN, 0}, {mTcpFd, POLLIN, 0}};
      for (const auto& client : clients)
        fds.push_back({client.first, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
        break;
      if (fds[0].revents)
        break;
      for (int listener : {1, 2})
      {
        if (fds[listener].revents & POLLIN)
        {
          const int client = ::accept4(fds[listener].fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (client >= 0)
            clients.emplace_back(client, std::string());
        }
      }
      for (std::size_t i = 3; i < fds.size(); ++i)
      {
        if (!fds[i].revents)
          continue;
        auto& [fd, received] = clients[i - 3];
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
        {
          ::close(fd);
          fd = -1;
          continue;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        Reply(fd, received);
      }
      std::erase_if(clients, [](const auto& client) { return client.first < 0; });
    }
    for (const auto& client : clients)
      ::close(client.first);
  }

  // Once the whole setup request has come: keeps its authorization and answers as told.
  void Reply(int fd, std::string& received)
  {
    if (received.size() < 12)
      return;
    const bool little = received[0] == 'l';
    const auto word = [&](std::size_t at) {
      const auto low = static_cast<unsigned char>(received[at + (little ? 0 : 1)]);
      const auto high = static_cast<unsigned char>(received[at + (little ? 1 : 0)]);
      return static_cast<std::size_t>(high << 8 | low);
    };
    const auto padded = [](std::size_t length) { return (length + 3) / 4 * 4; };
    const std::size_t nameLength = word(6);
    const std::size_t dataLength = word(8);
    if (received.size() < 12 + padded(nameLength) + padded(dataLength))
      return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mRequests.emplace_back(received.substr(12, nameLength), received.substr(12 + padded(nameLength), dataLength));
    }
    received.clear();
    if (mAnswer != Answer::kFailed)
      return;
    // "Failed": the reason's length, the protocol version, the length of what follows in four-byte
    // units, then the reason, padded; the numbers in the client's byte order.
    const std::string reason = "Authorization required";
    std::string reply{'\0', static_cast<char>(reason.size())};
    for (std::size_t value : {std::size_t{11}, std::size_t{0}, padded(reason.size()) / 4})
    {
      const char low = static_cast<char>(value & 0xFF);
      const char high = static_cast<char>((value >> 8) & 0xFF);
      reply.push_back(little ? low : high);
      reply.push_back(little ? high : low);
    }
    reply += reason;
    reply.append(padded(reason.size()) - reason.size(), '\0');
    [[maybe_unused]] const ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  const Answer mAnswer;
  int mUnixFd = -1;
  int mTcpFd = -1;
  int mNumber = -1;
  int mStop[2] = {-1, -1};
  std::thread mThread;
  mutable std::mutex mMutex;
  std::vector<std::pair<std::string, std::string>> mRequests;
};

// A real X server (Xvfb, where it is installed) at a display it chooses, that lets in only clients
// with the cookie, and only through its Unix socket. Ended and reaped with the object.
class XvfbServer
{
public:
  static constexpr const char* kPath = "/usr/bin/Xvfb";

  XvfbServer(const std::filesystem::path& folder, const std::string& cookie)
  {
    if (::access(kPath, X_OK) != 0)
      return;
    // The server's own authority file: the cookie it asks for, whatever the address.
    const std::filesystem::path authority = folder / "server.xauth";
    std::ofstream(authority, std::ios::binary) << XAuthorityRecord(kXFamilyWild, "", "", "MIT-MAGIC-COOKIE-1", cookie);
    int channel[2];
    if (::pipe(channel) != 0)
      return;
    mPid = ::fork();
    if (mPid == 0)
    {
      ::close(channel[0]);
      ::setpgid(0, 0);
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, STDIN_FILENO);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      const std::string fd = std::to_string(channel[1]);
      ::execl(kPath, kPath, "-displayfd", fd.c_str(), "-auth", authority.c_str(), "-nolisten", "tcp", "-screen", "0",
              "800x600x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(channel[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (char c; std::chrono::steady_clock::now() < deadline;)
    {
      pollfd ready{channel[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0)
        continue;
      if (::read(channel[0], &c, 1) != 1 || c == '\n')
        break;
      number.push_back(c);
    }
    ::close(channel[0]);
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
      mNumber = std::stoi(number);
  }

  ~XvfbServer()
  {
    if (mPid > 0)
    {
      ::kill(mPid, SIGTERM);
      int status = 0;
      ::waitpid(mPid, &status, 0);
    }
  }

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  static bool Installed() { return ::access(kPath, X_OK) == 0; }
  bool Running() const { return mNumber >= 0; }
  int Number() const { return mNumber; }
  std::string Display() const
  {
    std::string name = ":";
    name += std::to_string(mNumber);
    return name;
  }

private:
  pid_t mPid = -1;
  int mNumber = -1;
};

} // namespace velmar_test
