#include "ChromiumWebView.h"

#include "IPlugBase64.h"
#include "IPlugLocale.h"
#include "IPlugPaths.h"
#include "IPlugProcFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace iplug
{
namespace
{

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How soon a caller that gives up (options.cancel) is heard while a call waits for the browser.
constexpr std::chrono::milliseconds kCancelPoll{20};

// The page-side name of the DevTools binding that carries IPlugSendMsg's messages out.
constexpr const char* kBindingName = "__velmarWebViewPost";

// Runs in every new document before the document's own scripts. JSON.stringify of a value that
// has no JSON form (undefined, a function) gives no text, and nothing is posted.
constexpr const char* kInitScript = R"JS(window.IPlugSendMsg = function IPlugSendMsg(message) {
  const text = JSON.stringify(message);
  if (typeof text === "string") globalThis.__velmarWebViewPost(text);
};)JS";

// Chromium reads the protocol from descriptor 3 and writes to descriptor 4.
constexpr int kBrowserReadFd = 3;
constexpr int kBrowserWriteFd = 4;

std::string ErrnoText(int error) { return std::strerror(error); }

// Standard base64 (RFC 4648) as the protocol sends binary data; nothing on bad input.
std::optional<std::string> DecodeBase64(std::string_view text)
{
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned int bits = 0;
  int bitCount = 0;
  for (char c : text)
  {
    const int v = Base64Sextet(c);
    if (v < 0)
      return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned int>(v);
    bitCount += 6;
    if (bitCount >= 8)
    {
      bitCount -= 8;
      out.push_back(static_cast<char>((bits >> bitCount) & 0xFFu));
    }
  }
  return out;
}

// A member's text, or an empty text when it is missing or not a text: what the browser sends is
// never trusted to have the expected kinds.
std::string Text(const json& object, const char* key)
{
  if (!object.is_object())
    return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Waits until the descriptor is ready for the events, until the deadline at most.
bool AwaitDescriptor(int fd, short events, Clock::time_point deadline)
{
  for (;;)
  {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    pollfd ready{fd, events, 0};
    const int rc = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (rc > 0)
      return true;
    if (rc < 0 && errno != EINTR)
      return false;
  }
}

// A stream connection to the address, made by the deadline (a descriptor that does not block), or -1.
int ConnectBy(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline)
{
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  for (;;)
  {
    if (::connect(fd, address, length) == 0)
      return fd;
    // A local server whose queue of connections is full: it may take this one in a moment.
    if (errno == EAGAIN && family == AF_UNIX && Clock::now() < deadline)
    {
      std::this_thread::sleep_for(kCancelPoll);
      continue;
    }
    break;
  }
  int error = errno;
  if ((error == EINPROGRESS || error == EINTR) && AwaitDescriptor(fd, POLLOUT, deadline))
  {
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      return fd;
  }
  ::close(fd);
  return -1;
}

// X authority records name the kind of address they are for (these are Xlib's numbers).
constexpr std::uint16_t kFamilyInternet = 0;
constexpr std::uint16_t kFamilyInternet6 = 6;
constexpr std::uint16_t kFamilyLocal = 256;
constexpr std::uint16_t kFamilyWild = 65535;
constexpr const char* kCookieName = "MIT-MAGIC-COOKIE-1";

// The MIT-MAGIC-COOKIE-1 that Xlib sends to the display of that number at that address, from the
// X authority file: the first such record for the address (or for any address) and the display
// (or any display). Each record is a family and four counted texts (address, display number,
// authorization name, data), every count and the family two bytes, the high one first.
std::optional<std::string> MagicCookie(const std::string& authorityFile, std::uint16_t family,
                                       const std::string& address, const std::string& number)
{
  if (authorityFile.empty())
    return std::nullopt;
  const std::string bytes = ReadWhatThereIs(authorityFile, 1 << 20);
  std::size_t at = 0;
  const auto word = [&](std::uint16_t& value) {
    if (bytes.size() - at < 2)
      return false;
    value = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                       static_cast<unsigned char>(bytes[at + 1]));
    at += 2;
    return true;
  };
  const auto counted = [&](std::string& text) {
    std::uint16_t length = 0;
    if (!word(length) || bytes.size() - at < length)
      return false;
    text.assign(bytes, at, length);
    at += length;
    return true;
  };
  for (;;)
  {
    std::uint16_t recordFamily = 0;
    std::string recordAddress, recordNumber, name, data;
    if (!word(recordFamily) || !counted(recordAddress) || !counted(recordNumber) || !counted(name) || !counted(data))
      return std::nullopt;
    const bool forAddress = recordFamily == kFamilyWild || (recordFamily == family && recordAddress == address);
    const bool forDisplay = recordNumber.empty() || recordNumber == number;
    if (forAddress && forDisplay && name == kCookieName)
      return data;
  }
}

// Sends the X11 connection setup (with the cookie when there is one) and reads the first byte of
// the answer; true when it is "success" (0 is "failed", 2 asks for more authentication), all by the
// deadline.
bool XSetupSucceeds(int fd, const std::optional<std::string>& cookie, Clock::time_point deadline)
{
  const std::string name = cookie ? kCookieName : "";
  const std::string data = cookie.value_or("");
  // Byte order 'l' (the two-byte numbers low byte first), protocol 11.0, the lengths of the
  // authorization's name and data, then each padded to four bytes.
  std::string request = {'l', '\0'};
  for (std::size_t value : {std::size_t{11}, std::size_t{0}, name.size(), data.size(), std::size_t{0}})
  {
    request.push_back(static_cast<char>(value & 0xFF));
    request.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  for (const std::string* part : {&name, &data})
  {
    request += *part;
    request.append((4 - part->size() % 4) % 4, '\0');
  }
  for (std::size_t done = 0; done < request.size();)
  {
    const ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (!(n < 0 && (errno == EINTR ||
                         ((errno == EAGAIN || errno == EWOULDBLOCK) && AwaitDescriptor(fd, POLLOUT, deadline)))))
      return false;
  }
  for (;;)
  {
    char status = 0;
    const ssize_t n = ::recv(fd, &status, 1, 0);
    if (n == 1)
      return status == 1;
    if (!(n < 0 &&
          (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && AwaitDescriptor(fd, POLLIN, deadline)))))
      return false;
  }
}

// This machine's name, as X authority records of local displays name it.
std::string HostName()
{
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    return {};
  return name;
}

// The X authority family and address of the server at the other end of a TCP connection, as Xlib
// looks them up: the loopback address counts as this machine.
std::pair<std::uint16_t, std::string> PeerAuthorityAddress(int fd)
{
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return {kFamilyLocal, HostName()};
  const auto bytes = [](const void* data, std::size_t size) {
    return std::string(static_cast<const char*>(data), size);
  };
  if (peer.ss_family == AF_INET6)
  {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address))
    {
      const std::string v4 = bytes(address.s6_addr + 12, 4);
      return v4 == std::string("\x7f\0\0\x01", 4) ? std::pair{kFamilyLocal, HostName()}
                                                  : std::pair{kFamilyInternet, v4};
    }
    if (IN6_IS_ADDR_LOOPBACK(&address))
      return {kFamilyLocal, HostName()};
    return {kFamilyInternet6, bytes(address.s6_addr, 16)};
  }
  if (peer.ss_family == AF_INET)
  {
    const in_addr& address = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    if (address.s_addr == htonl(INADDR_LOOPBACK))
      return {kFamilyLocal, HostName()};
    return {kFamilyInternet, bytes(&address.s_addr, 4)};
  }
  return {kFamilyLocal, HostName()};
}

