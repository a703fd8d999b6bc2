#pragma once
// One-time imports of the two index files older versions kept beside the
// main database: "search_index.db" (a SQLite file with the same two tables)
// and "search_data.json" (one JSON array of items). Each failure is the
// caller's to log; start-up goes on and the file stays for the next start.

#include <filesystem>

#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/connection.h"

namespace kelvo::search_engine {

// Adds the legacy rows whose ids are new (existing rows win), copies the
// file to a free backup name and removes it.
SearchResult migrate_legacy_search_index_db(const std::filesystem::path& data_dir,
                                            storage::Connection& main);
// "search_index.db.migrated", else ".migrated.2" … ".migrated.100".
Expected<std::filesystem::path, SearchError> next_free_backup_path(
    const std::filesystem::path& data_dir);
// Imports the JSON list into an empty table, then renames the file to
// "search_data.json.migrated".
SearchResult migrate_legacy_search_data_json(const std::filesystem::path& data_dir,
                                             storage::Connection& main);

}  // namespace kelvo::search_engine
