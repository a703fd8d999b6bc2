/*
 * Carries MCP messages as HTTP posts: send posts one message and files the reply, a plain body or
 * the data lines of an event stream, in an inbox that recv then empties without waiting. Before a
 * transport exists, HttpTransportFactory checks the URL: https may go anywhere, plain http only to
 * this machine, with localhost names looked up and pinned to the addresses found. A session id
 * given by the server is stored and sent with later posts. MultiTransportFactory chooses between
 * this transport and the stdio one by the kind of spec.
 */
#include "kelvo/mcp/http_transport.h"

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <algorithm>
#include <deque>
#include <mutex>

#include <boost/system/system_error.hpp>

#include "kelvo/base/ascii.h"
#include "kelvo/base/charset.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/utf8.h"
#include "kelvo/base/web_url.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/http_lookup.h"

namespace kelvo::mcp {

namespace {

// Bytes from 0x80 up fail whether char is signed or not, since they land either below 0x20 or
// above 0x7e. An empty value passes.
bool visible_ascii(std::string_view value, bool tabs) {
  return std::all_of(value.begin(), value.end(),
                     [&](char c) { return (c >= 0x20 && c < 0x7f) || (tabs && c == '\t'); });
}

// Only the key is lowered, so name must be given in lower case. With repeated headers the first
// one wins.
std::optional<std::string> header_of(const platform::HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii::lower(key) == name) return value;
  return std::nullopt;
}

// Decides whether send keeps the reply. Text that doesn't parse counts as a request; valid JSON
// that is not an object, such as an array, counts as a notification.
bool is_notification(std::string_view message) {
  const auto value = kelvo::parse_json_or_discarded(message);
  if (value.is_discarded()) return false;
  return !value.is_object() || !value.contains("id");
}

// The names RFC 6761 keeps for this machine.
bool is_localhost_name(std::string_view host) {
  // The leading dot matters: "api.localhost" matches, "mylocalhost" and "localhost.example" don't.
  // The comparison is case-sensitive.
  return host == "localhost" || host.ends_with(".localhost");
}

// The name's addresses when every one is loopback, else nothing: a name
// that leads anywhere else in part is no loopback host at all.
boost::asio::awaitable<std::optional<std::vector<std::string>>> loopback_addresses(
    std::string host, std::uint16_t port, platform::HttpLookup lookup) {
  std::vector<std::string> addresses;
  try {
    auto looking = platform::look_up_host(std::move(host), std::to_string(port), std::move(lookup));
    const auto found = co_await std::move(looking);
    for (const auto& entry : found) {
      const auto address = entry.endpoint().address();
      if (!address.is_loopback()) co_return std::nullopt;
      addresses.push_back(address.to_string());
    }
  } catch (const boost::system::system_error& failed) {
    // Cancellation has to travel on; turned into "no addresses" it would show up as a refused URL.
    if (failed.code() == boost::asio::error::operation_aborted) throw;
    co_return std::nullopt;
  }
  if (addresses.empty()) co_return std::nullopt;
  co_return addresses;
}

class HttpTransport final : public Transport {
 public:
  HttpTransport(std::shared_ptr<platform::HttpConnectionPool> pool, HttpTransportLimits limits,
                std::string url, std::map<std::string, std::string> headers,
                std::vector<std::string> pinned_addresses, platform::HttpLookup lookup)
      : pool_(std::move(pool)),
        limits_(limits),
        url_(std::move(url)),
        headers_(std::move(headers)),
        pinned_addresses_(std::move(pinned_addresses)),
        lookup_(std::move(lookup)) {}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
  boost::asio::awaitable<Expected<void, McpClientError>> send(std::string message) override {
    // Must be worked out here, because message is moved into the request body further down.
    const bool notification = is_notification(message);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url_;
    for (const auto& [name, value] : headers_) request.headers.emplace_back(name, value);
    {
      // The lock ends with this block, before the co_await: a coroutine may resume on another
      // thread, and a mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(session_mutex_);
      if (session_id_) request.headers.emplace_back("Mcp-Session-Id", *session_id_);
    }
    request.headers.emplace_back("content-type", "application/json");
    request.headers.emplace_back("accept", "application/json, text/event-stream");
    request.headers.emplace_back("mcp-protocol-version", std::string(kHttpProtocolVersion));
    request.body = std::move(message);
    request.timeout = limits_.post_timeout;
    request.body_limit = limits_.reply_bytes;
    // A redirect therefore comes back as a 3xx status and fails below. Following it would carry
    // the configured headers to a host that connect never checked.
    request.max_redirects = 0;
    request.pinned_addresses = pinned_addresses_;
    request.lookup = lookup_;
    // A pool may hold connections of pinned posts: every post to a localhost
    // name's origin is pinned, and only ever to addresses found loopback.
    request.connection_pool = pool_;
    auto posting = platform::http_send_async(std::move(request));
    auto response = co_await std::move(posting);
    if (!response) co_return Unexpected(McpClientError::transport(response.error().message));
    if (response->status < 200 || response->status > 299)
      co_return Unexpected(
          McpClientError::transport("HTTP " + std::to_string(response->status) + " " +
                                    std::string(platform::reason_phrase(response->status))));
    // A reply without a usable session id leaves the stored one in place. The character check
    // keeps line breaks out of the header built from it on the next post.
    if (auto session = header_of(response->headers, "mcp-session-id");
        session && visible_ascii(*session, true)) {
      std::lock_guard lock(session_mutex_);
      session_id_ = std::move(*session);
    }
    auto content_type = header_of(response->headers, "content-type").value_or("");
    // An unusable content type is treated as absent, so the body is taken whole as one message.
    if (!visible_ascii(content_type, false)) content_type.clear();
    std::vector<std::string> collected;
    // A substring search, because parameters such as "; charset=utf-8" may follow the type.
    if (ascii::lower(content_type).find("text/event-stream") != std::string::npos) {
      SseCollector stream;
      stream.feed(response->body);
      collected = stream.finish();
    } else {
      collected.push_back(
          charset::decode_lossy(response->body, charset::of_content_type(content_type)));
    }
    // Whatever answers a notification is dropped, and replies still unread from an earlier request
    // stay queued.
    if (notification) co_return Expected<void, McpClientError>{};
    // Leftovers of an earlier request go, so recv yields only what answered the latest one.
    inbox_.clear();
    for (auto& reply : collected) inbox_.push_back(std::move(reply));
    co_return Expected<void, McpClientError>{};
  }
#pragma GCC diagnostic pop

