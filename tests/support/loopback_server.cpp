/*
 * Serves scripted HTTP replies over blocking sockets, plain or TLS, and records what clients send.
 * The constructor opens the listener and starts an accepting thread, which gives each connection a
 * thread of its own in serve(). That thread reads a request, records it, picks a responder and
 * writes the reply, then reads again or closes as the reply asks. mutex_ guards the routes and the
 * records, the lifecycle mutex guards stopping and the connections' states, and neither is taken
 * here while the other is held.
 */
#include "loopback_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <sstream>
#include <thread>

namespace kelvo::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct LoopbackServer::Connection {
  explicit Connection(tcp::socket accepted) : socket(std::move(accepted)) {}

  // Calls `use` with the stream the bytes go through: the TLS session or the bare socket.
  template <class Use>
  auto with_stream(Use use) {
    // Both branches must have one type, so `use` has to return the same for either stream.
    return tls ? use(*tls) : use(socket);
  }

  tcp::socket socket;
  // Refers to `socket`, which is declared first so that it outlives the session.
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  bool closed = false;   // guarded by the server's lifecycle mutex
  bool waiting = false;  // for its next request; guarded likewise
};

namespace {

// Reads until one whole request is parsed. Gives std::nullopt when the stream ends or fails first,
// or when the bytes are not valid HTTP.
template <class Stream>
std::optional<ServedRequest> read_request(Stream& stream) {
  http::request_parser<http::string_body> parser;
  // Lets one put() go on from the header into the body.
  parser.eager(true);
  parser.header_limit(1 << 20);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  ServedRequest request;
  std::string unparsed;
  char buffer[16384];
  while (!parser.is_done()) {
    error_code error;
    const std::size_t got = stream.read_some(asio::buffer(buffer), error);
    if (error) return std::nullopt;
    // Kept exactly as received, chunk framing included, while the parser's body is the decoded
    // content.
    request.raw.append(buffer, got);
    unparsed.append(buffer, got);
    while (!unparsed.empty() && !parser.is_done()) {
      const std::size_t used = parser.put(asio::buffer(unparsed), error);
      unparsed.erase(0, used);
      // The parser stopped inside an element, such as a header cut between two reads. What it did
      // not use stays in `unparsed`, and the next read is appended to it.
      if (error == http::error::need_more) break;
      if (error) return std::nullopt;
    }
  }
  const auto& message = parser.get();
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) {
    std::string name(field.name_string());
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  request.body = message.body();
  return request;
}

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
}

}  // namespace

// Names were lowercased on reading and are compared exactly, so ask for "content-type", not
// "Content-Type". The first of repeated headers wins.
std::optional<std::string> ServedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

struct LoopbackServer::Machinery {
  // Declared first, so destroyed last: the acceptor and the connections' sockets use it.
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::condition_variable arrived;  // with the server's mutex_
  // Guards `stopping`, the two vectors and the `closed` and `waiting` flags of each connection.
  std::mutex lifecycle;
  std::condition_variable stopped;  // with `lifecycle`
  bool stopping = false;
  // Signalled when a connection closes and also when one starts waiting for a request;
  // close_idle() needs both.
  std::condition_variable closed;  // with `lifecycle`
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<std::thread> servers;
  std::thread accepting;
};

LoopbackServer::LoopbackServer(LoopbackServerOptions options)
    : options_(std::move(options)), machinery_(std::make_unique<Machinery>()) {
  // Set before the accepting thread exists, so the first request already finds a fallback.
  answer({http_response(404, "not found")});
  if (options_.tls) {
    auto& tls = machinery_->tls.emplace(asio::ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(options_.tls->certificate_pem));
    tls.use_private_key(asio::buffer(options_.tls->key_pem), asio::ssl::context::pem);
  }
  error_code error;
  asio::ip::address address = options_.ipv6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                            : asio::ip::address(asio::ip::address_v4::loopback());
  // A given address takes precedence over the `ipv6` choice. From here each step runs only if
  // those before it succeeded, so `error` keeps the first failure.
  if (!options_.address.empty()) address = asio::ip::make_address(options_.address, error);
  const tcp::endpoint endpoint(address, options_.port);
  auto& acceptor = machinery_->acceptor;
  if (!error) acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  // After a failure, such as a port already in use, listening() is false and no thread was
  // started, which the destructor checks for.
  if (error) {
    acceptor.close(error);
    return;
  }
  // Read back from the socket because a requested port of 0 makes the system choose one.
  port_ = acceptor.local_endpoint().port();
  machinery_->accepting = std::thread([this] {
    auto& m = *machinery_;
    while (true) {
      tcp::socket socket(m.io);
      error_code accept_error;
      m.acceptor.accept(socket, accept_error);
      if (accept_error) return;  // the destructor shut the listener down
      // The TLS session is only created here; its handshake runs in serve(), so a slow client does
      // not hold up the accepting of others.
      auto connection = std::make_shared<Connection>(std::move(socket));
      if (m.tls)
        connection->tls =
            std::make_unique<asio::ssl::stream<tcp::socket&>>(connection->socket, *m.tls);
      {
        std::lock_guard lock(m.lifecycle);
        if (m.stopping) return;
        // Listed with `waiting` still false, so close_idle() treats a new connection as busy until
        // its thread begins to read.
        m.connections.push_back(connection);
        m.servers.emplace_back([this, connection] { serve(connection); });
      }
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      m.arrived.notify_all();
    }
  });
}

