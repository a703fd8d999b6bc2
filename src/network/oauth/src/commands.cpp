// The OAuth commands. The extension host admits them under the permission
// "oauth:use"; the start acts for the extension named in the call, the
// exchange for the one its flow was started for.

#include "kelvo/oauth/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/network/network.h"
#include "kelvo/oauth/oauth.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::oauth {

namespace {

using oauth::OAuthPendingFlowState;
using platform::KeystoreState;
using storage::DataStore;

struct StartFlowArgs {
  std::string extension_id;
  std::string provider_id;
  std::string client_id;
  std::string authorization_url;
  std::string token_url;
  std::vector<std::string> scopes;
  std::string flow_id;
};
KELVO_FIELDS(StartFlowArgs, extension_id, provider_id, client_id, authorization_url, token_url,
             scopes, flow_id);

// Carries no extension id: the flow found under the state supplies it, so a caller cannot name
// another extension here.
struct ExchangeArgs {
  std::string state_param;
  std::string code;
};
KELVO_FIELDS(ExchangeArgs, state_param, code);

// Shared by the read and the revocation; the two ids together select one token.
struct TokenArgs {
  std::string extension_id;
  std::string provider_id;
};
KELVO_FIELDS(TokenArgs, extension_id, provider_id);

// The redirect comes back as a deep link, so it uses the scheme deep links
// are taken under (this build's identifier decides it).
ipc::Answer<oauth::OAuthStartResponse> oauth_start_flow(StartFlowArgs args,
                                                        OAuthPendingFlowState& flows,
                                                        launcher::PendingDeeplinks& deeplinks) {
  // The braces fill `StartFlowRequest` by position, so this order must follow its fields. All but
  // the scopes are strings, and two swapped ones would still compile.
  return oauth::start_flow(
      flows, deeplinks.scheme(),
      {std::move(args.extension_id), std::move(args.provider_id), std::move(args.client_id),
       std::move(args.authorization_url), std::move(args.token_url), std::move(args.scopes),
       std::move(args.flow_id)});
}

// Takes shared pointers where the other commands take references. The inner coroutine holds only
// references and suspends during the network request, so the copies in this frame keep the objects
// alive until it has finished.
boost::asio::awaitable<ipc::Answer<oauth::OAuthExchangeResponse>> oauth_exchange_code(
    ExchangeArgs args, std::shared_ptr<OAuthPendingFlowState> flows,
    std::shared_ptr<DataStore> store, std::shared_ptr<KeystoreState> keys,
    std::shared_ptr<network::NetworkServices> services,
    std::shared_ptr<extension_permissions::ExtensionPermissionRegistry> permissions) {
  auto pending = oauth::exchange_code(*flows, *store, *keys, *services, *permissions,
                                      std::move(args.state_param), std::move(args.code));
  auto exchanged = co_await std::move(pending);
  co_return exchanged;
}

// Answers JSON null both when there is no token and when it is about to expire, so the caller
// cannot tell the two apart. The pending flows are needed only for their clock, the same one the
// exchange used to date the token.
ipc::Answer<kelvo::Json> oauth_get_stored_token(const TokenArgs& args, DataStore& store,
                                                KeystoreState& keys, OAuthPendingFlowState& flows) {
  auto token = oauth::stored_token(store, keys, flows.clock(), args.extension_id, args.provider_id);
  if (!token) return kelvo::Unexpected(std::move(token).error());
  // The outer optional came out of the result; the second dereference reaches the token itself.
  return *token ? kelvo::Json(**token) : kelvo::Json(nullptr);
}

ipc::Answer<void> oauth_revoke_extension_token(const TokenArgs& args, DataStore& store) {
  return oauth::revoke_token(store, args.extension_id, args.provider_id);
}

}  // namespace

// The strings are the names the commands are called by, so renaming one breaks its callers. Only
// the exchange is a coroutine; the start is also registered as Async although it returns its
// answer directly.
const ipc::CommandSet kOAuthCommands = {
    {"oauth_start_flow", ipc::Async, ipc::bind<&oauth_start_flow>},
    {"oauth_exchange_code", ipc::Async, ipc::bind<&oauth_exchange_code>},
    {"oauth_get_stored_token", ipc::Sync, ipc::bind<&oauth_get_stored_token>},
    {"oauth_revoke_extension_token", ipc::Sync, ipc::bind<&oauth_revoke_extension_token>},
};

}  // namespace kelvo::oauth
