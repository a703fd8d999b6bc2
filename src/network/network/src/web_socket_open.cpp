// Opening a WebSocket for an extension: the URL and its host checked as
// requests' are, each step bounded, then the channel over the connection.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <algorithm>
#include <atomic>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>

#include "kelvo/base/ascii.h"
#include "kelvo/base/web_url.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/network/network.h"
#include "kelvo/network_rules/secret_refs.h"
#include "kelvo/platform/address_guard.h"
#include "web_socket_channel.h"
#include "web_sockets.h"

namespace kelvo::network::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using Opened = kelvo::Expected<OpenedWebSocket, kelvo::AppError>;
using Resolved = kelvo::Expected<std::vector<std::string>, std::string>;

// Each of the lookup, a TCP connect, the TLS handshake and the WebSocket handshake.
constexpr auto kStepLimit = std::chrono::seconds(10);

// 65536 bytes, so a 1 MiB message goes out as 16 frames.
constexpr std::size_t kWriteBufferBytes = 64u << 10;

kelvo::Unexpected<kelvo::AppError> open_failure(std::string message) {
  return kelvo::Unexpected(kelvo::AppError::other(std::move(message)));
}

// Turns a Beast stream's completions into channel results, for plain and TLS streams alike. The
// handlers hold a bare `this`, so the owner must keep the channel alive until each operation has
// completed; Connection does so through the pointer in its callbacks.
template <class Stream>
class BeastChannel : public WebSocketChannel {
 public:
  template <class... Args>
  explicit BeastChannel(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  // Lets open_web_socket connect and shake hands on the stream before the channel is handed out.
  Stream& stream() { return ws_; }

  asio::any_io_executor executor() override { return ws_.get_executor(); }

  void read(std::function<void(WebSocketRead)> done) override {
    // One buffer serves each read in turn, so a second read must not start before the first has
    // completed.
    buffer_.clear();
    ws_.async_read(buffer_, [this, done = std::move(done)](beast::error_code error, std::size_t) {
      if (!error) {
        WebSocketRead read;
        read.kind = WebSocketRead::Kind::Message;
        read.text = ws_.got_text();
        read.data = beast::buffers_to_string(buffer_.data());
        // The message has been copied out, and the buffer is emptied before `done`, which may
        // start the next read at once.
        buffer_.clear();
        return done(std::move(read));
      }
      done(ended_by(error));
    });
  }

  void write_text(std::string text, std::function<void(bool)> done) override {
    // The write refers to these bytes without copying them, so they have to stay in a member until
    // the handler runs. A second write started meanwhile would overwrite them.
    out_ = std::move(text);
    ws_.text(true);
    ws_.async_write(asio::buffer(out_),
                    [this, done = std::move(done)](beast::error_code error, std::size_t) {
                      // Must come before `done`: on success that starts the next write, whose text
                      // is then in `out_` and would be wiped.
                      out_.clear();
                      done(!error);
                    });
  }

  void write_close(std::uint16_t code, std::string reason,
                   std::function<void(WebSocketRead)> done) override {
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                    [this, done = std::move(done)](beast::error_code error) {
                      // A finished close handshake comes back without an error. It is mapped to
                      // `closed` so that ended_by reports it as Closed with the peer's code and
                      // reason.
                      done(ended_by(error ? error : beast::error_code(websocket::error::closed)));
                    });
  }

  void abort() override {
    beast::error_code ignored;
    // Goes straight to the TCP socket, with no close frame and no TLS shutdown, so pending
    // operations fail at once. The error is ignored because the socket may be closed already, as
    // when finish_reading follows a time-out.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  WebSocketRead ended_by(const beast::error_code& error) {
    WebSocketRead read;
    if (error == websocket::error::closed) {
      read.kind = WebSocketRead::Kind::Closed;
      // Beast keeps the peer's close frame in reason(); the code is 0 if the frame carried none.
      read.close_code = ws_.reason().code;
      read.close_reason = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
    } else {
      // Both a read displaced by our own close and one ended by abort arrive as operation_aborted.
      // Connection tells them apart by its own flags.
      read.cancelled = error == asio::error::operation_aborted;
      read.data = error.message();
    }
    return read;
  }

  Stream ws_;
  beast::flat_buffer buffer_;
  std::string out_;
};

using PlainChannel = BeastChannel<websocket::stream<beast::tcp_stream>>;

