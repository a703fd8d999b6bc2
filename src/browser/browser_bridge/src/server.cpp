/*
 * Runs the loopback HTTP and WebSocket endpoint through which browser companions pair and connect.
 * start binds a port and launches one io thread; there accept_loop spawns a serve coroutine for
 * each connection, which checks Host and Origin and answers requests through route. A GET of
 * /bridge instead hands the stream to admit, which checks the token, completes the upgrade and
 * runs the companion. Session bookkeeping belongs to the io thread and has no lock, so the
 * destructor posts stop_all there and then joins the thread.
 */
#include "kelvo/browser_bridge/server.h"

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <map>
#include <thread>

#include "companion_socket.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/host/timer_service.h"
#include "request_parts.h"

namespace kelvo::browser_bridge {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::size_t kMaxHeadBytes = 8 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024;
// How long one status request is held open while the user decides.
constexpr std::chrono::seconds kPairStatusWait{60};
// Counted in bytes and checked before a BrowserKey is built, which bounds the keys that the rate
// limiter and pairing registry store.
constexpr std::size_t kMaxVariantBytes = 64;
constexpr std::string_view kSubprotocol = "kelvo.v1";

struct PairRequestBody {
  std::string family;
  std::string variant;
};

KELVO_FIELDS(PairRequestBody, family, variant);
KELVO_FIELDS_UNKNOWN_KEYS(PairRequestBody, Skip);

}  // namespace

// Shared by the BridgeServer, the io thread and the running coroutines, so a suspended coroutine
// never resumes into a destroyed Core.
struct BridgeServer::Core : std::enable_shared_from_this<BridgeServer::Core> {
  // What stop_all needs to end one connection. close_socket follows the socket's current owner:
  // serve's stream first, empty during the hand-over, then the companion socket.
  struct Session {
    asio::cancellation_signal cancel;
    std::function<void()> close_socket;
    // True while the connection counts towards open_http; admit clears it when it lowers the
    // counter, so end_session does not lower it a second time.
    bool http = true;
  };

  BridgeState state;
  Options options;
  // The hint of 1 fits the single thread that runs this context.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  // Written before the io thread starts and not changed afterwards, so port() can read it from any
  // thread without a lock.
  std::uint16_t port = 0;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  // Touched on the io thread only.
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
  std::uint64_t next_session = 0;
  // Equals the number of sessions whose http flag is set. Upgraded connections have left this
  // count, so the accept limit does not apply to them.
  std::size_t open_http = 0;
  bool stopping = false;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<Session> session,
                              std::uint64_t id);
  asio::awaitable<Response> route(const Request& request, std::string_view path,
                                  std::string_view query);
  asio::awaitable<void> admit(beast::tcp_stream stream, Request request, std::string_view query,
                              std::shared_ptr<Session> session);
  void end_session(std::uint64_t id);
  void stop_all();
};

