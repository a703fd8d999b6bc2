#pragma once
// The start-up move of API keys that older versions kept in plain text in the
// front end's settings ("settings.dat", under "settings"; a value that wraps
// its own "settings" member is read inside it) into the credential store:
// "ai" → "providers" → <id> → "apiKey" becomes "provider:<id>", "ai" →
// "webSearch" → "apiKey" becomes "web_search:<engine>" when the engine takes a
// key and is dropped otherwise. The keys are stripped from the settings only
// after they were stored and read back; then a legacy row under the bare id
// "web_search" is renamed to the configured engine's id or deleted. No marker:
// a run that finds nothing changes nothing.

#include <cstddef>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/ai_credentials.h"

namespace kelvo::host {
class StorePlugin;
}
namespace kelvo::storage {
class Connection;
class DataStore;
}  // namespace kelvo::storage

namespace kelvo::ai {

using storage::ai_credentials::CredentialRows;
using storage::ai_credentials::DataKeyView;

// The whole run as one update of the settings store, holding its lock, so the
// front end cannot write the file between the read and the write-back.
// Answers the number of keys taken out of the file (one more for a dropped web
// search key); the file is written only when that is not 0.
Expected<std::size_t, ai_types::AiError> migrate_settings_dat(
    host::StorePlugin& stores, const storage::DataStore& data, DataKeyView key,
    const CredentialRows& rows = storage::ai_credentials::table_rows());

// Moves and strips the keys of `settings` in place, then resolves the bare row.
Expected<std::size_t, ai_types::AiError> migrate_settings_json(
    storage::Connection& connection, kelvo::Json& settings, DataKeyView key,
    const CredentialRows& rows = storage::ai_credentials::table_rows());

}  // namespace kelvo::ai
