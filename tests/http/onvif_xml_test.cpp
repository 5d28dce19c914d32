// The readers of cameras' SOAP and WS-Discovery answers, on answers shaped
// like those of real cameras: prefixes of their own choosing, namespaces
// declared anywhere, SOAP 1.1 from older firmware, Media2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/onvif_xml.h"

namespace {
// SOAP 1.2 with the prefixes most cameras use.
std::string Soap(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"
  xmlns:tt="http://www.onvif.org/ver10/schema" xmlns:tds="http://www.onvif.org/ver10/device/wsdl"
  xmlns:trt="http://www.onvif.org/ver10/media/wsdl" xmlns:tr2="http://www.onvif.org/ver20/media/wsdl"
  xmlns:ter="http://www.onvif.org/ver10/error"><SOAP-ENV:Header/><SOAP-ENV:Body>)" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The same answers with every namespace a default one, declared where used.
std::string PlainSoap(const std::string& body) {
  return R"(<Envelope xmlns="http://www.w3.org/2003/05/soap-envelope"><Body>)" + body + "</Body></Envelope>";
}

const char* kClock =
    "<tt:Time><tt:Hour>12</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
    "<tt:Date><tt:Year>2024</tt:Year><tt:Month>5</tt:Month><tt:Day>1</tt:Day></tt:Date>";
}  // namespace

TEST(OnvifXml, CameraClockAsCamerasWriteIt) {
  const std::string utc = std::string("<tt:UTCDateTime>") + kClock + "</tt:UTCDateTime>";
  const std::string local =
      "<tt:LocalDateTime><tt:Time><tt:Hour>14</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
      "<tt:Date><tt:Year>2024</tt:Year><tt:Month>5</tt:Month><tt:Day>1</tt:Day></tt:Date></tt:LocalDateTime>";
  struct Case {
    std::string xml;
    bool ok;
    int64_t seconds;
  };
  const Case cases[] = {
      {Soap("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType>" + local +
            utc + "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"),
       true, 1714564800},
      {PlainSoap(R"(<GetSystemDateAndTimeResponse xmlns="http://www.onvif.org/ver10/device/wsdl"><SystemDateAndTime>
          <UTCDateTime xmlns="http://www.onvif.org/ver10/schema"><Date><Year>1999</Year><Month>12</Month>
          <Day>31</Day></Date><Time><Hour>23</Hour><Minute>59</Minute><Second>59</Second></Time></UTCDateTime>
          </SystemDateAndTime></GetSystemDateAndTimeResponse>)"),
       true, 946684799},
      // Only the local time: read as if it were UTC.
      {Soap("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>" + local +
            "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"),
       true, 1714564800 + 2 * 3600},
      {Soap("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime>"
            "<tt:Time><tt:Hour>25</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
            "<tt:Date><tt:Year>2024</tt:Year><tt:Month>5</tt:Month><tt:Day>1</tt:Day></tt:Date>"
            "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"),
       false, 0},
      // The answer in the wrong namespace is no answer, whatever its prefix says.
      {Soap("<trt:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>" + utc +
            "</tds:SystemDateAndTime></trt:GetSystemDateAndTimeResponse>"),
       false, 0},
      {Soap("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>" + utc), false, 0},
  };
  for (const Case& c : cases) {
    int64_t seconds = 0;
    EXPECT_EQ(ReadSystemDateAndTime(c.xml, seconds), c.ok) << c.xml;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.xml;
    }
  }
}

TEST(OnvifXml, MediaServicesFromServicesOrCapabilities) {
  const auto service = [](const char* ns, const char* address) {
    return std::string("<tds:Service><tds:Namespace>") + ns + "</tds:Namespace><tds:XAddr> " + address +
           " </tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>";
  };
  COnvifServices s;
  ASSERT_TRUE(ReadServices(Soap("<tds:GetServicesResponse>" +
                                service("http://www.onvif.org/ver10/device/wsdl", "http://c/onvif/device_service") +
                                service("http://www.onvif.org/ver10/media/wsdl", "http://c/onvif/Media") +
                                service("http://www.onvif.org/ver20/media/wsdl", "http://c/onvif/Media2") +
                                "</tds:GetServicesResponse>"),
                           s));
  EXPECT_EQ(s.media, "http://c/onvif/Media");
  EXPECT_EQ(s.media2, "http://c/onvif/Media2");

  ASSERT_TRUE(ReadServices(
      PlainSoap(R"(<GetServicesResponse xmlns="http://www.onvif.org/ver10/device/wsdl"><Service>
        <Namespace>http://www.onvif.org/ver20/media/wsdl</Namespace><XAddr>http://c/m2</XAddr></Service>
        </GetServicesResponse>)"),
      s));
  EXPECT_EQ(s.media, "");
  EXPECT_EQ(s.media2, "http://c/m2");

  ASSERT_TRUE(ReadCapabilities(Soap("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>http://c/d"
                                    "</tt:XAddr></tt:Device><tt:Media><tt:XAddr>http://c/media</tt:XAddr></tt:Media>"
                                    "</tds:Capabilities></tds:GetCapabilitiesResponse>"),
                               s));
  EXPECT_EQ(s.media, "http://c/media");
  EXPECT_FALSE(ReadCapabilities(Soap("<tds:GetServicesResponse/>"), s));
}

