// The two halves of a flow and the token commands' store calls.

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/status.hpp>
#include <limits>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/web_url.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/network/lan_hosts.h"
#include "kelvo/network/network.h"
#include "kelvo/network/outbound_guard.h"
#include "kelvo/network/target_addresses.h"
#include "kelvo/oauth/oauth.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"
#include "pkce.h"
#include "token_response.h"

namespace kelvo::oauth {

namespace {

namespace tokens = storage::oauth_tokens;

// Whole seconds since the clock's epoch. A wall clock set before that epoch reads as 0, so no
// negative time reaches the expiry sums.
std::int64_t now_seconds(const Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  return std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0);
}

// The first test guards the subtraction: within 60 of the smallest integer, `expires_at - 60`
// would overflow, and a time that low has long passed anyway. With `expires_at` 1000, a clock at
// 940 still answers false and one at 941 answers true, so a token with exactly 60 seconds left is
// usable.
bool expires_within_a_minute(std::int64_t expires_at, const Clock& clock) {
  return expires_at < std::numeric_limits<std::int64_t>::min() + 60 ||
         now_seconds(clock) > expires_at - 60;
}

// An address the code, the verifier or the token may travel to: https, or
// http to this machine (a provider run locally, a test double).
Expected<WebUrl, AppError> secure_address(std::string_view text, std::string_view invalid,
                                          std::string_view insecure) {
  auto url = parse_web_url(text);
  if (!url) return Unexpected(AppError::validation(std::string(invalid)));
  // Any other scheme fails here, even on a loopback host. The caller's two texts keep this failure
  // apart from an address that did not parse.
  if (url->scheme != "https" && !(url->scheme == "http" && url->is_loopback_host()))
    return Unexpected(AppError::validation(std::string(insecure)));
  return std::move(*url);
}

// Gives "404 Not Found" for a status Beast knows and the bare number for one it does not, since
// there is no reason phrase to add then.
std::string status_text(unsigned status) {
  namespace http = boost::beast::http;
  const auto known = http::int_to_status(status);
  if (known == http::status::unknown) return std::to_string(status);
  return std::to_string(status) + " " + std::string(http::obsolete_reason(known));
}

bool only_loopback(const std::vector<std::string>& addresses) {
  return std::all_of(addresses.begin(), addresses.end(), [](const std::string& text) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    return !error && address.is_loopback();
  });
}

// Where the token request may connect: looked up once, then judged by the
// guard the extension's own requests pass, except that a provider on this
// machine (run locally, a test double) stays reachable as it always was.
boost::asio::awaitable<Expected<std::vector<std::string>, AppError>> token_addresses(
    const WebUrl& url, const network::NetworkServices& services,
    std::shared_ptr<network::NameResolver> resolver,
    const std::optional<network_rules::LanPolicy>& lan_policy) {
  // The exemption and the guard both judge the addresses found by this lookup, not the host name,
  // so a local-sounding name gains nothing by itself.
  auto finding = network::target_addresses(services, std::move(resolver), url);
  auto found = co_await std::move(finding);
  if (!found) co_return Unexpected(AppError::network(std::move(found).error()));
  if (only_loopback(*found)) co_return std::move(*found);
  // The guard takes the policy as a pointer, null when the extension has none. Its refusal is
  // passed on unchanged, whereas a failed lookup above becomes a network error.
  if (auto allowed =
          network::authorize_resolved_target(network::bare_host(url), network::port_of(url), *found,
                                             lan_policy ? &*lan_policy : nullptr);
      !allowed)
    co_return Unexpected(std::move(allowed).error());
  // The caller gets the very list that was judged and pins the request to it. A second lookup at
  // connection time could give other addresses that nobody checked.
  co_return std::move(*found);
}