// The order matters: `stopping` ends the holds, shutting the listener down wakes accept(), and
// joining that thread ensures that no connection is added while the rest are woken and joined.
LoopbackServer::~LoopbackServer() {
  auto& m = *machinery_;
  if (!m.accepting.joinable()) return;
  {
    std::lock_guard lock(m.lifecycle);
    m.stopping = true;
  }
  m.stopped.notify_all();
  ::shutdown(m.acceptor.native_handle(), SHUT_RDWR);
  m.accepting.join();
  {
    // Wakes the connections still reading or writing.
    std::lock_guard lock(m.lifecycle);
    // A closed connection is skipped because its descriptor number may already belong to something
    // else.
    for (const auto& connection : m.connections)
      if (!connection->closed) ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
  }
  // Joined without the lifecycle lock, which each serving thread needs to close its connection.
  for (auto& server : m.servers) server.join();
}

bool LoopbackServer::listening() const { return machinery_->acceptor.is_open(); }

std::string LoopbackServer::url(std::string_view path) const {
  std::string host = options_.ipv6 ? "[::1]" : "127.0.0.1";
  if (!options_.address.empty())
    host = options_.address.find(':') == std::string::npos ? options_.address
                                                           : "[" + options_.address + "]";
  return std::string(options_.tls ? "https" : "http") + "://" + host + ":" + std::to_string(port_) +
         std::string(path);
}

// Takes precedence over the fallback for this path and replaces an earlier reply set for it.
void LoopbackServer::route(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

void LoopbackServer::answer(Reply reply) {
  respond([reply = std::move(reply)](const ServedRequest&, const Send&) { return reply; });
}

void LoopbackServer::respond(Responder responder) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(responder);
}

std::vector<ServedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& request : requests_) count += request.path() == path;
  return count;
}

// Has no time limit and may return more than `count` requests. A request is recorded before its
// reply is chosen, so its being here does not mean it was answered.
std::vector<ServedRequest> LoopbackServer::wait_for(std::size_t count) const {
  std::unique_lock lock(mutex_);
  machinery_->arrived.wait(lock, [&] { return requests_.size() >= count; });
  return requests_;
}

// Counts accepted connections, whether or not a handshake or a request followed.
void LoopbackServer::wait_for_connections(std::size_t count) const {
  std::unique_lock lock(mutex_);
  machinery_->arrived.wait(lock, [&] { return connections_ >= count; });
}

std::size_t LoopbackServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Shutting a waiting connection down makes its read fail, and serve() then closes it; the second
// wait sees that through. A connection held by a mute server or a stalled reply is neither closed
// nor waiting, so this blocks until its client leaves.
void LoopbackServer::close_idle() {
  auto& m = *machinery_;
  std::unique_lock lock(m.lifecycle);
  // A connection that has just written its answer may not be waiting yet: the
  // client can read the answer before this server's thread gets back to reading.
  m.closed.wait(lock, [&] {
    return std::all_of(m.connections.begin(), m.connections.end(),
                       [](const auto& c) { return c->closed || c->waiting; });
  });
  std::vector<std::shared_ptr<Connection>> closing;
  for (const auto& connection : m.connections) {
    if (connection->closed || !connection->waiting) continue;
    ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
    closing.push_back(connection);
  }
  m.closed.wait(lock, [&] {
    return std::all_of(closing.begin(), closing.end(), [](const auto& c) { return c->closed; });
  });
}

