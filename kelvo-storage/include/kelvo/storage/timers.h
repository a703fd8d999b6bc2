#pragma once
// Extensions' one-shot timers: the rows of extension_timers. Each operation
// is one statement on the connection it is given (init_table is declared
// with the schema, schema.h). Times are milliseconds since the Unix epoch,
// stored as signed 64-bit integers.

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::timers {

struct TimerRow {
  std::string timer_id;
  std::string extension_id;
  std::string command_id;
  std::string args_json;
  std::int64_t fire_at = 0;
  std::int64_t created_at = 0;
};

struct DueTimers {
  std::vector<TimerRow> due;  // earliest fire_at first
  bool any_pending = false;   // of all extensions, the due ones included
};

Expected<void, StorageError> insert(Connection& connection, const TimerRow& row);
// NotFound "Timer "{}" not found" when no row has the id (or the lookup fails).
Expected<std::string, StorageError> owner_of(Connection& connection, const std::string& timer_id);
// Pending or fired.
Expected<void, StorageError> remove(Connection& connection, const std::string& extension_id,
                                    const std::string& timer_id);
Expected<std::vector<TimerRow>, StorageError> list_pending(Connection& connection,
                                                           const std::string& extension_id);
Expected<std::int64_t, StorageError> count_pending(Connection& connection,
                                                   const std::string& extension_id);
Expected<DueTimers, StorageError> poll_due(Connection& connection, std::int64_t now);
// NotFound "No unfired timer "{}" for extension "{}"" when no pending row matched.
Expected<void, StorageError> mark_fired(Connection& connection, const std::string& extension_id,
                                        const std::string& timer_id, std::int64_t fired_at);
// Fired rows whose fired_at lies before the cut-off.
Expected<std::size_t, StorageError> prune_old_fired(Connection& connection, std::int64_t cutoff);
Expected<std::size_t, StorageError> clear_all_for_extension(Connection& connection,
                                                            const std::string& extension_id);

}  // namespace kelvo::storage::timers