// The TLS context lives as long as the stream that refers to it.
struct TlsContextHolder {
  explicit TlsContextHolder(const std::string& trust_anchor_pem)
      : context(asio::ssl::context::tls_client) {
    // A given PEM takes the place of the system's default certificate locations; the two are not
    // combined.
    if (trust_anchor_pem.empty()) {
      context.set_default_verify_paths();
    } else {
      context.add_certificate_authority(
          asio::buffer(trust_anchor_pem.data(), trust_anchor_pem.size()));
    }
    // Makes the handshake fail when the server's certificate does not verify against those
    // anchors.
    context.set_verify_mode(asio::ssl::verify_peer);
  }
  asio::ssl::context context;
};

// The order of the bases matters: the holder comes first, so the context is built before the
// stream that refers to it and destroyed after it.
class TlsChannel final
    : private TlsContextHolder,
      public BeastChannel<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> {
 public:
  TlsChannel(const asio::any_io_executor& executor, const std::string& trust_anchor_pem)
      : TlsContextHolder(trust_anchor_pem), BeastChannel(executor, context) {}
};

// Blocks a blocking-pool thread, never a worker; a lookup that outlasts the
// limit is abandoned (it cannot be stopped) and its answer dropped.
asio::awaitable<Resolved> resolve_within_limit(const NetworkServices& services,
                                               std::shared_ptr<NameResolver> resolver,
                                               std::string host, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, kStepLimit);
  host::TaskExecutor& blocking = services.blocking();
  std::function<void(host::Completion<Resolved>)> start = [&blocking, resolver, host, port,
                                                           timer](host::Completion<Resolved> done) {
    // The timer and the lookup race on different threads. The atomic exchange lets the first one
    // answer and drops the other, so `done` is called once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto finish = [answered, done](Resolved resolved) {
      if (!answered->exchange(true)) done(std::move(resolved));
    };
    timer->async_wait([finish](beast::error_code error) {
      // A wait cancelled along with its timer arrives with an error and must not count as a
      // time-out.
      if (!error) finish(kelvo::Unexpected(std::string("no answer within 10 seconds")));
    });
    // The task holds its own copies and a share of the resolver, since it may still be running
    // after the coroutine has given up and returned.
    blocking.post([finish, resolver, host, port] {
      Resolved resolved = kelvo::Unexpected(std::string("lookup failed"));
      try {
        resolved = resolver->resolve(host, port);
      } catch (const std::exception& e) {
        // An exception becomes the lookup's failure, so the caller hears of it at once instead of
        // waiting for the timer.
        resolved = kelvo::Unexpected(std::string(e.what()));
      }
      finish(std::move(resolved));
    });
  };
  auto waiting = host::await_callback<Resolved>(std::move(start));
  Resolved resolved = co_await std::move(waiting);
  co_return resolved;
}

// Each authorised address in turn, each within the limit: the last failure's text, or "".
asio::awaitable<std::string> connect_any(beast::tcp_stream& stream,
                                         const std::vector<std::string>& addresses,
                                         std::uint16_t port, const ConnectionRoute& route) {
  // Returned as it stands if the list is empty.
  std::string failure = "no address to connect to";
  for (const auto& address : addresses) {
    // A route, when there is one, decides which address and port are dialled; otherwise both stay
    // as given.
    const auto [target, target_port] = route ? route(address, port) : std::pair{address, port};
    beast::error_code error;
    // Parses a numeric address and looks nothing up, so no name is resolved a second time here.
    const auto ip = asio::ip::make_address(target, error);
    if (error) {
      failure = error.message();
      continue;
    }
    // Renewed for each address, so three that do not answer can take up to 30 seconds together.
    stream.expires_after(kStepLimit);
    auto connecting = stream.async_connect(tcp::endpoint(ip, target_port),
                                           asio::redirect_error(asio::use_awaitable, error));
    co_await std::move(connecting);
    if (!error) {
      // The deadline belongs to the stream, not to the connect. Left in place it would cut off
      // whatever runs when the ten seconds are over.
      stream.expires_never();
      co_return std::string();
    }
    failure = error.message();
    // The next attempt needs a fresh socket, for instance when an IPv6 address follows an IPv4
    // one.
    stream.close();
  }
  co_return failure;
}