// The times come from hold() alone: a client that leaves while a request is being read adds none.
std::vector<LoopbackServer::Clock::time_point> LoopbackServer::wait_for_client_closes(
    std::size_t count) const {
  std::unique_lock lock(mutex_);
  machinery_->arrived.wait(lock, [&] { return client_closes_.size() >= count; });
  return client_closes_;
}

// Keeps the connection open without writing. Gives true once the pause has run out or the server
// is seen to be stopping, and false when the client has gone, whose time it records. Without a
// pause only the last two end it.
bool LoopbackServer::hold(Connection& connection, std::optional<std::chrono::milliseconds> pause) {
  using namespace std::chrono_literals;
  auto& m = *machinery_;
  const auto until = pause ? std::optional(Clock::now() + *pause) : std::nullopt;
  const int fd = connection.socket.native_handle();
  while (true) {
    {
      std::lock_guard lock(m.lifecycle);
      if (m.stopping) return true;
    }
    // Short slices let the loop notice `stopping`. A pause of 25 ms is waited in slices of at most
    // 10, 10 and 5 ms.
    auto slice = std::chrono::milliseconds(10);
    if (until) {
      // Rounded up, so that 0.4 ms left counts as 1 ms and the pause never ends early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      if (left <= 0ms) return true;
      slice = std::min(slice, left);
    }
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(slice.count())) <= 0) continue;
    // Whatever the client still sends is of no interest; its end is.
    char discarded[4096];
    const ssize_t got = ::recv(fd, discarded, sizeof discarded, MSG_DONTWAIT);
    // Zero bytes means the client closed its side; an error other than these two, such as a reset,
    // counts as its end too.
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
    {
      std::lock_guard lock(mutex_);
      client_closes_.push_back(Clock::now());
    }
    m.arrived.notify_all();
    return false;
  }
}

void LoopbackServer::record(const ServedRequest& request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  machinery_->arrived.notify_all();
}

// Returns a copy, so the responder runs without mutex_ held and may itself call methods that lock
// it. A later route() or respond() does not change a reply under way.
Responder LoopbackServer::responder_for(const ServedRequest& request) const {
  std::lock_guard lock(mutex_);
  if (auto route = routes_.find(request.path()); route != routes_.end())
    return [reply = route->second](const ServedRequest&, const Send&) { return reply; };
  return fallback_;
}

