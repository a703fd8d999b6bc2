// What a LAN scan makes of service types, SSDP replies and resolved DNS-SD
// services, and which device it keeps per host and port.

#include "lan_discovery.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

namespace kelvo::network {
namespace {

// Accepted input comes back trimmed, in lower case and with exactly one trailing dot; nullopt
// marks a refusal.
TEST(LanDiscoveryTypes, ServiceTypesAreNormalisedOrRefused) {
  // The length limit counts the characters after the underscore: 15 pass and 16 are refused. The
  // DNS-SD enumeration name is refused too, although it is a well-formed name, so it can't be
  // passed off as a service type.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" _IPP._TCP.local ", "_ipp._tcp.local."},
      {"_a._udp.local", "_a._udp.local."},
      {"_ipp._tcp.local...", "_ipp._tcp.local."},
      {"_" + std::string(15, 'a') + "._tcp.local", "_" + std::string(15, 'a') + "._tcp.local."},
      {"_" + std::string(16, 'a') + "._tcp.local", std::nullopt},
      {"_._tcp.local", std::nullopt},
      {"_-x._tcp.local", std::nullopt},
      {"ipp._tcp.local", std::nullopt},
      {"_ipp._sctp.local", std::nullopt},
      {"_ipp._tcp.example", std::nullopt},
      {"_ipp._tcp", std::nullopt},
      {"_i_p._tcp.local", std::nullopt},
      {"_services._dns-sd._udp.local.", std::nullopt},
      {"http", std::nullopt},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(normalize_service_type(input), expected) << input;

  // A missing list and an empty one both succeed with nothing to browse. That differs from a list
  // with entries of which none is usable, which is an error below.
  EXPECT_EQ(normalize_custom_services(std::nullopt)->size(), 0u);
  EXPECT_EQ(normalize_custom_services(std::vector<std::string>{})->size(), 0u);
  // The short form "_ipp._tcp" is accepted here although normalize_service_type refuses it without
  // a domain. All three spellings end as the same type, which is kept once.
  EXPECT_EQ(*normalize_custom_services(
                std::vector<std::string>{"_ipp._tcp", "_ipp._tcp.local.", "_IPP._tcp.local"}),
            std::vector<std::string>{"_ipp._tcp.local."});
  const auto none = normalize_custom_services(std::vector<std::string>{"http", "_x"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Validation error: No valid DNS-SD service types supplied");
}

TEST(LanDiscoverySsdp, RepliesNameTheirSenderOrGiveNothing) {
  // The location argument carries its own line ending, so a case can pass no header, one, or two
  // in a row.
  const auto reply = [](std::string location, std::string extra = "SERVER: Linux UPnP/1.0\r\n") {
    return "HTTP/1.1 200 OK\r\n" + location + extra + "ST: upnp:rootdevice\r\n\r\n";
  };
  // The second argument is the address the reply came from; the host in LOCATION has to be that
  // same address.
  const auto device = ssdp_device_from_response(
      reply("LOCATION: http://192.168.1.20:49152/desc.xml\r\n"), "192.168.1.20");
  ASSERT_TRUE(device);
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(kelvo::Json(*device).dump(),
            R"({"name":"Linux UPnP/1.0","host":"192.168.1.20","port":49152,"protocol":"ssdp",)"
            R"("serviceType":"upnp:rootdevice"})");
  // Without a port in the URL the scheme decides: 80 for http, 443 for https. The header name
  // matches in any case.
  EXPECT_EQ(
      ssdp_device_from_response(reply("location: http://192.168.1.20/\r\n"), "192.168.1.20")->port,
      80);
  EXPECT_EQ(
      ssdp_device_from_response(reply("Location: https://192.168.1.20/\r\n"), "192.168.1.20")->port,
      443);
  // The row with two headers shows that the first Location counts even when it is empty: the
  // usable one after it is not tried. The last row has no Location at all.
  for (const char* refused :
       {"LOCATION: http://192.168.1.21:49152/\r\n", "LOCATION: http://printer.local:80/\r\n",
        "LOCATION: http://8.8.8.8/\r\n", "LOCATION: http://127.0.0.1/\r\n",
        "LOCATION: ftp://192.168.1.20/\r\n", "Location:\r\nLOCATION: http://192.168.1.20/\r\n", ""})
    EXPECT_FALSE(ssdp_device_from_response(reply(refused), "192.168.1.20")) << refused;

  // Bare line feeds and a NOTIFY start line are accepted. With no SERVER header the name falls
  // back to the host, and NT supplies the service type where ST is absent.
  const auto bare = ssdp_device_from_response(
      "NOTIFY * HTTP/1.1\nLOCATION: http://192.168.1.30:80/\nNT: urn:x\n", "192.168.1.30");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "192.168.1.30");
  EXPECT_EQ(bare->service_type, "urn:x");
  EXPECT_EQ(extract_ssdp_header("usn:  uuid:1  \r\n", "USN"), "uuid:1");
}

TEST(LanDiscoveryMdns, ServicesAreReportedAtAUsableAddress) {
  ResolvedService tv{"", "tv-1234.local.", 8009, {"fe80::1", "192.168.1.7"}, {}};
  auto device = mdns_device_from_info(tv, "_googlecast._tcp.local.");
  ASSERT_TRUE(device);
  EXPECT_EQ(kelvo::Json(*device).dump(),
            R"({"name":"tv-1234.local","host":"192.168.1.7","port":8009,"protocol":"mdns",)"
            R"("serviceType":"_googlecast._tcp.local."})");

  // TXT keys match in any case and the first of two equal keys wins. The location is on the
  // service's own address, so its port 8008 replaces the SRV port 8009.
  tv.txt = {{"FN", "Living Room"}, {"fn", "Second"}, {"Location", "http://192.168.1.7:8008/"}};
  // A type on the service itself takes precedence over the browsed one.
  tv.service_type = "_cast._tcp.local.";
  device = mdns_device_from_info(tv, "_googlecast._tcp.local.");
  EXPECT_EQ(device->name, "Living Room");
  EXPECT_EQ(device->port, 8008);
  EXPECT_EQ(device->service_type, "_cast._tcp.local.");
  // A location on another address leaves the SRV port; "url" is the second choice.
  tv.txt = {{"location", "http://192.168.1.8:1/"},
            {"url", "http://192.168.1.7:7000/"},
            {"fn", std::nullopt}};
  device = mdns_device_from_info(tv, "");
  EXPECT_EQ(device->port, 7000);
  // An "fn" key without a value gives an empty name; only a missing key falls back to the host
  // name.
  EXPECT_EQ(device->name, "");
  // These bytes are not valid UTF-8, so they are not passed on as a name.
  tv.txt = {{"fn", std::string("\xff\xfe")}};
  EXPECT_EQ(mdns_device_from_info(tv, "")->name, "");

  // A service whose only address is link-local or public makes no device.
  EXPECT_FALSE(mdns_device_from_info({"", "x.local.", 80, {"169.254.3.4"}, {}}, "_x._tcp.local."));
  EXPECT_FALSE(mdns_device_from_info({"", "x.local.", 80, {"8.8.8.8"}, {}}, "_x._tcp.local."));
  // A unique local IPv6 address is usable and is reported in its canonical short form.
  EXPECT_EQ(mdns_device_from_info({"", "x.local.", 80, {"FD00:0:0::1"}, {}}, "")->host, "fd00::1");
}

TEST(LanDiscoveryMap, BetterNamesReplaceAndRepeatsAreDropped) {
  DeviceMap map;
  // A name equal to the host is the weakest kind, so a device with a real name may replace it.
  const DiscoveredDevice by_address{"192.168.1.30", "192.168.1.30", 80, "ssdp", ""};
  const DiscoveredDevice ssdp_named{"Router", "192.168.1.30", 80, "ssdp", ""};
  const DiscoveredDevice mdns_named{"Router (mDNS)", "192.168.1.30", 80, "mdns",
                                    "_http._tcp.local."};
  // insert returns true when the device is new or takes the place of a weaker one. Here the SSDP
  // name beats the bare address and the mDNS name beats the SSDP name, after which the SSDP one
  // can't return.
  EXPECT_TRUE(map.insert(by_address));
  EXPECT_FALSE(map.insert(by_address));
  EXPECT_TRUE(map.insert(ssdp_named));
  EXPECT_FALSE(map.insert({"Other", "192.168.1.30", 80, "ssdp", ""}));  // first of equals stays
  EXPECT_TRUE(map.insert(mdns_named));
  EXPECT_FALSE(map.insert(ssdp_named));
  // The same host on another port is a device of its own.
  EXPECT_TRUE(map.insert({"NAS", "192.168.1.30", 5000, "ssdp", ""}));
  const auto devices = map.devices();
  // Four inserts were accepted, but two of them replaced an entry, so two devices remain.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "Router (mDNS)");
  EXPECT_EQ(devices[1].name, "NAS");
}

}  // namespace
}  // namespace kelvo::network
