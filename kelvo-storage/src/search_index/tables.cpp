#include "kelvo/storage/search_index.h"

#include <sqlite3.h>

#include <memory>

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

struct CloseStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, CloseStatement>;

std::string_view text_view(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string_view(text, std::size_t(sqlite3_column_bytes(statement, column)))
              : std::string_view();
}

// How the table stands against the rows being saved. `same_keys`: it holds
// the same ids and categories as text, in rowid order (the order they load
// in); then `stale` lists the rows whose data differs or is not text, by
// rowid and index into the saved rows. A read that fails answers no.
struct TableState {
  bool same_keys = false;
  std::vector<std::pair<std::int64_t, std::size_t>> stale;
};

TableState compare_with(Connection& connection, const std::vector<ItemRow>& rows) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection.handle(),
                         "SELECT rowid, id, category, data, typeof(id) = 'text' AND "
                         "typeof(category) = 'text', typeof(data) = 'text' FROM search_items "
                         "ORDER BY rowid",
                         -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return {};
  }
  const RawStatement read(raw);
  TableState state;
  for (std::size_t at = 0;; ++at) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) {
      state.same_keys = at == rows.size();
      return state;
    }
    if (rc != SQLITE_ROW || at == rows.size() || sqlite3_column_int64(raw, 4) != 1 ||
        text_view(raw, 1) != rows[at].id || text_view(raw, 2) != rows[at].category)
      return {};
    if (sqlite3_column_int64(raw, 5) != 1 || text_view(raw, 3) != rows[at].data)
      state.stale.emplace_back(sqlite3_column_int64(raw, 0), at);
  }
}

// Whether rewriting only the stale rows' data leaves what rewriting the
// whole table would, with the same outcome: nothing fires on the table's
// writes or hangs on its rows (no trigger on it, no foreign key naming it).
bool rewrites_in_place(Connection& connection) {
  auto found = connection.query_int64(
      "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND lower(tbl_name) = "
      "'search_items') + (SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger' AND "
      "lower(tbl_name) = 'search_items') + (SELECT COUNT(*) FROM sqlite_master AS t, "
      "pragma_foreign_key_list(t.name) AS k WHERE t.type = 'table' AND lower(k.\"table\") = "
      "'search_items')");
  return found && *found == 0;
}

// Writes the stale rows' data where they stand, as one savepoint; false,
// having written nothing, when any step fails.
bool update_stale(Connection& connection, const std::vector<ItemRow>& rows,
                  const TableState& state) {
  if (!connection.execute_batch("SAVEPOINT search_items_in_place")) return false;
  bool done = false;
  if (auto update = connection.prepare("UPDATE search_items SET data = ?1 WHERE rowid = ?2")) {
    done = true;
    for (const auto& [rowid, at] : state.stale) {
      update->reset();
      if (!update->bind(1, std::string_view(rows[at].data)) || !update->bind(2, rowid) ||
          !update->step()) {
        done = false;
        break;
      }
    }
  }
  if (!done) static_cast<void>(connection.execute_batch("ROLLBACK TO search_items_in_place"));
  static_cast<void>(connection.execute_batch("RELEASE search_items_in_place"));
  return done;
}

Expected<void, StorageError> rewrite_table(Connection& connection,
                                           const std::vector<ItemRow>& rows) {
  if (auto cleared = connection.execute_batch("DELETE FROM search_items"); !cleared) {
    return Unexpected(database_error("Failed to clear table: ", cleared.error()));
  }
  auto insert =
      connection.prepare("INSERT INTO search_items (id, category, data) VALUES (?1, ?2, ?3)");
  if (!insert) return Unexpected(database_error("Failed to prepare insert: ", insert.error()));
  for (const auto& row : rows) {
    insert->reset();
    if (auto inserted = insert_row(*insert, row); !inserted) {
      return Unexpected(database_error("Failed to insert item " + row.id + ": ", inserted.error()));
    }
  }
  return {};
}

}  // namespace

// A save of the rows the table already holds writes nothing; one that only
// changes some rows' data writes just those; any other replaces the whole
// table. One transaction either way, ending as the whole rewrite would: when
// writing in place fails, the whole rewrite runs and answers.
Expected<void, StorageError> replace_items(Connection& connection,
                                           const std::vector<ItemRow>& rows) {
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun) {
    return Unexpected(database_error("Failed to begin transaction: ", begun.error()));
  }
  const TableState state = compare_with(connection, rows);
  const bool current = state.same_keys && state.stale.empty();
  if (!current && !(state.same_keys && rewrites_in_place(connection) &&
                    update_stale(connection, rows, state))) {
    if (auto rewritten = rewrite_table(connection, rows); !rewritten) return rewritten;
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
