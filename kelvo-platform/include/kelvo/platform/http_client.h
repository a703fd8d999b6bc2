#pragma once
// One HTTP/1.1 request over plain TCP ("http://") or TLS ("https://", with the
// system trust store and a host-name check), bounded by a total time-out from
// connect to the last body byte and, when set, by an idle limit on each wait
// for more of the answer. Interim 1xx answers are skipped. Redirects are not
// followed unless the request allows some: then a 3xx with a Location is
// followed on a new connection. With a connection pool
// (http_connection_pool.h) a connection is kept after a whole answer for the
// next request to the same origin (a TLS one for a request on the same event
// loop that trusts the same anchor). Name resolution is the system resolver's and
// keeps its own limits, unless the caller pins the addresses to connect to or
// gives a lookup of its own.
// Requests made for extensions refuse hops whose name resolves to a
// restricted address.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/http_proxy.h"

namespace kelvo::platform {

class HttpConnectionPool;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A name lookup in place of the system resolver's: called with a hop's host
// and port, it calls `found` once, from any thread, with the addresses
// (text), none when the name is not found.
using HttpLookup = std::function<void(const std::string& host, const std::string& port,
                                      std::function<void(std::vector<std::string>)> found)>;

struct HttpRequest {
  // An HTTP method token, upper case. A "HEAD" answer has no body (no body
  // file is written), and its head is kept as received: a Content-Length is
  // not checked or used, so odd values reach the caller unchanged.
  std::string method = "GET";
  std::string url;
  // Sent in this order after User-Agent. A name's first entry replaces a
  // header the client sets itself (Host, User-Agent); a name may repeat.
  HttpHeaders headers;
  std::string body;        // a GET with no body is sent without Content-Length
  std::string user_agent;  // empty: no User-Agent header
  // Zero: no total time-out; the connect and idle limits still hold.
  std::chrono::milliseconds timeout{30'000};
  // Zero: none. Otherwise a wait this long for the next bytes of the answer
  // (from the TLS handshake on) fails with a Transport error saying no data
  // arrived for that long, however long the whole may take.
  std::chrono::milliseconds idle_timeout{0};
  // Zero: none. Otherwise the final answer's head must have arrived this long
  // after the request started (a later one fails with a Transport error
  // saying so), and then the body is bound only by the other limits.
  std::chrono::milliseconds head_timeout{0};
  // Set: a 2xx answer's body is handed to it piece by piece as the socket
  // delivers it (a chunked body's framing removed, its trailer skipped),
  // from the coroutine that awaits the request and before anything more is
  // read, and is not kept in the response; false stops the reading there
  // and the request completes with the head. Any other answer's body goes
  // into the response, its first body_limit bytes only: the rest is not read.
  std::function<bool(std::string_view)> on_body_data;
  // Called after each body chunk is stored (in the body file or the
  // response), chunks being what the socket delivers, with the bytes received
  // so far and the declared length (0 when the answer declares none, as a
  // chunked one).
  std::function<void(std::uint64_t received, std::uint64_t declared)> on_body_chunk;
  std::size_t body_limit = 8u << 20;  // a longer response body fails the request
  // Zero: the connect shares the total time-out only (without one, the system's limit).
  std::chrono::milliseconds connect_timeout{0};
  // Set: the body is written to this file (created or truncated) as it
  // arrives instead of into the response; a write failure is a BodyWrite error.
  // Only a 2xx answer's body is written: any other answer ends at its head,
  // so an error page is never taken for the download nor reported as its progress.
  std::optional<std::filesystem::path> body_file;
  // PEM certificates trusted in place of the system store; empty: the system store.
  std::string trust_anchor_pem;
  // 3xx answers followed; each hop must be https when `https_redirects_only`.
  // A hop to another origin never carries the Authorization header.
  unsigned max_redirects = 0;
  bool https_redirects_only = true;
  // Set ("http://host:port"): with `https_redirects_only`, plain hops to this one origin pass too.
  std::string plain_redirect_origin;
  // Set: every resolved address of every hop is checked before connecting, and a
  // name with any protected address (address_guard.h) fails with RefusedAddress.
  bool refuse_protected_addresses = false;
  // With the check on, 127.0.0.1 still passes: only for tests on a loopback server.
  bool allow_loopback_for_testing = false;
  // Set: the host is not looked up; these addresses (text) are tried in turn
  // with the URL's port. The caller has checked them; redirects are not
  // followed, since another host would need a lookup of its own.
  std::vector<std::string> pinned_addresses;
  // Set: each hop's host is looked up here instead of by the system resolver
  // (a test holds a lookup this way). Either way a request whose coroutine is
  // cancelled during the lookup ends at once, without waiting for it.
  HttpLookup lookup;
  // Set: where a connection meant for (address, port) is actually opened. The
  // network services' tests carry connections meant for checked public
  // addresses to a loopback server this way; empty: the address itself.
  std::function<std::pair<std::string, std::uint16_t>(const std::string& address,
                                                      std::uint16_t port)>
      route_connection;
  // Set: a connection is taken from here when one to the origin is idle
  // (TLS: one opened on this request's event loop and verified against the
  // same trust anchor), and given back once its answer was read whole. A reused connection
  // that the peer closed before answering is replaced by a new one, the
  // request sent again, unless it is a POST whose request went out whole:
  // that one may have been acted on, so its failure is reported instead.
  // With pinned addresses the pool must serve only requests pinned to the
  // same addresses (and route): a kept connection is to one of them.
  std::shared_ptr<HttpConnectionPool> connection_pool;
  // Set: every connection goes to this HTTP proxy (looked up by the system
  // resolver), not to the host's addresses: a plain request is sent to it
  // whole, with the absolute URL as its target, and a TLS one through the
  // tunnel a CONNECT asks it for, the certificate still checked against the
  // host. Such a request keeps no connection, and its host's addresses are
  // the proxy's to find: the pinned ones and the protected-address check
  // are not used.
  std::optional<HttpProxy> proxy;
  // Names (any letter case) of headers whose values are secret besides those
  // that always are (Authorization, Proxy-Authorization, Cookie): the
  // request's description shows "[sensitive]" in place of their values.
  std::vector<std::string> sensitive_headers;
};

struct HttpResponse {
  unsigned status = 0;
  HttpHeaders headers;    // in the order received, repeated names kept
  std::string body;       // bytes, not necessarily text
  std::string final_url;  // the address of the hop that answered, after redirects
  // With on_body_data, false when an answer other than a 2xx failed part-way
  // through its body: `body` then holds nothing.
  bool body_complete = true;
};

enum class HttpErrorKind {
  UnsupportedUrl,  // not http(s), credentials in it, no host, or characters that cannot go on the
                   // wire
  UnsupportedMethod,
  InvalidHeader,     // an empty name, or a line break in a name or value
  Transport,         // resolve, connect, TLS, time-out, protocol or body-limit failure
  InsecureRedirect,  // a redirect to a non-https address; the message is that address
  TooManyRedirects,
  BodyWrite,       // the body file could not be written
  RefusedAddress,  // a hop's name resolved to a protected address
};

// The message of the Transport error for a body longer than `body_limit`.
inline constexpr std::string_view kBodyLimitExceeded = "body limit exceeded";

struct HttpError {
  HttpErrorKind kind;
  std::string message;

  kelvo::AppError to_app_error() const { return kelvo::AppError::network(message); }
};

// The standard reason phrase of a status code, "" for a code without one.
std::string_view reason_phrase(unsigned status);

// The request as a log line shows it: method, the URL's origin (a path or
// query may hold a token) and headers, each sensitive value replaced by
// "[sensitive]". A failed request is logged this way at the debug level.
std::string describe_request(const HttpRequest& request);

// Blocks the calling thread until the answer, a failure or the time-out.
// Header values, which may carry credentials, are wiped once the request has
// ended (http_send_async: in its own copy of the request).
kelvo::Expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

}  // namespace kelvo::platform
