/*
 * Passes each preference operation to the storage layer as one call. Every function lends its
 * lambda a Connection through on_connection and returns what the row function answers, value or
 * error, unchanged. Nothing is kept between calls, so callers supply the store, the clock and the
 * key each time.
 */
#include "kelvo/extension_data/preferences.h"

#include "kelvo/storage/pooled_connection.h"

namespace kelvo::extension_data {

namespace rows = storage::extension_preferences;
using storage::Connection;
using storage::DataStore;
using storage::on_connection;

Expected<std::vector<PreferenceRow>, AppError> preferences_of(const DataStore& store,
                                                              const std::string& extension_id,
                                                              DataKeyView key) {
  return on_connection(
      store, [&](Connection& c) { return rows::get_all_for_extension(c, extension_id, key); });
}

// The encrypt flag and the key go down together, so whether and how the value is encrypted is
// settled in rows::set, not here. An absent command_id is handed on as absent and is not turned
// into an empty string.
Expected<void, AppError> set_preference(const DataStore& store, const Clock& clock,
                                        const std::string& extension_id,
                                        const std::optional<std::string>& command_id,
                                        const std::string& name, const std::string& value,
                                        bool encrypt, DataKeyView key) {
  return on_connection(store, [&](Connection& c) {
    return rows::set(c, clock, extension_id, command_id, name, value, encrypt, key);
  });
}

Expected<std::uint64_t, AppError> clear_preferences(const DataStore& store,
                                                    const std::string& extension_id) {
  return on_connection(store, [&](Connection& c) { return rows::clear(c, extension_id); });
}

// Covers every extension at once, and unlike preferences_of hands no key to the row function.
Expected<std::vector<PreferenceRow>, AppError> export_preferences(const DataStore& store) {
  return on_connection(store, [](Connection& c) { return rows::export_all(c); });
}

// The rows, the merge flag and the key go down in one call on one connection; the counts come back
// as import_all made them.
Expected<ImportCounts, AppError> import_preferences(const DataStore& store, const Clock& clock,
                                                    const std::vector<PreferenceRow>& rows_in,
                                                    bool merge, DataKeyView key) {
  return on_connection(
      store, [&](Connection& c) { return rows::import_all(c, clock, rows_in, merge, key); });
}

}  // namespace kelvo::extension_data