// Whether the X server at a display named as in DISPLAY, "[protocol/][host]:number[.screen]", lets
// this process in by the deadline: the server is looked for where the X libraries look (a local
// display at its Unix socket, the abstract one first, then the file, and else at TCP port 6000 +
// number of this machine; a display on a host at that port of the host), and the first connection
// made decides, as it does for Xlib: the connection setup with the display's cookie must succeed.
// Something that takes the connection and does not answer, or answers "failed" (no cookie, a wrong
// one, as after sudo or with a broken ssh forwarding), does not let us in.
bool XServerLetsUsIn(const std::string& display, const std::string& authorityFile, Clock::time_point deadline)
{
  const auto colon = display.rfind(':');
  if (colon == std::string::npos)
    return false;
  std::string host = display.substr(0, colon);
  std::string protocol;
  if (const auto slash = host.find('/'); slash != std::string::npos)
  {
    protocol = host.substr(0, slash);
    host.erase(0, slash + 1);
  }
  const std::string rest = display.substr(colon + 1);
  const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
  if (digits == 0 || digits > 5 || (digits < rest.size() && rest[digits] != '.'))
    return false;
  const int number = std::stoi(rest.substr(0, digits));
  const std::string numberText = std::to_string(number);
  constexpr int kFirstPort = 6000;
  if (number > 65535 - kFirstPort)
    return false;
  const auto setUp = [&](int fd, std::uint16_t family, const std::string& address) {
    const bool in = XSetupSucceeds(fd, MagicCookie(authorityFile, family, address, numberText), deadline);
    ::close(fd);
    return in;
  };
  if ((host.empty() || host == "unix") && protocol != "tcp")
  {
    const std::string path = "/tmp/.X11-unix/X" + numberText;
    for (const bool abstract : {true, false})
    {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // An abstract name begins with a zero byte and has no terminating one.
      const std::size_t lead = abstract ? 1 : 0;
      std::memcpy(address.sun_path + lead, path.data(), path.size());
      const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + lead + path.size() + (abstract ? 0 : 1));
      if (const int fd = ConnectBy(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline); fd >= 0)
        return setUp(fd, kFamilyLocal, HostName());
    }
    if (!host.empty() || !protocol.empty())
      return false;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.empty() || host == "unix" ? "localhost" : host.c_str(),
                    std::to_string(kFirstPort + number).c_str(), &hints, &found) != 0)
    return false;
  std::optional<bool> in;
  for (const addrinfo* address = found; address && !in; address = address->ai_next)
  {
    if (const int fd = ConnectBy(address->ai_family, address->ai_addr, address->ai_addrlen, deadline); fd >= 0)
    {
      const auto [family, authorityAddress] = PeerAuthorityAddress(fd);
      in = setUp(fd, family, authorityAddress);
    }
  }
  ::freeaddrinfo(found);
  return in.value_or(false);
}

// How long the start waits to learn whether an X server lets us in before it runs headless.
constexpr std::chrono::milliseconds kDisplayPatience{2000};