// The request line's target: the path and query of the URL as the caller
// wrote it, which must be a valid request URI as it stands.
kelvo::Expected<std::string, std::string> request_target(std::string_view text) {
  // Skips the scheme and the slashes after it, then takes everything from the end of the authority
  // up to the fragment. A URL with path /chat, query ?x=1 and fragment #top gives "/chat?x=1".
  auto at = text.find(':');
  at = at == std::string_view::npos ? text.size() : at + 1;
  while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
  const auto path_start = std::min(text.find_first_of("/\\?#", at), text.size());
  const auto path_end = std::min(text.find('#', path_start), text.size());
  std::string target(text.substr(path_start, path_end - path_start));
  // Spaces, control characters, backslashes and non-ASCII bytes are refused, not percent-encoded.
  // The unsigned type keeps bytes from 0x80 up from comparing as negative.
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7f || c == '\\')
      return kelvo::Unexpected("invalid request URI '" + target + "'");
  // A request target has to start with a slash: no path gives "/", and a bare "?x=1" gives
  // "/?x=1".
  if (target.empty() || target.front() == '?') target.insert(0, "/");
  return target;
}

// Accepts tab, printable ASCII and bytes from 0x80 up. Carriage return and line feed are refused,
// so a value cannot break out of its header line.
bool header_value_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); });
}

// The extension's headers, none of which may be one the handshake sets itself.
kelvo::Expected<void, std::string> check_extension_headers(
    const std::optional<HeaderMap>& headers) {
  if (!headers) return {};
  for (const auto& [name, value] : *headers) {
    if (!network_rules::is_http_token(name))
      return kelvo::Unexpected("invalid header name '" + name + "'");
    if (!header_value_ok(value)) return kelvo::Unexpected("invalid value of header '" + name + "'");
    // Header names ignore case, so "Sec-WebSocket-Key" has to match the lower-case prefix below.
    const std::string lower = ascii::lower(name);
    if (lower == "host" || lower == "connection" || lower == "upgrade" ||
        lower.starts_with("sec-websocket-"))
      return kelvo::Unexpected("header '" + name + "' is set by the handshake itself");
  }
  return {};
}

template <class Stream>
void prepare(Stream& ws, const std::optional<HeaderMap>& headers) {
  // The first value limits Beast's opening and closing handshakes. There is no idle limit and no
  // keep-alive ping, so a silent socket stays open.
  ws.set_option(websocket::stream_base::timeout{kStepLimit, websocket::stream_base::none(), false});
  // A longer message makes the read fail, which Connection reports as an error followed by a close
  // with 1006.
  ws.read_message_max(kMaxIncomingMessageBytes);
  // A client masks what it sends through this buffer, one frame and one write
  // per buffer's worth: at the default 4 KiB a 1 MiB message took 256 of each.
  ws.write_buffer_bytes(kWriteBufferBytes);
  // Runs when the handshake request is built, so it must be set before async_handshake. It holds
  // its own copy of the headers, as the stream keeps the decorator.
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    // Removed before the extension's headers are added, so a User-Agent goes out only if the
    // extension supplies one.
    request.erase(beast::http::field::user_agent);
    if (headers)
      for (const auto& [name, value] : *headers) request.insert(name, value);
  }));
}

}  // namespace

