#pragma once
// The HTTP clients of requests made for extensions, kept so that repeated
// requests of one extension to one target share them. A client is made for
// one exact target (extension, scheme, host, port, authorised addresses,
// proxy mode) and connects only to the addresses it was made for, so a name
// that changes its answer gets a new client rather than a way past the guard.
// At most 64 clients, 16 per extension; one idle over 120 s goes at the next
// acquisition. A client keeps its idle connections for the next request to
// its target. Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/platform/http_connection_pool.h"

namespace kelvo::network {

// What a pooled client connects with: the host name pinned to these addresses.
struct PinnedClient {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // the IPv4 ones of the target when it has any
  bool proxy_allowed = false;
  std::chrono::milliseconds connect_timeout{10'000};
  // Its keep-alive connections, to these addresses only: 4 idle per host, each for 30 s.
  std::shared_ptr<platform::HttpConnectionPool> connections;
};

struct PoolLimits {
  std::size_t max_total = 64;
  std::size_t max_per_extension = 16;
  std::chrono::seconds idle_ttl{120};
};

class ScopedHttpClientPool final : public extension_lifecycle::neighbours::HttpClientPool {
 public:
  explicit ScopedHttpClientPool(std::shared_ptr<const Clock> clock, PoolLimits limits = {});

  // A client for the target, pooled or new. `addresses`: the authorised ones, in any order.
  kelvo::Expected<std::shared_ptr<const PinnedClient>, kelvo::AppError> acquire(
      std::optional<std::string> extension_id, bool proxy_allowed, const std::string& scheme,
      const std::string& host, std::uint16_t port, const std::vector<std::string>& addresses);
  // Removes every client of the extension; the number removed.
  std::size_t evict_extension(const std::string& extension_id) override;
  std::size_t size() const;

 private:
  struct Key {
    std::optional<std::string> extension_id;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // sorted, without repeats
    bool proxy_allowed = false;
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    std::shared_ptr<const PinnedClient> client;
    Clock::Monotonic last_used;
    std::uint64_t tick = 0;
  };
  void remove_lru(const std::optional<std::optional<std::string>>& extension_filter);

  std::shared_ptr<const Clock> clock_;
  PoolLimits limits_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::uint64_t counter_ = 0;
};

}  // namespace kelvo::network