// True when the X server at the display DISPLAY names lets this process in. Debian's Chromium
// draws its windows through X (XWayland on a Wayland desktop) and exits at once when no server
// answers, as when the variable was left from a closed remote session, or refuses it. The question
// runs on a thread of its own, which takes no signal and gives up by itself after the patience, so
// that a name lookup, a connection or a server that hangs holds the start for no more than the
// patience, and a caller that gives up for no more than a moment.
bool XServerAnswers(const std::atomic<bool>* cancel)
{
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    return false;
  // Where Xlib finds the cookies: XAUTHORITY, else .Xauthority in the home folder.
  std::string authorityFile;
  if (const char* named = std::getenv("XAUTHORITY"))
    authorityFile = named;
  else if (const char* home = std::getenv("HOME"); home && *home)
    authorityFile = std::string(home) + "/.Xauthority";
  struct Answer
  {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<bool> accepted;
  };
  const auto answer = std::make_shared<Answer>();
  const auto deadline = Clock::now() + kDisplayPatience;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try
  {
    std::thread([answer, name = std::string(display), authorityFile, deadline] {
      const bool accepted = XServerLetsUsIn(name, authorityFile, deadline);
      {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->accepted = accepted;
      }
      answer->arrived.notify_all();
    }).detach();
  }
  catch (const std::system_error&)
  {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::unique_lock<std::mutex> lock(answer->mutex);
  while (!answer->accepted && Clock::now() < deadline && !(cancel && cancel->load()))
    answer->arrived.wait_until(lock, std::min(deadline, Clock::now() + kCancelPoll));
  return answer->accepted.value_or(false);
}

// The page may name any host, port or address (a link's preconnect or dns-prefetch hint, a
// WebSocket, a WebRTC peer connection's STUN and TURN servers), and the browser would look the name
// up and connect outside the request interception that keeps the page offline. Every name,
// addresses included, resolves to nothing, so that no lookup leaves the browser and no connection
// is made; and every connection, loopback ones included, would go through a proxy at port 0 of the
// loopback address, where no connection can be made. WebRTC's UDP is switched off by the profile.
// WebRTC's hiding of local addresses behind mDNS names is switched off too: it would join the mDNS
// multicast group on every network interface (a membership report goes out) and listen on its port.
constexpr const char* kNoNetwork[] = {
  "--host-resolver-rules=MAP * ~NOTFOUND",
  "--proxy-server=http://127.0.0.1:0",
  "--proxy-bypass-list=<-loopback>",
  "--disable-features=WebRtcHideLocalIpsWithMdns",
};

// A new profile's preferences: WebRTC sends nothing over UDP that does not go through the proxy,
// so it neither sends STUN datagrams nor gathers candidates of its own. Debian's Chromium takes
// this setting from the profile; its command-line switch (--force-webrtc-ip-handling-policy) has
// no effect there.
bool WriteContainedProfile(const std::filesystem::path& profile)
{
  json preferences = json::object();
  preferences["webrtc"]["ip_handling_policy"] = "disable_non_proxied_udp";
  const std::filesystem::path folder = profile / "Default";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
  {
    errno = error.value();
    return false;
  }
  const std::string text = preferences.dump();
  return WriteFileAtomically((folder / "Preferences").string(), text.data(), text.size());
}

// The browser's temporary folder, which holds its sockets: a Unix socket's path has room for 107
// bytes, and Chromium's lives at "<TMPDIR>/org.chromium.Chromium.XXXXXX/SingletonSocket" (46 more).
constexpr std::size_t kMaxBrowserTempLength = 107 - 46;
constexpr const char* kFolderPattern = "velmar-chromium-XXXXXX";
constexpr const char* kBrowserTemp = "tmp";

// Removes what earlier processes left under base, and writes the record that tells whose a folder
// is (both below).
void RemoveLeftoverFolders(const std::filesystem::path& base);
void WriteOwnerRecord(const std::filesystem::path& folder, pid_t browserGroup);

// The folder for everything the browser writes, under the temporary folder the system names
// (TMPDIR), or under /tmp when that name is too long for the browser's sockets. What earlier
// processes left in either is cleared first.
std::filesystem::path MakeBrowserFolder()
{
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (!error)
    base = std::filesystem::absolute(base, error);
  const auto fits = [](const std::filesystem::path& folder) {
    return (folder / kFolderPattern / kBrowserTemp).string().size() <= kMaxBrowserTempLength;
  };
  std::vector<std::filesystem::path> candidates;
  for (const std::filesystem::path& candidate : {base, std::filesystem::path("/tmp")})
  {
    if (!candidate.empty() && fits(candidate))
      candidates.push_back(candidate);
  }
  for (const std::filesystem::path& candidate : candidates)
    RemoveLeftoverFolders(candidate);
  std::string reason;
  for (const std::filesystem::path& candidate : candidates)
  {
    std::string pattern = (candidate / kFolderPattern).string();
    if (::mkdtemp(pattern.data()))
    {
      WriteOwnerRecord(pattern, 0);
      return pattern;
    }
    reason = candidate.string() + ": " + ErrnoText(errno);
  }
  throw ChromiumWebViewError("cannot start Chromium: no temporary folder for it (" +
                             (reason.empty() ? "the temporary folder's name is too long" : reason) + ")");
}

// The last lines Chromium wrote to its log, for error messages.
std::string LogTail(const std::filesystem::path& log)
{
  constexpr std::size_t kMax = 1500;
  // Only the end is read, and a log that cannot be read (or only in part) gives what there is.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(log, error);
  std::string text = error ? std::string() : ReadWhatThereIs(log.string(), kMax, size > kMax ? size - kMax : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// Chromium's output without the noise of the distribution's wrapper script around it: the shell's
// complaints, which begin with the script's name and a line number ("/usr/bin/chromium: 9: [: ...").
std::string WithoutLauncherNoise(const std::string& log, const std::string& launcher)
{
  const std::string lead = launcher + ": ";
  std::string kept;
  for (std::size_t from = 0; from < log.size();)
  {
    const std::size_t to = std::min(log.find('\n', from), log.size());
    const std::string_view line(log.data() + from, to - from);
    bool noise = false;
    if (line.substr(0, lead.size()) == lead)
    {
      const std::string_view rest = line.substr(lead.size());
      const std::size_t digits = rest.find_first_not_of("0123456789");
      noise = digits != 0 && digits != std::string_view::npos && rest.substr(digits, 2) == ": ";
    }
    if (!noise)
      kept.append(line).push_back('\n');
    from = to + 1;
  }
  while (!kept.empty() && kept.back() == '\n')
    kept.pop_back();
  return kept;
}

// True while a process of the group runs (one that has exited but is not yet reaped does not).
bool GroupRuns(pid_t group)
{
  if (::kill(-group, 0) != 0 && errno == ESRCH)
    return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
  {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    std::getline(file, stat);
    // "pid (command) state ppid pgrp ...": the command may hold anything, so fields count from its ')'.
    const auto close = stat.rfind(')');
    char state = 0;
    long parent = 0;
    long processGroup = 0;
    if (close != std::string::npos &&
        std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &processGroup) == 3 &&
        processGroup == group && state != 'Z' && state != 'X')
      return true;
  }
  return false;
}

// How often the browser's processes are looked at while a wait goes on, and the shares of the time
// between two looks that count as progress (ran or waited to run) and as held back by a busy
// machine (waited to run).
constexpr std::chrono::milliseconds kLookEvery{250};
constexpr int kProgressShareDivisor = 10;
constexpr int kHeldBackShareDivisor = 4;

// One process of the browser as looked at: whether it is stopped (by a signal or a debugger),
// whether it shows the page (the browser itself or a renderer), and for each thread its time on a
// processor and time waiting for one, in nanoseconds, from /proc/<pid>/task/<tid>/schedstat
// ("<on a processor> <waiting on a run queue> <time slices>"), and whether it is ready to run (or
// running) now, from its stat. The system adds a wait to the second number only once the thread
// gets a processor: a thread kept waiting shows no wait at all until then.
struct ThreadTimes
{
  unsigned long long ran = 0;
  unsigned long long waited = 0;
  bool runnable = false;
};

// The state letter of /proc/.../stat ("pid (command) state ..."): the command may hold anything, so
// the state counts from its last ')'. 0 when there is none (the process or thread has gone).
char StateOf(const std::string& stat)
{
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

struct ProcessLook
{
  bool stopped = false;
  bool page = false;
  std::vector<std::pair<pid_t, ThreadTimes>> threads;
};

// The browser and every process below it (the children of each of their threads), as they are
// now. A process that ends meanwhile is left out, or looked at in part.
std::vector<ProcessLook> LookAtProcesses(pid_t browser)
{
  std::vector<ProcessLook> found;
  std::vector<pid_t> open{browser};
  std::set<pid_t> seen;
  while (!open.empty())
  {
    const pid_t pid = open.back();
    open.pop_back();
    if (!seen.insert(pid).second)
      continue;
    const std::string base = "/proc/" + std::to_string(pid);
    const char state = StateOf(ReadWhatThereIs(base + "/stat", 4096));
    if (state == 0 || state == 'Z' || state == 'X')
      continue;
    ProcessLook look;
    look.stopped = state == 'T' || state == 't';
    look.page =
      pid == browser || ReadWhatThereIs(base + "/cmdline", 1 << 16).find("--type=renderer") != std::string::npos;
    for (const pid_t tid : NumberedEntries(base + "/task"))
    {
      const std::string task = base + "/task/" + std::to_string(tid);
      ThreadTimes times;
      times.runnable = StateOf(ReadWhatThereIs(task + "/stat", 4096)) == 'R';
      if (std::sscanf(ReadWhatThereIs(task + "/schedstat", 256).c_str(), "%llu %llu", &times.ran, &times.waited) == 2)
        look.threads.emplace_back(tid, times);
      std::istringstream children(ReadWhatThereIs(task + "/children", 1 << 16));
      for (long child; children >> child;)
        open.push_back(static_cast<pid_t>(child));
    }
    found.push_back(std::move(look));
  }
  return found;
}

// What the threads of the browser's processes did between two looks: all of them, and those of the
// processes that show the page. A thread that is new since the last look counts with all it did.
// A thread ready to run at the look counts as having waited for the part of the time between the
// looks in which it is not known to have run or waited (the system has not added that wait yet).
class ActivityMeter
{
public:
  struct Step
  {
    std::chrono::nanoseconds ran{0};
    std::chrono::nanoseconds waited{0};
    bool stopped = false; // a process was stopped at the look
  };

  void Look(pid_t browser, std::chrono::nanoseconds since, Step& all, Step& page)
  {
    std::map<pid_t, ThreadTimes> now;
    for (const ProcessLook& process : LookAtProcesses(browser))
    {
      for (const auto& [tid, times] : process.threads)
      {
        ThreadTimes before;
        // Less than before: another thread with the same id.
        if (const auto it = mLast.find(tid);
            it != mLast.end() && it->second.ran <= times.ran && it->second.waited <= times.waited)
          before = it->second;
        const std::chrono::nanoseconds ran(times.ran - before.ran);
        std::chrono::nanoseconds waited(times.waited - before.waited);
        if (times.runnable && !process.stopped)
          waited = std::max(waited, since - ran);
        all.ran += ran;
        all.waited += waited;
        if (process.page)
        {
          page.ran += ran;
          page.waited += waited;
        }
        now[tid] = times;
      }
      all.stopped = all.stopped || process.stopped;
      page.stopped = page.stopped || (process.page && process.stopped);
    }
    mLast = std::move(now);
  }

private:
  std::map<pid_t, ThreadTimes> mLast;
};

// Where pids are told apart: the boot's id and this process's pid namespace, two words; empty
// when the system does not say.
std::string ProcessSpace()
{
  std::ifstream bootFile("/proc/sys/kernel/random/boot_id");
  std::string boot;
  std::getline(bootFile, boot);
  std::error_code error;
  const std::string space = std::filesystem::read_symlink("/proc/self/ns/pid", error).string();
  if (boot.empty() || error || space.empty() || boot.find(' ') != std::string::npos ||
      space.find(' ') != std::string::npos)
    return {};
  return boot + " " + space;
}

// The start time of a running process (clock ticks after the boot), which tells it from earlier
// processes of the same pid; empty when none runs (a zombie has ended).
std::string ProcessStart(pid_t pid)
{
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(statFile, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos)
    return {};
  // After the command: the state (field 3); the start time is field 22.
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  std::string field;
  fields >> state;
  for (int number = 4; number <= 22 && fields >> field; ++number)
  {
  }
  if (!fields || state == "Z" || state == "X")
    return {};
  return field;
}

// The browser folder's record of its owner: "host <boot> <pid namespace> <pid> <start>" and
// "browser <group>" (0 before the browser runs), so that a later start can tell a folder whose
// owner is gone.
constexpr const char* kOwnerRecord = "owner";

void WriteOwnerRecord(const std::filesystem::path& folder, pid_t browserGroup)
{
  const std::string space = ProcessSpace();
  const std::string start = ProcessStart(::getpid());
  if (space.empty() || start.empty())
    return;
  const std::string text = "host " + space + " " + std::to_string(::getpid()) + " " + start + "\nbrowser " +
                           std::to_string(browserGroup) + "\n";
  WriteFileAtomically((folder / kOwnerRecord).string(), text.data(), text.size());
}

// Removes the browser folders under base that this user's processes made and left behind, as a
// process that was killed leaves its folder: only a folder named as this backend names them, that
// holds an owner record, whose owner no longer runs and whose browser's processes have all ended
// (all of them, when the record is from an earlier boot). Anything else is left alone: a folder
// without a record, and one made in another pid namespace, whose processes cannot be seen here.
void RemoveLeftoverFolders(const std::filesystem::path& base)
{
  std::istringstream here(ProcessSpace());
  std::string thisBoot, thisSpace;
  if (!(here >> thisBoot >> thisSpace))
    return;
  // The name mkdtemp makes of the pattern: its six X replaced.
  const std::string_view pattern = kFolderPattern;
  const std::string_view prefix = pattern.substr(0, pattern.size() - 6);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base, error))
  {
    const std::string name = entry.path().filename().string();
    if (name.size() != pattern.size() || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    struct stat info
    {
    };
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
      continue;
    const std::filesystem::path record = entry.path() / kOwnerRecord;
    if (::lstat(record.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 1024)
      continue;
    std::ifstream in(record);
    std::string hostWord, boot, space, pid, start, browserWord;
    long group = -1;
    if (!(in >> hostWord >> boot >> space >> pid >> start >> browserWord >> group) || hostWord != "host" ||
        browserWord != "browser" || pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
        pid.size() > 9 || group < 0)
      continue;
    if (boot == thisBoot)
    {
      if (space != thisSpace || ProcessStart(static_cast<pid_t>(std::stol(pid))) == start ||
          (group > 0 && GroupRuns(static_cast<pid_t>(group))))
        continue;
    }
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

} // namespace

struct ChromiumWebViewBackend::Impl
{
  explicit Impl(const ChromiumWebViewOptions& o) : options(o) {}
  ~Impl() { Shutdown(); }

  void Start();
  void Shutdown();

  // Sends one protocol message; on the page's session unless toBrowser. Returns its id, or -1
  // when the pipe is closed. With awaitReply the reply is kept for Await. A message that the
  // browser leaves untaken for writeTimeout (options.timeout by default), or that the caller gives
  // up on, ends the conversation: the browser counts as gone from then on.
  long long Send(const std::string& method, json params, bool toBrowser, bool awaitReply,
                 std::optional<std::chrono::milliseconds> writeTimeout = std::nullopt);
  // Waits for the reply to id; the result member, or nothing (LastError says why). A browser that
  // makes progress is waited for past the timeout (see LastProgress) unless whileProgressing is
  // false.
  std::optional<json> Await(long long id, const std::string& method, std::chrono::milliseconds timeout,
                            bool whileProgressing = true);
  std::optional<json> Call(const std::string& method, json params, bool toBrowser, std::chrono::milliseconds timeout)
  {
    return Await(Send(method, std::move(params), toBrowser, true), method, timeout);
  }
  Clock::time_point LastProgress();
  // With pageMutex held, while a question is open: looks at the page's processes when due.
  void WatchPageProcesses(Clock::time_point now);
  // True once the reply to id (or the browser's end) has come, waiting up to wait for it.
  bool ReplyArrived(long long id, std::chrono::milliseconds wait);
  bool Cancelled() const { return options.cancel && options.cancel->load(); }

  void ReadLoop();
  void Dispatch(std::string_view text);
  void PageClosed(const std::string& reason);
  // With stateMutex held: the page has closed for this reason (the first one given stays).
  void NoteClosing(const std::string& reason);
  void SetError(const std::string& text);
  std::string LastErrorText() const;
  enum class Delivery
  {
    kSent,
    kClosed,  // the browser's end of the pipe is closed
    kStalled, // the browser took nothing for the timeout
    kGivenUp, // the caller gave up (options.cancel)
  };
  Delivery WriteAll(const std::string& text, std::chrono::milliseconds timeout);
  // Waits until the browser process has exited, without reaping it.
  bool WaitForExit(std::chrono::milliseconds timeout);
  // Waits until no process of the browser's group runs any more; false after the timeout.
  bool WaitForGroup(std::chrono::milliseconds timeout) const;
  // Ends the browser and every helper of its group, then reaps it.
  void EndBrowser();
  // Reaps the browser process; its exit status as text.
  std::string Reap();
  std::string StartFailure(const std::string& what);
  void SetScroll(bool enable);

  const ChromiumWebViewOptions options;
  bool headless = true;
  std::filesystem::path tempRoot;
  std::filesystem::path logPath;
  pid_t pid = -1;
  bool reaped = false;
  std::string exitStatus; // how the browser ended, once reaped
  int socketFd = -1;      // our end of the socket Chromium sees as descriptors 3 and 4
  std::thread reader;

  std::mutex sendMutex; // whole messages, ids in the order they are written
  long long nextId = 1;

  mutable std::mutex stateMutex;
  std::condition_variable stateChanged;
  std::map<long long, std::optional<json>> replies;
  bool browserGone = false;
  bool answered = false; // the browser has answered at least once
  bool pageOpen = false;
  std::string lastError;
  std::string closeReason;
  std::string sessionId; // the page's session, once attached

  // The question PageSilence asked the page last (0: none open) and when; what the page's
  // processes did while it is open: how long they were watched (from the first look on), how long
  // their threads waited for a processor meanwhile, and whether one was seen stopped. Guarded by
  // pageMutex.
  long long question = 0;
  Clock::time_point questionAsked;
  ActivityMeter pageMeter;
  Clock::time_point pageLook;
  std::chrono::nanoseconds silenceWatched{0};
  std::chrono::nanoseconds silenceWaited{0};
  bool silenceStopped = false;

  // LastProgress: the browser's processes as last looked at, when, and the last progress seen.
  // Guarded by progressMutex.
  std::mutex progressMutex;
  ActivityMeter progressMeter;
  Clock::time_point progressLook;
  Clock::time_point lastProgress;

  std::mutex sinkMutex;
  MessageSink sink;

  // Orders loads, scripts and screenshots: a script sent after LoadHTML began reaches the new
  // document. Also guards scrollEnabled.
  std::mutex pageMutex;
  bool scrollEnabled = true;

  // When each screenshot still awaited was asked for, by request id. Guarded by stateMutex.
  std::map<long long, Clock::time_point> captures;
};

bool ChromiumWebViewBackend::Impl::ReplyArrived(long long id, std::chrono::milliseconds wait)
{
  std::unique_lock<std::mutex> lock(stateMutex);
  return stateChanged.wait_for(lock, wait, [&] {
    const auto it = replies.find(id);
    return browserGone || it == replies.end() || it->second.has_value();
  });
}

void ChromiumWebViewBackend::Impl::SetError(const std::string& text)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  lastError = text;
}

std::string ChromiumWebViewBackend::Impl::LastErrorText() const
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return lastError;
}

ChromiumWebViewBackend::Impl::Delivery ChromiumWebViewBackend::Impl::WriteAll(const std::string& text,
                                                                              std::chrono::milliseconds timeout)
{
  // The browser may stop reading (stopped by a debugger or a freeze, or hung): the writer waits
  // for room a little at a time, so that it hears a caller who gives up within a moment, whichever
  // thread a signal interrupted.
  auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < text.size())
  {
    const ssize_t n = ::send(socketFd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
    {
      done += static_cast<std::size_t>(n);
      deadline = Clock::now() + timeout;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      return Delivery::kClosed;
    if (Cancelled())
      return Delivery::kGivenUp;
    const auto now = Clock::now();
    if (now >= deadline)
      return Delivery::kStalled;
    pollfd room{socketFd, POLLOUT, 0};
    const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(deadline - now, kCancelPoll));
    ::poll(&room, 1, static_cast<int>(wait.count()));
  }
  return Delivery::kSent;
}

long long ChromiumWebViewBackend::Impl::Send(const std::string& method, json params, bool toBrowser, bool awaitReply,
                                             std::optional<std::chrono::milliseconds> writeTimeout)
{
  std::lock_guard<std::mutex> lock(sendMutex);
  std::string session;
  {
    std::lock_guard<std::mutex> state(stateMutex);
    if (browserGone || socketFd < 0)
      return -1;
    session = sessionId;
  }
  const long long id = nextId++;
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!toBrowser)
    message["sessionId"] = session;
  // Text that is not valid UTF-8 (a script from anywhere) is sent with replacement characters
  // rather than refused.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  text.push_back('\0');
  if (awaitReply)
  {
    std::lock_guard<std::mutex> state(stateMutex);
    replies.emplace(id, std::nullopt);
  }
  const auto timeout = writeTimeout.value_or(options.timeout);
  if (const Delivery delivery = WriteAll(text, timeout); delivery != Delivery::kSent)
  {
    // A message may have gone in part: nothing more can be said on this pipe.
    {
      std::lock_guard<std::mutex> state(stateMutex);
      NoteClosing(delivery == Delivery::kClosed ? "the browser's debugging pipe is closed"
                  : delivery == Delivery::kStalled
                    ? "the browser does not respond: it took no message for " + std::to_string(timeout.count()) + " ms"
                    : "given up");
      browserGone = true;
    }
    stateChanged.notify_all();
  }
  return id;
}

Clock::time_point ChromiumWebViewBackend::Impl::LastProgress()
{
  std::lock_guard<std::mutex> lock(progressMutex);
  const auto now = Clock::now();
  if (pid > 0 && !reaped && now - progressLook >= kLookEvery)
  {
    ActivityMeter::Step all;
    ActivityMeter::Step page;
    progressMeter.Look(pid, now - progressLook, all, page);
    // The browser's processes need each other: with one of them stopped, the browser does not get on.
    if (!all.stopped && (all.ran + all.waited) * kProgressShareDivisor >= now - progressLook)
      lastProgress = now;
    progressLook = now;
  }
  return lastProgress;
}

std::optional<json> ChromiumWebViewBackend::Impl::Await(long long id, const std::string& method,
                                                        std::chrono::milliseconds timeout, bool whileProgressing)
{
  std::unique_lock<std::mutex> lock(stateMutex);
  if (id < 0)
  {
    lastError = method + ": the browser is not running";
    return std::nullopt;
  }
  const auto begun = Clock::now();
  ProgressDeadline deadline(begun, timeout);
  const auto arrived = [&] {
    const auto it = replies.find(id);
    return browserGone || (it != replies.end() && it->second.has_value());
  };
  // A caller that gives up is heard within a moment, however long the wait.
  auto now = begun;
  while (!arrived() && !Cancelled())
  {
    if (whileProgressing && now - begun >= kLookEvery)
    {
      lock.unlock();
      const auto progress = LastProgress();
      lock.lock();
      deadline.Progressed(progress);
      now = Clock::now();
      if (arrived())
        break;
    }
    if (now >= deadline.Deadline())
      break;
    stateChanged.wait_until(lock, std::min(deadline.Deadline(), now + kCancelPoll), arrived);
    now = Clock::now();
  }
  std::optional<json> reply;
  if (auto node = replies.extract(id))
    reply = std::move(node.mapped());
  if (!reply)
  {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - begun);
    std::string noAnswer = ": no answer from the browser within " + std::to_string(timeout.count()) + " ms";
    if (whileProgressing && deadline.KeptRunning())
      noAnswer = ": no answer from the browser within " + std::to_string(waited.count()) +
                 " ms, though it kept running all that time";
    else if (deadline.Extended())
      noAnswer = ": no answer from the browser within " + std::to_string(waited.count()) +
                 " ms (it made no progress in the last " + std::to_string(timeout.count()) + " ms)";
    lastError = method + (browserGone   ? ": the browser exited before answering"
                          : Cancelled() ? ": given up"
                                        : noAnswer);
    return std::nullopt;
  }
  if (const auto error = reply->find("error"); error != reply->end())
  {
    std::string text = Text(*error, "message");
    if (text.empty())
      text = error->dump(-1, ' ', false, json::error_handler_t::replace);
    lastError = method + ": " + text;
    return std::nullopt;
  }
  const auto result = reply->find("result");
  return result != reply->end() ? *result : json::object();
}

