/*
 * Records which binary paths each extension may run, as rows of shell_trusted_binaries, and
 * answers whether a given pair is among them. The writes go through run_once, which ignores rows,
 * while the two reads step their own statements because they need column values. Paths are bound
 * exactly as the caller passes them, with no normalising here, so a check has to use the same
 * spelling as the grant.
 */
#include "kelvo/storage/shell.h"

#include <algorithm>
#include <optional>

#include "kelvo/base/clock.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::shell {

namespace {

// Prepares, binds the texts as ?1, ?2 … and runs one statement to its end.
StorageResult run_once(Connection& connection, std::string_view sql,
                       std::initializer_list<std::string_view> texts, std::string_view failure,
                       std::optional<std::int64_t> last = std::nullopt) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(failure, statement.error()));
  int index = 1;
  for (auto text : texts)
    if (auto bound = statement->bind(index++, text); !bound)
      return Unexpected(database_error(failure, bound.error()));
  // `index` has already moved past the texts, so the number takes the next parameter: after two
  // texts it is bound as ?3, which is trusted_at in grant_trust.
  if (last)
    if (auto bound = statement->bind(index, *last); !bound)
      return Unexpected(database_error(failure, bound.error()));
  // One step is enough, since an INSERT or DELETE without RETURNING does all its work in the first
  // step.
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(failure, stepped.error()));
  return {};
}

}  // namespace

// COUNT(*) yields a row even when nothing matches, so a pair that was not granted gives 0 and
// therefore false. A database failure is an error instead, and callers must not read it as either
// answer.
Expected<bool, StorageError> is_trusted(Connection& connection, const std::string& extension_id,
                                        const std::string& binary_path) {
  constexpr std::string_view kFailure = "Failed to check trust: ";
  auto statement = connection.prepare(
      "SELECT COUNT(*) FROM shell_trusted_binaries WHERE extension_id = ?1 AND binary_path = ?2");
  if (!statement) return Unexpected(database_error(kFailure, statement.error()));
  // The pairs hold pointers, so building the list does not copy the two strings.
  for (auto [index, text] : {std::pair{1, &extension_id}, std::pair{2, &binary_path}})
    if (auto bound = statement->bind(index, *text); !bound)
      return Unexpected(database_error(kFailure, bound.error()));
  auto row = statement->step();
  if (!row) return Unexpected(database_error(kFailure, row.error()));
  return *row && statement->column_int64(0) > 0;
}

StorageResult grant_trust(Connection& connection, const Clock& clock,
                          const std::string& extension_id, const std::string& binary_path) {
  // A wall clock set before the epoch is stored as 0: a reading of -5 becomes 0, so trusted_at is
  // not negative.
  return run_once(connection,
                  "INSERT OR REPLACE INTO shell_trusted_binaries (extension_id, binary_path, "
                  "trusted_at) VALUES (?1, ?2, ?3)",
                  {extension_id, binary_path},
                  "Failed to grant trust: ", std::max<std::int64_t>(clock.wall_millis(), 0));
}

// The newest grant comes first, and an extension without grants gives an empty vector. An error on
// any row discards the rows gathered before it.
Expected<std::vector<TrustedBinary>, StorageError> list_trusted(Connection& connection,
                                                                const std::string& extension_id) {
  auto statement = connection.prepare(
      "SELECT binary_path, trusted_at FROM shell_trusted_binaries WHERE extension_id = ?1 "
      "ORDER BY trusted_at DESC");
  if (!statement)
    return Unexpected(database_error("Failed to prepare list_trusted: ", statement.error()));
  if (auto bound = statement->bind(1, extension_id); !bound)
    return Unexpected(database_error("Failed to query trusted binaries: ", bound.error()));
  std::vector<TrustedBinary> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(database_error("Row error: ", row.error()));
    if (!*row) break;
    rows.push_back({statement->column_text(0), statement->column_int64(1)});
  }
  return rows;
}

StorageResult revoke_trust(Connection& connection, const std::string& extension_id,
                           const std::string& binary_path) {
  // Revoking a pair that is not in the table succeeds too, because run_once does not look at how
  // many rows changed.
  return run_once(connection,
                  "DELETE FROM shell_trusted_binaries WHERE extension_id = ?1 AND binary_path = ?2",
                  {extension_id, binary_path}, "Failed to revoke trust: ");
}

StorageResult cleanup_extension(Connection& connection, const std::string& extension_id) {
  return run_once(connection, "DELETE FROM shell_trusted_binaries WHERE extension_id = ?1",
                  {extension_id}, "Failed to cleanup shell trust for extension: ");
}

}  // namespace kelvo::storage::shell