  // Never waits: everything was collected by send. An empty inbox reads as the end of the channel,
  // which McpClient::recv_response reports as an exited server.
  boost::asio::awaitable<Expected<std::optional<std::string>, McpClientError>> recv() override {
    if (inbox_.empty()) co_return std::optional<std::string>{};
    std::string next = std::move(inbox_.front());
    inbox_.pop_front();
    co_return std::optional<std::string>(std::move(next));
  }

  // Only drops unread replies; nothing is sent to the server.
  boost::asio::awaitable<Expected<void, McpClientError>> close() override {
    inbox_.clear();
    co_return Expected<void, McpClientError>{};
  }

 private:
  std::shared_ptr<platform::HttpConnectionPool> pool_;
  HttpTransportLimits limits_;
  std::string url_;
  std::map<std::string, std::string> headers_;
  // Where a localhost name's posts go: the addresses found loopback, not
  // whatever a later lookup of the name answers.
  std::vector<std::string> pinned_addresses_;
  platform::HttpLookup lookup_;
  // Not locked: send, recv and close rely on the rule of one operation at a time.
  std::deque<std::string> inbox_;
  std::mutex session_mutex_;
  // Guarded by session_mutex_; empty until a reply brings an id.
  std::optional<std::string> session_id_;
};

}  // namespace

