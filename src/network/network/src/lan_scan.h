#pragma once
// One LAN scan: an SSDP search and a DNS-SD search side by side for a fixed
// 8200 ms, each device announced as it enters or improves the scan's map,
// the map's devices the answer. `LanScanRoutes` (managed state) says where
// the M-SEARCH goes, from which interfaces, and which mDNS engine browses;
// tests point it at a responder on loopback and an engine of their own.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "lan_discovery.h"

namespace kelvo::host {
class TaskExecutor;
}

namespace kelvo::network {

inline constexpr std::string_view kLanDeviceEvent = "kelvo:lan-device-discovered";

// A running DNS-SD browser; its callbacks may run on its own threads until shutdown returns.
class MdnsEngine {
 public:
  virtual ~MdnsEngine() = default;
  using Found = std::function<void(const std::string& name)>;
  using Resolved = std::function<void(const ResolvedService& service)>;
  // False when the browse cannot start.
  virtual bool browse(const std::string& service_type, Found found, Resolved resolved) = 0;
  // Without waiting for the engine to confirm.
  virtual void shutdown() = 0;
};

struct LanScanRoutes {
  std::string ssdp_host = "239.255.255.250";
  std::uint16_t ssdp_port = 1900;
  // The IPv4 addresses to send the M-SEARCH from; default: every multicast-capable interface.
  std::function<std::vector<std::string>()> interfaces;
  // Starts an engine, or none when there is no engine to start.
  std::function<std::shared_ptr<MdnsEngine>()> mdns;
};

// Receives each announced device.
using AnnounceDevice = std::function<void(const DiscoveredDevice& device)>;

// The SSDP search holds a thread of `blocking` for the scan's length.
boost::asio::awaitable<kelvo::Expected<std::vector<DiscoveredDevice>, kelvo::AppError>> scan_lan(
    host::TaskExecutor& blocking, LanScanRoutes routes,
    std::optional<std::vector<std::string>> custom_services, AnnounceDevice announce);

}  // namespace kelvo::network
