#include "kelvo/storage/search_index.h"

#include "statements.h"
#include "transaction.h"

namespace kelvo::storage::search_index {

namespace {

SqliteResult<void> insert_row(Statement& insert, const ItemRow& row) {
  if (auto bound = insert.bind(1, row.id); !bound) return bound;
  if (auto bound = insert.bind(2, row.category); !bound) return bound;
  if (auto bound = insert.bind(3, row.data); !bound) return bound;
  auto stepped = insert.step();
  if (!stepped) return Unexpected(std::move(stepped).error());
  return {};
}

// Steps through every row of `statement`, telling apart a failure of the
// first step (the query) from one of a later row.
template <class Visit>
Expected<void, ReadError> each_row(SqliteResult<Statement> statement, Visit visit) {
  if (!statement) return Unexpected(ReadError{ReadStage::Prepare, std::move(statement).error()});
  bool first = true;
  while (true) {
    auto row = statement->step();
    if (!row) {
      return Unexpected(
          ReadError{first ? ReadStage::Query : ReadStage::Row, std::move(row).error()});
    }
    first = false;
    if (!*row || !visit(*statement)) return {};
  }
}

}  // namespace

Expected<void, ReadError> read_item_data(
    Connection& connection, const std::function<bool(const std::string* data)>& visit) {
  return each_row(connection.prepare("SELECT data FROM search_items"), [&](Statement& row) {
    if (row.column_is_null(0)) return visit(nullptr);
    const std::string data = row.column_text(0);
    return visit(&data);
  });
}

Expected<void, ReadError> read_favorites(Connection& connection,
                                         const std::function<void(const FavoriteRow&)>& visit) {
  return each_row(connection.prepare("SELECT object_id, typeof(object_id) FROM search_favorites"),
                  [&](Statement& row) {
                    visit(FavoriteRow{row.column_text(0), row.column_text(1)});
                    return true;
                  });
}

Expected<std::int64_t, StorageError> item_count(Connection& connection) {
  auto count = connection.query_int64("SELECT COUNT(*) FROM search_items");
  if (!count) return Unexpected(StorageError::sqlite(std::move(count).error()));
  return *count;
}

namespace {

// Whether the table holds exactly `rows`, in rowid order (the order they load
// in), every value stored as text. A read that fails answers no.
bool holds_exactly(Connection& connection, const std::vector<ItemRow>& rows) {
  auto read = connection.prepare(
      "SELECT id, category, data, typeof(id) = 'text' AND typeof(category) = 'text' AND "
      "typeof(data) = 'text' FROM search_items ORDER BY rowid");
  if (!read) return false;
  for (std::size_t at = 0;; ++at) {
    auto row = read->step();
    if (!row) return false;
    if (!*row) return at == rows.size();
    if (at == rows.size() || read->column_int64(3) != 1 || read->column_text(0) != rows[at].id ||
        read->column_text(1) != rows[at].category || read->column_text(2) != rows[at].data)
      return false;
  }
}

}  // namespace

// A save of the rows the table already holds writes nothing; any other
// replaces the whole table, as one transaction.
Expected<void, StorageError> replace_items(Connection& connection,
                                           const std::vector<ItemRow>& rows) {
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun) {
    return Unexpected(database_error("Failed to begin transaction: ", begun.error()));
  }
  if (!holds_exactly(connection, rows)) {
    if (auto cleared = connection.execute_batch("DELETE FROM search_items"); !cleared) {
      return Unexpected(database_error("Failed to clear table: ", cleared.error()));
    }
    auto insert =
        connection.prepare("INSERT INTO search_items (id, category, data) VALUES (?1, ?2, ?3)");
    if (!insert) return Unexpected(database_error("Failed to prepare insert: ", insert.error()));
    for (const auto& row : rows) {
      insert->reset();
      if (auto inserted = insert_row(*insert, row); !inserted) {
        return Unexpected(
            database_error("Failed to insert item " + row.id + ": ", inserted.error()));
      }
    }
  }
  if (auto committed = transaction.commit(); !committed) {
    return Unexpected(database_error("Failed to commit transaction: ", committed.error()));
  }
  return {};
}

Expected<void, StorageError> set_favorite(Connection& connection, std::string_view object_id,
                                          bool favorite) {
  auto written =
      run_with_text(connection,
                    favorite ? "INSERT OR IGNORE INTO search_favorites (object_id) VALUES (?1)"
                             : "DELETE FROM search_favorites WHERE object_id = ?1",
                    {object_id});
  if (!written) return Unexpected(database_error("Failed to update favorite: ", written.error()));
  return {};
}

Expected<void, StorageError> clear_favorites(Connection& connection) {
  if (auto deleted = connection.execute_batch("DELETE FROM search_favorites"); !deleted) {
    return Unexpected(database_error("Failed to reset favorites: ", deleted.error()));
  }
  return {};
}

}  // namespace kelvo::storage::search_index
