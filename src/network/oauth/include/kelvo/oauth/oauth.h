#pragma once
// OAuth 2 sign-in for extensions: the authorisation-code grant with PKCE
// ("S256"). A start answers the authorisation address and keeps the flow
// under its state; the provider sends the browser to "<scheme>://oauth/callback",
// which comes back as a deep link; the exchange then trades the code for a
// token at the flow's token address and stores it sealed under the data key.
// Both addresses must be https (plain http only to a loopback address), so
// neither the code nor the verifier ever travels in clear. The token request
// reaches only addresses the extension's network policy admits, as its own
// requests do (a provider on this machine aside). The verifier never leaves
// the core; no client secret is ever sent.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/oauth/pending_flows.h"
#include "kelvo/storage/oauth_tokens.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}
namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::network {
class NetworkServices;
}
namespace kelvo::platform {
class KeystoreState;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::oauth {

using storage::oauth_tokens::OAuthToken;

struct StartFlowRequest {
  std::string extension_id;
  std::string provider_id;
  std::string client_id;
  std::string authorization_url;
  std::string token_url;
  std::vector<std::string> scopes;
  std::string flow_id;
};

struct OAuthStartResponse {
  std::string state;
  std::string auth_url;
};
void to_json(kelvo::Json& out, const OAuthStartResponse& response);

struct OAuthExchangeResponse {
  std::string extension_id;
  std::string flow_id;
  OAuthToken token;
};
void to_json(kelvo::Json& out, const OAuthExchangeResponse& response);

// "<scheme>://oauth/callback", the scheme being this build's deep-link scheme.
std::string redirect_uri_for(std::string_view deep_link_scheme);

// Checks both addresses, builds the authorisation address and keeps the flow.
// A failure keeps nothing.
Expected<OAuthStartResponse, AppError> start_flow(OAuthPendingFlowState& flows,
                                                  std::string_view deep_link_scheme,
                                                  const StartFlowRequest& request);

// Consumes the flow of `state` whatever the outcome, then asks for and stores
// the token; `permissions` give the flow's extension its network policy.
boost::asio::awaitable<Expected<OAuthExchangeResponse, AppError>> exchange_code(
    OAuthPendingFlowState& flows, storage::DataStore& store, const platform::KeystoreState& keys,
    const network::NetworkServices& services,
    const extension_permissions::ExtensionPermissionRegistry& permissions, std::string state,
    std::string code);

// The stored token, or nothing when there is none or it expires within a minute.
Expected<std::optional<OAuthToken>, AppError> stored_token(storage::DataStore& store,
                                                           const platform::KeystoreState& keys,
                                                           const Clock& clock,
                                                           const std::string& extension_id,
                                                           const std::string& provider_id);

// Forgets the local token only; the provider is not contacted.
Expected<void, AppError> revoke_token(storage::DataStore& store, const std::string& extension_id,
                                      const std::string& provider_id);

// Registers the empty OAuthPendingFlowState.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::oauth
