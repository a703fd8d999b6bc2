/*
 * Sends HTTP requests hop by hop, following redirects itself so that each new target passes the
 * same checks as the first. send_hops does the work: it canonicalises and checks the URL, resolves
 * the host, authorises the addresses, acquires a pooled client and sends. fetch and send_scoped
 * are two ways into it that differ in their HopRules, and fetch_scoped_bytes builds on the second.
 * A finished response can then be turned into the JSON reply with fetch_reply.
 */
#include "kelvo/network/scoped_fetch.h"

#include <algorithm>
#include <array>
#include <map>

#include "body_text.h"
#include "kelvo/base/ascii.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/network/network.h"
#include "kelvo/network/target_addresses.h"
#include "kelvo/platform/address_guard.h"
#include "kelvo/platform/http_client_async.h"

namespace kelvo::network {

namespace {

using Sent = kelvo::Expected<ScopedResponse, kelvo::AppError>;

kelvo::Unexpected<kelvo::AppError> fetch_failure(std::string message) {
  return kelvo::Unexpected(kelvo::AppError::other(std::move(message)));
}

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Other 3xx codes, such as 304, are not followed and go back to the caller as ordinary answers.
bool followed(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only the keys are lowered, so `name` must be given in lower case. The first of several matching
// headers wins.
std::optional<std::string> first_header(const platform::HttpHeaders& headers,
                                        std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii::lower(key) == name) return value;
  return std::nullopt;
}

// Header names are lowered and merged, so of two headers with one name the later value stays. A
// value with bytes outside visible ASCII and tab is left out of the reply. The status text is
// derived from the code, not taken from the server.
kelvo::Json reply_of(const ScopedResponse& response, std::string body) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : response.headers)
    if (visible_ascii(value)) headers[ascii::lower(name)] = value;
  kelvo::Json header_object = kelvo::Json::object();
  for (const auto& [name, value] : headers) header_object[name] = value;
  // Room for every member first: growing the members' vector copies the values
  // it holds, the body with them. An initializer list would copy it as well.
  auto reply = kelvo::Json::object();
  // The count matches the five members set below; a sixth would need it raised.
  reply.get_ref<kelvo::Json::object_t&>().reserve(5);
  reply["body"] = std::move(body);
  reply["headers"] = std::move(header_object);
  reply["ok"] = response.status >= 200 && response.status <= 299;
  reply["status"] = response.status;
  reply["statusText"] = std::string(platform::reason_phrase(response.status));
  return reply;
}

// The limit is recognised by its message text and becomes a validation error that names the cap;
// other failures keep their own message as network errors.
kelvo::AppError failure_of(const platform::HttpError& error, std::size_t body_cap) {
  if (error.message == platform::kBodyLimitExceeded)
    return kelvo::AppError::validation("Response body exceeds the " + std::to_string(body_cap) +
                                       " byte limit");
  return kelvo::AppError::network(error.message);
}

// A missing or empty caller and the host itself all come out as no extension, so the pool treats
// them alike.
std::optional<std::string> pool_extension(const std::optional<std::string>& caller) {
  if (!caller || caller->empty() || *caller == extension_permissions::kHostExtensionId)
    return std::nullopt;
  return caller;
}

// What sets the plain fetch apart from a scoped request.
struct HopRules {
  std::size_t body_cap;
  bool cut_body;        // a longer body is cut at the cap rather than refused
  bool check_url_text;  // `validate_url_for_ssrf` on every hop's URL
  unsigned max_redirects;
};

boost::asio::awaitable<Sent> send_hops(std::shared_ptr<NetworkServices> services,
                                       FetchRequest request,
                                       std::optional<network_rules::LanPolicy> lan_policy,
                                       std::optional<std::string> caller, bool https_only,
                                       HopRules rules);

}  // namespace

// Matches without regard to case and returns the upper-case spelling, so "post" gives "POST"; a
// missing method means GET. send_hops relies on that spelling when it compares methods.
kelvo::Expected<std::string, kelvo::AppError> request_method(
    const std::optional<std::string>& method) {
  if (!method) return std::string("GET");
  static constexpr std::array<std::string_view, 7> kMethods = {"GET",   "PUT",    "POST",   "HEAD",
                                                               "PATCH", "DELETE", "OPTIONS"};
  for (auto known : kMethods)
    if (ascii::lower(*method) == ascii::lower(known)) return std::string(known);
  return kelvo::Unexpected(
      kelvo::AppError::validation("Unsupported HTTP method '" + *method + "'"));
}

// A value with control or non-ASCII characters counts as no content type at all. Unlike
// visible_ascii, this refuses a tab too.
std::optional<std::string> content_type_of(const platform::HttpHeaders& headers) {
  auto value = first_header(headers, "content-type");
  if (!value || !std::all_of(value->begin(), value->end(),
                             [](unsigned char c) { return c >= 0x20 && c <= 0x7e; }))
    return std::nullopt;
  return value;
}

