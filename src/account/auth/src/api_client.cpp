/*
 * Carries out the account service's operations, each as an HTTP exchange that ends in a decoded
 * message or an AppError. An operation fills a Request, send() adds the base address, headers,
 * time limits and redirect rules, and the operation then judges the status before it decodes the
 * body. send() hands replies back whatever their status, so a 404 or 409 gets its meaning from the
 * operation that asked. Statuses with a meaning of their own are tested before the general 2xx
 * check, which would otherwise turn them into a generic error. The operations are lazy coroutines
 * over `this`: nothing is sent until one is awaited, and the client must outlive the await.
 */
#include "kelvo/auth/api_client.h"

#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/web_url.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/http_connection_pool.h"
#include "kelvo/platform/http_status_text.h"

namespace kelvo::auth {

namespace {

namespace messages = sync_messages;
using platform::HttpResponse;

bool success(unsigned status) { return status >= 200 && status <= 299; }

constexpr std::string_view kPairingsPath = "/api/sync/e2ee/pairings";
// The conflict code by which creating and approving a pairing tell a wrong account mode from the
// other reasons for a 409.
constexpr std::string_view kWrongModeCode = "sync.e2ee.wrong-mode";

// The one error for a 401, shared by the sync operations and map_sync_http_error(), so that a
// refused token looks the same to callers whichever of those requests met it.
AppError token_refused() { return AppError::auth("Token expired or invalid"); }

AppError not_device_key_mode() {
  return AppError::sync_e2ee_wrong_mode("account is not in device-key mode");
}

// "GET /api/sync/e2ee/state status 409 Conflict"
AppError unexpected(std::string_view method, std::string_view path, unsigned status) {
  return AppError::other(std::string(method) + " " + std::string(path) + " status " +
                         status_with_reason(status));
}

// A reply with an accepted status whose body does not decode counts as a network error, with the
// reader's reason as its text.
AppError undecodable(const std::string& why) { return AppError::network(why); }

// Finds a header regardless of the case the server used. Only the received key is lowered, so
// `name` must be given in lower case: "retry-after" matches "Retry-After", while a capital in
// `name` would never match. The first match wins.
std::optional<std::string> header_of(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    // The cast to unsigned char keeps bytes from 0x80 up within the range that tolower() is
    // defined for.
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) == name[i];
    if (same) return value;
  }
  return std::nullopt;
}

