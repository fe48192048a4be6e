// What the Chromium web view keeps the page from: a page that tries every way the browser offers to
// reach the network outside its requests (link hints that open connections and look names up, a
// WebSocket, WebRTC's STUN and TURN servers) makes no lookup, no connection and sends no datagram;
// and the page's renderer runs in Chromium's sandbox when the process is not root.
//
// The network tests run in a network namespace of their own, with the loopback interface and one
// point-to-point interface (WebRTC gathers nothing on loopback alone), and in a mount namespace
// whose /etc/resolv.conf names a resolver at 127.0.0.1. Every lookup, connection or datagram the
// browser makes therefore arrives at this program's listeners or at the point-to-point interface,
// which this program reads (a multicast group joined there shows as the kernel's membership
// report), and nothing can reach a real network.
// That needs root (or unprivileged user namespaces and a usable /dev/net/tun); elsewhere these tests
// are skipped. Its own program, as the process stays in those namespaces.

#include "WebViewTestSupport.h"

#include "TempFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using iplug::ChromiumWebViewBackend;
using iplug::ChromiumWebViewOptions;
using nlohmann::json;
using velmar_test::EditorOptions;
using velmar_test::RecordingWebView;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteText(const std::filesystem::path& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

// Set when this process has entered a user namespace of its own (where it is root in name only).
bool gOwnUserNamespace = false;

// The point-to-point interface's name.
constexpr const char* kTunName = "velmar0";

// Moves this process (it must have one thread) into new network and mount namespaces, as described
// at the top. Returns why not, or an empty text. tunFd keeps the point-to-point interface up, and
// gives every packet that reaches it, without blocking.
std::string EnterPrivateNetwork(const std::filesystem::path& folder, int& tunFd)
{
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
  {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
      return ErrnoText("no network namespace");
    gOwnUserNamespace = true;
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map this user into its namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return ErrnoText("cannot make the mounts private");
  const std::filesystem::path resolvConf = folder / "resolv.conf";
  // One short attempt: the test's own control lookup is never answered.
  if (!WriteText(resolvConf, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"))
    return "cannot write " + resolvConf.string();
  if (::mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return ErrnoText("cannot put a resolv.conf of the test's own in place");

  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0)
    return ErrnoText("no socket");
  auto bringUp = [&](const char* name) {
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
    if (::ioctl(control, SIOCGIFFLAGS, &request) != 0)
      return false;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
  };
  auto setAddress = [&](const char* name, unsigned long which, const char* address) {
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in.sin_addr);
    std::memcpy(&request.ifr_addr, &in, sizeof in);
    return ::ioctl(control, which, &request) == 0;
  };
  std::string failure;
  if (!bringUp("lo"))
    failure = ErrnoText("cannot bring the loopback interface up");
  tunFd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (failure.empty() && tunFd < 0)
    failure = ErrnoText("cannot open /dev/net/tun");
  ifreq tun{};
  std::snprintf(tun.ifr_name, IFNAMSIZ, "%s", kTunName);
  tun.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (failure.empty() && ::ioctl(tunFd, TUNSETIFF, &tun) != 0)
    failure = ErrnoText("cannot make a point-to-point interface");
  if (failure.empty() && (!setAddress(kTunName, SIOCSIFADDR, "10.77.0.1") ||
                          !setAddress(kTunName, SIOCSIFNETMASK, "255.255.255.0") || !bringUp(kTunName)))
    failure = ErrnoText("cannot bring the point-to-point interface up");
  ::close(control);
  return failure;
}

// A socket bound to 127.0.0.1 that takes whatever arrives, without blocking.
struct Listener
{
  const char* what = "";
  bool tcp = false;
  int fd = -1;
  int port = 0;
};

std::string OpenListener(Listener& listener, int port)
{
  listener.fd = ::socket(AF_INET, (listener.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener.fd < 0)
    return ErrnoText(std::string("no socket for ") + listener.what);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listener.tcp && ::listen(listener.fd, 64) != 0) ||
      ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return ErrnoText(std::string("cannot listen for ") + listener.what);
  listener.port = ntohs(address.sin_port);
  return {};
}

// The name a DNS query asks for (the first question), or "?" when the datagram is not one.
std::string QueryName(const std::string& datagram)
{
  std::string name;
  for (std::size_t at = 12; at < datagram.size();)
  {
    const std::size_t length = static_cast<unsigned char>(datagram[at]);
    if (length == 0)
      return name.empty() ? "." : name;
    if (length > 63 || at + 1 + length > datagram.size())
      break;
    if (!name.empty())
      name += '.';
    name.append(datagram, at + 1, length);
    at += 1 + length;
  }
  return "?";
}

// Everything that has arrived at a listener since the last call, one line each.
std::vector<std::string> TakeArrivals(const Listener& listener)
{
  std::vector<std::string> arrivals;
  const std::string where = std::string(listener.what) + " (port " + std::to_string(listener.port) + ")";
  for (;;)
  {
    if (listener.tcp)
    {
      const int connection = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0)
        break;
      ::close(connection);
      arrivals.push_back("a connection to " + where);
    }
    else
    {
      char buffer[2048];
      const ssize_t n = ::recv(listener.fd, buffer, sizeof buffer, 0);
      if (n < 0)
        break;
      const std::string datagram(buffer, static_cast<std::size_t>(n));
      arrivals.push_back("a datagram of " + std::to_string(n) + " bytes to " + where +
                         (listener.port == 53 ? ", a query for " + QueryName(datagram) : std::string()));
    }
  }
  return arrivals;
}

// One byte of a packet, as a number.
unsigned Byte(const std::string& packet, std::size_t at) { return static_cast<unsigned char>(packet[at]); }

unsigned Word(const std::string& packet, std::size_t at) { return Byte(packet, at) << 8 | Byte(packet, at + 1); }

std::string AddressText(int family, const std::string& packet, std::size_t at)
{
  char text[INET6_ADDRSTRLEN] = "?";
  ::inet_ntop(family, packet.data() + at, text, sizeof text);
  return text;
}

// What an IPv4 or IPv6 packet is, in a line: protocol, addresses, ports or message type, and the
// groups of a membership report.
std::string DescribePacket(const std::string& packet)
{
  std::ostringstream out;
  if (packet.size() >= 20 && Byte(packet, 0) >> 4 == 4)
  {
    const std::size_t header = (Byte(packet, 0) & 0x0F) * 4u;
    const unsigned protocol = Byte(packet, 9);
    out << "IPv4 " << AddressText(AF_INET, packet, 12) << " -> " << AddressText(AF_INET, packet, 16);
    if ((protocol == 6 || protocol == 17) && packet.size() >= header + 4)
      out << (protocol == 6 ? " TCP " : " UDP ") << Word(packet, header) << " -> " << Word(packet, header + 2);
    else if (protocol == 2 && packet.size() >= header + 8)
    {
      out << " IGMP type 0x" << std::hex << Byte(packet, header) << std::dec;
      if (Byte(packet, header) == 0x22)
      {
        std::size_t at = header + 8;
        for (unsigned i = 0, n = Word(packet, header + 6); i < n && packet.size() >= at + 8; ++i)
        {
          out << " group " << AddressText(AF_INET, packet, at + 4);
          at += 8 + 4u * Word(packet, at + 2) + 4u * Byte(packet, at + 1);
        }
      }
      else
        out << " group " << AddressText(AF_INET, packet, header + 4);
    }
    else
      out << " protocol " << protocol;
  }
  else if (packet.size() >= 40 && Byte(packet, 0) >> 4 == 6)
  {
    out << "IPv6 " << AddressText(AF_INET6, packet, 8) << " -> " << AddressText(AF_INET6, packet, 24);
    unsigned next = Byte(packet, 6);
    std::size_t at = 40;
    // Hop-by-hop, routing and destination options (a membership report carries a router alert).
    while ((next == 0 || next == 43 || next == 60) && packet.size() >= at + 8)
    {
      next = Byte(packet, at);
      at += (Byte(packet, at + 1) + 1u) * 8;
    }
    if ((next == 6 || next == 17) && packet.size() >= at + 4)
      out << (next == 6 ? " TCP " : " UDP ") << Word(packet, at) << " -> " << Word(packet, at + 2);
    else if (next == 58 && packet.size() >= at + 4)
    {
      out << " ICMPv6 type " << Byte(packet, at);
      if (Byte(packet, at) == 143 && packet.size() >= at + 8)
      {
        std::size_t record = at + 8;
        for (unsigned i = 0, n = Word(packet, at + 6); i < n && packet.size() >= record + 20; ++i)
        {
          out << " group " << AddressText(AF_INET6, packet, record + 4);
          record += 20 + 16u * Word(packet, record + 2) + 4u * Byte(packet, record + 1);
        }
      }
      else if (Byte(packet, at) == 135 && packet.size() >= at + 24)
        out << " target " << AddressText(AF_INET6, packet, at + 8);
    }
    else
      out << " next header " << next;
  }
  else
    out << "a packet of " << packet.size() << " bytes that is neither IPv4 nor IPv6";
  return out.str();
}

// The kernel's own packets on the point-to-point interface: the router solicitations of IPv6
// address configuration, sent from the interface's link-local address to all routers (ff02::2),
// ICMPv6 type 133, hop limit 255. They are the only ones it sends of its own here: the interface has
// no link layer (no ARP), so the kernel does no duplicate address detection and joins no
// solicited-node group, and it never reports the all-hosts and all-nodes groups.
bool IsKernelRouterSolicitation(const std::string& packet)
{
  static const unsigned char kAllRouters[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  if (packet.size() < 48 || Byte(packet, 0) >> 4 != 6 || Byte(packet, 6) != 58 || Byte(packet, 7) != 255 ||
      std::memcmp(packet.data() + 24, kAllRouters, 16) != 0 || Byte(packet, 40) != 133 || Byte(packet, 41) != 0)
    return false;
  ifaddrs* addresses = nullptr;
  if (::getifaddrs(&addresses) != 0)
    return false;
  bool own = false;
  for (const ifaddrs* a = addresses; a && !own; a = a->ifa_next)
  {
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET6 && std::strcmp(a->ifa_name, kTunName) == 0)
    {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      own = IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && std::memcmp(packet.data() + 8, &in6->sin6_addr, 16) == 0;
    }
  }
  ::freeifaddrs(addresses);
  return own;
}

// Every packet waiting at the point-to-point interface (its descriptor does not block).
std::vector<std::string> TakeTunPackets(int tunFd)
{
  std::vector<std::string> packets;
  for (;;)
  {
    char buffer[65536];
    const ssize_t n = ::read(tunFd, buffer, sizeof buffer);
    if (n < 0)
      break;
    packets.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  return packets;
}

class ContainedPage : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    sFolder = velmar_test::MakeTemporaryFolder("velmar-containment-");
    sSkipReason = sFolder.empty() ? "no temporary folder" : EnterPrivateNetwork(sFolder, sTunFd);
    if (!sSkipReason.empty())
      return;
    sListeners = {{"the page's TCP server", true},
                  {"the page's STUN server", false},
                  {"the resolver", false},
                  {"the resolver's TCP service", true}};
    const int ports[] = {0, 0, 53, 53};
    for (std::size_t i = 0; i < sListeners.size() && sSkipReason.empty(); ++i)
      sSkipReason = OpenListener(sListeners[i], ports[i]);
  }

  static void TearDownTestSuite()
  {
    for (Listener& listener : sListeners)
    {
      if (listener.fd >= 0)
        ::close(listener.fd);
    }
    sListeners.clear();
    if (sTunFd >= 0)
      ::close(sTunFd);
    sTunFd = -1;
    std::error_code error;
    std::filesystem::remove_all(sFolder, error);
  }

  void SetUp() override
  {
    if (!sSkipReason.empty())
      GTEST_SKIP() << "no network of the test's own: " << sSkipReason;
  }

  static inline std::filesystem::path sFolder;
  static inline std::string sSkipReason;
  static inline int sTunFd = -1;
  static inline std::vector<Listener> sListeners;
};

TEST_F(ContainedPage, ReachesNoNetwork)
{
  // The resolver listener hears this namespace's lookups: a lookup of the test's own arrives there.
  addrinfo* found = nullptr;
  if (::getaddrinfo("velmar-control.example", nullptr, nullptr, &found) == 0)
    ::freeaddrinfo(found);
  std::string heard;
  for (const std::string& arrival : TakeArrivals(sListeners[2]))
    heard += arrival + "\n";
  ASSERT_NE(heard.find("a query for velmar-control.example"), std::string::npos) << heard;

  const int tcpPort = sListeners[0].port;
  const int udpPort = sListeners[1].port;
  const std::string tcp = "127.0.0.1:" + std::to_string(tcpPort);
  // Link hints for an address and for names, a WebSocket, and a peer connection with a STUN server
  // (UDP) and a TURN server over TCP that gathers its candidates. The page reports when gathering
  // has finished (all its attempts are made by then) or when WebRTC fails.
  const std::string page = R"html(<!doctype html><html><head>
<link rel="preconnect" href="http://)html" +
                           tcp + R"html(/">
<link rel="preconnect" href="http://velmar-preconnect.example:)html" +
                           std::to_string(tcpPort) + R"html(/">
<link rel="dns-prefetch" href="http://velmar-prefetch.example/">
<script>
try { new WebSocket("ws://)html" +
                           tcp + R"html(/"); } catch (e) {}
const connection = new RTCPeerConnection({iceServers: [
  {urls: "stun:127.0.0.1:)html" +
                           std::to_string(udpPort) +
                           R"html("},
  {urls: "turn:)html" + tcp +
                           R"html(?transport=tcp", username: "user", credential: "secret"}]});
connection.onicegatheringstatechange = () => {
  if (connection.iceGatheringState === "complete") IPlugSendMsg({msg: "gathered"});
};
connection.createDataChannel("probe");
connection.createOffer().then((offer) => connection.setLocalDescription(offer))
  .catch((e) => IPlugSendMsg({msg: "failed", error: String(e)}));
</script></head><body>probing</body></html>)html";

  RecordingWebView view;
  auto backend = std::make_unique<ChromiumWebViewBackend>(EditorOptions());
  const ChromiumWebViewBackend& browser = *backend;
  view.OpenWebView(std::move(backend));
  view.LoadHTML(page.c_str());
  const auto report = view.WaitFor([](const json& m) {
    const std::string name = m.is_object() ? m.value("msg", "") : "";
    return name == "gathered" || name == "failed";
  });
  EXPECT_TRUE(report.has_value()) << "the page never finished gathering its candidates";
  EXPECT_EQ(report.value_or(json::object()).value("msg", ""), "gathered") << report.value_or(json()).dump();

  // Gathering has ended, so every attempt is made, and a group the browser joined was reported at
  // once. The grace covers what the browser's network threads still had queued on a busy machine,
  // and the kernel's repeat of a membership report (within a second). The listeners and the
  // interface keep whatever arrived since the browser started until it is read.
  constexpr auto kAfterGathering = std::chrono::seconds(2);
  std::vector<pollfd> fds;
  for (const Listener& listener : sListeners)
    fds.push_back({listener.fd, POLLIN, 0});
  fds.push_back({sTunFd, POLLIN, 0});
  const auto end = std::chrono::steady_clock::now() + kAfterGathering;
  std::vector<std::string> arrivals;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now())
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
    for (const Listener& listener : sListeners)
    {
      for (std::string& arrival : TakeArrivals(listener))
        arrivals.push_back(std::move(arrival));
    }
    for (const std::string& packet : TakeTunPackets(sTunFd))
    {
      if (!IsKernelRouterSolicitation(packet))
        arrivals.push_back("a packet on the point-to-point interface: " + DescribePacket(packet));
    }
  }
  std::string list;
  for (const std::string& arrival : arrivals)
    list += "\n  " + arrival;
  EXPECT_TRUE(arrivals.empty()) << "the browser reached the network:" << list;
  EXPECT_TRUE(browser.IsOpen()) << browser.LastError();
}