namespace {

Response text_reply(const Request& request, http::status status, std::string text) {
  Response response{status, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(text);
  return response;
}

Response json_reply(const Request& request, const kelvo::Json& value) {
  Response response{http::status::ok, request.version()};
  response.set(http::field::content_type, "application/json");
  // Our HTTP replies list their keys in alphabetical order.
  response.body() = dump_sorted_lossy(value);
  return response;
}

// The view points into the request and must not outlive it or be used after the request is moved.
std::optional<std::string_view> header_of(const Request& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

// Compares items without regard to case, so "keep-alive, Upgrade" contains "upgrade".
bool has_token(std::string_view list, std::string_view token) {
  for (;;) {
    const auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (beast::iequals(item, token)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The upgrade's own refusals, in the order they are checked.
std::optional<std::string> upgrade_refusal(const Request& request) {
  const auto connection = header_of(request, http::field::connection);
  if (!connection || !has_token(*connection, "upgrade"))
    return "Connection header did not include 'upgrade'";
  const auto upgrade = header_of(request, http::field::upgrade);
  if (!upgrade || !has_token(*upgrade, "websocket"))
    return "`Upgrade` header did not include 'websocket'";
  const auto version = header_of(request, http::field::sec_websocket_version);
  if (!version || *version != "13") return "`Sec-WebSocket-Version` header did not include '13'";
  if (!header_of(request, http::field::sec_websocket_key))
    return "`Sec-WebSocket-Key` header missing";
  return std::nullopt;
}

// Parameters after ";" are cut off first: "application/problem+json; charset=utf-8" passes through
// its "+json" suffix.
bool is_json_content(const Request& request) {
  const auto type = header_of(request, http::field::content_type);
  if (!type) return false;
  const auto essence = type->substr(0, type->find(';'));
  return beast::iequals(essence, "application/json") ||
         (essence.starts_with("application/") && essence.ends_with("+json"));
}

// Tells three failures apart: another content type gives 415, text that is not JSON gives 400, and
// JSON of the wrong shape gives 422.
Expected<PairRequestBody, Response> read_pair_body(const Request& request) {
  if (!is_json_content(request))
    return Unexpected(text_reply(request, http::status::unsupported_media_type,
                                 "Expected request with `Content-Type: application/json`"));
  const std::string& body = request.body();
  try {
    // Parsed only to find syntax errors, and the value is discarded; the typed read below starts
    // again from the text.
    static_cast<void>(kelvo::parse_json(body));
  } catch (const std::exception& error) {
    return Unexpected(
        text_reply(request, http::status::bad_request,
                   std::string("Failed to parse the request body as JSON: ") + error.what()));
  }
  fields::Options options;
  options.struct_arrays = true;
  auto read = fields::read<PairRequestBody>(body, options);
  if (!read)
    return Unexpected(text_reply(
        request, http::status::unprocessable_entity,
        "Failed to deserialize the JSON body into the target type: " + read.error().text()));
  return std::move(*read);
}

}  // namespace

// Builds the reply for every path except /bridge. Branches set only status and body, because serve
// fills in keep-alive and payload headers before writing. Known paths with the wrong method give
// 405 and anything unmatched gives 404.
asio::awaitable<Response> BridgeServer::Core::route(const Request& request, std::string_view path,
                                                    std::string_view query) {
  static_cast<void>(query);
  const auto method = request.method();
  if (path == "/discover") {
    if (method != http::verb::get)
      co_return text_reply(request, http::status::method_not_allowed, "");
    co_return json_reply(request, {{"name", "kelvo"}, {"version", options.version}});
  }
  if (path == "/pair-request") {
    if (method != http::verb::post)
      co_return text_reply(request, http::status::method_not_allowed, "");
    auto body = read_pair_body(request);
    if (!body) co_return std::move(body.error());
    const auto family = family_of_wire(body->family);
    if (!family)
      co_return text_reply(request, http::status::bad_request, "unknown family: " + body->family);
    if (body->variant.size() > kMaxVariantBytes)
      co_return text_reply(request, http::status::bad_request, "variant too long");
    const BrowserKey key{*family, body->variant};
    // Checked before the registry, so a limited browser takes no pending place and opens no
    // prompt. admit spends from the same limiter under the same key, so pairing and connecting
    // share one allowance.
    if (auto retry = state.rate_limiter->check_at(key, state.timers->clock().now()))
      co_return text_reply(request, http::status::too_many_requests,
                           "rate limited; retry after " + std::to_string(*retry) + "s");
    std::optional<std::string> origin;
    if (auto given = header_of(request, http::field::origin)) origin = std::string(*given);
    auto id = state.pairings->request(key, origin);
    if (!id) co_return text_reply(request, http::status::service_unavailable, id.error());
    // The windows are told only once the request is registered, so the id they receive can already
    // be resolved.
    if (state.emit_to_windows) {
      state.emit_to_windows("browser:pair-request",
                            {{"family", body->family},
                             {"origin", origin ? kelvo::Json(*origin) : kelvo::Json()},
                             {"pairing_id", *id},
                             {"variant", body->variant}});
    }
    co_return json_reply(request, {{"pairing_id", *id}});
  }
  constexpr std::string_view kStatusPrefix = "/pair-status/";
  // Accepts exactly one segment after the prefix; a further "/" falls through to 404.
  if (path.starts_with(kStatusPrefix) &&
      path.find('/', kStatusPrefix.size()) == std::string_view::npos) {
    if (method != http::verb::get)
      co_return text_reply(request, http::status::method_not_allowed, "");
    // This is a path, not a form, so "+" stays a plus sign.
    auto id = percent_decode(path.substr(kStatusPrefix.size()), false);
    if (!id)
      co_return text_reply(request, http::status::bad_request, "Invalid URL: bad percent escape");
    // A long poll: the reply comes once the user decides or the wait ends. The registry gives an
    // outcome out once, so asking again after "approved" yields "unknown".
    auto waiting = state.pairings->wait(std::move(*id), kPairStatusWait);
    const PairStatus status = co_await std::move(waiting);
    switch (status.kind) {
      case PairStatus::Kind::Approved:
        co_return json_reply(request, {{"status", "approved"}, {"token", status.token}});
      case PairStatus::Kind::Denied:
        co_return json_reply(request, {{"status", "denied"}});
      case PairStatus::Kind::TimedOut:
        co_return json_reply(request, {{"status", "timed_out"}});
      case PairStatus::Kind::NotFound:
        break;
    }
    co_return json_reply(request, {{"status", "unknown"}});
  }
  co_return text_reply(request, http::status::not_found, "");
}

// Decides a WebSocket request in two stages. Malformed requests and token store errors are
// answered as plain HTTP; rate limits and token problems let the upgrade complete and then send a
// close frame, because a browser script can read a close code but not the status of a failed
// handshake.
asio::awaitable<void> BridgeServer::Core::admit(beast::tcp_stream stream, Request request,
                                                std::string_view query,
                                                std::shared_ptr<Session> session) {
  // These replies do not pass through serve's writing step, so they are completed here and always
  // end the connection.
  auto refuse = [&](http::status status, std::string text) -> std::optional<Response> {
    auto response = text_reply(request, status, std::move(text));
    response.keep_alive(false);
    response.prepare_payload();
    return response;
  };
  std::optional<Response> refusal;
  std::optional<std::string> header_token;
  std::optional<std::string> protocol_token;
  bool answer_subprotocol = false;
  BrowserKey key;
  // The first failing check decides the reply. None of these refusals reaches the rate limiter, so
  // a malformed request costs no allowance.
  if (auto text = upgrade_refusal(request)) {
    refusal = refuse(http::status::bad_request, *text);
  } else if (auto fields = read_bridge_query(query); !fields) {
    refusal =
        refuse(http::status::bad_request, "Failed to deserialize query string: " + fields.error());
  } else if (auto family = family_of_wire(fields->first); !family) {
    refusal = refuse(http::status::bad_request, "bad family: " + fields->first);
  } else if (fields->second.size() > kMaxVariantBytes) {
    refusal = refuse(http::status::bad_request, "variant too long");
  } else {
    key = BrowserKey{*family, fields->second};
    if (auto value = header_of(request, http::field::authorization);
        value && usable_header_value(*value))
      header_token = token_from_authorization(*value);
    // A header with unusable bytes is treated as absent, which can end in "missing token" below.
    if (auto value = header_of(request, http::field::sec_websocket_protocol);
        value && usable_header_value(*value)) {
      protocol_token = token_from_subprotocols(*value);
      answer_subprotocol = protocol_token && offers_subprotocol(*value, kSubprotocol);
    }
  }
  std::optional<Connection::CloseFrame> close;
  if (!refusal) {
    // Comes before the token lookup, so a limited key causes no read of the token store.
    if (state.rate_limiter->check_at(key, state.timers->clock().now())) {
      close = Connection::CloseFrame{1013, "rate limited"};
    } else if (!header_token && !protocol_token) {
      close = Connection::CloseFrame{1008, "missing token"};
    } else {
      // The Authorization token wins when both are given; a wrong one is not made good by a
      // correct subprotocol token.
      const std::string& presented = header_token ? *header_token : *protocol_token;
      auto stored = state.token_store->get(key);
      // Two layers: an error means the store could not be read and gives 500, while an empty
      // optional means no token is stored and is closed like a wrong token.
      if (!stored) {
        refusal = refuse(http::status::internal_server_error, stored.error());
      } else if (!*stored || !tokens_equal(presented, **stored)) {
        close = Connection::CloseFrame{1008, "unauthorized"};
      }
    }
  }
  if (refusal) {
    beast::error_code error;
    co_await http::async_write(stream, *refusal, asio::redirect_error(asio::use_awaitable, error));
    stream.socket().shutdown(tcp::socket::shutdown_both, error);
    co_return;
  }

  // Shared because the session's close function and the running companion both need the socket.
  auto socket = std::make_shared<CompanionSocket>(std::move(stream));
  session->close_socket = [socket] {
    beast::error_code ignored;
    beast::get_lowest_layer(*socket).socket().close(ignored);
  };
  // From here the connection no longer counts as HTTP. The flag and the counter have to change
  // together, or end_session would count wrongly.
  session->http = false;
  --open_http;
  socket->read_message_max(kMaxCompanionMessage);
  // Names only the protocol, never the item carrying the token. Browsers fail a handshake that
  // answers with a subprotocol they did not offer, hence the earlier check of the list.
  if (answer_subprotocol) {
    socket->set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::sec_websocket_protocol, kSubprotocol);
    }));
  }
  beast::error_code error;
  // The HTTP parser has already consumed the upgrade request, so it is passed in rather than read
  // from the socket again.
  co_await socket->async_accept(request, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  if (close) {
    // The close frame goes out; the peer's answer is not waited for long.
    websocket::stream_base::timeout quick{std::chrono::seconds(1), std::chrono::seconds(1), false};
    socket->set_option(quick);
    const websocket::close_reason reason(static_cast<websocket::close_code>(close->code),
                                         close->reason);
    co_await socket->async_close(reason, asio::redirect_error(asio::use_awaitable, error));
    co_return;
  }
  // Thirty seconds bound the closing handshake, while an idle companion may stay connected without
  // limit and gets no automatic pings.
  socket->set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                     websocket::stream_base::none(), false});
  auto running = run_companion(socket, state, key);
  co_await std::move(running);
}

