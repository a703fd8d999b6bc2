#include "legacy_import.h"

#include <fstream>
#include <system_error>
#include <unordered_map>

#include "item_table.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "log_source.h"

namespace kelvo::search_engine {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacyDb = "search_index.db";
constexpr std::string_view kLegacyJson = "search_data.json";

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

SearchError migration_error(const storage::SqliteError& error) {
  return SearchError::other("Legacy search migration: " + error.display());
}

// Runs `sql` with one text parameter and answers its first column as a flag.
storage::SqliteResult<bool> query_exists(storage::Connection& connection, std::string_view sql,
                                         std::string_view parameter) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = statement->bind(1, parameter); !bound)
    return Unexpected(std::move(bound).error());
  auto row = statement->step();
  if (!row) return Unexpected(std::move(row).error());
  return *row && statement->column_int64(0) != 0;
}

storage::SqliteResult<bool> table_exists(storage::Connection& connection, std::string_view table) {
  return query_exists(connection,
                      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)",
                      table);
}

struct LegacyContent {
  ItemList items;
  FavoriteSet favorites;
};

Expected<LegacyContent, SearchError> read_legacy(storage::Connection& source) {
  LegacyContent content;
  auto has_items = table_exists(source, "search_items");
  if (!has_items) return Unexpected(migration_error(has_items.error()));
  if (*has_items) {
    auto statement = source.prepare("SELECT data FROM search_items");
    if (!statement) return Unexpected(migration_error(statement.error()));
    while (true) {
      auto row = statement->step();
      if (!row) return Unexpected(migration_error(row.error()));
      if (!*row) break;
      if (statement->column_is_null(0)) {
        return Unexpected(SearchError::other("Legacy search migration: a row's data is NULL"));
      }
      auto item = search::searchable_item_from_json_text(statement->column_text(0));
      if (!item) return Unexpected(SearchError::json(item.error()));
      content.items.push_back(std::move(*item));
    }
  }
  auto has_favorites = table_exists(source, "search_favorites");
  if (!has_favorites) return Unexpected(migration_error(has_favorites.error()));
  if (*has_favorites) {
    auto favorites = load_favorites_from_db(source);
    if (!favorites) return Unexpected(std::move(favorites).error());
    content.favorites = std::move(*favorites);
  }
  return content;
}

storage::SqliteResult<void> run_with_text(storage::Connection& connection, std::string_view sql,
                                          std::initializer_list<std::string_view> parameters) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(std::move(statement).error());
  int index = 1;
  for (auto parameter : parameters) {
    if (auto bound = statement->bind(index++, parameter); !bound) {
      return Unexpected(std::move(bound).error());
    }
  }
  auto row = statement->step();
  if (!row) return Unexpected(std::move(row).error());
  return {};
}

SearchResult import_into(storage::Connection& main, const LegacyContent& content) {
  if (auto begun = main.execute_batch("BEGIN DEFERRED"); !begun) {
    return Unexpected(migration_error(begun.error()));
  }
  auto fail = [&](SearchError error) -> SearchResult {
    static_cast<void>(main.execute_batch("ROLLBACK"));
    return Unexpected(std::move(error));
  };
  for (const auto& row : encode_rows(content.items)) {
    auto inserted = run_with_text(
        main, "INSERT OR IGNORE INTO search_items (id, category, data) VALUES (?1, ?2, ?3)",
        {row.id, row.category, row.data});
    if (!inserted) return fail(migration_error(inserted.error()));
    auto there =
        query_exists(main, "SELECT EXISTS(SELECT 1 FROM search_items WHERE id=?1)", row.id);
    if (!there) return fail(migration_error(there.error()));
    if (!*there) return fail(SearchError::other("Legacy item import verification failed"));
  }
  for (const auto& id : content.favorites) {
    auto inserted =
        run_with_text(main, "INSERT OR IGNORE INTO search_favorites (object_id) VALUES (?1)", {id});
    if (!inserted) return fail(migration_error(inserted.error()));
    auto there =
        query_exists(main, "SELECT EXISTS(SELECT 1 FROM search_favorites WHERE object_id=?1)", id);
    if (!there) return fail(migration_error(there.error()));
    if (!*there) return fail(SearchError::other("Legacy favorite import verification failed"));
  }
  if (auto committed = main.execute_batch("COMMIT"); !committed) {
    return fail(migration_error(committed.error()));
  }
  return {};
}

