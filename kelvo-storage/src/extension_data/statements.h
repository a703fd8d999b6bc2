#pragma once
// The prepare-bind-step pattern that every operation on the per-extension
// tables repeats. Parameters are bound positionally as ?1, ?2 …, never spliced
// into the SQL text; every failure is Database(prefix + SQLite's text).

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}

namespace kelvo::storage::extension_data {

using Param = std::variant<std::string_view, std::int64_t, std::nullptr_t>;

Expected<Statement, StorageError> prepare_bound(Connection& connection, std::string_view sql,
                                                std::initializer_list<Param> params,
                                                std::string_view prefix);

// Runs a statement that yields no rows; answers how many rows it changed.
Expected<std::int64_t, StorageError> execute(Connection& connection, std::string_view sql,
                                             std::initializer_list<Param> params,
                                             std::string_view prefix);

// Wall-clock readings before the Unix epoch count as the epoch itself.
std::int64_t millis_since_epoch(const Clock& clock);
std::int64_t seconds_since_epoch(const Clock& clock);

}  // namespace kelvo::storage::extension_data