boost::asio::awaitable<Sent> send_scoped(std::shared_ptr<NetworkServices> services,
                                         FetchRequest request,
                                         std::optional<network_rules::LanPolicy> lan_policy,
                                         std::optional<std::string> caller, bool https_only,
                                         std::size_t body_cap) {
  // A body over the cap is an error here, not a cut. The check of the URL's text stays off because
  // it refuses literal private addresses outright, even those the LAN policy would admit.
  auto pending = send_hops(std::move(services), std::move(request), std::move(lan_policy),
                           std::move(caller), https_only, {body_cap, false, false, kMaxRedirects});
  auto sent = co_await std::move(pending);
  co_return sent;
}

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<Sent> send_hops(std::shared_ptr<NetworkServices> services,
                                       FetchRequest request,
                                       std::optional<network_rules::LanPolicy> lan_policy,
                                       std::optional<std::string> caller, bool https_only,
                                       HopRules rules) {
  auto parsed = parse_web_url(request.url);
  if (!parsed) co_return fetch_failure("Invalid URL: " + request.url);
  auto method = request_method(request.method);
  if (!method) co_return kelvo::Unexpected(std::move(method).error());
  // A copy that lives across hops: headers stripped at one redirect stay gone, even if a later one
  // leads back to the first origin.
  HeaderMap headers = request.headers.value_or(HeaderMap{});
  bool send_body = true;
  const auto extension = pool_extension(caller);
  // Taken once, so the hops of one request share the same resolver, proxies and trust anchor even
  // if the routes change meanwhile.
  const auto routes = services->routes().current();
  WebUrl url = std::move(*parsed);
  for (unsigned hop = 0;; ++hop) {
    // Has to sit inside the loop, as a redirect may name a literal private address just as the
    // first URL may.
    if (rules.check_url_text)
      if (auto checked = validate_url_for_ssrf(url.serialize()); !checked)
        co_return kelvo::Unexpected(std::move(checked).error());
    // Comes before the host is read, so the lookup, the authorisation, the pool and the wire all
    // work with the same spelling.
    auto canonical = canonicalize_request_url(std::move(url));
    if (!canonical) co_return kelvo::Unexpected(std::move(canonical).error());
    url = std::move(*canonical);
    if (auto checked = validate_url_for_ssrf_scheme_and_host(url); !checked)
      co_return kelvo::Unexpected(std::move(checked).error());
    // Tested on each hop, so a redirect from https down to http ends the request.
    if (https_only && url.scheme != "https")
      co_return kelvo::Unexpected(
          kelvo::AppError::validation("This request must stay on https://"));
    const std::string host = bare_host(url);
    const std::uint16_t port = port_of(url);
    auto finding = target_addresses(*services, routes.resolver, url);
    auto found = co_await std::move(finding);
    if (!found) co_return fetch_failure(std::move(found).error());
    const std::vector<std::string> addresses = std::move(*found);
    // Nothing has been sent to this target yet. Without a policy a null pointer goes in, and a
    // private address is then refused.
    if (auto allowed =
            authorize_resolved_target(host, port, addresses, lan_policy ? &*lan_policy : nullptr);
        !allowed)
      co_return kelvo::Unexpected(std::move(allowed).error());
    // One restricted address rules the proxy out, so a private target is reached directly.
    const bool proxy_allowed = std::none_of(addresses.begin(), addresses.end(), [](const auto& a) {
      return platform::is_restricted_ip(a);
    });
    // Acquired with the addresses just authorised; the wire is later pinned to those the client
    // carries, not left to look the name up again.
    auto client =
        services->pool().acquire(extension, proxy_allowed, url.scheme, host, port, addresses);
    if (!client) co_return kelvo::Unexpected(std::move(client).error());

    platform::HttpRequest wire;
    wire.method = *method;
    wire.url = url.serialize();
    wire.headers.assign(headers.begin(), headers.end());
    // Copied rather than moved, because a 307 or 308 sends the same body again on the next hop.
    if (send_body && request.body) wire.body = *request.body;
    wire.user_agent = std::string(kUserAgent);
    wire.timeout = std::chrono::milliseconds(request.timeout_ms.value_or(kDefaultTimeoutMs));
    wire.connect_timeout = (*client)->connect_timeout;
    wire.body_limit = rules.body_cap;
    // A success's body is taken to the cap and the rest left unread; another
    // answer's beginning lands in the response, one byte past the cap telling a cut.
    std::string taken;
    bool cut = false;
    if (rules.cut_body) {
      wire.body_limit = rules.body_cap + 1;
      wire.on_body_data = [&taken, &cut, cap = rules.body_cap](std::string_view piece) {
        // Reserves 1 MiB at most, so a large cap does not claim its memory before the data comes.
        if (taken.empty()) taken.reserve(std::min<std::size_t>(cap, std::size_t{1} << 20));
        // `taken` never grows past the cap, so this cannot wrap. With a cap of 10 and 7 bytes
        // held, a piece of 5 adds 3, sets `cut` and stops the reading. A piece of exactly 3 fills
        // the cap without a cut, and only a further byte sets it.
        const std::size_t room = cap - taken.size();
        taken.append(piece.substr(0, room));
        cut = piece.size() > room;
        return !cut;
      };
    }
    wire.pinned_addresses = (*client)->addresses;
    wire.connection_pool = (*client)->connections;
    if ((*client)->proxy_allowed) {
      auto proxy = platform::proxy_for(routes.proxies, url.scheme, host);
      if (!proxy) co_return kelvo::Unexpected(kelvo::AppError::network(std::move(proxy).error()));
      wire.proxy = std::move(*proxy);
    }
    wire.route_connection = routes.route;
    wire.trust_anchor_pem = routes.trust_anchor_pem;
    auto pending = platform::http_send_async(std::move(wire));
    auto response = co_await std::move(pending);
    if (!response) co_return kelvo::Unexpected(failure_of(response.error(), rules.body_cap));
    if (!followed(response->status)) {
      if (rules.cut_body && response->status >= 200 && response->status <= 299)
        response->body = std::move(taken);
      // Reached by an unsuccessful answer that filled the extra byte of the limit: the byte is
      // dropped and the cut recorded.
      if (response->body.size() > rules.body_cap) {
        response->body.resize(rules.body_cap);
        cut = true;
      }
      co_return ScopedResponse{response->status, std::move(response->headers),
                               std::move(response->body), url.serialize(), cut};
    }
    // Hops count from zero, so a limit of 2 allows three requests and fails when the third answers
    // with another redirect.
    if (hop == rules.max_redirects) co_return fetch_failure("Too many redirects");
    const auto location = first_header(response->headers, "location");
    if (!location) co_return fetch_failure("Redirect response has no Location header");
    if (!visible_ascii(*location)) co_return fetch_failure("Redirect Location is not valid UTF-8");
    // A relative Location is resolved against the current URL, so "/b" keeps its scheme and host.
    auto next = resolve_web_url(url, *location);
    if (!next) co_return fetch_failure("Redirect Location is invalid");
    // Needs the old URL as well as the new one, so it must run before `url` is replaced below.
    strip_sensitive_redirect_headers(url, *next, headers);
    const unsigned status = response->status;
    // A POST answered with 302 goes on as a GET without its body, and stays so for later hops. A
    // 307 or 308 leaves method and body as they are.
    if ((status == 301 || status == 302 || status == 303) && *method != "GET" &&
        *method != "HEAD") {
      *method = "GET";
      send_body = false;
    }
    url = std::move(*next);
  }
}
#pragma GCC diagnostic pop

}  // namespace

