/*
 * Moves plain-text keys out of the settings JSON into the credential store. migrate_settings_dat
 * opens the settings store and runs migrate_settings_json inside one update of it; that function
 * collects the keys, stores them, erases them from the JSON and then settles the bare web search
 * row. The count it returns decides whether the update writes the file. An error at any step makes
 * the update decline the write.
 */
#include "kelvo/ai/credential_migration.h"

#include <algorithm>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/json_store.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::ai {

namespace credentials = storage::ai_credentials;

namespace {

using Json = kelvo::Json;

constexpr std::string_view kLogSource = "kelvo::ai";
constexpr std::string_view kApiKey = "apiKey";

// Accepts null and non-objects, so lookups can be chained without checks between them. The pointer
// leads into the parent and is good only while that member stays in place.
Json* member(Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

// A missing engine and one that is not a string are treated alike, as none configured.
std::optional<std::string> configured_engine(Json& settings) {
  const Json* engine = member(member(member(&settings, "ai"), "webSearch"), "engine");
  if (engine == nullptr || !engine->is_string()) return std::nullopt;
  return engine->get<std::string>();
}

// A string with something left once trimmed: the trimmed text.
std::optional<SecretString> key_to_move(Json* value) {
  // Null, a number or "   " is no key to move. Such a value is still erased if another key causes
  // the stripping below.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto trimmed = utf8::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return SecretString(trimmed);
}

std::string quoted(const std::optional<std::string>& engine) {
  return engine ? "\"" + *engine + "\"" : "(none)";
}

// The target is read only for a row that was moved, so it must be set for such an outcome.
void log_bare_row(credentials::BareRowOutcome outcome, const std::optional<std::string>& target) {
  using Outcome = credentials::BareRowOutcome;
  if (outcome == Outcome::Absent) return;
  const std::string detail =
      outcome == Outcome::Deleted ? "deleted: current engine takes no key" : "moved to " + *target;
  kelvo::log_info(kLogSource,
                  "[ai::migration] Resolved legacy web_search credential row (" + detail + ")");
}

}  // namespace

Expected<std::size_t, ai_types::AiError> migrate_settings_json(storage::Connection& connection,
                                                               Json& settings, DataKeyView key,
                                                               const CredentialRows& rows) {
  const auto engine = configured_engine(settings);
  std::size_t count = 0;
  if (Json* ai = member(&settings, "ai")) {
    std::vector<credentials::KeyToMove> keys;
    Json* providers = member(ai, "providers");
    if (providers != nullptr && providers->is_object()) {
      // Sorting the ids makes the order of storing and logging independent of the order in the
      // JSON.
      std::vector<std::string> ids;
      for (const auto& [id, config] : providers->items()) ids.push_back(id);
      std::sort(ids.begin(), ids.end());
      for (const auto& id : ids)
        if (auto secret = key_to_move(member(&(*providers)[id], kApiKey)))
          keys.push_back({"provider:" + id, std::move(*secret)});
    }
    bool discarded = false;
    Json* web_search = member(ai, "webSearch");
    if (auto secret = key_to_move(member(web_search, kApiKey))) {
      if (engine && credentials::is_keyed_web_search_engine(*engine)) {
        keys.push_back({credentials::web_search_credential_id(*engine), std::move(*secret)});
      } else {
        // The key cannot be assigned to a service, so it is not stored, but it must still cause
        // the stripping below even when no provider key was found.
        discarded = true;
        kelvo::log_warn(kLogSource,
                        "[ai::migration] Discarding legacy web-search API key: engine " +
                            quoted(engine) + " does not identify which service it belonged to");
      }
    }
    if (!keys.empty() || discarded) {
      // Must come before the erasing: on failure this returns with the settings untouched, so the
      // keys are still there for the next run.
      KELVO_TRY(auto kept, credentials::store_keys_verified(connection, keys, key, rows));
      for (const auto& id : kept)
        kelvo::log_info(kLogSource, "[ai::migration] Kept the stored key of credential '" + id +
                                        "': it was saved after the settings file's copy, which "
                                        "is dropped");
      // Clears the member from each provider object, including blank values that were never
      // collected.
      if (providers != nullptr && providers->is_object())
        for (auto& [id, config] : providers->items())
          if (config.is_object()) config.erase(kApiKey);
      if (web_search != nullptr && web_search->is_object()) web_search->erase(kApiKey);
      // Two provider keys and a discarded web search key give 3. Blank values erased along the way
      // are not counted.
      count = keys.size() + (discarded ? 1 : 0);
    }
  }

  // Runs even when the settings hold no key, because the bare row lives in the database. Without a
  // keyed engine the target stays empty.
  std::optional<std::string> target;
  if (engine && credentials::is_keyed_web_search_engine(*engine))
    target = credentials::web_search_credential_id(*engine);
  KELVO_TRY(auto outcome, credentials::resolve_bare_web_search_row(connection, target));
  log_bare_row(outcome, target);
  return count;
}

Expected<std::size_t, ai_types::AiError> migrate_settings_dat(host::StorePlugin& stores,
                                                              const storage::DataStore& data,
                                                              DataKeyView key,
                                                              const CredentialRows& rows) {
  auto store = stores.store(host::kSettingsStoreFile);
  // A store that cannot be opened is only logged and answers 0, so the caller sees no error.
  if (!store) {
    kelvo::log_warn(kLogSource,
                    "[ai::migration] Could not access settings.dat: " + store.error().message());
    return std::size_t{0};
  }
  std::size_t count = 0;
  // The callback can answer only true or false, so its error is carried out through this variable.
  std::optional<ai_types::AiError> failure;
  auto saved = (*store)->update(host::kSettingsStoreKey, [&](std::optional<Json>& value) {
    if (!value) return false;
    auto connection = data.conn();
    if (!connection) {
      failure = ai_types::AiError(connection.error());
      return false;
    }
    // The wrapper stays: only the settings inside it change.
    Json& settings = value->is_object() && value->contains(host::kSettingsStoreKey)
                         ? (*value)[host::kSettingsStoreKey]
                         : *value;
    auto migrated = migrate_settings_json(**connection, settings, key, rows);
    if (!migrated) {
      failure = std::move(migrated).error();
      return false;
    }
    count = *migrated;
    // True asks for the write; with nothing taken out, the file is left as it is.
    return count > 0;
  });
  // Checked before `saved`, because a callback that failed merely declined the write and the
  // update itself may still report success.
  if (failure) return Unexpected(std::move(*failure));
  if (!saved)
    return Unexpected(
        ai_types::AiError::other("Failed to save settings.dat: " + saved.error().message()));
  if (*saved)
    kelvo::log_info(kLogSource, "[ai::migration] Successfully migrated " + std::to_string(count) +
                                    " plaintext API keys to encrypted store");
  return count;
}

}  // namespace kelvo::ai
