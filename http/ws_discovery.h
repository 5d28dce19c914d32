#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "http/onvif_xml.h"

// A camera that answered a WS-Discovery probe, all its answers merged.
struct CDiscoveredCamera {
  std::string endpoint;  // the endpoint reference ("urn:uuid:...")
  std::string address;   // the IPv4 address its first answer came from
  std::vector<std::string> xaddrs;  // device service URLs
  std::vector<std::string> scopes;
  std::vector<std::string> types;
  // From the scopes (onvif://www.onvif.org/name/..., /hardware/...,
  // /location/..., /Profile/...), percent-decoded; empty when not given.
  std::string name;
  std::string hardware;
  std::string location;
  std::vector<std::string> profiles;  // "Streaming", "T" ...

  // The http:// or https:// XAddr on the address the camera answered from,
  // else the first; empty when there is none.
  std::string DeviceUrl() const;
};

struct CDiscoveryOptions {
  // IPv4 addresses of the interfaces to probe on; empty: every interface
  // that is up, multicast-capable and not the loopback.
  std::vector<std::string> interfaces;
  uint32_t timeoutMs = 3000;
  uint16_t port = 3702;
  // The WS-Discovery group, or a unicast address for a directed probe.
  std::string destination = "239.255.255.250";
  // Probes per interface (one message ID: a device answers each copy it
  // sees, or only the first), spread over the first part of the wait.
  int probes = 3;
};

// Probes for network video transmitters on the chosen interfaces (multicast
// leaves each on that interface only, loop on, one hop) and collects the
// ProbeMatches answers until the timeout. Answers that are not well-formed,
// or that answer another probe, are skipped; a camera's repeated answers
// are merged by endpoint reference. Blocks for timeoutMs, on any thread.
// False, with error, only when no probe could be sent on any interface.
bool DiscoverCameras(const CDiscoveryOptions& options, std::vector<CDiscoveredCamera>& cameras, std::string& error);

// The IPv4 addresses of every interface that is up, multicast-capable and
// not the loopback.
std::vector<std::string> MulticastInterfaceAddresses();
// An interface's IPv4 address from its address or its name ("eth0").
bool InterfaceAddress(const std::string& nameOrAddress, std::string& address);

// The probe, as it goes out.
std::string ProbeMessage(const std::string& messageId);
// Adds one answer to the list: a new camera, or more of a known one.
void MergeProbeMatch(std::vector<CDiscoveredCamera>& cameras, const CProbeMatch& match, const std::string& from);
