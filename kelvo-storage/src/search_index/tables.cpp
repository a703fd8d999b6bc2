#include "kelvo/storage/search_index.h"

#include <limits>
#include <optional>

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

// How many of `rows` the table already holds as its first rows, in rowid
// order, and the rowid of its first row past them (none when the table ends
// there). A read that fails keeps nothing: the whole table is rewritten.
struct KeptPrefix {
  std::size_t rows = 0;
  std::optional<std::int64_t> first_other_rowid;
};

KeptPrefix kept_prefix(Connection& connection, const std::vector<ItemRow>& rows) {
  const KeptPrefix nothing{0, std::numeric_limits<std::int64_t>::min()};
  auto read = connection.prepare(
      "SELECT rowid, id, category, data, typeof(id) = 'text' AND typeof(category) = 'text' AND "
      "typeof(data) = 'text' FROM search_items ORDER BY rowid");
  if (!read) return nothing;
  KeptPrefix kept;
  while (true) {
    auto row = read->step();
    if (!row) return nothing;
    if (!*row) return kept;
    const bool same = kept.rows < rows.size() && read->column_int64(4) == 1 &&
                      read->column_text(1) == rows[kept.rows].id &&
                      read->column_text(2) == rows[kept.rows].category &&
                      read->column_text(3) == rows[kept.rows].data;
    if (!same) {
      kept.first_other_rowid = read->column_int64(0);
      return kept;
    }
    ++kept.rows;
  }
}

}  // namespace

// The table's rows load in rowid order, so the rows it already holds in
// front stay and only what follows them is rewritten: a save of unchanged
// items writes nothing, one with items appended writes only those, and the
// table ends as a full rewrite would leave it.
Expected<void, StorageError> replace_items(Connection& connection,
                                           const std::vector<ItemRow>& rows) {
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun) {
    return Unexpected(database_error("Failed to begin transaction: ", begun.error()));
  }
  const KeptPrefix kept = kept_prefix(connection, rows);
  if (kept.first_other_rowid) {
    auto cleared = connection.prepare("DELETE FROM search_items WHERE rowid >= ?1");
    if (!cleared) return Unexpected(database_error("Failed to clear table: ", cleared.error()));
    if (auto bound = cleared->bind(1, *kept.first_other_rowid); !bound)
      return Unexpected(database_error("Failed to clear table: ", bound.error()));
    if (auto done = cleared->step(); !done)
      return Unexpected(database_error("Failed to clear table: ", done.error()));
  }
  if (kept.rows < rows.size()) {
    auto insert =
        connection.prepare("INSERT INTO search_items (id, category, data) VALUES (?1, ?2, ?3)");
    if (!insert) return Unexpected(database_error("Failed to prepare insert: ", insert.error()));
    for (std::size_t i = kept.rows; i < rows.size(); ++i) {
      const auto& row = rows[i];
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