// Handles one connection from its first request to its end, looping while both sides keep it
// alive. The stream lives in this coroutine until /bridge moves it into admit.
asio::awaitable<void> BridgeServer::Core::serve(tcp::socket socket,
                                                std::shared_ptr<Session> session,
                                                std::uint64_t id) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  // Captures the stream by reference, so it has to be cleared before the stream is moved away.
  session->close_socket = [&stream] {
    beast::error_code ignored;
    stream.socket().close(ignored);
  };
  // Outlives the single request, because a read may already bring in the start of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeadBytes);
    parser.body_limit(kMaxBodyBytes);
    beast::error_code error;
    // A single deadline covers both head and body, so a slow sender cannot gain time by reaching
    // the body.
    stream.expires_after(options.head_time);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, error));
    // A request without a body is complete after its head and needs no second read.
    if (!error && !parser.is_done())
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      if (error == http::error::body_limit || error == http::error::header_limit) {
        // No complete request exists after a parse failure; the dummy only supplies a default HTTP
        // version for the reply.
        Request dummy;
        auto response = text_reply(
            dummy,
            error == http::error::body_limit ? http::status::payload_too_large
                                             : http::status::request_header_fields_too_large,
            error == http::error::body_limit ? "request body too large" : "request head too large");
        response.keep_alive(false);
        response.prepare_payload();
        stream.expires_after(options.head_time);
        co_await http::async_write(stream, response,
                                   asio::redirect_error(asio::use_awaitable, error));
      }
      break;
    }
    // Without this the old deadline would still apply to the reply, and a status poll may hold
    // that back for up to a minute.
    stream.expires_never();
    Request request = parser.release();
    const std::string_view target(request.target().data(), request.target().size());
    const auto question = target.find('?');
    // Copied out because target points into the request, which is moved into admit while the query
    // is still in use.
    const std::string path(target.substr(0, question));
    const std::string query(question == std::string_view::npos ? "" : target.substr(question + 1));

    std::optional<Response> forbidden;
    const auto host = header_of(request, http::field::host);
    if (!host || !allowed_host(*host, port)) {
      // /discover is open to any origin, but the Host check above still applies to it.
      forbidden = text_reply(request, http::status::forbidden, "Forbidden: unknown host");
    } else if (path != "/discover" && !allowed_origin(header_of(request, http::field::origin))) {
      forbidden = text_reply(request, http::status::forbidden, "Forbidden: origin not allowed");
    }
    if (!forbidden && path == "/bridge") {
      if (request.method() != http::verb::get) {
        forbidden = text_reply(request, http::status::method_not_allowed, "");
      } else {
        // The old function refers to the stream moved on the next line; admit installs a new one
        // once it has built the WebSocket.
        session->close_socket = nullptr;
        auto admitting = admit(std::move(stream), std::move(request), query, session);
        co_await std::move(admitting);
        break;
      }
    }
    Response response;
    if (forbidden) {
      response = std::move(*forbidden);
    } else {
      auto routing = route(request, path, query);
      response = co_await std::move(routing);
    }
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    if (error || !response.keep_alive()) break;
  }
  if (session->http) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }
  end_session(id);
}

