#pragma once
// The AI area's front door for the front end's key management: save, delete
// and resolve the keys in the encrypted credential store, and report which
// keys are present and usable. The core's own users of a key read the store
// directly (kelvo/storage/ai_credentials.h). Keys travel as SecretString from
// the argument to the store and back, so every copy is wiped when released.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/storage/ai_credentials.h"

namespace kelvo::host {
class ManagedState;
class StorePlugin;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class KeystoreState;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::ai {

using storage::ai_credentials::CredentialState;
using storage::ai_credentials::CredentialTarget;
using storage::ai_credentials::StateMap;

// Keys are bare ids: the provider id, engine or reader without its prefix.
struct AiCredentialStatus {
  StateMap providers;
  StateMap web_search;
  StateMap web_reader;
};
KELVO_FIELDS(AiCredentialStatus, providers, web_search, web_reader);
KELVO_FIELD_DOC(AiCredentialStatus, providers,
                "Every provider of the AI settings, and every provider with a stored key.");
KELVO_FIELD_DOC(AiCredentialStatus, web_search,
                "The keyed engines \"brave\", \"tavily\" and \"serply\" always; extension engines "
                "when a key is stored.");
KELVO_FIELD_DOC(AiCredentialStatus, web_reader, "The extension web readers with a stored key.");
// {"providers", "webSearch", "webReader"}.
void to_json(kelvo::Json& out, const AiCredentialStatus& status);

class AiCredentials {
 public:
  AiCredentials(std::shared_ptr<storage::DataStore> data,
                std::shared_ptr<const platform::KeystoreState> keys,
                std::shared_ptr<host::StorePlugin> stores);

  // Stores the secret without white space at its ends; a blank one is refused
  // before the target is looked at.
  Expected<void, ai_types::AiError> save(const CredentialTarget& target,
                                         const SecretString& secret) const;
  // True when a key was stored.
  Expected<bool, ai_types::AiError> remove(const CredentialTarget& target) const;
  // Every provider of the settings file and every stored key; the three keyed
  // engines always.
  Expected<AiCredentialStatus, ai_types::AiError> status() const;
  // Nothing when the provider has no key.
  Expected<std::optional<SecretString>, ai_types::AiError> resolve_provider(
      const std::string& provider_id) const;

 private:
  // The provider ids of the front end's settings; none when they cannot be read.
  std::vector<std::string> settings_provider_ids() const;

  std::shared_ptr<storage::DataStore> data_;
  std::shared_ptr<const platform::KeystoreState> keys_;
  std::shared_ptr<host::StorePlugin> stores_;
};

// Registers AiCredentials over the DataStore, KeystoreState and StorePlugin,
// so it installs once the main database is open.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::ai
