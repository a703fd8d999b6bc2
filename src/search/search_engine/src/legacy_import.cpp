/*
 * Brings the contents of two older index files into the main database. The SQLite import reads its
 * rows into memory, adds them, writes a backup copy and removes the source last; the JSON import
 * fills an empty table through the ordinary save and then renames its file. The presence of the
 * source file is what marks work as left to do, so it is moved away only after its rows are
 * stored. A repeated run does not double them: known ids are left alone in the first import, and a
 * filled table ends the second.
 */
#include "legacy_import.h"

#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "item_table.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "log_source.h"

namespace kelvo::search_engine {

namespace {

namespace fs = std::filesystem;
namespace index_db = storage::search_index;

constexpr std::string_view kLegacyDb = "search_index.db";
constexpr std::string_view kLegacyJson = "search_data.json";

// Examines the entry itself without following links, so a dangling link counts as present and its
// name as taken. Failures go to the error code instead of being thrown.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

SearchError migration_error(const storage::SqliteError& error) {
  return SearchError::other("Legacy search migration: " + error.display());
}

// SQLite's failures get the migration's prefix; the import's own checks
// keep their text.
SearchError migration_error(const storage::StorageError& error) {
  if (error.variant() == storage::StorageError::Variant::Sqlite) {
    return SearchError::other("Legacy search migration: " + error.text());
  }
  return SearchError::other(error.text());
}

// Collected completely before import_into runs, so an unreadable item stops the import before the
// main database is touched.
struct LegacyContent {
  ItemList items;
  FavoriteSet favorites;
};

Expected<LegacyContent, SearchError> read_legacy(storage::Connection& source) {
  LegacyContent content;
  auto has_items = index_db::has_table(source, "search_items");
  if (!has_items) return Unexpected(migration_error(has_items.error()));
  // A file without this table is no failure; it just contributes no items. The favorites table
  // below is treated alike.
  if (*has_items) {
    // Any unreadable row ends the import: the file stays for the next start.
    std::optional<SearchError> unreadable;
    auto read = index_db::read_item_data(source, [&](const std::string* data) {
      if (data == nullptr) {
        unreadable = SearchError::other("Legacy search migration: a row's data is NULL");
        return false;
      }
      auto item = search::searchable_item_from_json_text(*data);
      if (!item) {
        unreadable = SearchError::json(item.error());
        return false;
      }
      content.items.push_back(std::move(*item));
      return true;
    });
    if (!read) return Unexpected(migration_error(read.error().error));
    // The callback can answer only true or false, so its reason travels through `unreadable` and
    // needs this check besides the reader's own result.
    if (unreadable) return Unexpected(std::move(*unreadable));
  }
  auto has_favorites = index_db::has_table(source, "search_favorites");
  if (!has_favorites) return Unexpected(migration_error(has_favorites.error()));
  if (*has_favorites) {
    // This is the start-up loader: a favorite whose id is not text is skipped with a warning,
    // whereas a bad item ends the import.
    auto favorites = load_favorites_from_db(source);
    if (!favorites) return Unexpected(std::move(favorites).error());
    content.favorites = std::move(*favorites);
  }
  return content;
}

SearchResult import_into(storage::Connection& main, const LegacyContent& content) {
  const std::vector<std::string> favorites(content.favorites.begin(), content.favorites.end());
  if (auto added = index_db::add_new_rows(main, encode_rows(content.items), favorites); !added) {
    return Unexpected(migration_error(added.error()));
  }
  return {};
}

// Of items sharing an id the later wins, as in a batch, so that the save's
// primary key cannot refuse the whole list.
ItemList keep_last_of_each_id(ItemList items) {
  std::unordered_map<std::string, std::size_t> last;
  // Later positions overwrite earlier ones. For ids a, b, a the map ends with a at 2 and b at 1,
  // and the kept list is b, a.
  for (std::size_t i = 0; i < items.size(); ++i) last[items[i].id()] = i;
  ItemList kept;
  kept.reserve(last.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The id is read before the item is moved out, and each position is visited once, so no
    // moved-from item is read.
    if (last[items[i].id()] == i) kept.push_back(std::move(items[i]));
  }
  return kept;
}

}  // namespace

// Tries 100 names, the plain one and the suffixes 2 to 100. It creates nothing, so the result is
// free only as of the check.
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
    // The inner scope closes this connection before the file is opened again for the copy.
    auto source = storage::Connection::open(source_path, storage::Connection::Mode::ReadOnly);
    if (!source) return Unexpected(migration_error(source.error()));
    auto content = read_legacy(*source);
    if (!content) return Unexpected(std::move(content).error());
    if (auto imported = import_into(main, *content); !imported) return imported;
  }
  // The rows are in the main database by now. A failure from here on leaves the source in place,
  // and the next run finds its ids already known.
  auto backup = next_free_backup_path(data_dir);
  if (!backup) return Unexpected(std::move(backup).error());
  {
    // Closed at the end of this scope, so this function no longer holds the file open when it
    // removes it.
    auto source = storage::Connection::open(source_path, storage::Connection::Mode::ReadOnly);
    if (!source) return Unexpected(migration_error(source.error()));
    auto copied = index_db::copy_into(*source, utf8::lossy(backup->string()));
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
  auto count = index_db::item_count(main);
  // Without the count the table may hold rows the import would replace.
  if (!count) return Unexpected(migration_error(count.error()));
  // A table with rows wins over the JSON file, which keeps its name, so this check repeats on
  // later runs.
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
    // The buffer is handed over before the open, because a stream that is already open may ignore
    // it.
    file.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    file.open(source_path, std::ios::binary);
    if (!file) {
      return Unexpected(SearchError::io(std::error_code(errno, std::generic_category()).message()));
    }
    auto read = search::searchable_items_from_json_stream(file);
    if (!read) return Unexpected(SearchError::json(read.error()));
    items = keep_last_of_each_id(std::move(*read));
  }
  // Counted after repeated ids were dropped, so the log gives the number of rows saved.
  const std::size_t read_count = items.size();
  if (auto saved = save_items_to_db(main, items); !saved) return saved;
  std::error_code renamed;
  fs::rename(source_path, data_dir / (std::string(kLegacyJson) + ".migrated"), renamed);
  // The items are stored, so a failed rename is only a warning: the next run finds the table
  // filled and skips the file. After an empty list the import simply runs again.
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