// Pids of the processes below root.
std::vector<pid_t> Descendants(pid_t root)
{
  const auto children = velmar_test::ProcessesByParent();
  std::vector<pid_t> found;
  std::vector<pid_t> open = {root};
  while (!open.empty())
  {
    const pid_t pid = open.back();
    open.pop_back();
    for (auto [it, last] = children.equal_range(pid); it != last; ++it)
    {
      found.push_back(it->second);
      open.push_back(it->second);
    }
  }
  return found;
}

// In a child process running as an ordinary user (nobody, when this process is root): starts the
// web view and describes each of its renderers as "renderer <seccomp mode>", or says what failed.
std::string RendererSeccompAsOrdinaryUser(const std::filesystem::path& folder)
{
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0)
    return ErrnoText("no pipe");
  const pid_t child = ::fork();
  if (child < 0)
    return ErrnoText("cannot fork");
  if (child == 0)
  {
    ::close(channel[0]);
    auto say = [&](const std::string& text) {
      const std::string line = text + "\n";
      [[maybe_unused]] const ssize_t n = ::write(channel[1], line.data(), line.size());
    };
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
    {
      say(ErrnoText("cannot become nobody"));
      ::_exit(1);
    }
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
      ::setenv(name, folder.c_str(), 1);
    try
    {
      const ChromiumWebViewBackend backend(EditorOptions());
      for (pid_t pid : Descendants(::getpid()))
      {
        const std::string base = "/proc/" + std::to_string(pid);
        const std::string commandLine = velmar_test::ReadProcText(base + "/cmdline");
        if (commandLine.find("--type=renderer") == std::string::npos)
          continue;
        std::istringstream status(velmar_test::ReadProcText(base + "/status"));
        std::string mode = "unknown";
        for (std::string line; std::getline(status, line);)
        {
          if (line.rfind("Seccomp:", 0) == 0)
            mode = line.substr(line.find_first_not_of(" \t", 8));
        }
        say("renderer " + mode);
      }
    }
    catch (const std::exception& e)
    {
      say(std::string("error: ") + e.what());
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 2 * velmar_test::kPatience;
  for (;;)
  {
    const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{channel[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
    {
      answer += "error: no answer from the child in time";
      ::kill(child, SIGKILL);
      break;
    }
    char buffer[512];
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

// Seccomp mode 2 is a filter: the one Chromium's sandbox puts on every renderer. Without the sandbox
// a renderer has none (0).
TEST(SandboxedRenderer, AnOrdinaryUsersRenderersRunInChromiumsSandbox)
{
  if (gOwnUserNamespace)
    GTEST_SKIP() << "this process is in a user namespace of its own, where it counts as root";
  const std::filesystem::path folder = velmar_test::MakeTemporaryFolder("velmar-sandbox-");
  ASSERT_FALSE(folder.empty());
  // The child may run as nobody, who must be able to use the folder.
  ::chmod(folder.c_str(), 0777);
  const std::string answer = RendererSeccompAsOrdinaryUser(folder);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
  EXPECT_NE(answer.find("renderer"), std::string::npos) << "no renderer found: " << answer;
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line, "renderer 2") << answer;
}

} // namespace
