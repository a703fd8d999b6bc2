#include "kelvo/platform/http_client.h"
#include "http_kept_tls.h"
#include "http_raw_head.h"
#include "kelvo/base/log.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/platform/address_guard.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/http_connection_pool.h"
#include "kelvo/platform/http_lookup.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace kelvo::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Result = kelvo::Expected<HttpResponse, HttpError>;

struct Target {
  bool tls = false;
  std::string host;  // as the resolver and the certificate check want it: no brackets
  std::string port;
  std::string
      host_header;   // host, bracketed when IPv6, with the port when it is not the scheme's default
  std::string path;  // path and query; the fragment never goes on the wire
};

// A space or control character in the address would end up inside the
// request line or the Host header, where it could start headers of its own.
bool wire_safe(std::string_view url) {
  return std::none_of(url.begin(), url.end(),
                      [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

std::optional<Target> parse_target(std::string_view url) {
  if (!wire_safe(url)) return std::nullopt;
  Target out;
  if (url.starts_with("https://")) {
    out.tls = true;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "/" : url.substr(slash);
  rest = rest.substr(0, rest.find('#'));
  out.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  // Credentials in the address would be sent nowhere; refuse rather than drop them silently.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  const std::string_view default_port = out.tls ? "443" : "80";
  std::string_view host = authority, port = default_port;
  bool bracketed = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    bracketed = true;
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || port.empty()) return std::nullopt;
  out.host = std::string(host);
  out.port = std::string(port);
  out.host_header = bracketed ? "[" + out.host + "]" : out.host;
  if (port != default_port) out.host_header += ":" + out.port;
  return out;
}

// A line break in a header would let the caller write headers, or a second request, of its own.
bool header_safe(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

// The body file could not be written: the caller's disk, not the network.
struct BodyWriteFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file written whole or not at all: closed on every path.
class BodyFile {
 public:
  explicit BodyFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    if (fd_ < 0) fail();
  }
  ~BodyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  void write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) fail(written == 0 ? ENOSPC : errno);
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  void finish() {
    if (::fsync(fd_) != 0 && errno != EINVAL) fail();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail();
  }

 private:
  [[noreturn]] static void fail(int error = errno) {
    throw BodyWriteFailure(std::error_code(error, std::generic_category()).message());
  }
  int fd_;
};

using Clock = std::chrono::steady_clock;

// What bounds the waits of one request: the end of the whole (nothing when it
// has no total time-out) and the longest silence allowed once connected.
struct Limits {
  std::optional<Clock::time_point> deadline;
  std::chrono::milliseconds idle{0};
  // Until the final head is in; dropped once it is.
  std::optional<Clock::time_point> head_deadline;
  std::chrono::milliseconds head{0};
};

Limits limits_of(const HttpRequest& request) {
  Limits limits;
  limits.idle = request.idle_timeout;
  const auto now = Clock::now();
  if (request.timeout.count() > 0) limits.deadline = now + request.timeout;
  if (request.head_timeout.count() > 0) {
    limits.head = request.head_timeout;
    limits.head_deadline = now + request.head_timeout;
  }
  return limits;
}

// The idle limit ran out: reported by its own message, unlike the total time-out.
struct Stalled : std::runtime_error {
  explicit Stalled(std::chrono::milliseconds idle)
      : std::runtime_error("no data arrived for " + std::to_string(idle.count()) + " ms") {}
};

struct HeadLate : std::runtime_error {
  explicit HeadLate(std::chrono::milliseconds head)
      : std::runtime_error("no answer head arrived within " + std::to_string(head.count()) +
                           " ms") {}
};

// Which limit a wait's timer was set by.
enum class Armed { Total, Idle, Head };

template <class Lowest>
void expire_at(Lowest& lowest, std::optional<Clock::time_point> until) {
  if (until) {
    lowest.expires_at(*until);
  } else {
    lowest.expires_never();
  }
}

// Sets the timer for the stream's next wait to the nearest limit.
template <class Stream>
Armed arm(Stream& stream, const Limits& limits) {
  auto until = limits.deadline;
  Armed armed = Armed::Total;
  const auto nearer = [&](Clock::time_point candidate, Armed by) {
    if (until && *until <= candidate) return;
    until = candidate;
    armed = by;
  };
  if (limits.head_deadline) nearer(*limits.head_deadline, Armed::Head);
  if (limits.idle.count() > 0) nearer(Clock::now() + limits.idle, Armed::Idle);
  expire_at(beast::get_lowest_layer(stream), until);
  return armed;
}

void check_wait(const beast::error_code& error, Armed armed, const Limits& limits) {
  if (!error) return;
  if (error == beast::error::timeout && armed == Armed::Idle) throw Stalled(limits.idle);
  if (error == beast::error::timeout && armed == Armed::Head) throw HeadLate(limits.head);
  throw beast::system_error(error);
}

// The header fields' values carry keys: Beast keeps them in blocks of its
// allocator, and this one zeroes each block before it is freed.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {
  }  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    ::explicit_bzero(block, count * sizeof(T));
    std::allocator<T>{}.deallocate(block, count);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

template <class Stream>
asio::awaitable<void> write_request(Stream& stream, const Target& target, const HttpRequest& fetch,
                                    const Limits& limits) {
  http::request<http::string_body, http::basic_fields<WipingAllocator<char>>> request{
      http::string_to_verb(fetch.method), target.path, 11};
  request.set(http::field::host, target.host_header);
  if (!fetch.user_agent.empty()) request.set(http::field::user_agent, fetch.user_agent);
  std::vector<std::string_view> named;
  for (const auto& [name, value] : fetch.headers) {
    const bool repeated = std::any_of(named.begin(), named.end(), [&](std::string_view seen) {
      return beast::iequals(seen, name);
    });
    if (repeated) {
      request.insert(name, value);
    } else {
      request.set(name, value);
      named.push_back(name);
    }
  }
  if (!fetch.body.empty() || request.method() != http::verb::get) {
    request.body() = fetch.body;
    request.prepare_payload();
  }
  // Written as one buffer of the request's own, wiped when freed: handed
  // the serializer's pieces, the TLS stream would gather the head (keys and
  // all) into a buffer of its own and free it unwiped.
  beast::basic_flat_buffer<WipingAllocator<char>> wire;
  wire.reserve(request.body().size() + 1024);
  http::serializer<true, http::string_body, http::basic_fields<WipingAllocator<char>>> serializer{
      request};
  beast::error_code error;
  while (!serializer.is_done() && !error) {
    serializer.next(error, [&](beast::error_code&, const auto& pieces) {
      const std::size_t size = beast::buffer_bytes(pieces);
      wire.commit(asio::buffer_copy(wire.prepare(size), pieces));
      serializer.consume(size);
    });
  }
  if (error) throw beast::system_error(error);
  auto unsent = wire.data();
  // What the socket takes at once is written here: an asynchronous write that
  // completes at once hands the request to another worker, and a wait on it.
  // Whatever is left, or fails, goes the asynchronous way, which reports it.
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    const ssize_t sent = ::send(stream.socket().native_handle(), unsent.data(), unsent.size(),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) unsent += static_cast<std::size_t>(sent);
    if (unsent.size() == 0) co_return;
  }
  const Armed armed = arm(stream, limits);
  auto writing =
      asio::async_write(stream, unsent, asio::redirect_error(asio::use_awaitable, error));
  co_await std::move(writing);
  check_wait(error, armed, limits);
}