// Does nothing for an id no longer in the map. Ids come from a rising counter, so a late call does
// not hit a newer session.
void BridgeServer::Core::end_session(std::uint64_t id) {
  const auto found = sessions.find(id);
  if (found == sessions.end()) return;
  if (found->second->http) --open_http;
  sessions.erase(found);
}

asio::awaitable<void> BridgeServer::Core::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    beast::error_code error;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    // Shutdown may begin after a connection was accepted but before this line runs; the socket
    // then closes as it goes out of scope.
    if (stopping) co_return;
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      continue;
    }
    // Over the limit the connection is closed without a reply, before a session exists, so no
    // counter needs undoing.
    if (open_http >= kMaxHttpConnections) {
      socket.close(error);
      continue;
    }
    ++open_http;
    auto session = std::make_shared<Session>();
    const auto id = next_session++;
    sessions.emplace(id, session);
    auto serving = serve(std::move(socket), session, id);
    // Binding the slot lets stop_all cancel this coroutine through its session; the result itself
    // is discarded.
    asio::co_spawn(io, std::move(serving),
                   asio::bind_cancellation_slot(session->cancel.slot(), asio::detached));
  }
}

// Must run on the io thread, as it reads the session map without a lock. The flag is set first so
// that an accept already completed is not served.
void BridgeServer::Core::stop_all() {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  // Copies: ending a session edits the map.
  auto live = sessions;
  for (auto& [id, session] : live) {
    // Terminal is the kind of cancellation a spawned coroutine honours by default. Closing the
    // socket as well ends any operation still pending on it.
    session->cancel.emit(asio::cancellation_type::terminal);
    if (session->close_socket) session->close_socket();
  }
}

