/*
 * Stores, removes, reports and resolves the API keys of AI services in the encrypted credential
 * table. Each operation that names a target first turns it into a credential id, so a target that
 * gives no id fails before a connection is asked for. The table work then runs in a callback on a
 * connection, with the keystore's data key where secrets are written, read or checked. Storage
 * failures leave as AiError through one helper, except in resolve_provider, which words a
 * decryption failure itself. The status report also reads the settings store, to name providers
 * that have no key yet.
 */
#include "kelvo/ai/ai.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/host/json_store.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::ai {

namespace credentials = storage::ai_credentials;

namespace {

// Storage ids of provider keys start with this. The status report adds it to look a provider up
// and strips it again for its answer, so "provider:openai" is reported as "openai".
constexpr std::string_view kProviderPrefix = "provider:";

}  // namespace

KELVO_FIELDS_TO_JSON(AiCredentialStatus);

namespace {

// A storage answer with its failure as the AI module passes it on.
template <class T>
Expected<T, ai_types::AiError> stored(Expected<T, storage::StorageError> answer) {
  if (!answer) return Unexpected(ai_types::AiError(answer.error()));
  // An Expected<void> holds no value to move out, so success is returned as an empty answer.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*answer);
  }
}

}  // namespace

AiCredentials::AiCredentials(std::shared_ptr<storage::DataStore> data,
                             std::shared_ptr<const platform::KeystoreState> keys,
                             std::shared_ptr<host::StorePlugin> stores)
    : data_(std::move(data)), keys_(std::move(keys)), stores_(std::move(stores)) {}

Expected<void, ai_types::AiError> AiCredentials::save(const CredentialTarget& target,
                                                      const SecretString& secret) const {
  // Blanks around a pasted key are dropped before the check, so a secret of blanks alone is
  // refused and the trimmed form is what gets stored.
  const auto trimmed = secret.trimmed();
  if (trimmed.empty())
    return Unexpected(ai_types::AiError::validation("Credential secret cannot be empty"));
  KELVO_TRY(auto id, stored(target.to_credential_id()));
  return storage::with_connection(*data_, [&](storage::Connection& connection) {
    return stored(credentials::set(connection, id, trimmed, keys_->data_key().bytes()));
  });
}

// Unlike the other operations this one needs no data key. The flag is storage's own answer, passed
// on unchanged.
Expected<bool, ai_types::AiError> AiCredentials::remove(const CredentialTarget& target) const {
  KELVO_TRY(auto id, stored(target.to_credential_id()));
  return storage::with_connection(*data_, [&](storage::Connection& connection) {
    return stored(credentials::remove(connection, id));
  });
}

Expected<AiCredentialStatus, ai_types::AiError> AiCredentials::status() const {
  return storage::with_connection(
      *data_,
      [&](storage::Connection& connection) -> Expected<AiCredentialStatus, ai_types::AiError> {
        KELVO_TRY(auto all,
                  stored(credentials::list_all_statuses(connection, keys_->data_key().bytes())));
        AiCredentialStatus status;
        // Providers named in the settings come first, so that one without a stored key still
        // appears, as NotConfigured.
        for (auto& id : settings_provider_ids()) {
          const auto found = all.find(std::string(kProviderPrefix) + id);
          status.providers.emplace(
              std::move(id), found == all.end() ? CredentialState::NotConfigured : found->second);
        }
        // Adds stored keys whose provider the settings don't name. The map is sorted, so ids with
        // the prefix lie together and the walk stops at the first without it. With "a" and "b" in
        // the settings and keys for "provider:a" and "provider:c", the report lists a, b and c,
        // with b NotConfigured.
        for (auto it = all.lower_bound(std::string(kProviderPrefix));
             it != all.end() && it->first.starts_with(kProviderPrefix); ++it)
          status.providers.emplace(it->first.substr(kProviderPrefix.size()), it->second);
        status.web_search = credentials::web_search_states(all);
        status.web_reader = credentials::web_reader_states(all);
        return status;
      });
}

Expected<std::optional<SecretString>, ai_types::AiError> AiCredentials::resolve_provider(
    const std::string& provider_id) const {
  const CredentialTarget target{CredentialTarget::Kind::Provider, provider_id};
  KELVO_TRY(auto id, stored(target.to_credential_id()));
  return storage::with_connection(
      *data_,
      [&](storage::Connection& connection)
          -> Expected<std::optional<SecretString>, ai_types::AiError> {
        auto key = credentials::get(connection, id, keys_->data_key().bytes());
        if (key) return std::move(*key);
        // A key that is stored but can't be decrypted gets a message naming its provider; other
        // storage failures keep their general form.
        if (key.error().variant() == storage::StorageError::Variant::Encryption)
          return Unexpected(ai_types::AiError::validation("API key for provider '" + provider_id +
                                                          "' cannot be decrypted."));
        return Unexpected(ai_types::AiError(key.error()));
      });
}

// Reads the member names of ai.providers in the settings. A store that doesn't open, a missing
// level or one that isn't an object gives an empty list, so the status report then shows stored
// keys only.
std::vector<std::string> AiCredentials::settings_provider_ids() const {
  auto store = stores_->store(host::kSettingsStoreFile);
  if (!store) return {};
  const auto settings = (*store)->get(host::kSettingsStoreKey);
  if (!settings || !settings->is_object()) return {};
  const auto ai = settings->find("ai");
  if (ai == settings->end() || !ai->is_object()) return {};
  const auto providers = ai->find("providers");
  if (providers == ai->end() || !providers->is_object()) return {};
  std::vector<std::string> ids;
  for (const auto& [id, config] : providers->items()) ids.push_back(id);
  return ids;
}

}  // namespace kelvo::ai