// An unsigned decimal with at most one leading "+"; nothing on any other text.
std::optional<std::uint64_t> plain_unsigned(std::string_view text) {
  // A lone "+" leaves an empty text and is refused; so is "++5", whose second sign is not a digit.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. The largest value is 18446744073709551615: after
    // 1844674407370955161 a digit 5 still passes, because (max - 5) / 10 is that same number,
    // while a digit 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Reads a byte count sent either as a number or as a decimal string, so 1024 and "1024" give the
// same. A missing key, a negative or fractional number, malformed text or a body that is no object
// gives 0, so that a bad detail never hides the quota error itself.
std::uint64_t quota_number(const kelvo::Json& body, std::string_view key) {
  if (!body.is_object()) return 0;
  const auto found = body.find(key);
  if (found == body.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_string()) return plain_unsigned(found->get<std::string>()).value_or(0);
  return 0;
}

// A base that does not parse is not loopback, so send() refuses it when it is plain http. The name
// "localhost" is compared with the whole parsed host, besides what is_loopback_host() accepts.
bool is_loopback_base(const std::string& base) {
  const auto url = parse_web_url(base);
  return url && url->is_web() && (url->is_loopback_host() || url->host == "localhost");
}

std::string origin_of(const std::string& base) {
  const auto url = parse_web_url(base);
  if (!url) return {};
  std::string origin = url->scheme + "://" + url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

}  // namespace

// What differs between operations. They fill it by position, so the order of the fields matters:
// `{}` in third place means no bearer, in fourth place no body. `path` is appended to the base as
// it stands, so it starts with "/" and any id in it must already have gone through path_segment().
struct ApiClient::Request {
  std::string method;
  std::string path;  // with its query
  std::optional<std::string> token;
  std::optional<std::string> body;
  std::size_t body_limit = kReplyBodyLimit;
};

// `base_` is computed from `options_`, not from the moved-from parameter, which works because
// `options_` is declared first. Only an unset base falls back to the built-in origin; an empty one
// stays empty and is refused in send().
ApiClient::ApiClient(ApiClientOptions options)
    : options_(std::move(options)),
      base_(options_.base.value_or(std::string(kDefaultApiBase))),
      connections_(std::make_shared<platform::HttpConnectionPool>()) {}

ApiClient ApiClient::from_variables(const std::map<std::string, std::string>& variables) {
  ApiClientOptions options;
  if (auto found = variables.find(std::string(kApiBaseVariable)); found != variables.end())
    options.base = found->second;
  return ApiClient(std::move(options));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Yields an error only when the base is refused or the exchange itself fails; any status counts as
// a response. The request is taken by value so that its strings live in the coroutine frame:
// callers create the awaitable in one statement and await it in the next, when their temporaries
// are gone.
ApiResult<HttpResponse> ApiClient::send(Request request) const {
  const std::string& base_address = base();
  if (base_address.empty())
    co_return Unexpected(AppError::network("no account service address is set"));
  const bool plain = base_address.starts_with("http://");
  // The bearer token must not cross the network in the clear.
  if (plain && !is_loopback_base(base_address))
    co_return Unexpected(
        AppError::network("plain http is accepted only for a loopback account service"));
  platform::HttpRequest http;
  http.method = std::move(request.method);
  http.url = base_address + request.path;
  http.headers.emplace_back("accept", "application/json");
  if (request.token) http.headers.emplace_back("authorization", "Bearer " + *request.token);
  // The content type goes only with a body; POSTs without one, such as reset and logout, carry
  // neither.
  if (request.body) {
    http.headers.emplace_back("content-type", "application/json");
    http.body = std::move(*request.body);
  }
  http.timeout = options_.request_timeout;
  http.connect_timeout = options_.connect_timeout;
  http.body_limit = request.body_limit;
  http.max_redirects = 10;
  http.https_redirects_only = true;
  // Redirects are otherwise limited to https, so a loopback base names its own origin here as the
  // plain one; an https base leaves the field unset.
  if (plain) http.plain_redirect_origin = origin_of(base_address);
  http.trust_anchor_pem = options_.trust_anchor_pem;
  http.connection_pool = connections_;
  auto sending = platform::http_send_async(std::move(http));
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(response.error().to_app_error());
  co_return std::move(*response);
}
#pragma GCC diagnostic pop

// A 404 on the collection means that the account is not enrolled, whereas on a single pairing, as
// in poll_pairing(), it means that the pairing is not there.
ApiResult<std::vector<messages::PairingPendingItem>> ApiClient::list_pairings(
    std::string token) const {
  auto sending = send({"GET", std::string(kPairingsPath), std::move(token), {}});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (response->status == 404) co_return Unexpected(AppError::sync_e2ee_not_enrolled());
  if (response->status == 409) co_return Unexpected(not_device_key_mode());
  if (!success(response->status))
    co_return Unexpected(unexpected("GET", kPairingsPath, response->status));
  auto list = messages::read_pending_pairings(response->body);
  if (!list) co_return Unexpected(undecodable(list.error()));
  co_return std::move(*list);
}

ApiResult<messages::PairingCreateResponse> ApiClient::create_pairing(
    std::string token, messages::PairingCreateRequest request) const {
  auto sending =
      send({"POST", std::string(kPairingsPath), std::move(token), messages::to_json_text(request)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (response->status == 404) co_return Unexpected(AppError::sync_e2ee_not_enrolled());
  // One status covers several conflicts here, so the code in the body decides. A code not known
  // here is kept in the error text rather than dropped.
  if (response->status == 409) {
    const auto conflict = messages::read_pairing_conflict(response->body);
    if (conflict.code == "sync.pairing.too-many")
      co_return Unexpected(AppError::sync_pairing_too_many());
    if (conflict.code == kWrongModeCode) co_return Unexpected(not_device_key_mode());
    co_return Unexpected(AppError::other("create pairing conflict: " + conflict.code));
  }
  if (!success(response->status))
    co_return Unexpected(unexpected("POST", kPairingsPath, response->status));
  auto reply = messages::read_pairing_create_response(response->body);
  if (!reply) co_return Unexpected(undecodable(reply.error()));
  co_return std::move(*reply);
}

// The id is encoded before anything is sent, so a refused id costs no request, and one such as
// "a/b" stays a single segment, "a%2Fb".
ApiResult<messages::PairingPollResponse> ApiClient::poll_pairing(std::string token,
                                                                 std::string pairing_id) const {
  auto segment = path_segment(pairing_id);
  if (!segment) co_return Unexpected(std::move(segment).error());
  const std::string path = std::string(kPairingsPath) + "/" + *segment;
  // `path` is copied into the request, not moved, because the error text below still needs it.
  auto sending = send({"GET", path, std::move(token), {}});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (response->status == 404) co_return Unexpected(AppError::sync_pairing_not_found());
  if (response->status == 409) co_return Unexpected(not_device_key_mode());
  if (!success(response->status)) co_return Unexpected(unexpected("GET", path, response->status));
  auto reply = messages::read_pairing_poll_response(response->body);
  if (!reply) co_return Unexpected(undecodable(reply.error()));
  co_return std::move(*reply);
}

ApiResult<void> ApiClient::approve_pairing(std::string token, std::string pairing_id,
                                           messages::PairingApproveRequest request) const {
  auto segment = path_segment(pairing_id);
  if (!segment) co_return Unexpected(std::move(segment).error());
  const std::string path = std::string(kPairingsPath) + "/" + *segment + "/approve";
  auto sending = send({"POST", path, std::move(token), messages::to_json_text(request)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (response->status == 404) co_return Unexpected(AppError::sync_pairing_not_found());
  // As in create_pairing(), the body tells the conflicts apart. For a pairing that is no longer
  // pending, the error carries the status the service reports, or "unknown" when the body gives
  // none.
  if (response->status == 409) {
    auto conflict = messages::read_pairing_conflict(response->body);
    if (conflict.code == kWrongModeCode) co_return Unexpected(not_device_key_mode());
    if (conflict.code == "sync.pairing.not-pending")
      co_return Unexpected(
          AppError::sync_pairing_not_pending(std::move(conflict.status).value_or("unknown")));
    co_return Unexpected(AppError::other("approve pairing conflict: " + conflict.code));
  }
  if (!success(response->status)) co_return Unexpected(unexpected("POST", path, response->status));
  co_return Expected<void, AppError>();
}

// Accepts only 200 and 204, so another 2xx such as 202 is an error here, unlike in the operations
// that use success(). A 409 has no special meaning and ends in the general error.
ApiResult<void> ApiClient::cancel_pairing(std::string token, std::string pairing_id) const {
  auto segment = path_segment(pairing_id);
  if (!segment) co_return Unexpected(std::move(segment).error());
  const std::string path = std::string(kPairingsPath) + "/" + *segment;
  auto sending = send({"DELETE", path, std::move(token), {}});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (response->status == 404) co_return Unexpected(AppError::sync_pairing_not_found());
  if (response->status != 200 && response->status != 204)
    co_return Unexpected(unexpected("DELETE", path, response->status));
  co_return Expected<void, AppError>();
}

ApiResult<std::optional<messages::E2eeStateResponse>> ApiClient::get_e2ee_state(
    std::string token) const {
  auto sending = send({"GET", "/api/sync/e2ee/state", std::move(token), {}});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  // The explicit type makes this a success that holds an empty optional, which callers can tell
  // from an error.
  if (response->status == 404) co_return std::optional<messages::E2eeStateResponse>();
  // Stricter than success(): just a 200 is taken to carry a state to decode.
  if (response->status != 200)
    co_return Unexpected(AppError::other("GET /api/sync/e2ee/state unexpected status " +
                                         std::to_string(response->status)));
  auto state = messages::read_e2ee_state(response->body);
  if (!state) co_return Unexpected(undecodable(state.error()));
  co_return std::optional<messages::E2eeStateResponse>(std::move(*state));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// A 409 here means that the account already has an enrolment. The same status from
// put_e2ee_state() on the same path means the wrong mode, so the two mappings must not be merged.
ApiResult<messages::E2eeStateResponse> ApiClient::post_e2ee_device_key(
    std::string token, messages::E2eeStatePayload payload) const {
  auto sending =
      send({"POST", "/api/sync/e2ee/state", std::move(token), messages::to_json_text(payload)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (response->status == 409) co_return Unexpected(AppError::sync_e2ee_already_enrolled());
  if (!success(response->status))
    co_return Unexpected(unexpected("POST", "/api/sync/e2ee/state", response->status));
  auto state = messages::read_e2ee_state(response->body);
  if (!state) co_return Unexpected(undecodable(state.error()));
  co_return std::move(*state);
}
#pragma GCC diagnostic pop

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Replaces the state of an account in passphrase mode; the service answers 409 for other modes. On
// success the returned state comes from the reply, not from the payload sent.
ApiResult<messages::E2eeStateResponse> ApiClient::put_e2ee_state(
    std::string token, messages::E2eeStatePayload payload) const {
  auto sending =
      send({"PUT", "/api/sync/e2ee/state", std::move(token), messages::to_json_text(payload)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (response->status == 409)
    co_return Unexpected(AppError::sync_e2ee_wrong_mode(
        "PUT /api/sync/e2ee/state is only allowed for passphrase mode"));
  if (!success(response->status))
    co_return Unexpected(unexpected("PUT", "/api/sync/e2ee/state", response->status));
  auto state = messages::read_e2ee_state(response->body);
  if (!state) co_return Unexpected(undecodable(state.error()));
  co_return std::move(*state);
}
#pragma GCC diagnostic pop

// Device-key encryption cannot be switched off, which the service reports as 409. A 404 is not
// treated as already deleted: it ends in the general error.
ApiResult<void> ApiClient::delete_e2ee_state(std::string token) const {
  auto sending = send({"DELETE", "/api/sync/e2ee/state", std::move(token), {}});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (response->status == 409)
    co_return Unexpected(
        AppError::sync_e2ee_wrong_mode("disable-not-allowed: device-key E2EE cannot be disabled"));
  if (response->status != 200 && response->status != 204)
    co_return Unexpected(unexpected("DELETE", "/api/sync/e2ee/state", response->status));
  co_return Expected<void, AppError>();
}

ApiResult<messages::FinalizeResponse> ApiClient::finalize_e2ee(std::string token,
                                                               std::int64_t pulled_through) const {
  auto sending = send({"POST", "/api/sync/e2ee/finalize", std::move(token),
                       messages::finalize_request_text(pulled_through)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  // The error carries the highest plaintext version read from the reply, which the caller can
  // compare with the `pulled_through` it sent.
  if (response->status == 409)
    co_return Unexpected(AppError::sync_finalize_behind(
        messages::read_conflict_plaintext_max_version(response->body)));
  if (!success(response->status))
    co_return Unexpected(unexpected("POST", "/api/sync/e2ee/finalize", response->status));
  auto reply = messages::read_finalize_response(response->body);
  if (!reply) co_return Unexpected(undecodable(reply.error()));
  co_return std::move(*reply);
}

ApiResult<messages::ItemPullPage> ApiClient::pull_items_since(std::string token, std::int64_t since,
                                                              std::uint32_t limit) const {
  Request request{
      "GET",
      "/api/sync/items?since=" + std::to_string(since) + "&limit=" + std::to_string(limit),
      std::move(token),
      {}};
  // The ordinary bound of 1,048,576 bytes is far too small for a page of items; this one is 500 *
  // 2,800,396 = 1,400,198,000 bytes. It is worked out for 500 records, while `limit` is passed on
  // unchecked, so callers should stay within that number. It must be set before the request is
  // moved into send().
  request.body_limit = kPullPageBodyLimit;
  auto sending = send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (!success(response->status))
    co_return Unexpected(map_sync_http_error("pull items", *response));
  auto page = messages::read_pull_page(response->body);
  if (!page) co_return Unexpected(undecodable(page.error()));
  co_return std::move(*page);
}

// Leaves every status outside 2xx, 401 included, to map_sync_http_error(), as pull_items_since()
// does. Only the reply is held to the ordinary body bound, not the batch being sent.
ApiResult<messages::ItemPushBatchResponse> ApiClient::push_items_batch(
    std::string token, messages::ItemPushBatchRequest request) const {
  auto sending =
      send({"POST", "/api/sync/items", std::move(token), messages::to_json_text(request)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (!success(response->status))
    co_return Unexpected(map_sync_http_error("push batch", *response));
  auto reply = messages::read_push_batch_response(response->body);
  if (!reply) co_return Unexpected(undecodable(reply.error()));
  co_return std::move(*reply);
}

ApiResult<messages::ResetResponse> ApiClient::reset_sync(std::string token) const {
  auto sending = send({"POST", "/api/sync/reset", std::move(token), {}});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (response->status == 401) co_return Unexpected(token_refused());
  if (!success(response->status))
    co_return Unexpected(unexpected("POST", "/api/sync/reset", response->status));
  auto reply = messages::read_reset_response(response->body);
  if (!reply) co_return Unexpected(undecodable(reply.error()));
  co_return std::move(*reply);
}

// Runs before there is a token, so no bearer is sent and a 401 gets no special treatment: any
// status outside 2xx becomes an auth error with the status in its text. Building the body as JSON
// takes care of escaping the provider's name.
ApiResult<AuthInitResponse> ApiClient::initiate_auth(std::string provider) const {
  kelvo::Json body;
  body["provider"] = std::move(provider);
  auto sending = send({"POST", "/api/desktop/auth/initiate", {}, kelvo::dump_lossy(body)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (!success(response->status))
    co_return Unexpected(
        AppError::auth("Auth initiate failed: " + status_with_reason(response->status)));
  auto reply = read_auth_init_response(response->body);
  if (!reply) co_return Unexpected(undecodable(reply.error()));
  co_return std::move(*reply);
}

ApiResult<PollResponse> ApiClient::poll_auth(std::string session_code) const {
  auto segment = path_segment(session_code);
  if (!segment) co_return Unexpected(std::move(segment).error());
  auto sending = send({"GET", "/api/desktop/auth/poll/" + *segment, {}, {}});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  // Made up locally without reading the reply's body, and tested before success(), which would
  // report an expired login as a failure.
  if (response->status == 410) co_return PollResponse{"expired", std::nullopt, std::nullopt};
  if (!success(response->status))
    co_return Unexpected(
        AppError::auth("Auth poll failed: " + status_with_reason(response->status)));
  auto reply = read_poll_response(response->body);
  if (!reply) co_return Unexpected(undecodable(reply.error()));
  co_return std::move(*reply);
}

boost::asio::awaitable<void> ApiClient::logout(std::string token) const {
  // With no address send() would fail and the result be discarded anyway; this only skips building
  // the request.
  if (base().empty()) co_return;
  auto sending = send({"POST", "/api/desktop/auth/logout", std::move(token), {}});
  // The result is unused, but the await is needed: the coroutine is lazy and would otherwise never
  // send the request.
  auto ignored = co_await std::move(sending);
  static_cast<void>(ignored);
}

// A 401 is reported like any other failed status, not as a refused token, so a caller cannot
// conclude from this error that the session has ended.
ApiResult<void> ApiClient::submit_feedback(std::string body,
                                           std::optional<std::string> token) const {
  auto sending = send({"POST", "/api/feedback", std::move(token), std::move(body)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (!success(response->status))
    co_return Unexpected(
        AppError::other("feedback submit failed: " + status_with_reason(response->status)));
  co_return Expected<void, AppError>();
}

// Takes no token at all, so the ping goes out without a bearer. A 2xx reply is enough; its body is
// not read.
ApiResult<void> ApiClient::submit_usage_ping(std::string body) const {
  auto sending = send({"POST", "/api/usage", {}, std::move(body)});
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(std::move(response).error());
  if (!success(response->status))
    co_return Unexpected(
        AppError::other("usage ping failed: " + status_with_reason(response->status)));
  co_return Expected<void, AppError>();
}

// Drives the coroutine on a private io_context, so the calling thread is held for the whole
// exchange, up to its timeouts. It must not be called from a thread that has other asynchronous
// work to run.
Expected<void, AppError> ApiClient::submit_usage_ping_blocking(std::string body) const {
  boost::asio::io_context io;
  auto done =
      boost::asio::co_spawn(io, submit_usage_ping(std::move(body)), boost::asio::use_future);
  // Must come before get(): no other thread runs this context, so waiting on the future first
  // would block forever. Once run() returns the coroutine has finished, and get() hands over its
  // result or rethrows its exception.
  io.run();
  return done.get();
}

// Expects a status outside 2xx; a successful one would fall through to the "failed" text at the
// end. `context` only labels the messages.
AppError map_sync_http_error(std::string_view context, const HttpResponse& response) {
  const std::string label(context);
  const unsigned status = response.status;
  if (status == 401) return token_refused();
  // The quota error is returned whether or not the body can be read: text that is not JSON gives 0
  // and 0, and {"usedBytes":"2048","limitBytes":1024} gives 2048 and 1024.
  if (status == 413) {
    kelvo::Json body;
    try {
      body = kelvo::parse_json(response.body);
    } catch (const kelvo::Json::exception&) {
      return AppError::sync_quota_exceeded(0, 0);
    }
    return AppError::sync_quota_exceeded(quota_number(body, "usedBytes"),
                                         quota_number(body, "limitBytes"));
  }
  // The reply's text is passed on whole, since it is the only account of what the service objected
  // to.
  if (status == 422) {
    if (response.body.empty()) return AppError::validation("Server rejected " + label + ": 422");
    return AppError::validation("Server rejected " + label + " (422): " + response.body);
  }
  if (status == 429)
    return AppError::sync_rate_limited(retry_after_seconds(header_of(response, "retry-after")));
  // Gives, for instance, "push batch server unavailable (503 Service Unavailable)", followed by
  // the reply's text if there is any. The separate error kind lets callers tell an outage from a
  // refusal.
  if (status >= 500 && status <= 599) {
    std::string text = label + " server unavailable (" + status_with_reason(status) + ")";
    if (!response.body.empty()) text += ": " + response.body;
    return AppError::sync_server_unavailable(std::move(text));
  }
  return AppError::other(label + " failed: " + status_with_reason(status));
}

// Accepts blanks around the count: " 120 " gives 120. The date form of the header, "-5", "1.5" and
// a count too large for 64 bits all give 60. A plain "0" stays 0 and large counts are not capped,
// so limits on the wait are up to the caller.
std::uint64_t retry_after_seconds(const std::optional<std::string>& value) {
  constexpr std::uint64_t kDefault = 60;
  if (!value) return kDefault;
  // A control or non-ASCII byte anywhere voids the whole value; tab is let through because the
  // trimming below removes it at the ends.
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return kDefault;
  }
  std::string_view text(*value);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return plain_unsigned(text).value_or(kDefault);
}

std::string status_with_reason(unsigned status) {
  const auto phrase = platform::http_reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.value_or("<unknown status code>"));
}

Expected<std::string, AppError> path_segment(std::string_view id) {
  // "." and ".." consist of unreserved characters, so encoding would leave them as they are and
  // URL handling could resolve them as steps in the path. An empty id would leave the path ending
  // at its parent.
  if (id.empty() || id == "." || id == "..")
    return Unexpected(AppError::validation("invalid path segment"));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    // isalnum() follows the current C locale and may accept bytes above 0x7F; the extra bound in
    // the next test makes sure that those are encoded.
    const bool unreserved = std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved && byte < 0x80) {
      out += c;
    } else {
      // Each byte is encoded by itself, high half first: "/" is 0x2F and becomes "%2F", and a
      // two-byte UTF-8 character becomes two triplets. "%" is encoded as well, so an id that is
      // already encoded would be encoded twice; pass it raw.
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace kelvo::auth
