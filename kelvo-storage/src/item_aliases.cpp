/*
 * Stores the aliases given to items, one row per object_id. The changing functions go through run,
 * which binds parameters in order and answers the changed row count; load and holder_name step
 * their own queries. Failures come back as StorageError, except in holder_name, which has no error
 * channel.
 */
#include "kelvo/storage/item_aliases.h"

#include <initializer_list>
#include <variant>

#include "kelvo/storage/connection.h"

namespace kelvo::storage::item_aliases {

namespace {

// Only a clash on object_id becomes an update, replacing every other column, created_at included.
// A clash with another unique constraint still fails.
constexpr std::string_view kUpsert =
    "INSERT INTO item_aliases (object_id, alias, item_name, item_type, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(object_id) DO UPDATE SET\n"
    "alias = excluded.alias,\n"
    "item_name = excluded.item_name,\n"
    "item_type = excluded.item_type,\n"
    "created_at = excluded.created_at";

using Param = std::variant<std::string_view, std::int64_t>;

// Runs one statement with its parameters; answers the number of rows changed.
Expected<std::int64_t, StorageError> run(Connection& connection, std::string_view sql,
                                         std::initializer_list<Param> params) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(StorageError::sqlite(std::move(statement).error()));
  // SQLite numbers parameters from 1, so the first value in the list goes to ?1 and the list must
  // follow the numbering in the SQL.
  int index = 1;
  for (const auto& param : params) {
    // The visit picks the bind overload for text or integer from what the variant holds.
    auto bound = std::visit([&](auto value) { return statement->bind(index, value); }, param);
    if (!bound) return Unexpected(StorageError::sqlite(std::move(bound).error()));
    ++index;
  }
  auto stepped = statement->step();
  if (!stepped) return Unexpected(StorageError::sqlite(std::move(stepped).error()));
  return connection.changes();
}

}  // namespace

// Loads the rows whose columns all have the expected types and reports the others through skipped,
// so one odd row doesn't cost the whole list. A failed step does.
Expected<std::vector<AliasRow>, StorageError> load(
    Connection& connection, const std::function<void(const std::string&)>& skipped) {
  auto statement = connection.prepare(
      "SELECT object_id, alias, item_name, item_type, created_at, typeof(object_id), "
      "typeof(alias), typeof(item_name), typeof(item_type), typeof(created_at) FROM "
      "item_aliases");
  if (!statement) return Unexpected(StorageError::sqlite(statement.error()));
  std::vector<AliasRow> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(StorageError::sqlite(row.error()));
    if (!*row) break;
    // Columns 5 to 9 hold the type names of columns 0 to 4. A NULL alias, for example, gives
    // "null" in column 6, and the row is passed over.
    bool readable = statement->column_text(9) == "integer";
    for (int column = 5; column < 9; ++column)
      readable = readable && statement->column_text(column) == "text";
    if (!readable) {
      // The callback is optional, and calling an empty std::function would throw.
      if (skipped) skipped(statement->column_text(0));
      continue;
    }
    rows.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                    statement->column_text(3), statement->column_int64(4)});
  }
  return rows;
}

Expected<void, StorageError> upsert(Connection& connection, const AliasRow& row) {
  auto written = run(connection, kUpsert,
                     {row.object_id, row.alias, row.item_name, row.item_type, row.created_at});
  if (!written) return Unexpected(std::move(written).error());
  return {};
}

// Gives nullopt for an unused alias and for any database failure alike, so an empty answer doesn't
// prove that the alias is free.
std::optional<std::string> holder_name(Connection& connection, const std::string& alias) {
  auto statement = connection.prepare("SELECT item_name FROM item_aliases WHERE alias = ?1");
  if (!statement || !statement->bind(1, alias)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row || statement->column_is_null(0)) return std::nullopt;
  return statement->column_text(0);
}

// Answers 0 when nobody holds the alias.
Expected<std::int64_t, StorageError> remove_alias(Connection& connection, std::string_view alias) {
  return run(connection, "DELETE FROM item_aliases WHERE alias = ?1", {alias});
}

Expected<std::int64_t, StorageError> remove_object(Connection& connection,
                                                   std::string_view object_id) {
  return run(connection, "DELETE FROM item_aliases WHERE object_id = ?1", {object_id});
}

// Hands an alias over to a new object id. kUpsert's conflict target requires object_id to be
// unique, so moving onto an id that already has a row is an error, not a merge. If old_id has no
// row the answer is 0.
Expected<std::int64_t, StorageError> move_object(Connection& connection, std::string_view old_id,
                                                 std::string_view new_id) {
  // The new id comes first here, the reverse of the function's parameters, to match ?1 and ?2.
  return run(connection, "UPDATE item_aliases SET object_id = ?1 WHERE object_id = ?2",
             {new_id, old_id});
}

}  // namespace kelvo::storage::item_aliases
