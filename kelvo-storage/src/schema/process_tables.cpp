// Tables of programs and runs: shell trust, run history, script directories.

#include <algorithm>

#include "schema_support.h"

namespace kelvo::storage {

namespace shell {
// Trust belongs to an extension and a path together, so the same binary trusted for two extensions
// takes two rows. Paths are compared as exact text, and another spelling of the same path is
// another entry.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS shell_trusted_binaries (
        extension_id TEXT NOT NULL,
        binary_path TEXT NOT NULL,
        trusted_at INTEGER NOT NULL,
        PRIMARY KEY (extension_id, binary_path)
      );)",
                           "Failed to init shell_trusted_binaries table: ");
}
}  // namespace shell

namespace runs_history {
// New tables get every column from the CREATE, while older ones are completed below. The
// started_at index can stay in the first batch because that column is not among those added later.
SchemaResult init_table(Connection& connection) {
  if (auto done = schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS runs_history (
        id TEXT PRIMARY KEY,
        kind TEXT NOT NULL,
        label TEXT NOT NULL,
        status TEXT NOT NULL,
        extension_id TEXT,
        started_at INTEGER NOT NULL,
        ended_at INTEGER,
        cancellable INTEGER NOT NULL,
        error_message TEXT,
        subject_id TEXT,
        tail_output TEXT,
        quiet_success INTEGER NOT NULL DEFAULT 0
      );
      CREATE INDEX IF NOT EXISTS idx_runs_history_started_at ON runs_history(started_at DESC);)",
                                    "Failed to init runs_history table: ");
      !done)
    return done;
  // Read after the CREATE, so the table exists by now and a new one already lists all three added
  // columns.
  auto names = schema::column_names(connection, "runs_history");
  if (!names) return Unexpected(StorageError::database(names.error().display()));
  // An older table is completed with the forms its readers expect; the
  // quiet_success added here stays nullable (reads treat NULL as 0).
  constexpr std::pair<std::string_view, std::string_view> kAdded[] = {
      {"subject_id", "ALTER TABLE runs_history ADD COLUMN subject_id TEXT"},
      {"tail_output", "ALTER TABLE runs_history ADD COLUMN tail_output TEXT"},
      {"quiet_success", "ALTER TABLE runs_history ADD COLUMN quiet_success INTEGER DEFAULT 0"},
  };
  // Only absent columns are added: if just tail_output is missing, one ALTER runs. A failure stops
  // the loop, and the next run resumes with what is still missing.
  for (const auto& [column, statement] : kAdded) {
    if (std::find(names->begin(), names->end(), column) != names->end()) continue;
    if (auto done = schema::run_batch(connection, std::string(statement), ""); !done) return done;
  }
  return {};
}
}  // namespace runs_history

namespace script_directories {
// The path is the primary key, which is what lets script_directories::add ignore a directory that
// is already stored.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS script_directories (
        path TEXT PRIMARY KEY,
        added_at INTEGER NOT NULL
      );)",
                           "Failed to init script_directories table: ");
}
}  // namespace script_directories

}  // namespace kelvo::storage