void ChromiumWebViewBackend::Impl::NoteClosing(const std::string& reason)
{
  if (closeReason.empty())
    closeReason = reason;
  if (lastError.empty())
    lastError = reason;
  pageOpen = false;
}

void ChromiumWebViewBackend::Impl::PageClosed(const std::string& reason)
{
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    NoteClosing(reason);
  }
  stateChanged.notify_all();
}

void ChromiumWebViewBackend::Impl::Dispatch(std::string_view text)
{
  // The browser's messages carry fractional times: read them as written whatever the host's locale.
  const json message = ParseJSONText(text);
  if (!message.is_object())
    return;

  if (const auto id = message.find("id"); id != message.end() && id->is_number_integer())
  {
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      answered = true;
      const auto it = replies.find(id->get<long long>());
      if (it == replies.end())
        return; // a reply nobody waits for (scripts are not awaited)
      it->second = message;
    }
    stateChanged.notify_all();
    return;
  }

  const auto method = message.find("method");
  if (method == message.end() || !method->is_string())
    return;
  const std::string& name = method->get_ref<const std::string&>();
  static const json kNoParams = json::object();
  const auto paramsIt = message.find("params");
  const json& params = paramsIt != message.end() && paramsIt->is_object() ? *paramsIt : kNoParams;
  std::string session;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    session = sessionId;
  }
  const bool onPage = !session.empty() && Text(message, "sessionId") == session;

  if (name == "Runtime.bindingCalled")
  {
    if (!onPage || Text(params, "name") != kBindingName)
      return;
    const auto payload = params.find("payload");
    if (payload == params.end() || !payload->is_string())
      return;
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (sink)
      sink(payload->get<std::string>());
  }
  else if (name == "Fetch.requestPaused")
  {
    // The page is one self-contained document: no request leaves the browser.
    if (onPage && params.contains("requestId"))
      Send("Fetch.failRequest", {{"requestId", params["requestId"]}, {"errorReason", "BlockedByClient"}}, false, false);
  }
  else if (name == "Target.detachedFromTarget")
  {
    if (!session.empty() && Text(params, "sessionId") == session)
      PageClosed("the page was closed");
  }
  else if (name == "Inspector.detached" && onPage)
  {
    PageClosed("the page was closed: " + Text(params, "reason"));
  }
  else if (name == "Inspector.targetCrashed" && onPage)
  {
    PageClosed("the page's renderer crashed");
  }
}

