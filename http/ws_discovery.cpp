/*
 * Finds ONVIF cameras with WS-Discovery over IPv4 UDP. One socket is bound per chosen interface,
 * and the same SOAP Probe, with one fresh message ID, is sent from each socket several times,
 * while poll waits on all of them until the timeout. Each readable socket is drained without
 * blocking. A datagram that parses as ProbeMatches and does not relate to a different message is
 * merged into the camera list by endpoint reference, and the merged camera's scopes are read again
 * into its name, hardware, location and profiles.
 */
#include "http/ws_discovery.h"

#include <arpa/inet.h>
#include <glib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "http/soap_envelope.h"
#include "platform/ascii_text.h"
#include "platform/camera_url.h"
#include "platform/debug_log.h"

namespace {
constexpr const char* kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kNetwork = "http://www.onvif.org/ver10/network/wsdl";
constexpr std::string_view kScopeRoot = "onvif://www.onvif.org/";
// Probe copies go out at most this far apart (the protocol's own retransmission delay).
constexpr uint32_t kProbeSpacingMs = 250;
// No IPv4 UDP payload is larger than this, so recvfrom never cuts an answer short.
constexpr size_t kDatagramBytes = 65536;

using Clock = std::chrono::steady_clock;

// One socket bound to one interface's address.
class CProbeSocket {
 public:
  CProbeSocket() = default;
  ~CProbeSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // The moved-from socket is left holding -1, so its destructor does not close the descriptor that
  // the vector now holds.
  CProbeSocket(CProbeSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), interface_(other.interface_) {}
  CProbeSocket(const CProbeSocket&) = delete;
  CProbeSocket& operator=(const CProbeSocket&) = delete;

  // Multicast leaves on this interface or not at all: without its own
  // outgoing interface a probe would take the default route.
  bool Open(const std::string& address) {
    interface_ = address;
    in_addr local{};
    if (inet_pton(AF_INET, address.c_str(), &local) != 1) return false;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr = local;
    const unsigned char loop = 1, hops = 1;
    // Binding to the interface's address makes the camera's unicast answer come back to this
    // socket. The chain stops at the first call that fails; the descriptor then stays open until
    // the destructor closes it. Loop on lets a responder on this host hear the probe, and one hop
    // keeps the probe on the local link.
    return bind(fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0 &&
           setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0 &&
           setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
           setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) == 0;
  }
  bool Send(const std::string& message, const sockaddr_in& to) const {
    // A partial send counts as a failure.
    return sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(message.size());
  }
  int Fd() const { return fd_; }
  const std::string& Interface() const { return interface_; }

 private:
  int fd_ = -1;
  std::string interface_;
};

void AddNew(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& item : from)
    if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
}

// The value of an onvif://www.onvif.org/<kind>/<value> scope, or false.
bool ScopeValue(const std::string& scope, std::string_view kind, std::string& value) {
  if (!StartsWithNoCase(scope, kScopeRoot)) return false;
  const std::string_view rest = std::string_view(scope).substr(kScopeRoot.size());
  if (rest.size() <= kind.size() || !StartsWithNoCase(rest, kind) || rest[kind.size()] != '/') return false;
  value = PercentDecode(rest.substr(kind.size() + 1));
  return true;
}

void ReadScopes(CDiscoveredCamera& camera) {
  std::string value;
  for (const std::string& scope : camera.scopes) {
    // Name, hardware and location take the first value found, but only while they are still empty.
    // This runs again after each merge, so a later answer never replaces a value already set.
    // Profiles collect every distinct value.
    if (camera.name.empty() && ScopeValue(scope, "name", value)) camera.name = value;
    if (camera.hardware.empty() && ScopeValue(scope, "hardware", value)) camera.hardware = value;
    if (camera.location.empty() && ScopeValue(scope, "location", value)) camera.location = value;
    if (ScopeValue(scope, "Profile", value) && std::find(camera.profiles.begin(), camera.profiles.end(), value) ==
                                                    camera.profiles.end()) {
      camera.profiles.push_back(value);
    }
  }
}

