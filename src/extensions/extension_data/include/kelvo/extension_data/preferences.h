#pragma once
// The values users chose for extension preferences, storage errors answered
// as AppErrors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/extension_preferences.h"

namespace kelvo {
class Clock;
}

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::extension_data {

using storage::extension_preferences::DataKeyView;
using storage::extension_preferences::ImportCounts;
using storage::extension_preferences::PreferenceRow;

// Encrypted values decrypted.
Expected<std::vector<PreferenceRow>, AppError> preferences_of(const storage::DataStore& store,
                                                              const std::string& extension_id,
                                                              DataKeyView key);
// Encrypts when `encrypt` is set or the stored row already is encrypted.
Expected<void, AppError> set_preference(const storage::DataStore& store, const Clock& clock,
                                        const std::string& extension_id,
                                        const std::optional<std::string>& command_id,
                                        const std::string& name, const std::string& value,
                                        bool encrypt, DataKeyView key);
// The number of values removed.
Expected<std::uint64_t, AppError> clear_preferences(const storage::DataStore& store,
                                                    const std::string& extension_id);
// The plain rows of every extension, as stored.
Expected<std::vector<PreferenceRow>, AppError> export_preferences(const storage::DataStore& store);
// All of the rows or nothing; `merge` keeps an existing row.
Expected<ImportCounts, AppError> import_preferences(const storage::DataStore& store,
                                                    const Clock& clock,
                                                    const std::vector<PreferenceRow>& rows,
                                                    bool merge, DataKeyView key);

}  // namespace kelvo::extension_data