// A streamed body may go on for minutes in small reads. Rather than set the
// stream's timer (a kernel timer) for every read, one timer watches the
// whole body: each read notes when its wait began, and the timer, when it
// runs out, sleeps on until the wait has truly lasted the idle limit, or the
// total time is up. It then ends the wait as the stream's own timer does,
// closing the connection, and the wait fails by that limit.
class BodyWatch {
 public:
  BodyWatch(beast::tcp_stream& lowest, const Limits& limits)
      : state_(std::make_shared<State>(lowest, limits)) {
    lowest.expires_never();
    wait_begins();
    watch(state_);
  }
  ~BodyWatch() {
    state_->lowest = nullptr;
    state_->timer.cancel();
  }
  BodyWatch(const BodyWatch&) = delete;
  BodyWatch& operator=(const BodyWatch&) = delete;

  void wait_begins() { state_->wait_began = Clock::now(); }
  // The limit that ended the wait, once one has.
  std::optional<Armed> ran_out() const { return state_->ran_out; }

 private:
  // Shared with the timer's handler, which may run after the watch is gone.
  struct State {
    State(beast::tcp_stream& stream, const Limits& limits)
        : lowest(&stream), limits(limits), timer(stream.get_executor()) {}
    beast::tcp_stream* lowest;  // null once the watch is gone
    Limits limits;
    Clock::time_point wait_began;
    std::optional<Armed> ran_out;
    asio::steady_timer timer;
  };

  // The nearest limit of the current wait, as arm() chooses it.
  static std::optional<std::pair<Clock::time_point, Armed>> nearest(const State& state) {
    std::optional<std::pair<Clock::time_point, Armed>> until;
    if (state.limits.deadline) until.emplace(*state.limits.deadline, Armed::Total);
    if (state.limits.idle.count() > 0) {
      const auto idle_end = state.wait_began + state.limits.idle;
      if (!until || idle_end < until->first) until.emplace(idle_end, Armed::Idle);
    }
    return until;
  }

  static void watch(const std::shared_ptr<State>& state) {
    const auto until = nearest(*state);
    if (!until) return;
    state->timer.expires_at(until->first);
    state->timer.async_wait([state](const beast::error_code& error) {
      if (error || !state->lowest) return;
      const auto now_until = nearest(*state);
      if (Clock::now() < now_until->first) {
        watch(state);
        return;
      }
      state->ran_out = now_until->second;
      state->lowest->close();
    });
  }