// Checks that need no network come first, then lookup, authorisation, connect and handshakes. Any
// failure returns early, and the channel built so far is destroyed with its socket.
asio::awaitable<Opened> open_web_socket(std::shared_ptr<NetworkServices> services, std::string url,
                                        std::optional<HeaderMap> headers,
                                        std::optional<network_rules::LanPolicy> lan_policy) {
  const auto parsed = parse_web_url(url);
  if (!parsed)
    co_return open_failure("Invalid WebSocket URL '" + url + "': not a valid absolute URL");
  if (!parsed->is_socket())
    co_return open_failure("URL scheme '" + parsed->scheme +
                           "' is not allowed. Only ws and wss are permitted.");
  if (parsed->host.empty()) co_return open_failure("URL missing host");
  const std::string host = bare_host(*parsed);
  if (ascii::lower(host) == "localhost")
    co_return open_failure("Requests to localhost are not allowed");
  const std::uint16_t port = port_of(*parsed);
  // Taken once, so the resolver, the route and the trust anchor come from the same settings even
  // if these change while the coroutine is suspended.
  const auto routes = services->routes().current();

  std::vector<std::string> addresses;
  // An address written in the URL needs no lookup but goes through the same authorisation below.
  if (auto literal = ip_literal(*parsed)) {
    addresses.push_back(*literal);
  } else {
    auto pending = resolve_within_limit(*services, routes.resolver, host, port);
    auto resolved = co_await std::move(pending);
    if (!resolved)
      co_return open_failure("DNS lookup failed for '" + host + "': " + resolved.error());
    if (resolved->empty()) co_return open_failure("No IP addresses found for '" + host + "'");
    addresses = std::move(*resolved);
  }
  // Judges the very list that connect_any will dial. Since the name is not looked up again, a
  // changed DNS answer cannot slip in between the check and the connection.
  if (auto allowed =
          authorize_resolved_target(host, port, addresses, lan_policy ? &*lan_policy : nullptr);
      !allowed)
    co_return kelvo::Unexpected(std::move(allowed).error());
  // One restricted address is enough, whichever of them is reached: a public and a private one
  // together give true. close_restricted_for_extension relies on this flag.
  const bool restricted = std::any_of(addresses.begin(), addresses.end(),
                                      [](const auto& a) { return platform::is_restricted_ip(a); });

  const auto executor = co_await asio::this_coro::executor;
  // The channel's handlers run on this strand, and Connection posts its own work there too, which
  // is what lets it keep unlocked state.
  const auto strand = asio::make_strand(executor);
  const bool tls = parsed->scheme == "wss";
  // One of the two is filled, depending on the scheme; `tcp` points into it and owns nothing.
  std::unique_ptr<PlainChannel> plain;
  std::unique_ptr<TlsChannel> secure;
  beast::tcp_stream* tcp = nullptr;
  if (tls) {
    secure = std::make_unique<TlsChannel>(strand, routes.trust_anchor_pem);
    tcp = &beast::get_lowest_layer(secure->stream());
  } else {
    plain = std::make_unique<PlainChannel>(strand);
    tcp = &beast::get_lowest_layer(plain->stream());
  }
  auto connecting = connect_any(*tcp, addresses, port, routes.route);
  const std::string connect_failure = co_await std::move(connecting);
  if (!connect_failure.empty())
    co_return open_failure("WebSocket TCP connection failed: " + connect_failure);

  // Looked at after the connection is up, so with a bad target and an unreachable host the
  // connection failure is the one reported.
  auto target = request_target(url);
  if (!target) co_return open_failure("Failed to build WebSocket request: " + target.error());
  if (auto checked = check_extension_headers(headers); !checked)
    co_return open_failure("Failed to build WebSocket request: " + checked.error());
  const std::string handshake_host = bare_host(*parsed);

  beast::error_code error;
  if (tls) {
    auto& ws = secure->stream();
    auto& ssl = ws.next_layer();
    // verify_peer checks the certificate chain; this callback also ties the certificate to the
    // host asked for. It has to be in place before the handshake that calls it.
    ssl.set_verify_callback(asio::ssl::host_name_verification(bare_host(*parsed, true)));
    // The server name extension carries host names, not IP addresses, so it is left out for a
    // literal. The call returns 0 on failure.
    if (!ip_literal(*parsed) && !SSL_set_tlsext_host_name(ssl.native_handle(), host.c_str()))
      co_return open_failure("WebSocket TLS connection failed: cannot set the server name");
    tcp->expires_after(kStepLimit);
    auto shaking = ssl.async_handshake(asio::ssl::stream_base::client,
                                       asio::redirect_error(asio::use_awaitable, error));
    co_await std::move(shaking);
    // Cleared whether or not the handshake worked. From here the WebSocket stream's own timeout
    // applies, and a deadline left on the TCP stream would interfere with it.
    tcp->expires_never();
    if (error) co_return open_failure("WebSocket TLS connection failed: " + error.message());
    prepare(ws, headers);
    auto upgrading = ws.async_handshake(handshake_host, *target,
                                        asio::redirect_error(asio::use_awaitable, error));
    co_await std::move(upgrading);
    if (error) co_return open_failure("WebSocket TLS connection failed: " + error.message());
    // Only the pointer moves; the stream stays where it is, so nothing that refers to it is
    // disturbed.
    co_return OpenedWebSocket{std::move(secure), restricted};
  }
  // connect_any has already cleared the TCP deadline, so the plain path goes straight to the
  // upgrade, limited by the timeout that prepare sets.
  auto& ws = plain->stream();
  prepare(ws, headers);
  auto upgrading =
      ws.async_handshake(handshake_host, *target, asio::redirect_error(asio::use_awaitable, error));
  co_await std::move(upgrading);
  if (error) co_return open_failure("WebSocket connection failed: " + error.message());
  co_return OpenedWebSocket{std::move(plain), restricted};
}

}  // namespace kelvo::network::detail