// Leaves the response whole, for a caller that still needs its body afterwards, for instance to
// wipe it.
kelvo::Json fetch_reply(const ScopedResponse& response, bool text_only) {
  const auto content_type = content_type_of(response.headers);
  return reply_of(response, text_only ? decode_body_text(response.body, content_type)
                                      : encode_body(response.body, content_type));
}

// Moves the body out instead of copying it; only the status and the headers are read after that.
kelvo::Json fetch_reply(ScopedResponse&& response, bool text_only) {
  const auto content_type = content_type_of(response.headers);
  std::string body = std::move(response.body);
  return reply_of(response, text_only ? decode_body_text(std::move(body), content_type)
                                      : encode_body(std::move(body), content_type));
}

// Runs with no caller and no LAN policy, so private addresses are refused both as literals and
// after the lookup. Plain http is allowed, and a success longer than read_cap comes back shortened
// with `cut` set.
boost::asio::awaitable<Sent> fetch(std::shared_ptr<NetworkServices> services, FetchRequest request,
                                   std::size_t read_cap) {
  auto pending = send_hops(std::move(services), std::move(request), std::nullopt, std::nullopt,
                           false, {read_cap, true, true, kPlainMaxRedirects});
  auto sent = co_await std::move(pending);
  co_return sent;
}

boost::asio::awaitable<kelvo::Expected<ScopedBytes, kelvo::AppError>> fetch_scoped_bytes(
    std::shared_ptr<NetworkServices> services, FetchRequest request,
    std::optional<network_rules::LanPolicy> lan_policy, std::optional<std::string> caller,
    bool https_only, std::size_t cap) {
  auto pending = send_scoped(std::move(services), std::move(request), std::move(lan_policy),
                             std::move(caller), https_only, cap);
  auto response = co_await std::move(pending);
  if (!response) co_return kelvo::Unexpected(std::move(response).error());
  co_return ScopedBytes{response->status, content_type_of(response->headers),
                        std::move(response->final_url), std::move(response->body)};
}

// The host, or no caller at all, is refused. "store" passes without asking the registry, and any
// other caller needs the "network" permission.
kelvo::Expected<void, kelvo::AppError> check_remote_icon_caller(
    const extension_permissions::ExtensionPermissionRegistry& registry, std::string_view caller) {
  if (caller.empty() || caller == extension_permissions::kHostExtensionId)
    return kelvo::Unexpected(
        kelvo::AppError::permission("Remote icons require an extension caller"));
  if (caller == "store") return {};
  return registry.check(std::string(caller), "network");
}

}  // namespace kelvo::network
