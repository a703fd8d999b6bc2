#pragma once
// The option last chosen in each command's search-bar accessory: the table
// searchbar_accessory_state (see schema.h), one value per extension and
// command id, stored as given (the empty text included).

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}
namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::searchbar_accessory {

Expected<std::optional<std::string>, StorageError> get(Connection& connection,
                                                       const std::string& extension_id,
                                                       const std::string& command_id);
Expected<void, StorageError> set(Connection& connection, const Clock& clock,
                                 const std::string& extension_id, const std::string& command_id,
                                 const std::string& value);
Expected<std::uint64_t, StorageError> clear_for_extension(Connection& connection,
                                                          const std::string& extension_id);

}  // namespace kelvo::storage::searchbar_accessory