  std::shared_ptr<State> state_;
};

// What one exchange on a connection came to, for a caller that keeps connections.
struct ExchangeOutcome {
  bool request_sent = false;  // the request went out whole
  bool answered = false;      // some byte of an answer arrived
  bool reusable = false;      // the answer was read whole and the peer keeps the connection
};

// The answer's bytes as the socket delivers them, each wait for more bounded by the limits.
template <class Stream>
struct AnswerBytes {
  Stream& stream;
  Limits limits;  // its own copy: the head's limit goes once the head is in
  beast::flat_buffer buffer;
  ExchangeOutcome& outcome;
  // Bounds the waits in place of the stream's timer once it is set.
  std::optional<BodyWatch> watch = std::nullopt;
};

// Reads what the socket has next into the buffer; false at the end of the stream.
template <class Stream>
asio::awaitable<bool> read_more(AnswerBytes<Stream>& answer) {
  constexpr std::size_t kReadSize = 64u << 10;
  // Bytes already here are taken at once, as for the request's write; an
  // error is the one the asynchronous read would report.
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    const auto room = answer.buffer.prepare(kReadSize);
    const ssize_t got =
        ::recv(answer.stream.socket().native_handle(), room.data(), room.size(), MSG_DONTWAIT);
    if (got > 0) {
      answer.buffer.commit(static_cast<std::size_t>(got));
      answer.outcome.answered = true;
      co_return true;
    }
    if (got == 0) co_return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      throw beast::system_error(beast::error_code(errno, asio::error::get_system_category()));
  }
  Armed armed = Armed::Total;
  if (answer.watch) {
    answer.watch->wait_begins();
  } else {
    armed = arm(answer.stream, answer.limits);
  }
  beast::error_code error;
  const std::size_t got = co_await answer.stream.async_read_some(
      answer.buffer.prepare(kReadSize), asio::redirect_error(asio::use_awaitable, error));
  answer.buffer.commit(got);
  if (got > 0) answer.outcome.answered = true;
  if (error == asio::error::eof) co_return false;
  if (error && answer.watch && answer.watch->ran_out()) {
    error = beast::error::timeout;
    armed = *answer.watch->ran_out();
  }
  check_wait(error, armed, answer.limits);
  co_return true;
}

// Gives the parser what the buffer holds, reading more first when it holds
// nothing the parser can use yet. With a buffer body, stops when that is full.
template <class Stream, class Parser>
asio::awaitable<void> feed(AnswerBytes<Stream>& answer, Parser& parser) {
  auto& buffer = answer.buffer;
  if (buffer.size() > 0) {
    beast::error_code error;
    const std::size_t used = parser.put(buffer.data(), error);
    buffer.consume(used);
    if (error && error != http::error::need_more && error != http::error::need_buffer)
      throw beast::system_error(error);
    if (used > 0 || error == http::error::need_buffer || parser.is_done()) co_return;
  }
  if (co_await read_more(answer)) co_return;
  beast::error_code error = http::error::end_of_stream;
  if (parser.got_some()) parser.put_eof(error);
  if (error) throw beast::system_error(error);
}

// Parses up to the end of the final answer's head. An interim answer
// (100 Continue and its kind) may come first on the same connection: it is
// skipped, and a connection that ends after one has not answered.
template <class Stream, class Body>
asio::awaitable<void> read_final_head(AnswerBytes<Stream>& answer,
                                      std::optional<http::response_parser<Body>>& parser,
                                      std::size_t body_limit) {
  while (true) {
    parser.emplace();
    parser->eager(true);
    parser->body_limit(body_limit);
    while (!parser->is_header_done()) co_await feed(answer, *parser);
    if (parser->get().result_int() / 100 == 1) continue;
    // The parser forgets its limit for a declared length once it reads a head
    // and the first body bytes in one go, so the declared length is checked here.
    if (parser->content_length().value_or(0) > body_limit)
      throw beast::system_error(http::error::body_limit);
    answer.limits.head_deadline.reset();
    co_return;
  }
}

template <class Fields>
HttpResponse head_of(unsigned status, const Fields& fields) {
  HttpResponse response;
  response.status = status;
  for (const auto& field : fields)
    response.headers.emplace_back(field.name_string(), field.value());
  return response;
}

template <class Parser>
std::uint64_t declared_length(const Parser& parser) {
  return parser.content_length().value_or(0);
}

