#include "kelvo/platform/http_connection_pool.h"
#include "http_kept_tls.h"

#include <poll.h>
#include <unistd.h>

#include <utility>

namespace kelvo::platform {

namespace {

// Readable while idle means the peer closed it (for TLS, a close_notify or
// the end of the stream) or sent what no request asked for: either way it
// cannot carry the next request.
bool still_open(int fd) {
  pollfd probe{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&probe, 1, 0) == 0;
}

}  // namespace

HttpConnectionPool::HttpConnectionPool(Limits limits) : limits_(limits) {}

HttpConnectionPool::~HttpConnectionPool() {
  for (auto& [origin, kept] : idle_)
    for (const auto& entry : kept)
      if (!entry.tls) ::close(entry.idle.fd);
}

// A kept TLS connection closes when its last owner lets go of it; a plain one is closed here.
template <class Fits>
std::optional<HttpConnectionPool::Kept> HttpConnectionPool::take_fitting(const std::string& origin,
                                                                         Fits fits) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Kept> dropped;
  std::optional<Kept> chosen;
  {
    const std::scoped_lock lock(mutex_);
    const auto found = idle_.find(origin);
    if (found == idle_.end()) return std::nullopt;
    auto& kept = found->second;
    // Newest first: the least likely to have been closed by the peer. Too old
    // ones, and TLS ones whose loop has ended, go whoever they fit; only
    // fitting ones are probed, since a TLS connection's socket closes with its loop.
    for (auto at = kept.size(); at-- > 0 && !chosen;) {
      const bool expired =
          now - kept[at].since >= limits_.idle || (kept[at].tls && !kept[at].tls->open());
      if (!expired && !fits(kept[at])) continue;
      Kept entry = std::move(kept[at]);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
      if (!expired && still_open(entry.idle.fd)) {
        chosen = std::move(entry);
      } else {
        dropped.push_back(std::move(entry));
      }
    }
    if (kept.empty()) idle_.erase(found);
  }
  for (const auto& entry : dropped)
    if (!entry.tls) ::close(entry.idle.fd);
  return chosen;
}

void HttpConnectionPool::keep(const std::string& origin, Kept kept) {
  std::optional<Kept> dropped;
  {
    const std::scoped_lock lock(mutex_);
    auto& entries = idle_[origin];
    entries.push_back(std::move(kept));
    if (entries.size() > limits_.per_origin) {
      dropped = std::move(entries.front());
      entries.erase(entries.begin());
    }
  }
  if (dropped && !dropped->tls) ::close(dropped->idle.fd);
}

std::optional<HttpConnectionPool::Idle> HttpConnectionPool::take(const std::string& origin) {
  auto kept = take_fitting(origin, [](const Kept& entry) { return !entry.tls; });
  if (!kept) return std::nullopt;
  return kept->idle;
}

void HttpConnectionPool::give(const std::string& origin, Idle idle) {
  keep(origin, {idle, nullptr, {}, std::chrono::steady_clock::now()});
}

std::shared_ptr<HttpKeptTls> HttpConnectionPool::take_tls(const std::string& origin,
                                                          const TlsBinding& binding) {
  auto kept = take_fitting(origin, [&](const Kept& entry) {
    return entry.tls && entry.binding.loop == binding.loop &&
           entry.binding.trust_anchor_pem == binding.trust_anchor_pem;
  });
  if (!kept) return nullptr;
  return std::move(kept->tls);
}

void HttpConnectionPool::give_tls(const std::string& origin, TlsBinding binding, int fd,
                                  std::shared_ptr<HttpKeptTls> connection) {
  keep(origin,
       {{fd, false}, std::move(connection), std::move(binding), std::chrono::steady_clock::now()});
}

std::size_t HttpConnectionPool::idle_count() const {
  const std::scoped_lock lock(mutex_);
  std::size_t count = 0;
  for (const auto& [origin, kept] : idle_) count += kept.size();
  return count;
}

}  // namespace kelvo::platform
