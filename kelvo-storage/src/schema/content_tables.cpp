// Tables of captured and written content: clipboard history, snippets and
// item hotkeys.

#include "schema_support.h"

namespace kelvo::storage {

namespace clipboard {

// Creates the base table, then adds the later columns one by one. Those columns are absent from
// the CREATE statement, so a new database goes through the same ALTER steps as an old one.
SchemaResult init_table(Connection& connection) {
  // The composite index serves listings that filter on favorite and sort newest first; id settles
  // the order of items with equal created_at. The two dropped indexes are removed from databases
  // that still have them.
  if (auto done = schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS clipboard_items (
        id TEXT PRIMARY KEY,
        item_type TEXT NOT NULL,
        content TEXT,
        preview TEXT,
        created_at REAL NOT NULL,
        favorite INTEGER NOT NULL DEFAULT 0,
        metadata TEXT
      );
      DROP INDEX IF EXISTS idx_clipboard_created_at;
      DROP INDEX IF EXISTS idx_clipboard_favorite;
      CREATE INDEX IF NOT EXISTS idx_clipboard_fav_created_id
        ON clipboard_items (favorite, created_at DESC, id DESC);)",
                                    "Failed to init clipboard table: ");
      !done)
    return done;
  struct Added {
    std::string_view column, type, prefix;
  };
  // None of these declarations has a default or NOT NULL, so rows stored before the column existed
  // read NULL.
  constexpr Added kAdded[] = {
      {"source_app", "TEXT", "Failed to add source_app column: "},
      {"redacted_kinds", "TEXT", "Failed to add redacted_kinds column: "},
      {"content_hash", "BLOB", "Failed to add content_hash column: "},
      {"custom_title", "TEXT", "Failed to add custom_title column: "},
  };
  for (const auto& added : kAdded) {
    if (auto done = schema::add_column_if_missing(connection, "clipboard_items", added.column,
                                                  added.type, added.prefix);
        !done)
      return done;
    // The index can be created only once content_hash exists. This also runs when the column was
    // already there, which restores a missing index.
    if (added.column == "content_hash") {
      if (auto done = schema::run_batch(
              connection,
              "CREATE INDEX IF NOT EXISTS idx_clipboard_hash ON clipboard_items (item_type, "
              "content_hash);",
              "Failed to create idx_clipboard_hash: ");
          !done)
        return done;
    }
  }
  return {};
}

}  // namespace clipboard

namespace snippets {

// The table comes first, then the two column checks, then the index on is_private, which an old
// table may gain only in the second check.
SchemaResult init_table(Connection& connection) {
  if (auto done = schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS snippets (
        id TEXT PRIMARY KEY,
        keyword TEXT,
        expansion TEXT NOT NULL,
        name TEXT NOT NULL,
        created_at REAL NOT NULL,
        pinned INTEGER NOT NULL DEFAULT 0,
        is_private INTEGER NOT NULL DEFAULT 0
      );)",
                                    "Failed to init snippets table: ");
      !done)
    return done;
  if (auto done = schema::add_column_if_missing(connection, "snippets", "redacted_kinds", "TEXT",
                                                "Failed to add redacted_kinds column: ");
      !done)
    return done;
  // A new table already has this column from the CREATE above, so the ALTER reaches older tables
  // only. Their existing snippets become 0, not private.
  if (auto done = schema::add_column_if_missing(connection, "snippets", "is_private",
                                                "INTEGER NOT NULL DEFAULT 0",
                                                "Failed to add is_private column: ");
      !done)
    return done;
  return schema::run_batch(connection,
                           "CREATE INDEX IF NOT EXISTS idx_snippets_is_private ON snippets "
                           "(is_private);",
                           "Failed to init snippets indexes: ");
}

}  // namespace snippets

namespace shortcuts {

// UNIQUE on object_id gives an item at most one hotkey. The shortcut text has no such constraint,
// so the table accepts the same keys for two items.
SchemaResult init_table(Connection& connection) {
  if (auto done = schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS shortcuts (
        id TEXT PRIMARY KEY,
        object_id TEXT NOT NULL UNIQUE,
        item_name TEXT NOT NULL,
        item_type TEXT NOT NULL,
        item_path TEXT,
        shortcut TEXT NOT NULL,
        created_at REAL NOT NULL
      );)",
                                    "Failed to init shortcuts table: ");
      !done)
    return done;
  // item_icon is added to new and old tables alike, and stays NULL until it is written.
  return schema::add_column_if_missing(connection, "shortcuts", "item_icon", "TEXT",
                                       "Failed to add item_icon column: ");
}

}  // namespace shortcuts

}  // namespace kelvo::storage