template <class Stream>
asio::awaitable<HttpResponse> read_into_memory(AnswerBytes<Stream>& answer,
                                               const HttpRequest& fetch) {
  std::optional<http::response_parser<http::string_body>> parser;
  co_await read_final_head(answer, parser, fetch.body_limit);
  // A body of no declared length grows as it comes: room for the whole limit
  // (up to 16 MiB) at once, address space only until written, spares the
  // copies that doubling makes, which hold half again as much at their peak.
  constexpr std::size_t kReservedAtMost = 16u << 20;
  if (!parser->content_length() && !parser->is_done())
    parser->get().body().reserve(std::min(fetch.body_limit, kReservedAtMost));
  std::uint64_t reported = 0;
  const auto report = [&] {
    const std::uint64_t received = parser->get().body().size();
    if (received == reported || !fetch.on_body_chunk) return;
    reported = received;
    fetch.on_body_chunk(received, declared_length(*parser));
  };
  report();
  while (!parser->is_done()) {
    co_await feed(answer, *parser);
    report();
  }
  auto response = head_of(parser->get().result_int(), parser->get());
  response.body = std::move(parser->get().body());
  // Bytes beyond the answer would be taken for the next one's.
  answer.outcome.reusable = parser->keep_alive() && answer.buffer.size() == 0;
  co_return response;
}

// Chunk by chunk into the body file, so a large body never sits in memory.
template <class Stream>
asio::awaitable<HttpResponse> read_into_file(AnswerBytes<Stream>& answer,
                                             const HttpRequest& fetch) {
  BodyFile file(*fetch.body_file);
  std::optional<http::response_parser<http::buffer_body>> parser;
  co_await read_final_head(answer, parser, fetch.body_limit);
  const unsigned status = parser->get().result_int();
  if (status < 200 || status > 299) co_return head_of(status, parser->get());
  std::vector<char> chunk(64u << 10);
  std::uint64_t received = 0;
  while (!parser->is_done()) {
    auto& body = parser->get().body();
    body.data = chunk.data();
    body.size = chunk.size();
    co_await feed(answer, *parser);
    const std::size_t stored = chunk.size() - parser->get().body().size;
    if (stored == 0) continue;
    file.write(chunk.data(), stored);
    received += stored;
    if (fetch.on_body_chunk) fetch.on_body_chunk(received, declared_length(*parser));
  }
  file.finish();
  co_return head_of(parser->get().result_int(), parser->get());
}

// The next bytes of the body into `chunk`; empty at its end.
template <class Stream, class Parser>
asio::awaitable<std::string_view> next_piece(AnswerBytes<Stream>& answer, Parser& parser,
                                             std::vector<char>& chunk) {
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = chunk.data();
    body.size = chunk.size();
    co_await feed(answer, parser);
    const std::size_t stored = chunk.size() - parser.get().body().size;
    if (stored > 0) co_return std::string_view(chunk.data(), stored);
  }
  co_return std::string_view();
}

// A success's body to the caller as it comes; another answer's beginning into the response.
template <class Stream>
asio::awaitable<HttpResponse> read_streamed(AnswerBytes<Stream>& answer, const HttpRequest& fetch) {
  std::optional<http::response_parser<http::buffer_body>> parser;
  co_await read_final_head(answer, parser, std::numeric_limits<std::size_t>::max());
  const unsigned status = parser->get().result_int();
  // Taken now: a chunked body's trailer would add to these fields.
  auto response = head_of(status, parser->get());
  answer.watch.emplace(beast::get_lowest_layer(answer.stream), answer.limits);
  std::vector<char> chunk(64u << 10);
  // Only an answer read to its end leaves the connection fit for the next one.
  const auto note_whole = [&] {
    answer.outcome.reusable =
        parser->is_done() && parser->keep_alive() && answer.buffer.size() == 0;
  };
  if (status >= 200 && status <= 299) {
    while (true) {
      auto reading = next_piece(answer, *parser, chunk);
      const std::string_view piece = co_await std::move(reading);
      if (piece.empty()) note_whole();
      if (piece.empty() || !fetch.on_body_data(piece)) co_return response;
    }
  }
  // An error page that breaks off says nothing reliable: the caller falls
  // back on the status. A cancelled wait still ends the request.
  bool broke_off = false;
  try {
    while (response.body.size() < fetch.body_limit) {
      auto reading = next_piece(answer, *parser, chunk);
      const std::string_view piece = co_await std::move(reading);
      if (piece.empty()) break;
      response.body.append(piece.substr(0, fetch.body_limit - response.body.size()));
    }
  } catch (const beast::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    broke_off = true;
  } catch (const std::runtime_error&) {
    broke_off = true;
  }
  if (broke_off) {
    response.body.clear();
    response.body_complete = false;
  } else {
    note_whole();
  }
  co_return response;
}

template <class Stream>
std::string_view buffered(const AnswerBytes<Stream>& answer) {
  const auto bytes = answer.buffer.data();
  return {static_cast<const char*>(bytes.data()), bytes.size()};
}

