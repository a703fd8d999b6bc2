// The AI credential commands, the model listing and the command-line
// agents' status. None of them ever
// answers a web search or web reader key; a provider's key leaves the core
// only in the resolve reply.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <memory>

#include "kelvo/ai/ai.h"
#include "kelvo/ai/commands.h"
#include "kelvo/ai/model_listing.h"
#include "kelvo/ai_cli/cli_status_probe.h"
#include "kelvo/base/json.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::ai {

namespace {

using ai::AiCredentials;
using ai::CredentialTarget;

struct SaveCredentialArgs {
  CredentialTarget target;
  SecretString secret;  // wiped when the call's arguments are released
};
KELVO_FIELDS(SaveCredentialArgs, target, secret);

struct CredentialTargetArgs {
  CredentialTarget target;
};
KELVO_FIELDS(CredentialTargetArgs, target);

struct ProviderCredentialArgs {
  std::string provider_id;
};
KELVO_FIELDS(ProviderCredentialArgs, provider_id);

struct ListModelsArgs {
  std::string provider_id;
  ai_types::ProviderConfig config;  // as the settings page holds it, saved or not
};
KELVO_FIELDS(ListModelsArgs, provider_id, config);

struct CheckCliStatusArgs {
  std::string provider_id;
  std::optional<std::string> custom_path;  // the configuration's own executable
};
KELVO_FIELDS(CheckCliStatusArgs, provider_id, custom_path);

Expected<void, ai_types::AiError> ai_save_credential(const SaveCredentialArgs& args,
                                                     AiCredentials& credentials) {
  return credentials.save(args.target, args.secret);
}

Expected<bool, ai_types::AiError> ai_delete_credential(const CredentialTargetArgs& args,
                                                       AiCredentials& credentials) {
  return credentials.remove(args.target);
}

Expected<ai::AiCredentialStatus, ai_types::AiError> ai_get_credential_status(
    AiCredentials& credentials) {
  return credentials.status();
}

ipc::Answer<kelvo::Json> ai_resolve_provider_credential(const ProviderCredentialArgs& args,
                                                        AiCredentials& credentials) {
  KELVO_TRY(auto key, credentials.resolve_provider(args.provider_id));
  return key ? kelvo::Json(std::string(key->view())) : kelvo::Json(nullptr);
}

// The key lives only for the call and is wiped when it ends.
ai::ListingAnswer<std::vector<ai_types::ModelInfo>> ai_list_models(
    ListModelsArgs args, std::shared_ptr<ai::ModelListing> listing) {
  auto resolving = listing->resolve_model_listing_key(args.provider_id, args.config);
  auto key = co_await std::move(resolving);
  if (!key) co_return Unexpected(std::move(key).error());
  auto listing_models =
      listing->list_models(std::move(args.provider_id), std::move(args.config), std::move(*key));
  co_return co_await std::move(listing_models);
}

// Never an error of its own: what cannot be learnt stays empty.
ai::ListingAnswer<ai_types::CliStatus> ai_check_cli_status(
    CheckCliStatusArgs args, std::shared_ptr<ai_cli::CliStatusChecker> checker) {
  auto checking =
      checker->check_cli_status(std::move(args.provider_id), std::move(args.custom_path));
  co_return co_await std::move(checking);
}

}  // namespace

const ipc::CommandSet kAiCommands = {
    {"ai_save_credential", ipc::Blocking, ipc::bind<&ai_save_credential>},
    {"ai_delete_credential", ipc::Blocking, ipc::bind<&ai_delete_credential>},
    {"ai_get_credential_status", ipc::Blocking, ipc::bind<&ai_get_credential_status>},
    {"ai_resolve_provider_credential", ipc::Blocking, ipc::bind<&ai_resolve_provider_credential>},
    {"ai_list_models", ipc::Async, ipc::bind<&ai_list_models>},
    {"ai_check_cli_status", ipc::Async, ipc::bind<&ai_check_cli_status>},
};

}  // namespace kelvo::ai
