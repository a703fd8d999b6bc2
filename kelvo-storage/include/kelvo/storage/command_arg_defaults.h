#pragma once
// The argument values each command was last run with: the table
// command_arg_defaults (see schema.h), one JSON object of name to text per
// extension and command key. Dynamic commands are keyed "dynamic:<id>" so they
// never share a row with a manifest command of the same id.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}
namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::command_arg_defaults {

using ArgumentValues = std::map<std::string, std::string>;

std::string dynamic_command_id_key(std::string_view command_id);

// Empty when nothing is remembered or the stored text is not an object of
// texts (the row is left for the next write to replace).
Expected<ArgumentValues, StorageError> get(Connection& connection, const std::string& extension_id,
                                           const std::string& command_key);
// Replaces the remembered values as a whole; an empty map forgets them.
Expected<void, StorageError> set(Connection& connection, const Clock& clock,
                                 const std::string& extension_id, const std::string& command_key,
                                 const ArgumentValues& values);
Expected<std::uint64_t, StorageError> clear_for_extension(Connection& connection,
                                                          const std::string& extension_id);
// `dynamic_command_id` without its prefix.
Expected<void, StorageError> clear_for_dynamic_id(Connection& connection,
                                                  const std::string& extension_id,
                                                  const std::string& dynamic_command_id);

// The values of several dynamic commands at once, in one transaction: one commit instead of
// one per command. A delete that fails leaves the others going.
struct DynamicIdsCleared {
  std::vector<std::pair<std::string, StorageError>> failed;  // dynamic command id, its error
  bool commit_failed = false;                                // rolled back
};
DynamicIdsCleared clear_for_dynamic_ids(Connection& connection, const std::string& extension_id,
                                        const std::vector<std::string>& dynamic_command_ids);

}  // namespace kelvo::storage::command_arg_defaults