TEST(OnvifXml, ProfilesOfMediaAndMedia2InTheCamerasOrder) {
  std::vector<CMediaProfile> profiles;
  ASSERT_TRUE(ReadProfiles(
      Soap(R"(<trt:GetProfilesResponse><trt:Profiles token="Profile_1" fixed="true"><tt:Name>mainStream</tt:Name>
        <tt:VideoSourceConfiguration token="V"><tt:Name>VideoSource</tt:Name></tt:VideoSourceConfiguration>
        </trt:Profiles><trt:Profiles token="Profile_2"><tt:Name>subStream</tt:Name></trt:Profiles>
        <trt:Profiles><tt:Name>no token</tt:Name></trt:Profiles></trt:GetProfilesResponse>)"),
      profiles));
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].token, "Profile_1");
  EXPECT_EQ(profiles[0].name, "mainStream");  // not the nested configuration's name
  EXPECT_EQ(profiles[1].token, "Profile_2");

  ASSERT_TRUE(ReadProfiles(
      PlainSoap(R"(<m:GetProfilesResponse xmlns:m="http://www.onvif.org/ver20/media/wsdl">
        <m:Profiles token="000"><m:Name>Main &amp; more</m:Name></m:Profiles></m:GetProfilesResponse>)"),
      profiles));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].token, "000");
  EXPECT_EQ(profiles[0].name, "Main & more");

  EXPECT_TRUE(ReadProfiles(Soap("<trt:GetProfilesResponse/>"), profiles));
  EXPECT_TRUE(profiles.empty());
  EXPECT_FALSE(ReadProfiles(Soap("<tds:GetProfilesResponse/>"), profiles));
}

TEST(OnvifXml, StreamUriOfMediaAndMedia2) {
  std::string uri;
  ASSERT_TRUE(ReadStreamUri(Soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.0.0.5:554/Streaming/"
                                 "Channels/101?transportmode=unicast&amp;profile=Profile_1</tt:Uri>"
                                 "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect></trt:MediaUri>"
                                 "</trt:GetStreamUriResponse>"),
                            uri));
  EXPECT_EQ(uri, "rtsp://10.0.0.5:554/Streaming/Channels/101?transportmode=unicast&profile=Profile_1");
  ASSERT_TRUE(ReadStreamUri(Soap("<tr2:GetStreamUriResponse><tr2:Uri>rtsp://c/media2</tr2:Uri>"
                                 "</tr2:GetStreamUriResponse>"),
                            uri));
  EXPECT_EQ(uri, "rtsp://c/media2");
  EXPECT_FALSE(ReadStreamUri(Soap("<trt:GetStreamUriResponse><trt:MediaUri/></trt:GetStreamUriResponse>"), uri));
}

TEST(OnvifXml, FaultsAndRefusedLogins) {
  struct Case {
    std::string xml;
    const char* subcode;
    bool notAuthorized;
  };
  const Case cases[] = {
      {Soap("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode>"
            "<SOAP-ENV:Value>ter:NotAuthorized</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason>"
            "<SOAP-ENV:Text xml:lang=\"en\">Sender not Authorized</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>"),
       "NotAuthorized", true},
      // The innermost of nested subcodes.
      {Soap("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode>"
            "<SOAP-ENV:Value>ter:InvalidArgVal</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>ter:NoProfile"
            "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Subcode></SOAP-ENV:Code></SOAP-ENV:Fault>"),
       "NoProfile", false},
      // SOAP 1.1 from older firmware, WS-Security's own refusal.
      {R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault>
          <faultcode xmlns:wsse="urn:x">wsse:FailedAuthentication</faultcode><faultstring>bad</faultstring>
          </s:Fault></s:Body></s:Envelope>)",
       "", true},
      {Soap("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value><SOAP-ENV:Subcode>"
            "<SOAP-ENV:Value>ter:ActionNotSupported</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code>"
            "</SOAP-ENV:Fault>"),
       "ActionNotSupported", false},
  };
  for (const Case& c : cases) {
    CSoapFault fault;
    ASSERT_TRUE(ReadFault(c.xml, fault)) << c.xml;
    EXPECT_EQ(fault.subcode, c.subcode);
    EXPECT_EQ(fault.NotAuthorized(), c.notAuthorized) << c.xml;
  }
  CSoapFault fault;
  EXPECT_FALSE(ReadFault(Soap("<trt:GetProfilesResponse/>"), fault));
  EXPECT_FALSE(ReadFault("<html><body>404</body></html>", fault));
}

