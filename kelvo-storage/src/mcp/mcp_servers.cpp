/*
 * Stores MCP server definitions and the strict mode switch. Arguments, environment, headers and
 * URL are sealed under the data key on insert and opened again in read_row, while the other
 * columns stay readable in the database. Creating and deleting a server also clear its audit and
 * permission rows, in the same transaction, so these tables agree on which servers exist.
 * get_server fails on a row that doesn't open, whereas list_servers sets it aside.
 */
#include "kelvo/storage/connection.h"
#include "kelvo/storage/mcp.h"
#include "transaction.h"

namespace kelvo::storage::mcp_servers {

namespace {

constexpr std::string_view kSealedPrefix = crypto::cipher::kPrefix;
// This order is relied on twice: insert_server binds ?1 to ?13 by it, and read_row reads columns 0
// to 12. A new column therefore goes at the end, or both must be renumbered.
constexpr std::string_view kServerColumns =
    "id, display_name, description, transport_kind, command, args_json, env_json, url, "
    "headers_json, enabled, created_at, updated_at, cwd";

StorageError server_rows_failure(const SqliteError& error) {
  return StorageError::database(error.display());
}

Expected<std::string, StorageError> sealed(std::string_view plain,
                                           crypto::cipher::DataKeyView key) {
  return crypto::cipher::encrypt(plain, key);
}

// A value written before sealing reads as it is.
Expected<std::string, StorageError> opened(const std::string& stored, const std::string& id,
                                           crypto::cipher::DataKeyView key) {
  // The prefix is judged for each value, so one row may mix sealed and unsealed columns.
  if (!std::string_view(stored).starts_with(kSealedPrefix)) return stored;
  auto plain = crypto::cipher::decrypt(stored, key);
  // Replaces the cipher's error with one that names the server, since the caller may be reading
  // many.
  if (!plain)
    return Unexpected(StorageError::database(
        "MCP server '" + id + "': its stored settings do not open under the data key"));
  return plain;
}

// Keeps NULL apart from an empty string, which a plain text read might not.
std::optional<std::string> optional_text(const Statement& statement, int column) {
  if (statement.column_is_null(column)) return std::nullopt;
  return statement.column_text(column);
}

// Fills the unsealed columns first: row.id has to be set before opened can name it in an error.
// One value that doesn't open fails the whole row.
Expected<McpServerRow, StorageError> read_row(const Statement& statement,
                                              crypto::cipher::DataKeyView key) {
  McpServerRow row;
  row.id = statement.column_text(0);
  row.display_name = statement.column_text(1);
  row.description = optional_text(statement, 2);
  row.transport_kind = statement.column_text(3);
  row.command = optional_text(statement, 4);
  row.enabled = statement.column_int64(9) != 0;
  row.created_at = statement.column_int64(10);
  row.updated_at = statement.column_int64(11);
  row.cwd = optional_text(statement, 12);
  // Pairs each sealed column with the field it fills. The URL is handled apart below because it
  // may be NULL.
  for (auto [column, field] : {std::pair{5, &row.args_json}, std::pair{6, &row.env_json},
                               std::pair{8, &row.headers_json}}) {
    auto plain = opened(statement.column_text(column), row.id, key);
    if (!plain) return Unexpected(plain.error());
    *field = std::move(*plain);
  }
  if (auto url = optional_text(statement, 7)) {
    auto plain = opened(*url, row.id, key);
    if (!plain) return Unexpected(plain.error());
    row.url = std::move(*plain);
  }
  return row;
}

}  // namespace

// Seals everything before the statement is prepared, so a cipher failure writes nothing. The plain
// INSERT reports a constraint clash as an error and doesn't replace a row.
Expected<void, StorageError> insert_server(Connection& connection, const McpServerRow& row,
                                           crypto::cipher::DataKeyView key) {
  auto args = sealed(row.args_json, key);
  auto env = sealed(row.env_json, key);
  auto headers = sealed(row.headers_json, key);
  if (!args || !env || !headers)
    return Unexpected(!args ? args.error() : !env ? env.error() : headers.error());
  // Declared out here so that the sealed text is still alive when the statement runs. Without a
  // URL the column is bound as NULL, with nothing sealed.
  std::optional<std::string> url;
  if (row.url) {
    auto sealed_url = sealed(*row.url, key);
    if (!sealed_url) return Unexpected(sealed_url.error());
    url = std::move(*sealed_url);
  }
  auto statement = connection.prepare("INSERT INTO mcp_servers (" + std::string(kServerColumns) +
                                      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                                      "?12, ?13)");
  if (!statement) return Unexpected(server_rows_failure(statement.error()));
  const auto text_or_null = [&](int at, const std::optional<std::string>& value) {
    return value ? statement->bind(at, std::string_view(*value)) : statement->bind_null(at);
  };
  // The list is built in full before the loop starts, so all thirteen binds are tried and the loop
  // then reports the first failure in parameter order.
  for (const auto& bound :
       {statement->bind(1, std::string_view(row.id)),
        statement->bind(2, std::string_view(row.display_name)), text_or_null(3, row.description),
        statement->bind(4, std::string_view(row.transport_kind)), text_or_null(5, row.command),
        statement->bind(6, std::string_view(*args)), statement->bind(7, std::string_view(*env)),
        text_or_null(8, url), statement->bind(9, std::string_view(*headers)),
        statement->bind(10, std::int64_t{row.enabled ? 1 : 0}), statement->bind(11, row.created_at),
        statement->bind(12, row.updated_at), text_or_null(13, row.cwd)})
    if (!bound) return Unexpected(server_rows_failure(bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(server_rows_failure(done.error()));
  return {};
}

// Inserts a server that starts with no past. Permissions or audit entries left under the same id
// would otherwise apply to the new server. Any failure returns before commit, so the insert
// doesn't stand without the clean-up.
Expected<void, StorageError> insert_fresh_server(Connection& connection, const McpServerRow& row,
                                                 crypto::cipher::DataKeyView key) {
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun)
    return Unexpected(server_rows_failure(begun.error()));
  if (auto inserted = insert_server(connection, row, key); !inserted) return inserted;
  for (const char* sql : {"DELETE FROM mcp_audit WHERE server_id = ?1",
                          "DELETE FROM mcp_permissions WHERE server_id = ?1"}) {
    auto statement = connection.prepare(sql);
    if (!statement) return Unexpected(server_rows_failure(statement.error()));
    if (auto bound = statement->bind(1, std::string_view(row.id)); !bound)
      return Unexpected(server_rows_failure(bound.error()));
    if (auto done = statement->step(); !done) return Unexpected(server_rows_failure(done.error()));
  }
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(server_rows_failure(committed.error()));
  return {};
}

// An unknown id is a success with an empty optional; a row that exists but doesn't open is an
// error.
Expected<std::optional<McpServerRow>, StorageError> get_server(Connection& connection,
                                                               std::string_view id,
                                                               crypto::cipher::DataKeyView key) {
  auto statement = connection.prepare("SELECT " + std::string(kServerColumns) +
                                      " FROM mcp_servers WHERE id = ?1");
  if (!statement) return Unexpected(server_rows_failure(statement.error()));
  if (auto bound = statement->bind(1, id); !bound)
    return Unexpected(server_rows_failure(bound.error()));
  auto found = statement->step();
  if (!found) return Unexpected(server_rows_failure(found.error()));
  if (!*found) return std::optional<McpServerRow>{};
  auto row = read_row(*statement, key);
  if (!row) return Unexpected(row.error());
  return std::optional<McpServerRow>(std::move(*row));
}

// Rows that don't open go to unreadable with their id and message. Of three servers with the
// middle one sealed under another key, rows gets two and unreadable one, each in order of
// creation. A failing step discards the whole list.
Expected<ServerList, StorageError> list_servers(Connection& connection,
                                                crypto::cipher::DataKeyView key) {
  auto statement = connection.prepare("SELECT " + std::string(kServerColumns) +
                                      " FROM mcp_servers ORDER BY created_at ASC");
  if (!statement) return Unexpected(server_rows_failure(statement.error()));
  ServerList list;
  for (;;) {
    auto found = statement->step();
    if (!found) return Unexpected(server_rows_failure(found.error()));
    if (!*found) return list;
    auto row = read_row(*statement, key);
    if (row) {
      list.rows.push_back(std::move(*row));
    } else {
      // The statement still stands on the failed row, so its id can be read even though read_row
      // gave none back.
      list.unreadable.emplace_back(statement->column_text(0), row.error().message());
    }
  }
}

// An id that matches no server changes nothing and still counts as success.
Expected<void, StorageError> set_enabled(Connection& connection, std::string_view id,
                                         bool enabled) {
  auto statement = connection.prepare("UPDATE mcp_servers SET enabled = ?2 WHERE id = ?1");
  if (!statement) return Unexpected(server_rows_failure(statement.error()));
  for (const auto& bound : {statement->bind(1, id), statement->bind(2, std::int64_t{enabled})})
    if (!bound) return Unexpected(server_rows_failure(bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(server_rows_failure(done.error()));
  return {};
}

// Removes the server with its audit and permission rows as one unit, so a failure midway can't
// commit a server without its permissions or the reverse. Deleting an unknown id succeeds.
Expected<void, StorageError> delete_server_everywhere(Connection& connection, std::string_view id) {
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun)
    return Unexpected(server_rows_failure(begun.error()));
  // The key column is id in the first table and server_id in the others, but each statement takes
  // it as ?1, so one bind serves all three.
  for (const char* sql :
       {"DELETE FROM mcp_servers WHERE id = ?1", "DELETE FROM mcp_audit WHERE server_id = ?1",
        "DELETE FROM mcp_permissions WHERE server_id = ?1"}) {
    auto statement = connection.prepare(sql);
    if (!statement) return Unexpected(server_rows_failure(statement.error()));
    if (auto bound = statement->bind(1, id); !bound)
      return Unexpected(server_rows_failure(bound.error()));
    if (auto done = statement->step(); !done) return Unexpected(server_rows_failure(done.error()));
  }
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(server_rows_failure(committed.error()));
  return {};
}

}  // namespace kelvo::storage::mcp_servers

namespace kelvo::storage::mcp_settings {

// The settings live in a single row with id 1, which has to exist beforehand: an UPDATE creates
// none and succeeds even when it matches nothing.
Expected<void, StorageError> set_strict_mode(Connection& connection, bool enabled) {
  auto statement = connection.prepare("UPDATE mcp_settings SET strict_mode = ?1 WHERE id = 1");
  if (!statement) return Unexpected(StorageError::database(statement.error().display()));
  if (auto bound = statement->bind(1, std::int64_t{enabled}); !bound)
    return Unexpected(StorageError::database(bound.error().display()));
  if (auto done = statement->step(); !done)
    return Unexpected(StorageError::database(done.error().display()));
  return {};
}

}  // namespace kelvo::storage::mcp_settings