std::string NewMessageId() {
  // A fresh random ID for each discovery; ReadAnswers compares each answer's RelatesTo against it.
  gchar* uuid = g_uuid_string_random();
  std::string id = std::string("uuid:") + uuid;
  g_free(uuid);
  return id;
}

std::vector<CProbeSocket> OpenSockets(const std::vector<std::string>& interfaces) {
  std::vector<CProbeSocket> sockets;
  for (const std::string& address : interfaces) {
    CProbeSocket probeSocket;
    // An interface that cannot be opened is logged and skipped, and the others still probe.
    if (probeSocket.Open(address)) {
      sockets.push_back(std::move(probeSocket));
    } else {
      DebugLog(ELogLevel::Error, "discovery", "cannot probe on %s: %s", address.c_str(), std::strerror(errno));
    }
  }
  return sockets;
}

void ReadAnswers(const CProbeSocket& probeSocket, const std::string& messageId,
                 std::vector<CDiscoveredCamera>& cameras) {
  std::vector<char> buffer(kDatagramBytes);
  for (;;) {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // The read does not block, so after poll reports data this loop drains every queued datagram
    // and returns at the first empty read or error.
    const ssize_t got = recvfrom(probeSocket.Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got <= 0) return;
    char sender[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    std::vector<CProbeMatch> matches;
    std::string relatesTo;
    if (!ReadProbeMatches(std::string_view(buffer.data(), static_cast<size_t>(got)), matches, relatesTo)) {
      DebugLog(ELogLevel::Verbose, "discovery", "%s sent %zd bytes that are no ProbeMatches", sender, got);
      continue;
    }
    // An answer that carries no RelatesTo is still accepted.
    if (!relatesTo.empty() && relatesTo != messageId) continue;  // an answer to someone else's probe
    // The sender's address becomes the camera's address only when this endpoint is new.
    for (const CProbeMatch& match : matches) MergeProbeMatch(cameras, match, sender);
  }
}
}  // namespace

std::string CDiscoveredCamera::DeviceUrl() const {
  // Cameras also list link-local IPv6 and other subnets' addresses: the one
  // it answered from is the one known to reach it.
  std::string first;
  for (const std::string& xaddr : xaddrs) {
    const std::string scheme = UrlScheme(xaddr);
    if (scheme != "http" && scheme != "https") continue;
    CCameraUrl url;
    if (ParseCameraUrl(xaddr, url) && url.host == address) return xaddr;
    if (first.empty()) first = xaddr;
  }
  return first;
}

std::string ProbeMessage(const std::string& messageId) {
  // Limits the probe to the NetworkVideoTransmitter type and declares the dn prefix on the Types
  // element itself.
  CSoapElement types{kDiscovery, "Types", "dn:NetworkVideoTransmitter", {}, {{"dn", kNetwork}}};
  const CSoapElement probe{kDiscovery, "Probe", {}, {std::move(types)}, {}};
  const std::vector<CSoapElement> header = {
      {kAddressing, "MessageID", messageId, {}, {}},
      {kAddressing, "To", "urn:schemas-xmlsoap-org:ws:2005:04:discovery", {}, {}},
      {kAddressing, "Action", std::string(kDiscovery) + "/Probe", {}, {}},
  };
  return SoapEnvelope(probe, nullptr, header);
}

void MergeProbeMatch(std::vector<CDiscoveredCamera>& cameras, const CProbeMatch& match, const std::string& from) {
  // The endpoint reference is the key, so answers to several copies of the probe, or from several
  // interfaces, fold into one camera.
  auto known = std::find_if(cameras.begin(), cameras.end(),
                            [&](const CDiscoveredCamera& c) { return c.endpoint == match.endpoint; });
  if (known == cameras.end()) {
    cameras.emplace_back();
    known = std::prev(cameras.end());
    known->endpoint = match.endpoint;
    known->address = from;
  }
  AddNew(known->xaddrs, match.xaddrs);
  AddNew(known->scopes, match.scopes);
  AddNew(known->types, match.types);
  ReadScopes(*known);
}