// Vets the token address, posts the code and turns the answer into a token, stopping at the first
// failure. The reference parameters are used again after each suspension, so the caller must keep
// them alive until this has finished; `exchange_code` does so by awaiting it with the flow and
// code in its own frame.
boost::asio::awaitable<Expected<OAuthToken, AppError>> exchange_code_for_token(
    const PendingOAuthFlow& flow, const std::string& code, const Clock& clock,
    const network::NetworkServices& services,
    const std::optional<network_rules::LanPolicy>& lan_policy) {
  auto url = parse_web_url(flow.token_url);
  if (!url) co_return Unexpected(AppError::network("Invalid token URL"));
  // One copy of the routes serves the whole exchange: its resolver does the lookup, and its route
  // and trust anchor carry the request. Reading them again after the await could mix two network
  // configurations.
  const auto routes = services.routes().current();
  auto checking = token_addresses(*url, services, routes.resolver, lan_policy);
  auto addresses = co_await std::move(checking);
  if (!addresses) co_return Unexpected(std::move(addresses).error());

  // The client's own total time-out stays on: a provider that never answers
  // must not hold the exchange forever. Pinned to the checked addresses, it
  // follows no redirect: a 3xx fails the exchange like any other status.
  platform::HttpRequest request;
  request.method = "POST";
  request.url = flow.token_url;
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  // The redirect address must be the same text the authorisation address carried, which is why the
  // flow stored it. The provider hashes the verifier and compares the result with the challenge it
  // was given at the start.
  request.body = form_urlencode({{"grant_type", "authorization_code"},
                                 {"code", code},
                                 {"redirect_uri", flow.redirect_uri},
                                 {"client_id", flow.client_id},
                                 {"code_verifier", flow.code_verifier}});
  request.pinned_addresses = std::move(*addresses);
  request.route_connection = routes.route;
  request.trust_anchor_pem = routes.trust_anchor_pem;
  auto sending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(response.error().to_app_error());
  // Every 2xx goes on to the parser, so a 204 without a body fails there as malformed. For other
  // statuses the provider's body is put into the error, since it usually names the cause, such as
  // "invalid_grant".
  if (response->status < 200 || response->status > 299)
    co_return Unexpected(AppError::oauth("Token exchange failed (" + status_text(response->status) +
                                         "): " + response->body));
  auto parsed = detail::parse_token_response(response->body);
  if (!parsed)
    co_return Unexpected(AppError::oauth("Failed to parse token response: " + parsed.error()));
  // The clock is read after the answer has arrived, so the lifetime counts from receipt and not
  // from when the request was sent.
  co_return detail::build_token_from_response(std::move(*parsed), now_seconds(clock));
}

}  // namespace

KELVO_FIELDS(OAuthStartResponse, state, auth_url);
KELVO_FIELDS_TO_JSON(OAuthStartResponse);

KELVO_FIELDS(OAuthExchangeResponse, extension_id, flow_id, token);
KELVO_FIELDS_TO_JSON(OAuthExchangeResponse);

std::string redirect_uri_for(std::string_view deep_link_scheme) {
  return std::string(deep_link_scheme) + "://oauth/callback";
}

