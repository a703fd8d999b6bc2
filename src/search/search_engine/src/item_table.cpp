/*
 * Carries the item index between memory and its database tables. A save encodes each item as JSON
 * next to its id and category and hands the rows over for replacement, while a load rebuilds the
 * items from the JSON text alone. Encoding and writing are separate steps, so a caller can prepare
 * rows first and save them later. Reads report the stage at which they failed, and each loader
 * decides by stage whether to give up or keep what it has.
 */
#include "item_table.h"

#include "kelvo/base/log.h"
#include "log_source.h"

namespace kelvo::search_engine {

namespace {

namespace index_db = storage::search_index;

// The prefix tells which step failed, since SQLite's own text does not have to.
SearchError other(std::string_view prefix, const storage::SqliteError& error) {
  return SearchError::other(std::string(prefix) + error.display());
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
  ItemList items;
  // Returning true after a bad row lets the reading go on. The legacy import uses the same reader
  // but returns false there, because it must not lose rows.
  auto read = index_db::read_item_data(connection, [&](const std::string* data) {
    if (data == nullptr) {
      log_warn(kLogSource, "Failed to read row: data is NULL");
      return true;
    }
    auto item = search::searchable_item_from_json_text(*data);
    if (!item) {
      log_warn(kLogSource, "Failed to deserialize item: " + item.error());
      return true;
    }
    items.push_back(std::move(*item));
    return true;
  });
  if (!read) {
    // Failures before the first row return an error, so an empty list from this function does not
    // hide a query that could not run.
    switch (read.error().stage) {
      case index_db::ReadStage::Prepare:
        return Unexpected(other("Failed to prepare query: ", read.error().error));
      case index_db::ReadStage::Query:
        return Unexpected(other("Failed to query items: ", read.error().error));
      case index_db::ReadStage::Row:
        // A later step fails mid-way: the rows read so far stay.
        log_warn(kLogSource, "Failed to read row: " + read.error().error.display());
        break;
    }
  }
  return items;
}

Expected<FavoriteSet, SearchError> load_favorites_from_db(storage::Connection& connection) {
  FavoriteSet favorites;
  auto read = index_db::read_favorites(connection, [&](const index_db::FavoriteRow& row) {
    // One unreadable row must not end start-up; it stays in the table.
    if (row.type != "text") {
      log_warn(kLogSource,
               "Skipping unreadable favorite row: object_id is " + row.type + ", not text");
      return;
    }
    favorites.insert(row.object_id);
  });
  if (!read) {
    switch (read.error().stage) {
      case index_db::ReadStage::Prepare:
        return Unexpected(other("Failed to prepare favorites query: ", read.error().error));
      case index_db::ReadStage::Query:
        return Unexpected(other("Failed to query favorites: ", read.error().error));
      // Unlike the item load, a failure while stepping drops the partial set and returns an error,
      // so a successful result means the reading was not cut short.
      case index_db::ReadStage::Row:
        return Unexpected(other("Failed to read favorites: ", read.error().error));
    }
  }
  return favorites;
}

// An empty `rows` is valid and leaves an empty table, because the save replaces the contents and
// does not merge into them.
SearchResult save_rows(storage::Connection& connection, const std::vector<StoredRow>& rows) {
  if (auto saved = index_db::replace_items(connection, rows); !saved) {
    return Unexpected(SearchError::other(saved.error().text()));
  }
  log_info(kLogSource, "Successfully saved " + std::to_string(rows.size()) + " items to database.");
  return {};
}

SearchResult save_items_to_db(storage::Connection& connection, const ItemList& items) {
  return save_rows(connection, encode_rows(items));
}

}  // namespace kelvo::search_engine
