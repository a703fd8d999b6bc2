// The AI credential commands. None of them ever answers a web search or web
// reader key; a provider's key leaves the core only in the resolve reply.

#include "kelvo/ai/ai.h"
#include "command_sets.h"
#include "kelvo/base/json.h"
#include "kelvo/ipc/bind.h"
#include "shared_args.h"

namespace kelvo::commands {

namespace {

using ai::AiCredentials;
using ai::CredentialTarget;

struct SaveCredentialArgs {
  CredentialTarget target;
  SecretString secret;  // wiped when the call's arguments are released
};
KELVO_ARGS(SaveCredentialArgs, target, secret);

struct CredentialTargetArgs {
  CredentialTarget target;
};
KELVO_ARGS(CredentialTargetArgs, target);

struct ProviderCredentialArgs {
  std::string provider_id;
};
KELVO_ARGS(ProviderCredentialArgs, provider_id);

Answer<void> ai_save_credential(const SaveCredentialArgs& args, AiCredentials& credentials) {
  return credentials.save(args.target, args.secret);
}

Answer<bool> ai_delete_credential(const CredentialTargetArgs& args, AiCredentials& credentials) {
  return credentials.remove(args.target);
}

Answer<ai::AiCredentialStatus> ai_get_credential_status(AiCredentials& credentials) {
  return credentials.status();
}

Answer<kelvo::Json> ai_resolve_provider_credential(const ProviderCredentialArgs& args,
                                                   AiCredentials& credentials) {
  KELVO_TRY(auto key, credentials.resolve_provider(args.provider_id));
  return key ? kelvo::Json(std::string(key->view())) : kelvo::Json(nullptr);
}

}  // namespace

const ipc::CommandSet kAiCommands = {
    {"ai_save_credential", ipc::Blocking, ipc::bind<&ai_save_credential>},
    {"ai_delete_credential", ipc::Blocking, ipc::bind<&ai_delete_credential>},
    {"ai_get_credential_status", ipc::Blocking, ipc::bind<&ai_get_credential_status>},
    {"ai_resolve_provider_credential", ipc::Blocking, ipc::bind<&ai_resolve_provider_credential>},
};

}  // namespace kelvo::commands
