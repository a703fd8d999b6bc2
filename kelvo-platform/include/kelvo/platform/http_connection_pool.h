#pragma once
// Idle keep-alive connections of the HTTP client (http_client.h), kept per
// origin between the requests that share one pool, so that a client of one
// service talks to it over the same connection instead of one per request.
//
// Only connections a whole answer was read from that did not ask to close
// are kept (a streamed answer that its reader stopped leaves none); a request
// that checks each lookup's addresses or writes its body to a file takes none
// and gives none back. Requests pinned to
// fixed addresses share a pool only with requests pinned to the same ones. A plain connection is
// kept as a bare socket, so requests on any loop, or none, may share it. A
// TLS connection is kept whole, with its session, and stays bound to the
// event loop it was opened on: only a request on that loop takes it, and
// only one that trusts exactly the anchor it was verified against. The pool
// may be shared by any number of threads.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::platform {

// A TLS connection with everything it needs, as the client keeps it (its own type).
struct HttpKeptTls;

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

  // Which TLS connections a request may take: the loop it runs on (an
  // identity only the client interprets) and the anchor it trusts ("" for
  // the system store).
  struct TlsBinding {
    const void* loop = nullptr;
    std::string trust_anchor_pem;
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

  // For the client: as take(), a TLS connection to `origin` ("https://host:port")
  // with exactly this binding; `fd` is its socket, watched while it is idle.
  std::shared_ptr<HttpKeptTls> take_tls(const std::string& origin, const TlsBinding& binding);
  void give_tls(const std::string& origin, TlsBinding binding, int fd,
                std::shared_ptr<HttpKeptTls> connection);

  std::size_t idle_count() const;

 private:
  struct Kept {
    Idle idle;
    std::shared_ptr<HttpKeptTls> tls;  // null for a plain socket
    TlsBinding binding;
    std::chrono::steady_clock::time_point since;
  };
  template <class Fits>
  std::optional<Kept> take_fitting(const std::string& origin, Fits fits);
  void keep(const std::string& origin, Kept kept);

  Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Kept>> idle_;
};

}  // namespace kelvo::platform
