#pragma once
// Idle keep-alive connections of the HTTP client (http_client.h), kept per
// origin between the requests that share one pool, so that a client of one
// service talks to it over the same connection instead of one per request.
//
// Only plain connections are kept, and only those a whole answer was read
// from that did not ask to close; a request that pins or checks addresses,
// streams its body or writes it to a file takes none and gives none back.
// The pool holds sockets, not the event loop's objects, so requests on any
// loop, or none, may share it; it may be shared by any number of threads.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::platform {

struct HttpConnectionPoolLimits {
  std::size_t per_origin = 4;              // idle ones beyond this are closed
  std::chrono::milliseconds idle{90'000};  // an older idle one is closed, never used
};

class HttpConnectionPool {
 public:
  using Limits = HttpConnectionPoolLimits;

  // One idle socket and its address family, as the client takes it back.
  struct Idle {
    int fd = -1;
    bool v6 = false;
  };

  explicit HttpConnectionPool(Limits limits = {});
  ~HttpConnectionPool();
  HttpConnectionPool(const HttpConnectionPool&) = delete;
  HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

  // For the client: the most recently idle socket to `origin` ("http://host:port")
  // that the peer has not closed meanwhile; the caller owns it.
  std::optional<Idle> take(const std::string& origin);
  // For the client: a socket whose answer was read whole, kept for `origin`.
  void give(const std::string& origin, Idle idle);

  std::size_t idle_count() const;

 private:
  struct Kept {
    Idle idle;
    std::chrono::steady_clock::time_point since;
  };

  Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Kept>> idle_;
};

}  // namespace kelvo::platform
