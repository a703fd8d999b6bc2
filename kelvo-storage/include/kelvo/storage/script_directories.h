#pragma once
// The directories the user keeps scripts in: the table script_directories
// (see schema.h), each path exactly as given, in order of first registration.

#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}
namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::script_directories {

using StorageResult = Expected<void, StorageError>;

// A path already registered keeps its first registration time.
StorageResult add(Connection& connection, const Clock& clock, const std::string& path);
// Earliest registration first.
Expected<std::vector<std::string>, StorageError> list(Connection& connection);
// Removing a path that is not registered is no error.
StorageResult remove(Connection& connection, const std::string& path);

}  // namespace kelvo::storage::script_directories
