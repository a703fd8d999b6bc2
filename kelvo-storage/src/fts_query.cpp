/*
 * Turns user text into an FTS5 match expression by writing it to a scratch table and reading the
 * tokens back. The scratch tables are shared state on the connection, so two calls must not
 * overlap.
 */
#include "fts_query.h"

namespace kelvo::storage::fts_query {

Expected<std::string, StorageError> prefix_match_expression(Connection& connection,
                                                            std::string_view query,
                                                            std::string_view error_prefix) {
  auto fail = [&](const SqliteError& e) { return Unexpected(database_error(error_prefix, e)); };
  // Tokens of the previous query would otherwise join this one, and rowid 1 would already be
  // taken.
  if (auto cleared = connection.execute_batch("DELETE FROM query_tokens"); !cleared)
    return fail(cleared.error());
  {
    auto insert = connection.prepare("INSERT INTO query_tokens(rowid, text) VALUES (1, ?1)");
    if (!insert) return fail(insert.error());
    if (auto b = insert->bind(1, query); !b) return fail(b.error());
    if (auto done = insert->step(); !done) return fail(done.error());
  }
  // The vocabulary has a row per token occurrence; ordering by offset restores the query's word
  // order.
  auto terms = connection.prepare("SELECT term FROM query_vocab ORDER BY offset");
  if (!terms) return fail(terms.error());
  std::string expression;
  while (true) {
    auto row = terms->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (terms->column_is_null(0)) return fail(SqliteError{0, "term is not text"});
    if (!expression.empty()) expression += ' ';
    expression += '"';
    for (char c : terms->column_text(0)) {
      // FTS5 writes a quote inside a quoted string as two.
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += "\"*";
  }
  return expression;
}

}  // namespace kelvo::storage::fts_query
