#pragma once
// The one client of the account service. It keeps no session: every
// operation that needs one takes the bearer token. Each operation sends one
// request and classifies the reply by its status; it never retries, caches
// or changes local state.
//
// The base address comes from "KELVO_API_BASE" when set (verbatim, an empty
// value included: that one fails every operation before sending), else the
// built-in origin. Plain "http://" bases are accepted only for loopback hosts,
// where tests run their stand-in service. Copies share one pool of kept
// connections, so that requests to the service reuse them.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kelvo/auth/login_messages.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/sync_messages/e2ee_messages.h"
#include "kelvo/sync_messages/item_messages.h"

namespace kelvo::platform {
struct HttpResponse;
class HttpConnectionPool;
}  // namespace kelvo::platform

namespace kelvo::auth {

inline constexpr std::string_view kDefaultApiBase = "https://api.kelvo.app";
inline constexpr std::string_view kApiBaseVariable = "KELVO_API_BASE";
// Ordinary replies; a pull page has a bound of its own (500 records at the item cap).
inline constexpr std::size_t kReplyBodyLimit = 1u << 20;
inline constexpr std::size_t kPullPageBodyLimit = std::size_t{500} * (2'796'300 + 4096);

struct ApiClientOptions {
  std::optional<std::string> base;  // unset: the built-in origin
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{60'000};
  std::string trust_anchor_pem{};  // empty: the system store
};

template <class T>
using ApiResult = boost::asio::awaitable<Expected<T, AppError>>;

class ApiClient {
 public:
  explicit ApiClient(ApiClientOptions options);
  // "KELVO_API_BASE" as set or unset in `variables`.
  static ApiClient from_variables(const std::map<std::string, std::string>& variables);

  const std::string& base() const { return base_; }

  ApiResult<std::vector<sync_messages::PairingPendingItem>> list_pairings(std::string token) const;
  ApiResult<sync_messages::PairingCreateResponse> create_pairing(
      std::string token, sync_messages::PairingCreateRequest request) const;
  ApiResult<sync_messages::PairingPollResponse> poll_pairing(std::string token,
                                                             std::string pairing_id) const;
  ApiResult<void> approve_pairing(std::string token, std::string pairing_id,
                                  sync_messages::PairingApproveRequest request) const;
  ApiResult<void> cancel_pairing(std::string token, std::string pairing_id) const;
  // No state (404) is a success with none.
  ApiResult<std::optional<sync_messages::E2eeStateResponse>> get_e2ee_state(
      std::string token) const;
  ApiResult<sync_messages::E2eeStateResponse> post_e2ee_device_key(
      std::string token, sync_messages::E2eeStatePayload payload) const;
  ApiResult<sync_messages::E2eeStateResponse> put_e2ee_state(
      std::string token, sync_messages::E2eeStatePayload payload) const;
  ApiResult<void> delete_e2ee_state(std::string token) const;
  ApiResult<sync_messages::FinalizeResponse> finalize_e2ee(std::string token,
                                                           std::int64_t pulled_through) const;
  ApiResult<sync_messages::ItemPullPage> pull_items_since(std::string token, std::int64_t since,
                                                          std::uint32_t limit) const;
  ApiResult<sync_messages::ItemPushBatchResponse> push_items_batch(
      std::string token, sync_messages::ItemPushBatchRequest request) const;
  ApiResult<sync_messages::ResetResponse> reset_sync(std::string token) const;
  ApiResult<AuthInitResponse> initiate_auth(std::string provider) const;
  // 410 is a success: status "expired", no token, no user.
  ApiResult<PollResponse> poll_auth(std::string session_code) const;
  // Every outcome is discarded.
  boost::asio::awaitable<void> logout(std::string token) const;
  // `body`: the report's JSON text, sent unchanged; the bearer only with a token.
  ApiResult<void> submit_feedback(std::string body, std::optional<std::string> token) const;
  // `body`: the ping's JSON text, sent unchanged.
  ApiResult<void> submit_usage_ping(std::string body) const;
  // The same on the calling thread, for callers on the blocking pool.
  Expected<void, AppError> submit_usage_ping_blocking(std::string body) const;

 private:
  struct Request;
  ApiResult<platform::HttpResponse> send(Request request) const;

  ApiClientOptions options_;
  std::string base_;
  std::shared_ptr<platform::HttpConnectionPool> connections_;
};

// The error of a pull or push reply outside 2xx; `context` is "pull items" or "push batch".
AppError map_sync_http_error(std::string_view context, const platform::HttpResponse& response);
// Seconds from a Retry-After value: 60 unless it is a plain decimal count.
std::uint64_t retry_after_seconds(const std::optional<std::string>& value);
// "404 Not Found"; "<unknown status code>" in place of a phrase the table lacks.
std::string status_with_reason(unsigned status);
// A path segment: bytes outside RFC 3986's unreserved set percent-encoded;
// "", "." and ".." refused.
Expected<std::string, AppError> path_segment(std::string_view id);

}  // namespace kelvo::auth
