#pragma once
// The rows of the agents table (see schema.h) that other areas read.

#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::agents {

// The shortcode triggers of the silent agents that answer a shortcode miss, each once, as
// stored; a row that cannot be read ends the list.
Expected<std::vector<std::string>, StorageError> silent_shortcode_triggers(Connection& connection);

}  // namespace kelvo::storage::agents