// Of items sharing an id the later wins, as in a batch, so that the save's
// primary key cannot refuse the whole list.
ItemList keep_last_of_each_id(ItemList items) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < items.size(); ++i) last[items[i].id()] = i;
  ItemList kept;
  kept.reserve(last.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (last[items[i].id()] == i) kept.push_back(std::move(items[i]));
  }
  return kept;
}

}  // namespace

Expected<fs::path, SearchError> next_free_backup_path(const fs::path& data_dir) {
  const std::string base = std::string(kLegacyDb) + ".migrated";
  if (!present(data_dir / base)) return data_dir / base;
  for (int n = 2; n <= 100; ++n) {
    fs::path candidate = data_dir / (base + "." + std::to_string(n));
    if (!present(candidate)) return candidate;
  }
  return Unexpected(SearchError::other("Legacy search migration: exhausted backup file names"));
}

SearchResult migrate_legacy_search_index_db(const fs::path& data_dir, storage::Connection& main) {
  const fs::path source_path = data_dir / kLegacyDb;
  if (!present(source_path)) return {};
  {
    auto source = storage::Connection::open(source_path, storage::Connection::Mode::ReadOnly);
    if (!source) return Unexpected(migration_error(source.error()));
    auto content = read_legacy(*source);
    if (!content) return Unexpected(std::move(content).error());
    if (auto imported = import_into(main, *content); !imported) return imported;
  }
  auto backup = next_free_backup_path(data_dir);
  if (!backup) return Unexpected(std::move(backup).error());
  {
    auto source = storage::Connection::open(source_path, storage::Connection::Mode::ReadOnly);
    if (!source) return Unexpected(migration_error(source.error()));
    auto copied = run_with_text(*source, "VACUUM INTO ?1", {utf8::lossy(backup->string())});
    if (!copied) return Unexpected(migration_error(copied.error()));
  }
  std::error_code removed;
  fs::remove(source_path, removed);
  if (removed) return Unexpected(SearchError::io(removed.message()));
  return {};
}

SearchResult migrate_legacy_search_data_json(const fs::path& data_dir, storage::Connection& main) {
  const fs::path source_path = data_dir / kLegacyJson;
  if (!present(source_path)) return {};
  auto count = main.query_int64("SELECT COUNT(*) FROM search_items");
  // Without the count the table may hold rows the import would replace.
  if (!count) return Unexpected(migration_error(count.error()));
  if (*count > 0) {
    log_info(kLogSource, "Database already contains " + std::to_string(*count) +
                             " items, skipping JSON migration.");
    return {};
  }
  log_info(kLogSource, "Migrating search data from JSON to SQLite...");
  ItemList items;
  {
    std::ifstream file;
    char buffer[8192];
    file.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    file.open(source_path, std::ios::binary);
    if (!file) {
      return Unexpected(SearchError::io(std::error_code(errno, std::generic_category()).message()));
    }
    auto read = search::searchable_items_from_json_stream(file);
    if (!read) return Unexpected(SearchError::json(read.error()));
    items = keep_last_of_each_id(std::move(*read));
  }
  const std::size_t read_count = items.size();
  if (auto saved = save_items_to_db(main, items); !saved) return saved;
  std::error_code renamed;
  fs::rename(source_path, data_dir / (std::string(kLegacyJson) + ".migrated"), renamed);
  if (renamed) {
    log_warn(kLogSource, "Failed to rename migrated JSON file: " + renamed.message());
  } else {
    log_info(kLogSource,
             "Migrated " + std::to_string(read_count) +
                 " items from JSON to SQLite. Old file renamed to search_data.json.migrated");
  }
  return {};
}

}  // namespace kelvo::search_engine
