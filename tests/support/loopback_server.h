#pragma once
// An HTTP/1.1 server on the loopback address for one test, plain or TLS. Each
// connection carries one request, or more when the answers keep it open
// (Reply::keep_open): each is recorded, then answered from the script, by the
// route for its path or else by the fallback (404 until the test sets one):
//
//   kelvo::testing::LoopbackServer server;
//   server.route("/rates", {kelvo::testing::http_response(200, R"({"EUR":0.5})")});
//   server.route("/slow", {.stall = true});  // read, then silence
//   ... fetch server.url("/rates") ...
//   EXPECT_EQ(server.requests_to("/rates"), 1u);
//
// Connections are served side by side; the destructor closes every one,
// stalled ones included, and waits for them. A streamed answer is replayed
// from pieces written after pauses (replay(), pieces_of()).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tls_identity.h"

namespace kelvo::testing {

struct ServedRequest {
  std::string method;
  std::string target;                                        // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string raw;  // the request as sent, head and body

  std::string path() const { return target.substr(0, target.find('?')); }
  std::optional<std::string> header(std::string_view name) const;
};

// A part of an answer written after a pause; the pause ends early when the
// client goes (the server notices at once, and records when).
struct Piece {
  std::chrono::milliseconds delay{0};
  std::string bytes;
};

// The answer to one request: `bytes` as they are, then the `pieces` one by
// one, then the connection closes: orderly, or with a reset when `abrupt`.
// With `stall`, it stays open and silent after them until the client or the
// server goes.
// With `keep_open` (and neither `stall` nor `abrupt`), the connection then
// waits for the next request instead: the bytes should not say it closes.
struct Reply {
  std::string bytes{};
  bool stall = false;
  std::vector<Piece> pieces{};
  bool abrupt = false;
  bool keep_open = false;
};

// How a replayed body is delimited.
enum class Framing { Sized, Chunked, CloseDelimited };

// A status line, the header lines (each ending in "\r\n") and the body's
// pieces framed as asked: sized (one Content-Length for them all), chunked
// (a chunk a piece, then the last chunk; `trailer` lines after it) or
// delimited by the close. `abrupt`: the answer breaks off with a reset
// after the pieces, before any end of its framing.
Reply replay(int status, std::string_view headers, std::vector<Piece> body,
             Framing framing = Framing::Chunked, bool abrupt = false,
             std::string_view trailer = {});
// The text in pieces of `size` bytes (the last one shorter), each after `delay`.
std::vector<Piece> pieces_of(std::string_view text, std::size_t size,
                             std::chrono::milliseconds delay = {});

// Writes more of a streamed answer; false once the client has gone.
using Send = std::function<bool(std::string_view)>;
// Answers a request no route takes: may stream with `send`, then returns the rest.
using Responder = std::function<Reply(const ServedRequest&, const Send& send)>;

struct LoopbackServerOptions {
  std::optional<TlsIdentity> tls{};  // serve HTTPS with this certificate
  bool ipv6 = false;                 // listen on ::1 instead of 127.0.0.1
  // Set: listen on this address instead (one a test gave the loopback
  // interface of its own network namespace), and on `port` when not 0.
  std::string address{};
  std::uint16_t port = 0;
  // Accept connections but never read or answer (not even a TLS handshake):
  // each stays open until the client closes it.
  bool mute = false;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(LoopbackServerOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // False when the address could not be bound (a host without IPv6 loopback).
  bool listening() const;
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https, [::1], the address as configured) followed by `path`.
  std::string url(std::string_view path = "") const;

  // Requests to exactly `path`, the query aside, get `reply`.
  void route(const std::string& path, Reply reply);
  // Every other request gets `reply`, or what `responder` makes of it.
  void answer(Reply reply);
  void respond(Responder responder);

  std::vector<ServedRequest> requests() const;
  std::size_t requests_to(std::string_view path) const;
  // Waits until `count` requests have arrived (the test's own time-out bounds it).
  std::vector<ServedRequest> wait_for(std::size_t count) const;
  // Waits until `count` connections have been accepted.
  void wait_for_connections(std::size_t count) const;
  std::size_t connections() const;
  // Closes every connection waiting for its next request, as a server ending
  // idle keep-alive connections does, and returns once they are closed. Each open
  // connection is first let finish its answer and come back to waiting.
  void close_idle();

  using Clock = std::chrono::steady_clock;
  // When clients closed connections the server was pausing or stalling on,
  // in that order; waits until there are `count` of them.
  std::vector<Clock::time_point> wait_for_client_closes(std::size_t count) const;

 private:
  struct Connection;
  struct Machinery;
  void serve(const std::shared_ptr<Connection>& connection);
  void record(const ServedRequest& request);
  // Waits up to `pause` (until the server stops when none), or until the
  // client closes; false when it closed, which is recorded.
  bool hold(Connection& connection, std::optional<std::chrono::milliseconds> pause);
  Responder responder_for(const ServedRequest& request) const;

  LoopbackServerOptions options_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  Responder fallback_;
  std::vector<ServedRequest> requests_;
  std::size_t connections_ = 0;
  std::vector<Clock::time_point> client_closes_;
  std::unique_ptr<Machinery> machinery_;
};

// A whole response with a Content-Length; `headers`: lines, each ending in "\r\n".
std::string http_response(int status, std::string_view body, std::string_view headers = {});
// The same response, leaving the connection open for the next request.
Reply kept_response(int status, std::string_view body, std::string_view headers = {});
// An empty response sending the client on to `location`.
std::string redirect_response(int status, std::string_view location);
// The body in chunks of `chunk_size` bytes.
std::string chunked_response(int status, std::string_view body, std::size_t chunk_size = 1000);
// The head of a whole response, but only the first `sent` bytes of its body.
std::string cut_response(int status, std::string_view body, std::size_t sent);

}  // namespace kelvo::testing
