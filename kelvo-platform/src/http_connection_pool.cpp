#include "kelvo/platform/http_connection_pool.h"

#include <poll.h>
#include <unistd.h>

namespace kelvo::platform {

namespace {

// Readable while idle means the peer closed it (or sent what no request
// asked for): either way it cannot carry the next request.
bool still_open(int fd) {
  pollfd probe{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&probe, 1, 0) == 0;
}

}  // namespace

HttpConnectionPool::HttpConnectionPool(Limits limits) : limits_(limits) {}

HttpConnectionPool::~HttpConnectionPool() {
  for (auto& [origin, kept] : idle_)
    for (const auto& entry : kept) ::close(entry.idle.fd);
}

std::optional<HttpConnectionPool::Idle> HttpConnectionPool::take(const std::string& origin) {
  const auto now = std::chrono::steady_clock::now();
  const std::scoped_lock lock(mutex_);
  const auto found = idle_.find(origin);
  if (found == idle_.end()) return std::nullopt;
  auto& kept = found->second;
  // Newest first: the least likely to have been closed by the peer.
  std::optional<Idle> chosen;
  while (!chosen && !kept.empty()) {
    const Kept entry = kept.back();
    kept.pop_back();
    if (now - entry.since < limits_.idle && still_open(entry.idle.fd)) {
      chosen = entry.idle;
    } else {
      ::close(entry.idle.fd);
    }
  }
  if (kept.empty()) idle_.erase(found);
  return chosen;
}

void HttpConnectionPool::give(const std::string& origin, Idle idle) {
  std::optional<int> dropped;
  {
    const std::scoped_lock lock(mutex_);
    auto& kept = idle_[origin];
    kept.push_back({idle, std::chrono::steady_clock::now()});
    if (kept.size() > limits_.per_origin) {
      dropped = kept.front().idle.fd;
      kept.erase(kept.begin());
    }
  }
  if (dropped) ::close(*dropped);
}

std::size_t HttpConnectionPool::idle_count() const {
  const std::scoped_lock lock(mutex_);
  std::size_t count = 0;
  for (const auto& [origin, kept] : idle_) count += kept.size();
  return count;
}

}  // namespace kelvo::platform