// Both addresses are checked before any secret is drawn, and the flow is inserted last, once the
// whole response exists. The challenge goes into the address, while its verifier goes only into
// the stored flow.
Expected<OAuthStartResponse, AppError> start_flow(OAuthPendingFlowState& flows,
                                                  std::string_view deep_link_scheme,
                                                  const StartFlowRequest& request) {
  auto authorization = secure_address(request.authorization_url, "Invalid authorization URL",
                                      "Authorization URL must use https");
  if (!authorization) return Unexpected(std::move(authorization).error());
  auto token_url =
      secure_address(request.token_url, "Invalid token URL", "Token URL must use https");
  if (!token_url) return Unexpected(std::move(token_url).error());

  auto [verifier, challenge] = detail::generate_pkce_pair();
  std::string state = detail::generate_state();
  std::string redirect_uri = redirect_uri_for(deep_link_scheme);

  std::string scope;
  // Joins with single spaces: "read" and "write" become "read write". The separator depends on the
  // text so far, so the first item gets none; an empty list leaves the scope empty.
  for (const auto& item : request.scopes) scope += (scope.empty() ? "" : " ") + item;
  const std::string added = form_urlencode({{"client_id", request.client_id},
                                            {"response_type", "code"},
                                            {"redirect_uri", redirect_uri},
                                            {"code_challenge", challenge},
                                            {"code_challenge_method", "S256"},
                                            {"state", state},
                                            {"scope", scope}});
  auto& query = authorization->query;
  // A query the provider's address already has is kept in front: "tenant=a" becomes
  // "tenant=a&client_id=...". A missing or empty one is replaced, which avoids a leading "&".
  // `query` refers into `authorization`, so this must come before it is serialized.
  query = query && !query->empty() ? *query + "&" + added : added;
  // Copies the state, because the insertion below moves it away.
  OAuthStartResponse response{state, authorization->serialize()};

  // The serialized token address is the one the HTTP client reads, so what
  // was checked here is what gets contacted.
  flows.insert(std::move(state),
               PendingOAuthFlow{request.extension_id, request.provider_id, request.client_id,
                                token_url->serialize(), std::move(verifier),
                                std::move(redirect_uri), request.flow_id});
  return response;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Takes the flow, builds its extension's network policy, trades the code and stores the token, in
// that order. The referenced objects must outlive the whole coroutine, which suspends several
// times; `state` and `code` are values and live in its frame.
boost::asio::awaitable<Expected<OAuthExchangeResponse, AppError>> exchange_code(
    OAuthPendingFlowState& flows, storage::DataStore& store, const platform::KeystoreState& keys,
    const network::NetworkServices& services,
    const extension_permissions::ExtensionPermissionRegistry& permissions, std::string state,
    std::string code) {
  // Removed before the first suspension, so of two calls with the same state only one gets the
  // flow. After any later failure the sign-in has to begin again with `start_flow`.
  auto flow = flows.remove(state);
  if (!flow) co_return Unexpected(AppError::not_found("OAuth flow not found or expired"));
  // The policy is built from the store, which may block, so the work is handed to the blocking
  // executor. Capturing by reference works because this frame stays suspended until the result is
  // back.
  auto building = host::await_blocking(services.blocking(), [&permissions, &store, &flow] {
    return network::build_lan_policy(permissions, store, flow->extension_id);
  });
  auto lan_policy = co_await std::move(building);
  if (!lan_policy) co_return Unexpected(std::move(lan_policy).error());
  auto exchanging = exchange_code_for_token(*flow, code, flows.clock(), services, *lan_policy);
  auto token = co_await std::move(exchanging);
  if (!token) co_return Unexpected(std::move(token).error());
  auto storing = host::await_blocking(services.blocking(), [&]() -> Expected<void, AppError> {
    // The connection is taken inside the task and released at its end, so none is held while the
    // provider is being waited for.
    auto connection = store.conn();
    if (!connection) return Unexpected(connection.error().to_app_error());
    return storage::as_app_error(tokens::store_token(**connection, keys.data_key().bytes(),
                                                     flow->extension_id, flow->provider_id, *token,
                                                     now_seconds(flows.clock())));
  });
  const auto stored = co_await std::move(storing);
  // A token that could not be stored is not returned either, even though the provider has issued
  // it: success means it can be fetched later.
  if (!stored) co_return Unexpected(stored.error());
  co_return OAuthExchangeResponse{flow->extension_id, flow->flow_id, std::move(*token)};
}
#pragma GCC diagnostic pop

// A token without an expiry is returned whatever its age. One that is about to expire is only
// withheld; its row stays in the store until it is replaced or revoked.
Expected<std::optional<OAuthToken>, AppError> stored_token(storage::DataStore& store,
                                                           const platform::KeystoreState& keys,
                                                           const Clock& clock,
                                                           const std::string& extension_id,
                                                           const std::string& provider_id) {
  KELVO_TRY(auto connection, store.conn());
  KELVO_TRY(auto token,
            tokens::get_token(*connection, keys.data_key().bytes(), extension_id, provider_id));
  // A token about to expire would fail the request it is fetched for.
  if (token && token->expires_at && expires_within_a_minute(*token->expires_at, clock))
    return std::optional<OAuthToken>();
  return token;
}

Expected<void, AppError> revoke_token(storage::DataStore& store, const std::string& extension_id,
                                      const std::string& provider_id) {
  KELVO_TRY(auto connection, store.conn());
  KELVO_TRY(tokens::delete_token(*connection, extension_id, provider_id));
  return {};
}

}  // namespace kelvo::oauth
