#pragma once
// The TLS connection the HTTP client keeps in its pool, and the watch over
// the event loop it is bound to. A kept stream refers to its loop's reactor
// and timers, so it must go before the loop does: each loop gets a gate,
// held by a service of the loop, that closes every connection parked in a
// pool when the loop shuts down. A connection in use belongs to the request
// running on that loop and goes with it.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace kelvo::platform {

struct HttpKeptTls;

// One loop's parked TLS connections; its address names the loop to the pool.
struct KeptTlsGate {
  std::mutex mutex;
  bool open = true;
  std::set<HttpKeptTls*> parked;
};

// The gate of the loop `executor` runs on, made with the loop's first TLS connection.
std::shared_ptr<KeptTlsGate> kept_tls_gate_of(const boost::asio::any_io_executor& executor);

struct HttpKeptTls {
  // Trusts `trust_anchor_pem` only, or the system store when it is empty.
  // Bound to the loop `executor` runs on.
  HttpKeptTls(const boost::asio::any_io_executor& executor, const std::string& trust_anchor_pem);
  ~HttpKeptTls();
  HttpKeptTls(const HttpKeptTls&) = delete;
  HttpKeptTls& operator=(const HttpKeptTls&) = delete;

  // Before it goes into a pool: false when its loop is ending (then it is not kept).
  bool park();
  // After it comes out of one: false when its loop closed it meanwhile.
  bool claim();
  // False once its loop has closed it: an entry only to be dropped.
  bool open();

  std::shared_ptr<KeptTlsGate> gate;
  boost::asio::ssl::context context;  // referenced by the stream: declared before it
  std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> stream;
};

}  // namespace kelvo::platform