// Tries the ports in ascending order and keeps the first that can be bound and listened on. The io
// thread starts last, so failures up to then return without a thread to stop.
Expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(BridgeState state,
                                                                         Options options) {
  auto core = std::make_shared<Core>();
  core->state = std::move(state);
  core->options = std::move(options);
  const auto range = core->options.ports;
  bool bound = false;
  // The counter is wider than a port: with a range ending at 65535, a 16-bit one would wrap to 0
  // and never pass the end.
  for (unsigned port = range.first; port <= range.last && !bound; ++port) {
    beast::error_code error;
    // A fresh acceptor for each port, so a failed attempt leaves no half-configured socket behind
    // for the next.
    tcp::acceptor acceptor(core->io);
    acceptor.open(tcp::v4(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
      acceptor.bind({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) continue;
    core->acceptor = std::move(acceptor);
    bound = true;
  }
  if (!bound)
    return Unexpected("no free port available in the browser bridge range (" +
                      std::to_string(range.first) + "-" + std::to_string(range.last) + ")");
  beast::error_code error;
  const auto local = core->acceptor.local_endpoint(error);
  if (error) return Unexpected(error.message());
  core->port = local.port();
  // Keeps run() from returning for lack of work until the destructor releases it.
  core->work.emplace(core->io.get_executor());
  {
    auto accepting = core->accept_loop();
    asio::co_spawn(core->io, std::move(accepting), asio::detached);
  }
  core->thread = std::thread([core] { core->io.run(); });
  return std::unique_ptr<BridgeServer>(new BridgeServer(core));
}

BridgeServer::BridgeServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Blocks until the io thread has finished. stop_all is posted before the work guard is released,
// so the context still has it to run, and run() returns once the cancelled coroutines have wound
// down. Calling this on the io thread itself would have the thread wait for its own end.
BridgeServer::~BridgeServer() {
  asio::post(core_->io, [core = core_] { core->stop_all(); });
  core_->work.reset();
  if (core_->thread.joinable()) core_->thread.join();
}

std::uint16_t BridgeServer::port() const { return core_->port; }

}  // namespace kelvo::browser_bridge