void ChromiumWebViewBackend::Impl::ReadLoop()
{
  std::string buffer;
  std::size_t scanned = 0;
  std::vector<char> chunk(1 << 16);
  for (;;)
  {
    const ssize_t n = ::recv(socketFd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t zero; (zero = buffer.find('\0', scanned)) != std::string::npos; scanned = start)
    {
      Dispatch(std::string_view(buffer).substr(start, zero - start));
      start = zero + 1;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!browserGone)
      NoteClosing("the browser has exited");
    browserGone = true;
  }
  stateChanged.notify_all();
}

bool ChromiumWebViewBackend::Impl::WaitForExit(std::chrono::milliseconds timeout)
{
  if (pid <= 0 || reaped)
    return true;
  const auto deadline = Clock::now() + timeout;
  for (;;)
  {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc < 0 || info.si_pid == pid) // exited (or reaped elsewhere, as with SIGCHLD ignored)
      return true;
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool ChromiumWebViewBackend::Impl::WaitForGroup(std::chrono::milliseconds timeout) const
{
  if (pid <= 0)
    return true;
  const auto deadline = Clock::now() + timeout;
  for (;;)
  {
    if (!GroupRuns(pid))
      return true;
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
}

void ChromiumWebViewBackend::Impl::EndBrowser()
{
  if (pid <= 0 || reaped)
    return;
  bool gone;
  bool answered;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    gone = browserGone;
    answered = this->answered;
  }
  // A browser that answers is asked to close, and its helpers follow it; one that never answered,
  // does not answer now or whose user gives up is ended at once.
  const auto bound = std::min<std::chrono::milliseconds>(options.timeout, 5000ms);
  bool closing = false;
  if (!gone && answered && !Cancelled())
    closing =
      Await(Send("Browser.close", json::object(), true, true, bound), "Browser.close", bound, false).has_value();
  // The group's helpers (zygotes, renderers) outlive the browser when it is killed, and would go on
  // writing into its folder after that is removed: the folder goes only once the whole group is.
  // The exited browser stays unreaped meanwhile, so that its group's id cannot be taken by another.
  if (!closing || !WaitForExit(bound) || !WaitForGroup(bound))
  {
    for (int attempt = 0; attempt < 3; ++attempt)
    {
      ::kill(-pid, SIGKILL);
      if (WaitForGroup(bound))
        break;
    }
  }
  Reap();
}

std::string ChromiumWebViewBackend::Impl::Reap()
{
  if (pid <= 0 || reaped)
    return {};
  int status = 0;
  pid_t rc;
  do
    rc = ::waitpid(pid, &status, 0);
  while (rc < 0 && errno == EINTR);
  reaped = true;
  if (rc != pid)
    return {};
  if (WIFEXITED(status))
    exitStatus = "exit status " + std::to_string(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    exitStatus = std::string("killed by signal ") + std::to_string(WTERMSIG(status));
  return exitStatus;
}

std::string ChromiumWebViewBackend::Impl::StartFailure(const std::string& what)
{
  std::string status;
  bool gone;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    gone = browserGone;
  }
  if (gone)
  {
    EndBrowser();
    status = exitStatus;
  }
  const std::string log = WithoutLauncherNoise(LogTail(logPath), options.executablePath);
  // Chromium's own advice here is to run without the sandbox, which this program never does: say
  // what is missing and how a user gets it, with Chromium's words (not the wrapper script's noise
  // around them) only as the detail.
  if (const auto at = log.find("No usable sandbox"); at != std::string::npos)
  {
    const auto lineStart = log.rfind('\n', at);
    const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    const std::size_t to = std::min(log.find('\n', at), log.size());
    return "cannot start Chromium (" + options.executablePath +
           "): it found no usable sandbox to run the editor page in. Install the distribution's sandbox for "
           "Chromium (on Debian the package chromium-sandbox), or allow unprivileged user namespaces (on Debian "
           "'sysctl kernel.unprivileged_userns_clone=1'; elsewhere user.max_user_namespaces above 0 and no "
           "AppArmor rule that forbids them to Chromium).\nChromium said: " +
           log.substr(from, to - from);
  }
  std::string text = "cannot start Chromium (" + options.executablePath + "): " + what;
  if (!status.empty())
    text += " (" + status + ")";
  if (!log.empty())
    text += "; its last output:\n" + log;
  return text;
}

void ChromiumWebViewBackend::Impl::Start()
{
  if (options.width <= 0 || options.height <= 0)
    throw ChromiumWebViewError("Chromium web view: the page size must be above zero, not " +
                               std::to_string(options.width) + " x " + std::to_string(options.height));

  struct stat info
  {
  };
  if (::stat(options.executablePath.c_str(), &info) != 0)
    throw ChromiumWebViewError("cannot start Chromium (" + options.executablePath + "): " + ErrnoText(errno));
  if (!S_ISREG(info.st_mode) || ::access(options.executablePath.c_str(), X_OK) != 0)
    throw ChromiumWebViewError("cannot start Chromium (" + options.executablePath + "): not an executable file");

  tempRoot = MakeBrowserFolder();
  logPath = tempRoot / "chromium.log";
  const std::filesystem::path profile = tempRoot / "profile";

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw ChromiumWebViewError("cannot start Chromium: no socket for its debugging pipe (" + ErrnoText(errno) + ")");
  socketFd = pair[0];
  // The browser's end is moved above the descriptors it is given, so that both duplications
  // below really happen (and clear close-on-exec).
  const int browserEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  const int dupError = errno;
  ::close(pair[1]);
  if (browserEnd < 0)
    throw ChromiumWebViewError("cannot start Chromium: " + ErrnoText(dupError));
  if (!WriteContainedProfile(profile))
    throw ChromiumWebViewError("cannot start Chromium: cannot write its profile in " + profile.string() + " (" +
                               ErrnoText(errno) + ")");

  headless = !(options.showWindow && XServerAnswers(options.cancel));
  std::vector<std::string> args = {
    options.executablePath,
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--disable-breakpad",
    "--crash-dumps-dir=" + (tempRoot / "crash").string(),
    "--mute-audio",
    // The editor keeps drawing while it is not the focused window.
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-renderer-backgrounding",
    "--remote-debugging-pipe",
    "--user-data-dir=" + profile.string(),
    "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
  };
  args.insert(args.end(), std::begin(kNoNetwork), std::end(kNoNetwork));
  // Chromium refuses to run as root with its sandbox, and needs no root privileges to sandbox
  // its renderers otherwise.
  if (::geteuid() == 0)
    args.push_back("--no-sandbox");
  if (headless)
  {
    args.insert(args.begin() + 1, "--headless");
    args.push_back("about:blank");
  }
  else
  {
    args.push_back("--app=about:blank");
  }
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The browser's own temporary files, sockets, configuration and cache (Crash Reports, dconf's
  // cache) go into the folder that is removed afterwards, never into the user's HOME.
  const std::pair<const char*, std::filesystem::path> redirected[] = {
    {"TMPDIR", tempRoot / kBrowserTemp},
    {"XDG_CONFIG_HOME", tempRoot / "config"},
    {"XDG_CACHE_HOME", tempRoot / "cache"},
  };
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry)
  {
    const std::string_view text(*entry);
    const bool replaced = std::any_of(std::begin(redirected), std::end(redirected), [&](const auto& variable) {
      const std::string_view name = variable.first;
      return text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=';
    });
    if (!replaced)
      environment.emplace_back(text);
  }
  for (const auto& [name, folder] : redirected)
  {
    std::error_code folderError;
    std::filesystem::create_directory(folder, folderError);
    environment.push_back(std::string(name) + "=" + folder.string());
  }
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ::posix_spawn_file_actions_adddup2(&actions, browserEnd, kBrowserReadFd);
  ::posix_spawn_file_actions_adddup2(&actions, browserEnd, kBrowserWriteFd);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, kBrowserWriteFd + 1);
  // Its own process group, so that the browser and its helpers go together; default signal
  // handling, whatever this process ignores or blocks.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawnError =
    ::posix_spawn(&pid, options.executablePath.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(browserEnd);
  if (spawnError != 0)
  {
    pid = -1;
    throw ChromiumWebViewError("cannot start Chromium (" + options.executablePath + "): " + ErrnoText(spawnError));
  }
  WriteOwnerRecord(tempRoot, pid);
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    progressLook = lastProgress = Clock::now();
  }

  reader = std::thread([this] { ReadLoop(); });

  // The browser answers on its pipe once it is up; then the page to drive is its first tab.
  const auto targets = Call("Target.getTargets", json::object(), true, options.timeout);
  if (!targets)
    throw ChromiumWebViewError(StartFailure(LastErrorText()));
  std::string targetId;
  if (const auto infos = targets->find("targetInfos"); infos != targets->end() && infos->is_array())
  {
    for (const json& target : *infos)
    {
      if (target.is_object() && Text(target, "type") == "page")
      {
        targetId = Text(target, "targetId");
        break;
      }
    }
  }
  if (targetId.empty())
  {
    const auto created = Call("Target.createTarget", {{"url", "about:blank"}}, true, options.timeout);
    if (!created)
      throw ChromiumWebViewError(StartFailure(LastErrorText()));
    targetId = Text(*created, "targetId");
  }
  const auto attached =
    Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, true, options.timeout);
  if (!attached || !attached->contains("sessionId") || !(*attached)["sessionId"].is_string())
    throw ChromiumWebViewError(StartFailure(attached ? "no session for the page" : LastErrorText()));
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    sessionId = (*attached)["sessionId"].get<std::string>();
  }
  json blockEveryRequest = json::object();
  blockEveryRequest["patterns"] = json::array();
  blockEveryRequest["patterns"].push_back({{"urlPattern", "*"}});

  const std::pair<const char*, json> setup[] = {
    {"Page.enable", json::object()},
    {"Runtime.enable", json::object()},
    {"Runtime.addBinding", {{"name", kBindingName}}},
    {"Page.addScriptToEvaluateOnNewDocument", {{"source", kInitScript}}},
    {"Emulation.setDeviceMetricsOverride",
     {{"width", options.width}, {"height", options.height}, {"deviceScaleFactor", 1}, {"mobile", false}}},
    {"Fetch.enable", blockEveryRequest},
    // A fresh document, so that the script above is in effect from the first load on.
    {"Page.navigate", {{"url", "about:blank"}}},
  };
  for (const auto& [method, params] : setup)
  {
    if (!Call(method, params, false, options.timeout))
      throw ChromiumWebViewError(StartFailure(LastErrorText()));
  }
  std::unique_lock<std::mutex> lock(stateMutex);
  if (browserGone)
  {
    lock.unlock();
    throw ChromiumWebViewError(StartFailure("the browser exited during start-up"));
  }
  pageOpen = true;
}

