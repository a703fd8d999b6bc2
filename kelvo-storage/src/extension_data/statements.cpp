/*
 * Carries out the prepare, bind and step sequence for the extension tables and puts the caller's
 * prefix on each failure. execute builds on prepare_bound, steps once and reports the changed
 * rows. The two clock helpers give times that are not negative.
 */
#include "statements.h"

#include <algorithm>
#include <chrono>

#include "kelvo/base/clock.h"

namespace kelvo::storage::extension_data {

Expected<Statement, StorageError> prepare_bound(Connection& connection, std::string_view sql,
                                                std::initializer_list<Param> params,
                                                std::string_view prefix) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(prefix, statement.error()));
  // SQLite numbers parameters from 1, and one left unbound reads as NULL, so the list has to cover
  // each ?N in order.
  int index = 1;
  for (const auto& param : params) {
    auto bound = std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          // The branch is chosen at compile time for each type, so bind is not instantiated with
          // nullptr.
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return statement->bind_null(index);
          } else {
            return statement->bind(index, value);
          }
        },
        param);
    if (!bound) return Unexpected(database_error(prefix, bound.error()));
    ++index;
  }
  return std::move(statement).value();
}

Expected<std::int64_t, StorageError> execute(Connection& connection, std::string_view sql,
                                             std::initializer_list<Param> params,
                                             std::string_view prefix) {
  auto statement = prepare_bound(connection, sql, params, prefix);
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(prefix, stepped.error()));
  // The count belongs to the connection, so no other statement may run on it between the step and
  // this call.
  return connection.changes();
}

std::int64_t millis_since_epoch(const Clock& clock) {
  return std::max<std::int64_t>(clock.wall_millis(), 0);
}

std::int64_t seconds_since_epoch(const Clock& clock) {
  // The cast drops the fraction: 1999 ms becomes 1 second.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch());
  return std::max<std::int64_t>(seconds.count(), 0);
}

}  // namespace kelvo::storage::extension_data
