#pragma once
// The item index as its two tables hold it (kelvo/storage/search_index.h):
// the items encoded for the whole-table save, and the reads of start-up.

#include <vector>

#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/search_index.h"

namespace kelvo::search_engine {

// One item as the save writes it.
using StoredRow = storage::search_index::ItemRow;

std::vector<StoredRow> encode_rows(const ItemList& items);

// Rows that cannot be read or decoded are skipped with a warning; a failure
// while stepping ends the load, keeping what was read.
Expected<ItemList, SearchError> load_items_from_db(storage::Connection& connection);
// A row whose id is not text is skipped with a warning.
Expected<FavoriteSet, SearchError> load_favorites_from_db(storage::Connection& connection);

// Replaces the whole table with `rows` in one transaction; on failure the
// table keeps its previous rows.
SearchResult save_rows(storage::Connection& connection, const std::vector<StoredRow>& rows);
SearchResult save_items_to_db(storage::Connection& connection, const ItemList& items);

}  // namespace kelvo::search_engine