std::vector<std::string> MulticastInterfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_MULTICAST) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    // An address that getifaddrs lists more than once is kept once, in the order it first appears.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

bool InterfaceAddress(const std::string& nameOrAddress, std::string& address) {
  in_addr parsed{};
  // A literal IPv4 address is taken as given, without checking that any interface has it; a wrong
  // one shows up only when the socket's bind fails.
  if (inet_pton(AF_INET, nameOrAddress.c_str(), &parsed) == 1) {
    address = nameOrAddress;
    return true;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  // An interface name takes the first IPv4 address listed for it; the !found test stops the walk
  // there.
  for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || nameOrAddress != i->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    address = text;
    found = true;
  }
  freeifaddrs(list);
  return found;
}

bool DiscoverCameras(const CDiscoveryOptions& options, std::vector<CDiscoveredCamera>& cameras, std::string& error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(options.port);
  if (inet_pton(AF_INET, options.destination.c_str(), &to.sin_addr) != 1 || options.port == 0) {
    error = "not an IPv4 destination: " + options.destination;
    return false;
  }
  const std::vector<std::string> interfaces =
      options.interfaces.empty() ? MulticastInterfaceAddresses() : options.interfaces;
  std::vector<CProbeSocket> sockets = OpenSockets(interfaces);
  if (sockets.empty()) {
    error = interfaces.empty() ? "no interface is up and multicast-capable" : "no interface could send a probe";
    return false;
  }
  const std::string messageId = NewMessageId();
  const std::string probe = ProbeMessage(messageId);
  const int copies = std::max(options.probes, 1);
  // Spreads the copies over at most half the wait. With timeoutMs 3000 and 3 copies, 3000 / 6 + 1
  // = 501, capped at 250, so copies go out at 0, 250 and 500 ms; with 300 ms they go out at 0, 51
  // and 102 ms. The + 1 keeps the spacing above zero.
  const uint32_t spacingMs = std::min(kProbeSpacingMs, options.timeoutMs / (2 * copies) + 1);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(options.timeoutMs);
  int sent = 0;
  bool anySent = false;
  std::vector<pollfd> polled;
  for (const CProbeSocket& s : sockets) polled.push_back({s.Fd(), POLLIN, 0});
  // The list is cleared only after the sockets are open, so an early failure leaves the caller's
  // list as it was.
  cameras.clear();
  for (;;) {
    const auto now = Clock::now();
    // A copy that is due goes out before anything else. The continue reads the clock again, so
    // several copies that are all due go out back to back.
    if (sent < copies && now >= start + std::chrono::milliseconds(spacingMs * sent)) {
      for (const CProbeSocket& s : sockets) {
        if (s.Send(probe, to)) anySent = true;
        else DebugLog(ELogLevel::Error, "discovery", "no probe on %s: %s", s.Interface().c_str(), std::strerror(errno));
      }
      ++sent;
      continue;
    }
    if (now >= deadline) break;
    auto next = deadline;
    if (sent < copies) next = std::min(next, start + std::chrono::milliseconds(spacingMs * sent));
    // duration_cast truncates; adding 1 ms makes poll wake at or after the target instant rather
    // than just before it, so the loop does not spin.
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    // An interrupted poll just loops again. Any other poll error ends the wait, and the call still
    // succeeds if a probe went out.
    if (poll(polled.data(), polled.size(), static_cast<int>(waitMs)) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < polled.size(); ++i)
      if (polled[i].revents & POLLIN) ReadAnswers(sockets[i], messageId, cameras);
  }
  if (!anySent) {
    error = "no probe could be sent";
    return false;
  }
  return true;
}
