#pragma once
// What a LAN scan makes of the answers it hears: the service types it may
// browse, a device from an SSDP reply or a resolved DNS-SD service, and the
// best device per (host, port). Only addresses an approval could use count:
// restricted and never the ones no extension may reach.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::network {

// The DNS-SD name that lists the service types a network offers.
inline constexpr std::string_view kEnumerationQuery = "_services._dns-sd._udp.local.";

struct DiscoveredDevice {
  std::string name;
  std::string host;  // the address in its standard text form
  std::uint16_t port = 0;
  std::string protocol;  // "mdns" or "ssdp"
  std::string service_type;
};
// {"name","host","port","protocol","serviceType"}
void to_json(kelvo::Json& out, const DiscoveredDevice& device);

// "_name._tcp.local." or "_name._udp.local.", trimmed and lower-cased; nothing when invalid.
std::optional<std::string> normalize_service_type(std::string_view type);
// The valid ones, once each; none given is none wanted, but all invalid is an error.
kelvo::Expected<std::vector<std::string>, kelvo::AppError> normalize_custom_services(
    const std::optional<std::vector<std::string>>& types);

// The value of the first line starting with "NAME:" (any case), trimmed; an empty one is none.
std::optional<std::string> extract_ssdp_header(std::string_view text, std::string_view name);

struct LocationTarget {
  std::string address;
  std::uint16_t port = 0;
};
// An http(s) URL on a usable IPv4 literal.
std::optional<LocationTarget> parse_location_url(std::string_view text);

std::optional<DiscoveredDevice> ssdp_device_from_response(std::string_view text,
                                                          const std::string& sender);

struct ResolvedService {
  std::string service_type;  // as the engine reports it; may be empty
  std::string host_name;
  std::uint16_t port = 0;  // from its SRV record
  std::vector<std::string> addresses;
  // In the record's order; a property without "=" has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> txt;
};
std::optional<DiscoveredDevice> mdns_device_from_info(const ResolvedService& service,
                                                      std::string_view browsed_type);

// The best device per (host, port): a name of its own beats its address, mDNS beats SSDP.
class DeviceMap {
 public:
  // Whether the device entered the map or replaced a worse one.
  bool insert(DiscoveredDevice device);
  std::vector<DiscoveredDevice> devices() const;

 private:
  std::map<std::pair<std::string, std::uint16_t>, DiscoveredDevice> best_;
};

}  // namespace kelvo::network
