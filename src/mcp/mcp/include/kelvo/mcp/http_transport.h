#pragma once
// Streamable HTTP servers: every message one POST to the endpoint, the reply
// a JSON body or an event stream whose data lines are messages, kept in an
// inbox that recv empties; the session id the server hands out goes back on
// later posts. Only https, or plain http to a loopback address or to a
// localhost name whose addresses are all loopback (the posts then go to
// those addresses); no redirect is followed. Given a connection pool, posts
// to one server reuse a kept-alive connection instead of opening one each.
// MultiTransportFactory picks the stdio or HTTP half by the spec.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/mcp/transport.h"
#include "kelvo/platform/http_client.h"
#include "kelvo/platform/http_connection_pool.h"

namespace kelvo::mcp {

inline constexpr std::string_view kHttpProtocolVersion = "2025-06-18";

// The pool the application gives its HTTP servers: an idle connection is
// closed after 4 s, before the 5 s after which Node's HTTP server, which most
// of them run on, closes its end; a post sent as it does would fail.
inline constexpr platform::HttpConnectionPoolLimits kMcpConnectionPoolLimits{
    .per_origin = 4, .idle = std::chrono::seconds(4)};

struct HttpTransportLimits {
  // A post and its whole reply; a server that never ends its stream is cut here.
  std::chrono::milliseconds post_timeout{130'000};
  std::size_t reply_bytes = std::size_t{64} << 20;
};

// The messages of an event stream fed in chunks: each "data:" line one
// message (a blank after the colon dropped), CRs before the LF removed, the
// last unterminated line trimmed and taken at the end.
class SseCollector {
 public:
  void feed(std::string_view chunk);
  std::vector<std::string> finish();

 private:
  void take_line(std::string_view line);
  std::string pending_;
  std::vector<std::string> messages_;
};

class HttpTransportFactory final : public TransportFactory {
 public:
  // `lookup` finds the hosts' addresses; empty: the system resolver.
  explicit HttpTransportFactory(std::shared_ptr<platform::HttpConnectionPool> pool,
                                HttpTransportLimits limits = {}, platform::HttpLookup lookup = {});
  boost::asio::awaitable<Expected<std::unique_ptr<Transport>, McpClientError>> connect(
      McpTransportSpec spec) override;

 private:
  std::shared_ptr<platform::HttpConnectionPool> pool_;
  HttpTransportLimits limits_;
  platform::HttpLookup lookup_;
};

class MultiTransportFactory final : public TransportFactory {
 public:
  MultiTransportFactory(std::shared_ptr<TransportFactory> stdio,
                        std::shared_ptr<TransportFactory> http)
      : stdio_(std::move(stdio)), http_(std::move(http)) {}
  boost::asio::awaitable<Expected<std::unique_ptr<Transport>, McpClientError>> connect(
      McpTransportSpec spec) override;

 private:
  std::shared_ptr<TransportFactory> stdio_;
  std::shared_ptr<TransportFactory> http_;
};

}  // namespace kelvo::mcp