void ChromiumWebViewBackend::Impl::Shutdown()
{
  EndBrowser();
  if (socketFd >= 0)
    ::shutdown(socketFd, SHUT_RDWR);
  if (reader.joinable())
    reader.join();
  if (socketFd >= 0)
  {
    ::close(socketFd);
    socketFd = -1;
  }
  if (!tempRoot.empty())
  {
    std::error_code error;
    std::filesystem::remove_all(tempRoot, error);
    tempRoot.clear();
  }
}

void ChromiumWebViewBackend::Impl::SetScroll(bool enable)
{
  // A page that cannot scroll clips what lies outside the viewport, as the editor window does.
  Send("Runtime.evaluate",
       {{"expression", std::string("document.documentElement && (document.documentElement.style.overflow = \"") +
                         (enable ? "" : "hidden") + "\");"}},
       false, false);
}

ChromiumWebViewBackend::ChromiumWebViewBackend(const ChromiumWebViewOptions& options)
    : mImpl(std::make_unique<Impl>(options))
{
  mImpl->Start();
}

ChromiumWebViewBackend::~ChromiumWebViewBackend() = default;

void ChromiumWebViewBackend::Attach(MessageSink sink)
{
  std::lock_guard<std::mutex> lock(mImpl->sinkMutex);
  mImpl->sink = std::move(sink);
}