// A HEAD answer ends with its head. Read by our own reader, so that every
// value arrives as sent: a strict parser refuses a whole head over one
// Content-Length it cannot use, and a caller may want to judge that itself.
template <class Stream>
asio::awaitable<HttpResponse> read_head_only(AnswerBytes<Stream>& answer) {
  while (true) {
    std::optional<std::size_t> length;
    while (!(length = raw_head_length(buffered(answer)))) {
      if (answer.buffer.size() >= kRawHeadByteLimit)
        throw beast::system_error(http::error::header_limit);
      if (!co_await read_more(answer))
        throw beast::system_error(answer.buffer.size() == 0 ? http::error::end_of_stream
                                                            : http::error::partial_message);
    }
    if (*length > kRawHeadByteLimit) throw beast::system_error(http::error::header_limit);
    auto head = parse_raw_head(buffered(answer).substr(0, *length));
    answer.buffer.consume(*length);
    if (!head) throw std::runtime_error("malformed answer head");
    if (head->status / 100 == 1) continue;  // interim, as for any other method
    HttpResponse response;
    response.status = head->status;
    response.headers = std::move(head->headers);
    co_return response;
  }
}

template <class Stream>
asio::awaitable<HttpResponse> exchange(Stream& stream, const Target& target,
                                       const HttpRequest& fetch, const Limits& limits,
                                       ExchangeOutcome& outcome) {
  co_await write_request(stream, target, fetch, limits);
  outcome.request_sent = true;
  AnswerBytes<Stream> answer{stream, limits, {}, outcome};
  if (fetch.method == "HEAD") co_return co_await read_head_only(answer);
  if (fetch.on_body_data) co_return co_await read_streamed(answer, fetch);
  if (fetch.body_file) co_return co_await read_into_file(answer, fetch);
  co_return co_await read_into_memory(answer, fetch);
}

// The connect may have a shorter limit of its own; the idle limit starts once connected.
template <class Lowest>
asio::awaitable<void> connect(Lowest& lowest, const tcp::resolver::results_type& endpoints,
                              const HttpRequest& fetch, const Limits& limits) {
  auto until = limits.deadline;
  if (limits.head_deadline && (!until || *limits.head_deadline < *until))
    until = limits.head_deadline;
  if (fetch.connect_timeout.count() > 0) {
    const auto connect_until = Clock::now() + fetch.connect_timeout;
    if (!until || connect_until < *until) until = connect_until;
  }
  expire_at(lowest, until);
  co_await lowest.async_connect(endpoints, asio::use_awaitable);
}

// What stops a request before or between hops, thrown so transport_failure reports it as it is.
struct HopRefused {
  HttpError error;
};

// Every address is checked, and the connect uses exactly these, so a second
// lookup cannot swap a protected address in.
void check_addresses(const tcp::resolver::results_type& endpoints, const Target& target,
                     const HttpRequest& fetch) {
  if (!fetch.refuse_protected_addresses) return;
  for (const auto& entry : endpoints) {
    const auto address = entry.endpoint().address();
    if (fetch.allow_loopback_for_testing && address == asio::ip::address_v4::loopback()) continue;
    if (is_restricted_ip(address.to_string()))
      throw HopRefused{{HttpErrorKind::RefusedAddress, "address not allowed: " + target.host +
                                                           " resolves to " + address.to_string()}};
  }
}

// The pinned addresses, each passed through the caller's route, as the connect's list.
tcp::resolver::results_type pinned_endpoints(const Target& target, const HttpRequest& fetch) {
  std::vector<tcp::endpoint> endpoints;
  const auto port = static_cast<std::uint16_t>(std::stoul(target.port));
  for (const auto& text : fetch.pinned_addresses) {
    auto [address, routed_port] =
        fetch.route_connection ? fetch.route_connection(text, port) : std::pair{text, port};
    endpoints.emplace_back(asio::ip::make_address(address), routed_port);
  }
  return tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), target.host,
                                             target.port);
}

asio::awaitable<tcp::resolver::results_type> endpoints_for(const Target& target,
                                                           const HttpRequest& fetch) {
  if (!fetch.pinned_addresses.empty()) co_return pinned_endpoints(target, fetch);
  auto looking_up = look_up_host(target.host, target.port, fetch.lookup);
  auto endpoints = co_await std::move(looking_up);
  check_addresses(endpoints, target, fetch);
  co_return endpoints;
}

std::string origin_of(const Target& target) {
  return (target.tls ? "https://" : "http://") + target.host_header;
}

// Requests whose lookups are checked one by one, or that write the answer to
// a file, neither take a kept connection nor leave one. Pinned requests do:
// their pool is the pinned client's own, kept for those addresses. A streamed
// answer leaves its connection only when it was read to its end.
bool uses_pool(const HttpRequest& fetch) {
  return fetch.connection_pool && !fetch.refuse_protected_addresses && !fetch.body_file &&
         fetch.method != "HEAD" && !fetch.proxy;
}

