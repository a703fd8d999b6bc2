/*
 * Turns the answers of a LAN scan into devices and keeps the best one per host and port. An SSDP
 * reply goes through header lookup and its LOCATION URL; a resolved mDNS service has its addresses
 * filtered, and its TXT properties may replace the port and supply the name. Both paths take hosts
 * from usable_address, so one address has one spelling and plain string comparison is enough for
 * the checks and for DeviceMap's keys.
 */
#include "lan_discovery.h"

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/base/web_url.h"
#include "kelvo/platform/address_guard.h"

namespace kelvo::network {

namespace {

// The standard text form (RFC 5952 for IPv6) of an address an approval could use.
std::optional<std::string> usable_address(std::string_view text) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  std::string canonical = address.to_string();
  // Both tests see the canonical text, so "FD00:0::1" and "fd00::1" get the same verdict. An
  // address that isn't restricted is dropped too.
  if (!platform::is_restricted_ip(canonical) || platform::is_never_allowed(canonical))
    return std::nullopt;
  return canonical;
}

bool valid_label(std::string_view label) {
  // An underscore and 1 to 15 characters. The size test comes first so that label[1] exists. Upper
  // case fails below, so the caller lower-cases beforehand.
  if (label.size() < 2 || label.size() > 16 || label.front() != '_' || label[1] == '-')
    return false;
  return std::all_of(label.begin() + 1, label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A device named only by its address ranks 0 whatever its protocol; otherwise SSDP ranks 1 and
// mDNS 2.
int quality(const DiscoveredDevice& device) {
  if (device.name == device.host) return 0;
  return device.protocol == "mdns" ? 2 : 1;
}

// Only the key is lower-cased, so name must be passed in lower case. The first match wins, and a
// property without a value gives "", which differs from an absent one.
std::optional<std::string> txt_value(const ResolvedService& service, std::string_view name) {
  for (const auto& [key, value] : service.txt)
    if (ascii::lower(key) == name) return value.value_or("");
  return std::nullopt;
}

}  // namespace

KELVO_FIELDS(DiscoveredDevice, name, host, port, protocol, service_type);
KELVO_FIELDS_TO_JSON(DiscoveredDevice);

std::optional<std::string> normalize_service_type(std::string_view type) {
  std::string_view trimmed = ascii::trim(type);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  const std::string normalized = ascii::lower(trimmed) + ".";
  if (normalized == kEnumerationQuery) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = normalized;
  for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    parts.push_back(rest.substr(0, dot));
    rest.remove_prefix(dot + 1);
  }
  // What follows the last dot, empty here because normalized ends in one. "_http._tcp.local." thus
  // gives four parts, the last empty, and a further label would make five.
  parts.push_back(rest);
  if (parts.size() != 4 || !valid_label(parts[0]) || (parts[1] != "_tcp" && parts[1] != "_udp") ||
      parts[2] != "local" || !parts[3].empty())
    return std::nullopt;
  return normalized;
}

kelvo::Expected<std::vector<std::string>, kelvo::AppError> normalize_custom_services(
    const std::optional<std::vector<std::string>>& types) {
  std::vector<std::string> valid;
  if (!types || types->empty()) return valid;
  // Invalid entries are dropped without an error as long as one valid type remains. Duplicates are
  // judged after normalising: "_http._tcp.local" and "_HTTP._tcp.local." give one entry, in
  // first-seen order.
  for (const auto& type : *types)
    if (auto normalized = normalize_service_type(type);
        normalized && std::find(valid.begin(), valid.end(), *normalized) == valid.end())
      valid.push_back(std::move(*normalized));
  if (valid.empty())
    return kelvo::Unexpected(kelvo::AppError::validation("No valid DNS-SD service types supplied"));
  return valid;
}

std::optional<std::string> extract_ssdp_header(std::string_view text, std::string_view name) {
  // Compared in lower case, which matches ASCII letters in any case as upper case would.
  const std::string prefix = ascii::lower(name) + ":";
  while (!text.empty()) {
    // Without a newline, find gives npos and min turns it into the text's size, so an unended last
    // line is read too.
    const auto end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < prefix.size() || ascii::lower(line.substr(0, prefix.size())) != prefix)
      continue;
    const std::string_view value = ascii::trim(line.substr(prefix.size()));
    // An empty value ends the search; a later line with the same name isn't tried.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<LocationTarget> parse_location_url(std::string_view text) {
  const auto url = parse_web_url(text);
  if (!url || !url->is_web() || url->host.starts_with('[')) return std::nullopt;
  boost::system::error_code error;
  // Accepts only an IPv4 literal, so a URL with a host name is refused and nothing is looked up.
  const auto address = boost::asio::ip::make_address_v4(url->host, error);
  if (error) return std::nullopt;
  auto usable = usable_address(address.to_string());
  if (!usable) return std::nullopt;
  return LocationTarget{std::move(*usable), url->port.value_or(url->default_port())};
}

std::optional<DiscoveredDevice> ssdp_device_from_response(std::string_view text,
                                                          const std::string& sender) {
  const auto location = extract_ssdp_header(text, "LOCATION");
  if (!location) return std::nullopt;
  const auto target = parse_location_url(*location);
  // A reply counts only if its LOCATION names the address it came from. This compares text, so
  // sender must be in standard form.
  if (!target || target->address != sender) return std::nullopt;
  DiscoveredDevice device;
  device.name = extract_ssdp_header(text, "SERVER")
                    .value_or(extract_ssdp_header(text, "USN").value_or(target->address));
  device.host = target->address;
  device.port = target->port;
  device.protocol = "ssdp";
  device.service_type =
      extract_ssdp_header(text, "ST").value_or(extract_ssdp_header(text, "NT").value_or(""));
  return device;
}

std::optional<DiscoveredDevice> mdns_device_from_info(const ResolvedService& service,
                                                      std::string_view browsed_type) {
  std::vector<std::string> usable;
  for (const auto& address : service.addresses)
    if (auto canonical = usable_address(address)) usable.push_back(std::move(*canonical));
  if (usable.empty()) return std::nullopt;
  // Only IPv6 text contains a colon. The first IPv4 address is preferred, otherwise the first
  // usable one.
  const auto ipv4 = std::find_if(usable.begin(), usable.end(),
                                 [](const auto& a) { return a.find(':') == std::string::npos; });
  DiscoveredDevice device;
  device.host = ipv4 != usable.end() ? *ipv4 : usable.front();
  device.port = service.port;
  for (const char* property : {"location", "url"}) {
    const auto value = txt_value(service, property);
    const auto target = value ? parse_location_url(*value) : std::nullopt;
    if (target && std::find(usable.begin(), usable.end(), target->address) != usable.end()) {
      device.port = target->port;
      break;
    }
  }
  if (auto fn = txt_value(service, "fn")) {
    // An "fn" that isn't valid UTF-8 leaves the name empty; it doesn't fall back to the host name.
    device.name = utf8::is_valid(*fn) ? *fn : "";
  } else {
    std::string_view host = service.host_name;
    while (host.ends_with('.')) host.remove_suffix(1);
    device.name = std::string(host);
  }
  device.protocol = "mdns";
  device.service_type =
      service.service_type.empty() ? std::string(browsed_type) : service.service_type;
  return device;
}

bool DeviceMap::insert(DiscoveredDevice device) {
  const auto key = std::pair{device.host, device.port};
  auto it = best_.find(key);
  if (it == best_.end()) {
    best_.emplace(key, std::move(device));
    return true;
  }
  // An equal rank doesn't replace, so the first device heard stays and a repeated answer returns
  // false.
  if (quality(device) <= quality(it->second)) return false;
  it->second = std::move(device);
  return true;
}

std::vector<DiscoveredDevice> DeviceMap::devices() const {
  std::vector<DiscoveredDevice> out;
  out.reserve(best_.size());
  for (const auto& [key, device] : best_) out.push_back(device);
  return out;
}

}  // namespace kelvo::network