void ChromiumWebViewBackend::LoadHTML(const std::string& html)
{
  std::lock_guard<std::mutex> lock(mImpl->pageMutex);
  if (!IsOpen())
    return;
  // A navigation gives a new window with IPlugSendMsg defined; the document is then written
  // into it, so it has no base location and its scripts run in order as it is parsed.
  if (!mImpl->Call("Page.navigate", {{"url", "about:blank"}}, false, mImpl->options.timeout))
    return;
  const std::string literal = json(html).dump(-1, ' ', false, json::error_handler_t::replace);
  mImpl->Send("Runtime.evaluate",
              {{"expression", "document.open(); document.write(" + literal + "); document.close();"}}, false, false);
  if (!mImpl->scrollEnabled)
    mImpl->SetScroll(false);
}

void ChromiumWebViewBackend::EvaluateJavaScript(const std::string& script)
{
  std::lock_guard<std::mutex> lock(mImpl->pageMutex);
  mImpl->Send("Runtime.evaluate", {{"expression", script}}, false, false);
}

void ChromiumWebViewBackend::EnableScroll(bool enable)
{
  std::lock_guard<std::mutex> lock(mImpl->pageMutex);
  mImpl->scrollEnabled = enable;
  mImpl->SetScroll(enable);
}

bool ChromiumWebViewBackend::Screenshot(const std::string& path)
{
  const long long request = RequestScreenshot();
  if (request == 0)
    return false;
  Capture capture = Capture::kPending;
  while ((capture = SaveScreenshot(request, path, mImpl->options.timeout)) == Capture::kPending)
  {
  }
  return capture == Capture::kSaved;
}

