/*
 * Records a completion time per extension, where the mere presence of a row means onboarded. Each
 * operation prepares one statement, binds the extension id and steps once. Failures pass through a
 * small function object that joins a fixed prefix to the SQLite error.
 */
#include "kelvo/storage/extension_onboarding.h"

#include <string>

#include "kelvo/storage/connection.h"

namespace kelvo::storage::onboarding_state {

namespace {

// "Failed to mark_onboarded: {}" with SQLite's text in place of {}.
auto failed(std::string_view prefix) {
  // The lambda keeps a view of the prefix, not a copy, so the text has to outlive it; the callers
  // here pass string literals.
  return [prefix](const SqliteError& e) { return Unexpected(database_error(prefix, e)); };
}

}  // namespace

Expected<bool, StorageError> is_onboarded(Connection& connection, std::string_view extension_id) {
  auto statement =
      connection.prepare("SELECT 1 FROM extension_onboarding WHERE extension_id = ?1 LIMIT 1");
  if (!statement) return failed("Failed to prepare is_onboarded: ")(statement.error());
  if (auto b = statement->bind(1, extension_id); !b)
    return failed("Failed to query is_onboarded: ")(b.error());
  auto row = statement->step();
  if (!row) return failed("Failed to read is_onboarded row: ")(row.error());
  // True if the step gave a row. The stored time is not read, so a row with time 0 counts too.
  return *row;
}

// `excluded` is the row the insert tried to add, so the latest call wins even with an earlier
// time: 200 followed by 100 leaves 100.
Expected<void, StorageError> mark_onboarded(Connection& connection, std::string_view extension_id,
                                            std::int64_t completed_at) {
  const auto fail = failed("Failed to mark_onboarded: ");
  auto statement = connection.prepare(
      "INSERT INTO extension_onboarding (extension_id, completed_at)\n"
      "         VALUES (?1, ?2)\n"
      "         ON CONFLICT(extension_id) DO UPDATE SET completed_at = excluded.completed_at");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind(1, extension_id); !b) return fail(b.error());
  if (auto b = statement->bind(2, completed_at); !b) return fail(b.error());
  if (auto s = statement->step(); !s) return fail(s.error());
  return {};
}

// Clearing an extension that has no row also succeeds, and the caller is not told the difference.
Expected<void, StorageError> clear(Connection& connection, std::string_view extension_id) {
  const auto fail = failed("Failed to clear onboarding: ");
  auto statement = connection.prepare("DELETE FROM extension_onboarding WHERE extension_id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind(1, extension_id); !b) return fail(b.error());
  if (auto s = statement->step(); !s) return fail(s.error());
  return {};
}

}  // namespace kelvo::storage::onboarding_state