// Where the connection goes: the proxy when there is one.
asio::awaitable<tcp::resolver::results_type> connection_endpoints(const Target& target,
                                                                  const HttpRequest& fetch) {
  if (fetch.proxy) {
    auto looking_up = look_up_host(fetch.proxy->host, fetch.proxy->port, {});
    co_return co_await std::move(looking_up);
  }
  auto finding = endpoints_for(target, fetch);
  co_return co_await std::move(finding);
}

// A kept connection the peer closed before answering: the request never
// reached it, unless it went out whole, when only a method that may be
// repeated is sent again. A TLS peer that closes without a close_notify
// truncates the stream: closed all the same.
bool worth_a_new_connection(const beast::system_error& failure, const HttpRequest& fetch,
                            const ExchangeOutcome& outcome) {
  const auto code = failure.code();
  const bool closed = code == http::error::end_of_stream || code == asio::error::eof ||
                      code == asio::error::connection_reset || code == asio::error::broken_pipe ||
                      code == asio::ssl::error::stream_truncated;
  const bool repeatable = fetch.method != "POST" && fetch.method != "PATCH";
  return closed && !outcome.answered && (!outcome.request_sent || repeatable);
}

void keep_connection(beast::tcp_stream& stream, const std::string& origin,
                     const HttpRequest& fetch) {
  beast::error_code error;
  const auto local = stream.socket().local_endpoint(error);
  if (error) return;
  const bool v6 = local.protocol() == tcp::v6();
  const int fd = stream.socket().release(error);
  if (!error) fetch.connection_pool->give(origin, {fd, v6});
}

// Kept whole: its session goes on where it is. Decrypted bytes the answer
// left unread would be taken for the next answer's.
void keep_tls_connection(const std::shared_ptr<HttpKeptTls>& connection, const std::string& origin,
                         const HttpRequest& fetch) {
  if (SSL_pending(connection->stream->native_handle()) > 0 || !connection->park()) return;
  const int fd = beast::get_lowest_layer(*connection->stream).socket().native_handle();
  fetch.connection_pool->give_tls(origin, {connection->gate.get(), fetch.trust_anchor_pem}, fd,
                                  connection);
}

asio::awaitable<HttpResponse> send_plain(const Target& target, const HttpRequest& fetch,
                                         const Limits& limits, bool pooled) {
  auto executor = co_await asio::this_coro::executor;
  const std::string origin = pooled ? origin_of(target) : std::string();
  while (pooled) {
    const auto idle = fetch.connection_pool->take(origin);
    if (!idle) break;
    beast::tcp_stream stream(executor);
    stream.socket().assign(idle->v6 ? tcp::v6() : tcp::v4(), idle->fd);
    ExchangeOutcome outcome;
    try {
      auto response = co_await exchange(stream, target, fetch, limits, outcome);
      if (outcome.reusable) keep_connection(stream, origin, fetch);
      co_return response;
    } catch (const beast::system_error& failure) {
      if (!worth_a_new_connection(failure, fetch, outcome)) throw;
    }
  }
  const auto endpoints = co_await connection_endpoints(target, fetch);
  ExchangeOutcome outcome;
  beast::tcp_stream stream(executor);
  co_await connect(stream, endpoints, fetch, limits);
  // A proxy is sent the whole address.
  Target sent = target;
  if (fetch.proxy) sent.path = origin_of(target) + target.path;
  auto response = co_await exchange(stream, sent, fetch, limits, outcome);
  if (pooled && outcome.reusable) keep_connection(stream, origin, fetch);
  co_return response;
}

// Asks the proxy for a tunnel to the target, which the TLS session then runs through.
asio::awaitable<void> open_tunnel(beast::tcp_stream& stream, const Target& target,
                                  const Limits& limits) {
  const std::string authority =
      (target.host.find(':') == std::string::npos ? target.host : "[" + target.host + "]") + ":" +
      target.port;
  const std::string request =
      "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  const Armed armed = arm(stream, limits);
  beast::error_code error;
  auto writing = asio::async_write(stream, asio::buffer(request),
                                   asio::redirect_error(asio::use_awaitable, error));
  co_await std::move(writing);
  check_wait(error, armed, limits);
  ExchangeOutcome outcome;
  AnswerBytes<beast::tcp_stream> answer{stream, limits, {}, outcome};
  std::optional<std::size_t> length;
  while (!(length = raw_head_length(buffered(answer)))) {
    if (answer.buffer.size() >= kRawHeadByteLimit)
      throw beast::system_error(http::error::header_limit);
    auto reading = read_more(answer);
    if (!co_await std::move(reading))
      throw std::runtime_error("the proxy closed the connection before answering");
  }
  const auto head = parse_raw_head(buffered(answer).substr(0, *length));
  if (!head) throw std::runtime_error("malformed proxy answer");
  if (head->status / 100 != 2)
    throw std::runtime_error("the proxy refused the tunnel: HTTP " + std::to_string(head->status));
  if (answer.buffer.size() != *length)
    throw std::runtime_error("the proxy sent bytes before the tunnel opened");
}

