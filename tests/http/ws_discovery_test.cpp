// WS-Discovery against ONVIF test devices joined to the group on the
// loopback interface only: no probe of these tests leaves the machine
// (every one goes out on 127.0.0.1, or straight to it).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/ws_discovery.h"
#include "onvif_test_device.h"

namespace {
using onviftest::COnvifTestDevice;

CDiscoveryOptions OnLoopback(int port) {
  CDiscoveryOptions options;
  options.interfaces = {"127.0.0.1"};
  options.port = static_cast<uint16_t>(port);
  options.timeoutMs = 1500;
  return options;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
}  // namespace

TEST(WsDiscovery, FindsTheDeviceAndMergesItsRepeatedAnswers) {
  COnvifTestDevice device;
  ASSERT_TRUE(device.Start({"--answer-twice", "--name", "Lobby cam (2nd floor)", "--hardware", "TV-9", "--uuid",
                            "1b4e28ba-2fa1-11d2-883f-0016d3cca427"}));
  std::vector<CDiscoveredCamera> cameras;
  std::string error;
  ASSERT_TRUE(DiscoverCameras(OnLoopback(device.DiscoveryPort()), cameras, error)) << error;
  // Every probe copy drew two answers: one camera all the same.
  EXPECT_GE(device.WaitForCount("PROBE", 2, std::chrono::seconds(2)), 2);
  ASSERT_EQ(cameras.size(), 1u);
  const CDiscoveredCamera& c = cameras[0];
  EXPECT_EQ(c.endpoint, "urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(c.name, "Lobby cam (2nd floor)");
  EXPECT_EQ(c.hardware, "TV-9");
  EXPECT_EQ(c.location, "lab");
  EXPECT_EQ(c.address, "127.0.0.1");
  EXPECT_EQ(c.DeviceUrl(), device.DeviceServiceUrl());
  EXPECT_EQ(c.xaddrs.size(), 1u);
  EXPECT_TRUE(Has(c.profiles, "Streaming"));
  EXPECT_TRUE(Has(c.profiles, "T"));
  EXPECT_TRUE(Has(c.types, "dn:NetworkVideoTransmitter"));
}

TEST(WsDiscovery, TwoDevicesOnOneGroupAndAnswersThatAreNoAnswers) {
  COnvifTestDevice first;
  ASSERT_TRUE(first.Start({"--name", "first"}));
  COnvifTestDevice second;
  // Sends a datagram that is not XML, a cut-off answer and a SOAP message
  // that answers nothing before its real answer.
  ASSERT_TRUE(second.Start({"--name", "second", "--garbage-first", "--discovery-port",
                            std::to_string(first.DiscoveryPort())}));
  std::vector<CDiscoveredCamera> cameras;
  std::string error;
  ASSERT_TRUE(DiscoverCameras(OnLoopback(first.DiscoveryPort()), cameras, error)) << error;
  ASSERT_EQ(cameras.size(), 2u);
  std::vector<std::string> names = {cameras[0].name, cameras[1].name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));

  // A directed probe straight to the address reaches the first only.
  CDiscoveryOptions directed = OnLoopback(first.DiscoveryPort());
  directed.destination = "127.0.0.1";
  ASSERT_TRUE(DiscoverCameras(directed, cameras, error)) << error;
  ASSERT_EQ(cameras.size(), 1u);
}

TEST(WsDiscovery, NoProbeWithoutAnInterfaceOfThisMachine) {
  std::vector<CDiscoveredCamera> cameras;
  std::string error;
  CDiscoveryOptions options = OnLoopback(3702);
  options.interfaces = {"192.0.2.1"};  // TEST-NET: bound nowhere here, so nothing is sent
  EXPECT_FALSE(DiscoverCameras(options, cameras, error));
  EXPECT_FALSE(error.empty());
  options = OnLoopback(3702);
  options.destination = "camera.local";
  EXPECT_FALSE(DiscoverCameras(options, cameras, error));

  std::string address;
  EXPECT_TRUE(InterfaceAddress("lo", address));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_FALSE(InterfaceAddress("no-such-interface0", address));
  for (const std::string& a : MulticastInterfaceAddresses()) EXPECT_NE(a, "127.0.0.1");
}

TEST(WsDiscovery, MergesByEndpointReference) {
  std::vector<CDiscoveredCamera> cameras;
  MergeProbeMatch(cameras, {"urn:uuid:a", {"dn:NetworkVideoTransmitter"}, {"onvif://www.onvif.org/name/A%20b"},
                            {"http://[fe80::1]/onvif/device_service"}, 1},
                  "10.0.0.1");
  MergeProbeMatch(cameras, {"urn:uuid:b", {}, {}, {"http://10.0.0.2/onvif/device_service"}, 1}, "10.0.0.2");
  // The same camera again with its other address and more scopes.
  MergeProbeMatch(cameras,
                  {"urn:uuid:a", {"dn:NetworkVideoTransmitter"},
                   {"onvif://www.onvif.org/name/A%20b", "ONVIF://www.onvif.org/Hardware/H1"},
                   {"http://10.0.0.1/onvif/device_service", "http://[fe80::1]/onvif/device_service"}, 2},
                  "10.0.0.1");
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].name, "A b");
  EXPECT_EQ(cameras[0].hardware, "H1");
  EXPECT_EQ(cameras[0].xaddrs.size(), 2u);
  EXPECT_EQ(cameras[0].types.size(), 1u);
  // The address it answered from, not the first listed.
  EXPECT_EQ(cameras[0].DeviceUrl(), "http://10.0.0.1/onvif/device_service");
  cameras[0].address = "10.0.0.9";
  EXPECT_EQ(cameras[0].DeviceUrl(), "http://[fe80::1]/onvif/device_service");
  EXPECT_EQ(cameras[1].DeviceUrl(), "http://10.0.0.2/onvif/device_service");
}
