#pragma once
// How requests made for extensions find and reach their hosts: the name
// resolver, where a connection meant for a checked address is opened, and
// the proxies of requests that may use one. The application uses the system
// resolver, its answers remembered for a few seconds, connects to the address
// itself and takes the proxies of its environment; the network tests put a
// resolver answering chosen names with chosen addresses, a route carrying
// those connections to a loopback server and a proxy of their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/http_proxy.h"

namespace kelvo::network {

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // Blocks: the host's addresses as text in the order given, or why the lookup failed.
  virtual kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                         std::uint16_t port) = 0;
  // Without blocking: the addresses `resolve` would give, when they are at hand.
  virtual std::optional<std::vector<std::string>> recalled(const std::string& /*host*/,
                                                           std::uint16_t /*port*/) {
    return std::nullopt;
  }
};

// getaddrinfo.
std::shared_ptr<NameResolver> system_resolver();

// `resolver`'s answers that named addresses, recalled for `kRememberedFor`
// after the lookup; a failure is asked again next time.
inline constexpr std::chrono::seconds kRememberedFor{5};
std::shared_ptr<NameResolver> remembering(std::shared_ptr<NameResolver> resolver,
                                          std::shared_ptr<const Clock> clock);

using ConnectionRoute =
    std::function<std::pair<std::string, std::uint16_t>(const std::string&, std::uint16_t)>;

class OutboundRoutes {
 public:
  struct Snapshot {
    std::shared_ptr<NameResolver> resolver;
    ConnectionRoute route;                 // empty: the address itself
    std::string trust_anchor_pem;          // empty: the system trust store
    platform::ProxySettings proxies = {};  // none
  };

  OutboundRoutes(std::shared_ptr<NameResolver> resolver, platform::ProxySettings proxies)
      : current_{std::move(resolver), {}, {}, std::move(proxies)} {}
  Snapshot current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void replace(Snapshot next) {
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  Snapshot current_;
};

}  // namespace kelvo::network