asio::awaitable<std::shared_ptr<HttpKeptTls>> open_tls(const Target& target,
                                                       const HttpRequest& fetch,
                                                       const Limits& limits) {
  auto executor = co_await asio::this_coro::executor;
  const auto endpoints = co_await connection_endpoints(target, fetch);
  auto connection = std::make_shared<HttpKeptTls>(executor, fetch.trust_anchor_pem);
  auto& stream = *connection->stream;
  stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
  if (!SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str()))
    throw beast::system_error(
        beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  co_await connect(beast::get_lowest_layer(stream), endpoints, fetch, limits);
  if (fetch.proxy) {
    auto tunnelling = open_tunnel(beast::get_lowest_layer(stream), target, limits);
    co_await std::move(tunnelling);
  }
  const Armed armed = arm(stream, limits);
  beast::error_code error;
  co_await stream.async_handshake(asio::ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, error));
  check_wait(error, armed, limits);
  co_return connection;
}

// A kept TLS connection is taken only on the loop it was opened on, and only
// by a request that trusts the anchor it was verified against.
asio::awaitable<HttpResponse> send_tls(const Target& target, const HttpRequest& fetch,
                                       const Limits& limits, bool pooled) {
  const std::string origin = pooled ? origin_of(target) : std::string();
  if (pooled) {
    const auto executor = co_await asio::this_coro::executor;
    const auto gate = kept_tls_gate_of(executor);
    const HttpConnectionPool::TlsBinding binding{gate.get(), fetch.trust_anchor_pem};
    while (auto kept = fetch.connection_pool->take_tls(origin, binding)) {
      if (!kept->claim()) continue;
      ExchangeOutcome outcome;
      try {
        auto response = co_await exchange(*kept->stream, target, fetch, limits, outcome);
        if (outcome.reusable) keep_tls_connection(kept, origin, fetch);
        co_return response;
      } catch (const beast::system_error& failure) {
        if (!worth_a_new_connection(failure, fetch, outcome)) throw;
      }
    }
  }
  auto opening = open_tls(target, fetch, limits);
  const auto connection = co_await std::move(opening);
  ExchangeOutcome outcome;
  auto response = co_await exchange(*connection->stream, target, fetch, limits, outcome);
  if (pooled && outcome.reusable) keep_tls_connection(connection, origin, fetch);
  co_return response;
}

// By reference: every copy of the request is one more copy of its credentials.
asio::awaitable<HttpResponse> send(Target target, const HttpRequest& fetch, Limits limits) {
  const bool pooled = uses_pool(fetch);
  if (target.tls) co_return co_await send_tls(target, fetch, limits, pooled);
  co_return co_await send_plain(target, fetch, limits, pooled);
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> location_of(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers)
    if (beast::iequals(name, "location")) return value;
  return std::nullopt;
}

// An absolute address as it stands; a path against the current origin.
std::string resolve_location(const Target& current, const std::string& location) {
  if (location.starts_with("https://") || location.starts_with("http://")) return location;
  const std::string origin = origin_of(current);
  if (location.starts_with("/")) return origin + location;
  const auto last_slash = current.path.rfind('/', current.path.find('?'));
  return origin + current.path.substr(0, last_slash + 1) + location;
}

// Header values may carry credentials: wiped on every path out, a cancelled or destroyed
// coroutine's included.
struct HeaderWipe {
  HttpHeaders& headers;
  ~HeaderWipe() {
    for (auto& header : headers) kelvo::wipe(header.second);
  }
};

// One request, then up to `max_redirects` more for the addresses the answers send it to.
asio::awaitable<HttpResponse> send_following(HttpRequest fetch, Limits limits) {
  const HeaderWipe wipe{fetch.headers};
  auto target = *parse_target(fetch.url);
  for (unsigned hop = 0;; ++hop) {
    auto response = co_await send(target, fetch, limits);
    response.final_url = fetch.url;
    const auto location = location_of(response);
    if (fetch.max_redirects == 0 || !is_redirect(response.status) || !location) co_return response;
    if (hop == fetch.max_redirects)
      throw HopRefused{{HttpErrorKind::TooManyRedirects, "too many redirects (more than " +
                                                             std::to_string(fetch.max_redirects) +
                                                             ") from " + fetch.url}};
    const auto next = resolve_location(target, *location);
    auto next_target = parse_target(next);
    const bool plain_allowed = next_target && !fetch.plain_redirect_origin.empty() &&
                               origin_of(*next_target) == fetch.plain_redirect_origin;
    if (fetch.https_redirects_only && !next.starts_with("https://") && !plain_allowed)
      throw HopRefused{{HttpErrorKind::InsecureRedirect, next}};
    if (!next_target) throw HopRefused{{HttpErrorKind::UnsupportedUrl, "unsupported URL: " + next}};
    // A credential is meant for the origin it was given to.
    if (origin_of(*next_target) != origin_of(target)) {
      std::erase_if(fetch.headers, [](auto& header) {
        if (!beast::iequals(header.first, "authorization")) return false;
        kelvo::wipe(header.second);
        return true;
      });
    }
    // A HEAD stays a HEAD: a probe must not turn into a download of the whole body.
    const bool becomes_get =
        response.status == 303 ||
        ((response.status == 301 || response.status == 302) && fetch.method != "GET");
    if (becomes_get && fetch.method != "HEAD") {
      fetch.method = "GET";
      fetch.body.clear();
    }
    fetch.url = next;
    target = std::move(*next_target);
  }
}