// Chunks may break anywhere, since only complete lines are taken and the rest waits in pending_.
// Feeding `data: {"a"` and then `:1}` with a line end gives the single message {"a":1}.
void SseCollector::feed(std::string_view chunk) {
  pending_.append(chunk);
  std::size_t start = 0;
  for (auto lf = pending_.find('\n'); lf != std::string::npos; lf = pending_.find('\n', start)) {
    std::size_t end = lf;
    while (end > start && pending_[end - 1] == '\r') --end;
    // The view points into pending_, so take_line has to copy what it keeps, and the erase waits
    // until the loop is done.
    take_line(std::string_view(pending_).substr(start, end - start));
    start = lf + 1;
  }
  pending_.erase(0, start);
}

// Call once, after the last feed. A final line without LF still counts, and the collected messages
// are handed over, not copied.
std::vector<std::string> SseCollector::finish() {
  if (!pending_.empty()) {
    take_line(utf8::trim_white_space(utf8::lossy(pending_)));
    pending_.clear();
  }
  return std::move(messages_);
}

// Each data line becomes a message of its own; other fields, comments and blank lines are ignored.
// One space after the colon is dropped: "data:x" and "data: x" both give "x", while two spaces
// leave one.
void SseCollector::take_line(std::string_view line) {
  std::string_view value;
  if (line.starts_with("data: ")) {
    value = line.substr(6);
  } else if (line.starts_with("data:")) {
    value = line.substr(5);
  } else {
    return;
  }
  // An empty text would reach the client as malformed JSON.
  if (value.empty()) return;
  messages_.push_back(utf8::lossy(value));
}

HttpTransportFactory::HttpTransportFactory(std::shared_ptr<platform::HttpConnectionPool> pool,
                                           HttpTransportLimits limits, platform::HttpLookup lookup)
    : pool_(std::move(pool)), limits_(limits), lookup_(std::move(lookup)) {}

boost::asio::awaitable<Expected<std::unique_ptr<Transport>, McpClientError>>
HttpTransportFactory::connect(McpTransportSpec spec) {
  using Result = Expected<std::unique_ptr<Transport>, McpClientError>;
  // Points into spec, which is this coroutine's own copy; it survives the lookup's co_await, and
  // its headers can be moved out at the end.
  auto* http = std::get_if<HttpSpec>(&spec);
  if (!http)
    co_return Result(
        Unexpected(McpClientError::transport("HttpTransportFactory cannot handle Stdio spec")));
  const auto url = parse_web_url(http->url);
  if (!url || !url->is_web())
    co_return Result(Unexpected(McpClientError::transport(
        url ? "URL scheme is not http or https" : "relative URL or invalid address")));
  // Credentials travel in the headers: in the clear only to this machine.
  std::vector<std::string> pinned;
  if (url->scheme == "http" && !url->is_loopback_host()) {
    std::optional<std::vector<std::string>> loopback;
    if (is_localhost_name(url->host)) {
      auto looking =
          loopback_addresses(url->host, url->port.value_or(url->default_port()), lookup_);
      loopback = co_await std::move(looking);
    }
    if (!loopback)
      co_return Result(Unexpected(McpClientError::transport(
          "plain http is allowed only to a loopback address; use https")));
    pinned = std::move(*loopback);
  }
  // The serialized form of the checked URL is used, not the text given, so posts go to the address
  // that passed the checks. The server itself isn't contacted until the first send.
  co_return Result(std::make_unique<HttpTransport>(
      pool_, limits_, url->serialize(), std::move(http->headers), std::move(pinned), lookup_));
}

boost::asio::awaitable<Expected<std::unique_ptr<Transport>, McpClientError>>
MultiTransportFactory::connect(McpTransportSpec spec) {
  // Chosen before spec is moved away on the next line; anything that is not a StdioSpec goes to
  // the HTTP factory.
  auto& chosen = std::holds_alternative<StdioSpec>(spec) ? stdio_ : http_;
  auto connecting = chosen->connect(std::move(spec));
  auto connected = co_await std::move(connecting);
  co_return connected;
}

}  // namespace kelvo::mcp