TEST(OnvifXml, ProbeMatchesOfBothDiscoveryVersions) {
  const std::string answer2005 = R"(<?xml version="1.0"?>
<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"
    xmlns:wsadis="http://schemas.xmlsoap.org/ws/2004/08/addressing"
    xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery">
  <env:Header><wsadis:RelatesTo>uuid:probe-1</wsadis:RelatesTo></env:Header>
  <env:Body><d:ProbeMatches>
    <d:ProbeMatch><wsadis:EndpointReference><wsadis:Address>urn:uuid:cam-1</wsadis:Address></wsadis:EndpointReference>
      <d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>
      <d:Scopes>
        onvif://www.onvif.org/name/Front%20door   onvif://www.onvif.org/hardware/IPC-1
      </d:Scopes>
      <d:XAddrs>http://192.168.1.20/onvif/device_service http://[fe80::1]/onvif/device_service</d:XAddrs>
      <d:MetadataVersion>7</d:MetadataVersion></d:ProbeMatch>
    <d:ProbeMatch><d:Types>dn:NetworkVideoTransmitter</d:Types></d:ProbeMatch>
  </d:ProbeMatches></env:Body></env:Envelope>)";
  std::vector<CProbeMatch> matches;
  std::string relatesTo;
  ASSERT_TRUE(ReadProbeMatches(answer2005, matches, relatesTo));
  EXPECT_EQ(relatesTo, "uuid:probe-1");
  ASSERT_EQ(matches.size(), 1u);  // the one without an endpoint reference is left out
  EXPECT_EQ(matches[0].endpoint, "urn:uuid:cam-1");
  EXPECT_EQ(matches[0].types, (std::vector<std::string>{"dn:NetworkVideoTransmitter", "tds:Device"}));
  EXPECT_EQ(matches[0].scopes, (std::vector<std::string>{"onvif://www.onvif.org/name/Front%20door",
                                                         "onvif://www.onvif.org/hardware/IPC-1"}));
  EXPECT_EQ(matches[0].xaddrs.size(), 2u);
  EXPECT_EQ(matches[0].metadataVersion, 7u);

  const std::string answer2009 = R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>
    <ProbeMatches xmlns="http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01"><ProbeMatch>
    <EndpointReference xmlns="http://www.w3.org/2005/08/addressing"><Address>urn:uuid:cam-2</Address></EndpointReference>
    <XAddrs>http://10.0.0.2/onvif/device_service</XAddrs></ProbeMatch></ProbeMatches></s:Body></s:Envelope>)";
  ASSERT_TRUE(ReadProbeMatches(answer2009, matches, relatesTo));
  EXPECT_EQ(relatesTo, "");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].xaddrs, (std::vector<std::string>{"http://10.0.0.2/onvif/device_service"}));

  // A probe (or anything else) is no answer.
  EXPECT_FALSE(ReadProbeMatches(R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>
    <d:Probe xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"/></s:Body></s:Envelope>)",
                                matches, relatesTo));
}

TEST(OnvifXml, WhatIsNotAWellFormedSoapDocumentIsRefused) {
  const std::string good = Soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://c/x</tt:Uri></trt:MediaUri>"
                                "</trt:GetStreamUriResponse>");
  std::string uri;
  ASSERT_TRUE(ReadStreamUri(good, uri));
  const std::vector<std::string> bad = {
      "",
      good.substr(0, good.size() - 10),
      std::string("\xff\xfe<\0E\0n\0v\0", 10),  // UTF-16 is read as UTF-8: garbage
      // Entities (the "billion laughs") never get a chance: no DTD at all.
      R"(<?xml version="1.0"?><!DOCTYPE e [<!ENTITY a "rtsp://x/">]><SOAP-ENV:Envelope
         xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" xmlns:trt="http://www.onvif.org/ver10/media/wsdl"
         xmlns:tt="http://www.onvif.org/ver10/schema"><SOAP-ENV:Body><trt:GetStreamUriResponse><trt:MediaUri>
         <tt:Uri>&a;</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
      // Not a SOAP envelope at all.
      "<trt:GetStreamUriResponse xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>",
      std::string(kMaxSoapDocumentBytes + 1, ' ') + good,
  };
  for (const std::string& xml : bad) EXPECT_FALSE(ReadStreamUri(xml, uri)) << xml.substr(0, 200);
}
