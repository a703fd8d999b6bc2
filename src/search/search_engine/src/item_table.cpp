#include "item_table.h"

#include "kelvo/base/log.h"
#include "log_source.h"

namespace kelvo::search_engine {

namespace {

SearchError other(std::string_view prefix, const storage::SqliteError& error) {
  return SearchError::other(std::string(prefix) + error.display());
}

// Rolls back unless committed, so a failed save leaves the table as it was.
class Transaction {
 public:
  explicit Transaction(storage::Connection& connection) : connection_(connection) {}
  ~Transaction() {
    if (open_) static_cast<void>(connection_.execute_batch("ROLLBACK"));
  }
  storage::SqliteResult<void> begin() {
    auto begun = connection_.execute_batch("BEGIN DEFERRED");
    open_ = begun.has_value();
    return begun;
  }
  storage::SqliteResult<void> commit() {
    auto committed = connection_.execute_batch("COMMIT");
    if (committed) open_ = false;
    return committed;
  }

 private:
  storage::Connection& connection_;
  bool open_ = false;
};

storage::SqliteResult<void> bind_row(storage::Statement& insert, const StoredRow& row) {
  if (auto bound = insert.bind(1, row.id); !bound) return bound;
  if (auto bound = insert.bind(2, row.category); !bound) return bound;
  return insert.bind(3, row.data);
}

storage::SqliteResult<void> step_done(storage::Statement& statement) {
  auto stepped = statement.step();
  if (!stepped) return Unexpected(std::move(stepped).error());
  return {};
}

}  // namespace

std::vector<StoredRow> encode_rows(const ItemList& items) {
  std::vector<StoredRow> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    rows.push_back({item.id(), std::string(item.category()), search::to_json_text(item)});
  }
  return rows;
}

Expected<ItemList, SearchError> load_items_from_db(storage::Connection& connection) {
  auto statement = connection.prepare("SELECT data FROM search_items");
  if (!statement) return Unexpected(other("Failed to prepare query: ", statement.error()));
  ItemList items;
  bool first = true;
  while (true) {
    auto row = statement->step();
    if (!row) {
      // The first step starts the query; a later one fails mid-way.
      if (first) return Unexpected(other("Failed to query items: ", row.error()));
      log_warn(kLogSource, "Failed to read row: " + row.error().display());
      break;
    }
    first = false;
    if (!*row) break;
    if (statement->column_is_null(0)) {
      log_warn(kLogSource, "Failed to read row: data is NULL");
      continue;
    }
    auto item = search::searchable_item_from_json_text(statement->column_text(0));
    if (!item) {
      log_warn(kLogSource, "Failed to deserialize item: " + item.error());
      continue;
    }
    items.push_back(std::move(*item));
  }
  return items;
}

Expected<FavoriteSet, SearchError> load_favorites_from_db(storage::Connection& connection) {
  auto statement = connection.prepare("SELECT object_id, typeof(object_id) FROM search_favorites");
  if (!statement)
    return Unexpected(other("Failed to prepare favorites query: ", statement.error()));
  FavoriteSet favorites;
  bool first = true;
  while (true) {
    auto row = statement->step();
    if (!row) {
      return Unexpected(
          other(first ? "Failed to query favorites: " : "Failed to read favorites: ", row.error()));
    }
    first = false;
    if (!*row) break;
    // One unreadable row must not end start-up; it stays in the table.
    if (const std::string type = statement->column_text(1); type != "text") {
      log_warn(kLogSource, "Skipping unreadable favorite row: object_id is " + type + ", not text");
      continue;
    }
    favorites.insert(statement->column_text(0));
  }
  return favorites;
}

SearchResult save_rows(storage::Connection& connection, const std::vector<StoredRow>& rows) {
  Transaction transaction(connection);
  if (auto begun = transaction.begin(); !begun) {
    return Unexpected(other("Failed to begin transaction: ", begun.error()));
  }
  if (auto cleared = connection.execute_batch("DELETE FROM search_items"); !cleared) {
    return Unexpected(other("Failed to clear table: ", cleared.error()));
  }
  auto insert =
      connection.prepare("INSERT INTO search_items (id, category, data) VALUES (?1, ?2, ?3)");
  if (!insert) return Unexpected(other("Failed to prepare insert: ", insert.error()));
  for (const auto& row : rows) {
    insert->reset();
    auto inserted = bind_row(*insert, row);
    if (inserted) inserted = step_done(*insert);
    if (!inserted) {
      return Unexpected(SearchError::other("Failed to insert item " + row.id + ": " +
                                           inserted.error().display()));
    }
  }
  if (auto committed = transaction.commit(); !committed) {
    return Unexpected(other("Failed to commit transaction: ", committed.error()));
  }
  log_info(kLogSource, "Successfully saved " + std::to_string(rows.size()) + " items to database.");
  return {};
}

SearchResult save_items_to_db(storage::Connection& connection, const ItemList& items) {
  return save_rows(connection, encode_rows(items));
}

}  // namespace kelvo::search_engine