long long ChromiumWebViewBackend::RequestScreenshot()
{
  // Sent in order with the scripts and loads; only the answer is awaited outside the lock, so that
  // scripts go on while the browser draws.
  std::lock_guard<std::mutex> lock(mImpl->pageMutex);
  if (!IsOpen())
  {
    mImpl->SetError("screenshot: the page is closed");
    return 0;
  }
  const long long id = mImpl->Send("Page.captureScreenshot", {{"format", "png"}}, false, true);
  if (id < 0)
  {
    mImpl->SetError("screenshot: the browser is not running");
    return 0;
  }
  std::lock_guard<std::mutex> state(mImpl->stateMutex);
  mImpl->captures[id] = Clock::now();
  return id;
}

ChromiumWebViewBackend::Capture ChromiumWebViewBackend::SaveScreenshot(long long request, const std::string& path,
                                                                       std::chrono::milliseconds wait)
{
  std::optional<Clock::time_point> asked;
  {
    std::lock_guard<std::mutex> lock(mImpl->stateMutex);
    if (const auto it = mImpl->captures.find(request); it != mImpl->captures.end())
      asked = it->second;
  }
  if (!asked)
  {
    mImpl->SetError("screenshot: no such request");
    return Capture::kFailed;
  }
  const auto left =
    std::chrono::duration_cast<std::chrono::milliseconds>(*asked + mImpl->options.timeout - Clock::now());
  if (!mImpl->ReplyArrived(request, std::clamp(left, 0ms, wait)) && Clock::now() < *asked + mImpl->options.timeout &&
      !mImpl->Cancelled())
    return Capture::kPending;
  {
    std::lock_guard<std::mutex> lock(mImpl->stateMutex);
    mImpl->captures.erase(request);
  }
  const auto result = mImpl->Await(request, "screenshot", 0ms, false);
  if (!result)
  {
    const std::string error = mImpl->LastErrorText();
    if (error.find("no answer from the browser") != std::string::npos)
      mImpl->SetError("screenshot: no answer from the browser within " +
                      std::to_string(mImpl->options.timeout.count()) + " ms");
    return Capture::kFailed;
  }
  const auto data = result->find("data");
  const auto png =
    data != result->end() && data->is_string() ? DecodeBase64(data->get_ref<const std::string&>()) : std::nullopt;
  if (!png || png->empty())
  {
    mImpl->SetError("screenshot: the browser sent no image");
    return Capture::kFailed;
  }
  // Only into a regular file, replaced in one step: a failed write leaves what was there, and a
  // device or a pipe of that name is never written into nor removed.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
  {
    mImpl->SetError("screenshot: " + path + " is not a regular file");
    return Capture::kFailed;
  }
  if (!WriteFileAtomically(path, png->data(), png->size()))
  {
    mImpl->SetError("screenshot: cannot write " + path + " (" + ErrnoText(errno) + ")");
    return Capture::kFailed;
  }
  return Capture::kSaved;
}

void ChromiumWebViewBackend::DropScreenshot(long long request)
{
  std::lock_guard<std::mutex> lock(mImpl->stateMutex);
  mImpl->captures.erase(request);
  mImpl->replies.erase(request); // an answer that comes later is let go
}

bool ChromiumWebViewBackend::Resize(int width, int height)
{
  std::lock_guard<std::mutex> lock(mImpl->pageMutex);
  if (width <= 0 || height <= 0)
  {
    mImpl->SetError("resize: the size must be above zero");
    return false;
  }
  return mImpl
    ->Call("Emulation.setDeviceMetricsOverride",
           {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, false,
           mImpl->options.timeout)
    .has_value();
}

void ChromiumWebViewBackend::Impl::WatchPageProcesses(Clock::time_point now)
{
  if (now - questionAsked < kLookEvery || now - pageLook < kLookEvery || pid <= 0 || reaped)
    return;
  ActivityMeter::Step all;
  ActivityMeter::Step page;
  pageMeter.Look(pid, now - pageLook, all, page);
  // The first look of a question only sets where the next one counts from.
  if (pageLook >= questionAsked)
  {
    silenceWatched += now - pageLook;
    silenceWaited += page.waited;
  }
  silenceStopped = silenceStopped || page.stopped;
  pageLook = now;
}

ChromiumWebViewBackend::Silence ChromiumWebViewBackend::PageSilence()
{
  std::lock_guard<std::mutex> lock(mImpl->pageMutex);
  Impl& impl = *mImpl;
  if (impl.question > 0)
  {
    bool open = false;
    {
      std::lock_guard<std::mutex> state(impl.stateMutex);
      const auto it = impl.replies.find(impl.question);
      open = it != impl.replies.end() && !it->second.has_value() && impl.pageOpen && !impl.browserGone;
      if (!open)
        impl.replies.erase(impl.question);
    }
    if (open)
    {
      const auto now = Clock::now();
      impl.WatchPageProcesses(now);
      Silence silence;
      silence.length = std::chrono::duration_cast<std::chrono::milliseconds>(now - impl.questionAsked);
      silence.heldBack = !impl.silenceStopped && impl.silenceWatched.count() > 0 &&
                         impl.silenceWaited * kHeldBackShareDivisor >= impl.silenceWatched;
      return silence;
    }
    impl.question = 0;
  }
  if (!IsOpen())
    return {};
  impl.questionAsked = Clock::now();
  impl.silenceWatched = impl.silenceWaited = std::chrono::nanoseconds(0);
  impl.silenceStopped = false;
  impl.question = std::max(0LL, impl.Send("Runtime.evaluate", {{"expression", "0"}}, false, true));
  return {};
}

std::chrono::steady_clock::time_point ChromiumWebViewBackend::LastProgress() { return mImpl->LastProgress(); }

bool ChromiumWebViewBackend::IsOpen() const
{
  std::lock_guard<std::mutex> lock(mImpl->stateMutex);
  return mImpl->pageOpen && !mImpl->browserGone;
}

bool ChromiumWebViewBackend::IsHeadless() const { return mImpl->headless; }

std::string ChromiumWebViewBackend::CloseReason() const
{
  std::lock_guard<std::mutex> lock(mImpl->stateMutex);
  return mImpl->pageOpen && !mImpl->browserGone ? std::string() : mImpl->closeReason;
}

std::string ChromiumWebViewBackend::LastError() const
{
  std::lock_guard<std::mutex> lock(mImpl->stateMutex);
  return mImpl->lastError;
}

} // namespace iplug
