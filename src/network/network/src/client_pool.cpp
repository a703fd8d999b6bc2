/*
 * Keeps HTTP clients for reuse, each tied to the addresses it may connect to. `acquire` builds a
 * key from the caller, the target, the normalised addresses and whether a proxy is allowed, drops
 * idle entries, then returns the matching client or makes one, evicting the least recently used
 * entry where a limit is reached. The entries and the counter are shared under one mutex.
 */
#include "kelvo/network/client_pool.h"

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace kelvo::network {

namespace {

namespace ip = boost::asio::ip;

// IPv4 before IPv6, then by address; the text form for the key.
std::vector<std::string> sorted_unique(const std::vector<std::string>& addresses) {
  // Text that is no IP address is left out, so it reaches neither the key nor the client.
  std::vector<ip::address> parsed;
  for (const auto& text : addresses) {
    boost::system::error_code error;
    auto address = ip::make_address(text, error);
    if (!error) parsed.push_back(address);
  }
  std::sort(parsed.begin(), parsed.end(), [](const ip::address& a, const ip::address& b) {
    if (a.is_v4() != b.is_v4()) return a.is_v4();
    return a < b;
  });
  parsed.erase(std::unique(parsed.begin(), parsed.end()), parsed.end());
  std::vector<std::string> out;
  for (const auto& address : parsed) out.push_back(address.to_string());
  return out;
}

// Dual-stack targets are reached over IPv4.
std::vector<std::string> pinned(const std::vector<std::string>& sorted) {
  // A colon occurs only in the text of an IPv6 address. Without any IPv4 address the whole list is
  // kept.
  std::vector<std::string> v4;
  for (const auto& text : sorted)
    if (text.find(':') == std::string::npos) v4.push_back(text);
  return v4.empty() ? sorted : v4;
}

}  // namespace

ScopedHttpClientPool::ScopedHttpClientPool(std::shared_ptr<const Clock> clock, PoolLimits limits)
    : clock_(std::move(clock)), limits_(limits) {}

kelvo::Expected<std::shared_ptr<const PinnedClient>, kelvo::AppError> ScopedHttpClientPool::acquire(
    std::optional<std::string> extension_id, bool proxy_allowed, const std::string& scheme,
    const std::string& host, std::uint16_t port, const std::vector<std::string>& addresses) {
  const auto now = clock_->now();
  Key key{std::move(extension_id), scheme, host, port, sorted_unique(addresses), proxy_allowed};
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) {
    // `now` is read before the lock, so another thread may have stamped a later time; the first
    // comparison treats such an entry as fresh.
    return now > entry.second.last_used && now - entry.second.last_used > limits_.idle_ttl;
  });
  // Orders uses even when the clock returns equal times.
  const auto tick = ++counter_;
  if (auto found = entries_.find(key); found != entries_.end()) {
    found->second.last_used = now;
    found->second.tick = tick;
    return found->second.client;
  }
  const auto own = std::count_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
    return entry.first.extension_id == key.extension_id;
  });
  // The extension's own limit comes first; the entry it frees may already bring the total under
  // its limit.
  if (static_cast<std::size_t>(own) >= limits_.max_per_extension) remove_lru(key.extension_id);
  if (entries_.size() >= limits_.max_total) remove_lru(std::nullopt);
  auto client = std::make_shared<const PinnedClient>(PinnedClient{
      host, port, pinned(key.addresses), proxy_allowed, std::chrono::seconds(10),
      std::make_shared<platform::HttpConnectionPool>(
          platform::HttpConnectionPoolLimits{.per_origin = 4, .idle = std::chrono::seconds(30)})});
  entries_.emplace(std::move(key), Entry{client, now, tick});
  return client;
}

// Called with `mutex_` held. An empty outer optional considers every entry, while one holding an
// empty inner optional considers only entries without an extension.
void ScopedHttpClientPool::remove_lru(
    const std::optional<std::optional<std::string>>& extension_filter) {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (extension_filter && it->first.extension_id != *extension_filter) continue;
    if (oldest == entries_.end() || it->second.tick < oldest->second.tick) oldest = it;
  }
  if (oldest != entries_.end()) entries_.erase(oldest);
}

// Returns how many entries went. A client still held elsewhere lives on through its shared
// pointer.
std::size_t ScopedHttpClientPool::evict_extension(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(entries_, [&](const auto& entry) {
    return entry.first.extension_id && *entry.first.extension_id == extension_id;
  });
}

std::size_t ScopedHttpClientPool::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kelvo::network
