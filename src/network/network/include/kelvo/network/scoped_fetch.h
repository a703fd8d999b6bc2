#pragma once
// HTTP requests made for extensions. `send_scoped` authorises every hop with
// the outbound guard after resolving its host, connects only to the addresses
// it authorised (through a pooled client pinned to them) and follows
// redirects itself; the body is read under a byte cap.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/network/outbound_guard.h"
#include "kelvo/network_rules/lan_policy.h"
#include "kelvo/platform/http_client.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}

namespace kelvo::network {

class NetworkServices;

inline constexpr std::size_t kFetchBodyCap = 10'485'760;
inline constexpr std::uint64_t kDefaultTimeoutMs = 20'000;
inline constexpr unsigned kMaxRedirects = 10;
// The plain fetch's: its chain of requested URLs stays under ten.
inline constexpr unsigned kPlainMaxRedirects = 9;
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15";

struct FetchRequest {
  std::string url;
  std::optional<std::string> method;
  std::optional<HeaderMap> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_ms;  // of each request sent; default 20000
};

struct ScopedResponse {
  unsigned status = 0;
  platform::HttpHeaders headers;  // in the order received
  std::string body;
  std::string final_url;
  bool body_cut = false;  // the plain fetch's: the body went on past its read cap, unread
};

// GET when absent; the seven methods in any letter case; anything else is refused.
kelvo::Expected<std::string, kelvo::AppError> request_method(
    const std::optional<std::string>& method);

boost::asio::awaitable<kelvo::Expected<ScopedResponse, kelvo::AppError>> send_scoped(
    std::shared_ptr<NetworkServices> services, FetchRequest request,
    std::optional<network_rules::LanPolicy> lan_policy, std::optional<std::string> caller,
    bool https_only, std::size_t body_cap);

// What the remote icons take of an answer.
struct ScopedBytes {
  unsigned status = 0;
  std::optional<std::string> content_type;  // when visible ASCII
  std::string final_url;
  std::string body;
};

// `send_scoped` under the cap, the answer's status, content type, URL and body.
boost::asio::awaitable<kelvo::Expected<ScopedBytes, kelvo::AppError>> fetch_scoped_bytes(
    std::shared_ptr<NetworkServices> services, FetchRequest request,
    std::optional<network_rules::LanPolicy> lan_policy, std::optional<std::string> caller,
    bool https_only, std::size_t cap);

// The first Content-Type value when it is visible ASCII.
std::optional<std::string> content_type_of(const platform::HttpHeaders& headers);

// {"body","headers","ok","status","statusText"}: the body encoded for the
// reply, or with `text_only` always decoded as text.
kelvo::Json fetch_reply(const ScopedResponse& response, bool text_only);
// The same, taking the body over: text that needs no decoding is not copied.
kelvo::Json fetch_reply(ScopedResponse&& response, bool text_only);

// The plain fetch the agents' tool uses: no caller, no LAN policy, and on top
// of a scoped request's checks every hop's URL passes `validate_url_for_ssrf`;
// at most nine redirects are followed; the body is read up to `read_cap` bytes
// and no further, so a longer one is cut (`body_cut`), never refused.
boost::asio::awaitable<kelvo::Expected<ScopedResponse, kelvo::AppError>> fetch(
    std::shared_ptr<NetworkServices> services, FetchRequest request, std::size_t read_cap);

// Who may have a remote icon fetched: an extension with "network", or the store.
kelvo::Expected<void, kelvo::AppError> check_remote_icon_caller(
    const extension_permissions::ExtensionPermissionRegistry& registry, std::string_view caller);

}  // namespace kelvo::network
