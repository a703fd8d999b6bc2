#pragma once
// What each extension command remembers between runs: the argument values it
// last ran with and its search-bar accessory's last choice. Storage errors
// are answered as AppErrors.

#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/command_arg_defaults.h"

namespace kelvo {
class Clock;
}

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::extension_data {

using storage::command_arg_defaults::ArgumentValues;

// `command_key` is the command id, or its dynamic key for a dynamic command.
Expected<ArgumentValues, AppError> argument_defaults(const storage::DataStore& store,
                                                     const std::string& extension_id,
                                                     const std::string& command_key);
// Replaces the remembered values as a whole; an empty map forgets them.
Expected<void, AppError> remember_arguments(const storage::DataStore& store, const Clock& clock,
                                            const std::string& extension_id,
                                            const std::string& command_key,
                                            const ArgumentValues& values);

Expected<std::optional<std::string>, AppError> accessory_choice(const storage::DataStore& store,
                                                                const std::string& extension_id,
                                                                const std::string& command_id);
Expected<void, AppError> remember_accessory_choice(const storage::DataStore& store,
                                                   const Clock& clock,
                                                   const std::string& extension_id,
                                                   const std::string& command_id,
                                                   const std::string& value);

}  // namespace kelvo::extension_data