void LoopbackServer::serve(const std::shared_ptr<Connection>& connection) {
  auto& m = *machinery_;
  // Call with the lifecycle mutex held, as both callers below do.
  const auto closed = [&] {
    connection->closed = true;
    m.closed.notify_all();
  };
  error_code error;
  if (options_.mute) {
    hold(*connection, std::nullopt);
    // Makes the code below skip both the handshake and the request loop and go straight to
    // closing.
    error = asio::error::operation_aborted;
  }
  // A client that refuses the certificate leaves no request behind.
  if (!error && connection->tls) connection->tls->handshake(asio::ssl::stream_base::server, error);
  bool client_there = !error;
  bool keep_open = true;
  while (client_there && keep_open) {
    {
      std::lock_guard lock(m.lifecycle);
      connection->waiting = true;
    }
    m.closed.notify_all();  // close_idle waits for a connection to come back to waiting
    const auto request = connection->with_stream([](auto& stream) { return read_request(stream); });
    {
      std::lock_guard lock(m.lifecycle);
      connection->waiting = false;
    }
    // The client left, sent something unreadable, or close_idle() or the destructor shut the
    // socket down.
    if (!request) break;
    record(*request);
    // Also given to the responder, which can write bytes of its own before the returned reply;
    // false tells it that the write failed.
    const Send send = [&](std::string_view bytes) {
      error_code write_error;
      connection->with_stream(
          [&](auto& stream) { asio::write(stream, asio::buffer(bytes), write_error); });
      return !write_error;
    };
    const Reply reply = responder_for(*request)(*request, send);
    client_there = send(reply.bytes);
    for (const Piece& piece : reply.pieces) {
      if (!client_there) break;
      // The delay comes before the piece it belongs to, and a client that leaves during it gets
      // nothing more.
      if (piece.delay.count() > 0 && !hold(*connection, piece.delay)) client_there = false;
      if (client_there) client_there = send(piece.bytes);
    }
    // Stalling or an abrupt end overrides a request to keep the connection open.
    keep_open = reply.keep_open && !reply.stall && !reply.abrupt;
    if (!client_there || keep_open) continue;
    if (reply.stall) {
      hold(*connection, std::nullopt);
    } else if (reply.abrupt) {
      // Closing with data unread and no linger sends a reset, not a FIN.
      const linger reset{1, 0};
      ::setsockopt(connection->socket.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      std::lock_guard lock(m.lifecycle);
      connection->socket.close(error);
      closed();
      return;
    } else if (connection->tls) {
      // Sends the TLS close_notify, by which a client tells a finished stream from one cut off.
      connection->tls->shutdown(error);
    }
  }
  // Closing and setting the flag under one lock keeps close_idle() and the destructor from
  // shutting down a descriptor that is already closed.
  std::lock_guard lock(m.lifecycle);
  connection->socket.shutdown(tcp::socket::shutdown_both, error);
  connection->socket.close(error);
  closed();
}

// `headers` is inserted as it stands, so each header in it must end with "\r\n".
std::string http_response(int status, std::string_view body, std::string_view headers) {
  return status_line(status) + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// Leaves out "Connection: close", since HTTP/1.1 connections persist by default, and has serve()
// read another request afterwards.
Reply kept_response(int status, std::string_view body, std::string_view headers) {
  Reply reply;
  reply.bytes = status_line(status) + std::string(headers) +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  reply.keep_open = true;
  return reply;
}

std::string redirect_response(int status, std::string_view location) {
  return http_response(status, "", "Location: " + std::string(location) + "\r\n");
}

// Splits "hello" with a `chunk_size` of 2 into chunks of 2, 2 and 1 bytes, then the closing zero
// chunk. Sizes are written in hexadecimal, 26 as "1a". `chunk_size` must be above 0 or the loop
// never advances.
std::string chunked_response(int status, std::string_view body, std::size_t chunk_size) {
  std::ostringstream out;
  out << status_line(status) << "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += chunk_size) {
    const auto piece = body.substr(at, chunk_size);
    out << std::hex << piece.size() << "\r\n" << piece << "\r\n";
  }
  out << "0\r\n\r\n";
  return out.str();
}

// Sized framing announces the sum of all pieces; with neither Sized nor Chunked no length is sent,
// and the closing of the connection ends the body. Lines in `headers` and `trailer` must bring
// their own "\r\n".
Reply replay(int status, std::string_view headers, std::vector<Piece> body, Framing framing,
             bool abrupt, std::string_view trailer) {
  Reply reply;
  reply.abrupt = abrupt;
  reply.bytes = status_line(status) + std::string(headers);
  if (framing == Framing::Sized) {
    std::size_t length = 0;
    for (const Piece& piece : body) length += piece.bytes.size();
    reply.bytes += "Content-Length: " + std::to_string(length) + "\r\n";
  } else if (framing == Framing::Chunked) {
    reply.bytes += "Transfer-Encoding: chunked\r\n";
  }
  reply.bytes += "Connection: close\r\n\r\n";
  for (Piece& piece : body) {
    // An empty piece stays unframed, because a chunk of size zero would end the body; it still
    // contributes its delay.
    if (framing == Framing::Chunked && !piece.bytes.empty()) {
      std::ostringstream size;
      size << std::hex << piece.bytes.size();
      piece.bytes = size.str() + "\r\n" + piece.bytes + "\r\n";
    }
    reply.pieces.push_back(std::move(piece));
  }
  // An abrupt reply lacks the final chunk, so the client can tell that the body is incomplete.
  if (framing == Framing::Chunked && !abrupt)
    reply.pieces.push_back({{}, "0\r\n" + std::string(trailer) + "\r\n"});
  return reply;
}

// Every piece carries the delay, the first included: 5 bytes in pieces of 2 make three pieces and
// three delays. `size` must be above 0.
std::vector<Piece> pieces_of(std::string_view text, std::size_t size,
                             std::chrono::milliseconds delay) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < text.size(); at += size)
    pieces.push_back({delay, std::string(text.substr(at, size))});
  return pieces;
}

// The Content-Length still announces the whole body: with 10 bytes and `sent` 4, the header
// promises 10 and 4 follow. A larger `sent` gives the complete response.
std::string cut_response(int status, std::string_view body, std::size_t sent) {
  const std::string whole = http_response(status, body);
  return whole.substr(0, whole.size() - body.size() + std::min(sent, body.size()));
}

}  // namespace kelvo::testing
