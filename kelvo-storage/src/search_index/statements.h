#pragma once
// Running the search index tables' statements with text parameters:
// SQLite's error as it is.

#include <initializer_list>
#include <string_view>

#include "kelvo/storage/connection.h"

namespace kelvo::storage::search_index {

// Binds the texts as ?1, ?2 … and steps once, discarding any row.
inline SqliteResult<void> run_with_text(Connection& connection, std::string_view sql,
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

// Runs `sql` with one text parameter and answers its first column as a flag.
inline SqliteResult<bool> query_exists(Connection& connection, std::string_view sql,
                                       std::string_view parameter) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = statement->bind(1, parameter); !bound)
    return Unexpected(std::move(bound).error());
  auto row = statement->step();
  if (!row) return Unexpected(std::move(row).error());
  return *row && statement->column_int64(0) != 0;
}

}  // namespace kelvo::storage::search_index