kelvo::Unexpected<HttpError> failure(HttpErrorKind kind, std::string message) {
  return kelvo::Unexpected(HttpError{kind, std::move(message)});
}

// Why the request cannot go on the wire, before anything is sent.
std::optional<HttpError> refusal(const HttpRequest& request) {
  if (!parse_target(request.url))
    return HttpError{HttpErrorKind::UnsupportedUrl, "unsupported URL: " + request.url};
  if (http::string_to_verb(request.method) == http::verb::unknown)
    return HttpError{HttpErrorKind::UnsupportedMethod, "unsupported method: " + request.method};
  for (const auto& [name, value] : request.headers)
    if (name.empty() || !header_safe(name) || !header_safe(value))
      return HttpError{HttpErrorKind::InvalidHeader, "invalid header: " + name};
  return std::nullopt;
}

HttpError transport_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HopRefused& refused) {
    return refused.error;
  } catch (const BodyWriteFailure& e) {
    return HttpError{HttpErrorKind::BodyWrite, e.what()};
  } catch (const beast::system_error& e) {
    if (e.code() == http::error::body_limit)
      return HttpError{HttpErrorKind::Transport, std::string(kBodyLimitExceeded)};
    // The code's own text: what() may add its category and source location.
    return HttpError{HttpErrorKind::Transport, e.code().message()};
  } catch (const std::exception& e) {
    return HttpError{HttpErrorKind::Transport, e.what()};
  }
}

bool is_sensitive_header(std::string_view name, const HttpRequest& request) {
  // With the key headers the AI providers take, so no request's key is ever
  // described, logged or left in a freed description.
  static constexpr std::string_view kAlways[] = {"authorization", "proxy-authorization", "cookie",
                                                 "x-api-key", "x-goog-api-key"};
  const auto same = [&](std::string_view other) { return beast::iequals(name, other); };
  return std::any_of(std::begin(kAlways), std::end(kAlways), same) ||
         std::any_of(request.sensitive_headers.begin(), request.sensitive_headers.end(), same);
}

kelvo::Unexpected<HttpError> logged_failure(const std::string& description, HttpError error) {
  kelvo::log_debug("kelvo::platform::http", "[http] " + description + " failed: " + error.message);
  return kelvo::Unexpected(std::move(error));
}

}  // namespace

std::string describe_request(const HttpRequest& request) {
  // The origin only: a path or query may carry a token of its own.
  const auto target = parse_target(request.url);
  std::string out = request.method + " " + (target ? origin_of(*target) : "(an invalid URL)");
  for (const auto& [name, value] : request.headers)
    out += "; " + name + ": " + (is_sensitive_header(name, request) ? "[sensitive]" : value);
  return out;
}

std::string_view reason_phrase(unsigned status) {
  if (status > 999) return {};
  const auto phrase = http::obsolete_reason(static_cast<http::status>(status));
  if (phrase == "<unknown-status>") return {};
  return {phrase.data(), phrase.size()};
}

Result http_send(const HttpRequest& request) {
  if (auto refused = refusal(request)) return logged_failure(describe_request(request), *refused);
  asio::io_context io;
  std::optional<Result> result;
  asio::co_spawn(io, send_following(request, limits_of(request)),
                 [&](std::exception_ptr error, HttpResponse response) {
                   if (error) {
                     result = kelvo::Unexpected(transport_failure(error));
                   } else {
                     result = std::move(response);
                   }
                 });
  io.run();
  if (!result) return failure(HttpErrorKind::Transport, "request did not complete");
  if (!*result) return logged_failure(describe_request(request), std::move(*result).error());
  return std::move(*result);
}

asio::awaitable<Result> http_send_async(HttpRequest request) {
  // Taken now: the request's header values are wiped once it has been sent.
  const std::string description = describe_request(request);
  if (auto refused = refusal(request)) co_return logged_failure(description, *refused);
  const auto limits = limits_of(request);
  std::exception_ptr error;
  try {
    co_return co_await send_following(std::move(request), limits);
  } catch (...) {
    error = std::current_exception();
  }
  co_return logged_failure(description, transport_failure(error));
}

}  // namespace kelvo::platform
