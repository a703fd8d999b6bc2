#include "kelvo/storage/mcp_permissions.h"

#include "kelvo/storage/connection.h"

namespace kelvo::storage::mcp_permissions {

namespace {

StorageError permission_rows_failure(const SqliteError& error) {
  return StorageError::database(error.display());
}

Expected<void, StorageError> bind_all(Statement& statement,
                                      std::initializer_list<SqliteResult<void>> results) {
  for (const auto& result : results)
    if (!result) return Unexpected(permission_rows_failure(result.error()));
  (void)statement;
  return {};
}

}  // namespace

std::string_view to_string(PermissionDecision decision) {
  switch (decision) {
    case PermissionDecision::AllowOnce:
      return "allow_once";
    case PermissionDecision::AllowAlways:
      return "allow_always";
    case PermissionDecision::Never:
      return "never";
  }
  return "never";
}

Expected<std::optional<PermissionDecision>, StorageError> consume_allow_once(
    Connection& connection, std::string_view server_id, std::string_view tool_id,
    std::string_view agent_id) {
  auto read = connection.prepare(
      "SELECT decision FROM mcp_permissions WHERE server_id = ?1 AND tool_id = ?2 AND "
      "agent_id = ?3");
  if (!read) return Unexpected(permission_rows_failure(read.error()));
  if (auto done = bind_all(
          *read, {read->bind(1, server_id), read->bind(2, tool_id), read->bind(3, agent_id)});
      !done)
    return Unexpected(done.error());
  auto row = read->step();
  if (!row) return Unexpected(permission_rows_failure(row.error()));
  if (!*row) return std::optional<PermissionDecision>{};
  const auto text = read->column_text(0);
  read->reset();
  if (text == "allow_always") return std::optional{PermissionDecision::AllowAlways};
  if (text == "never") return std::optional{PermissionDecision::Never};
  if (text != "allow_once")
    return Unexpected(
        StorageError::serialization("unknown MCP permission decision '" + text + "'"));
  auto remove = connection.prepare(
      "DELETE FROM mcp_permissions WHERE server_id = ?1 AND tool_id = ?2 AND agent_id = ?3");
  if (!remove) return Unexpected(permission_rows_failure(remove.error()));
  if (auto done = bind_all(*remove, {remove->bind(1, server_id), remove->bind(2, tool_id),
                                     remove->bind(3, agent_id)});
      !done)
    return Unexpected(done.error());
  if (auto done = remove->step(); !done) return Unexpected(permission_rows_failure(done.error()));
  return std::optional{PermissionDecision::AllowOnce};
}

Expected<void, StorageError> set_permission(Connection& connection, const PermissionRow& row) {
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO mcp_permissions (server_id, tool_id, agent_id, decision, set_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement) return Unexpected(permission_rows_failure(statement.error()));
  if (auto done = bind_all(*statement, {statement->bind(1, std::string_view(row.server_id)),
                                        statement->bind(2, std::string_view(row.tool_id)),
                                        statement->bind(3, std::string_view(row.agent_id)),
                                        statement->bind(4, to_string(row.decision)),
                                        statement->bind(5, row.set_at)});
      !done)
    return done;
  if (auto done = statement->step(); !done)
    return Unexpected(permission_rows_failure(done.error()));
  return {};
}

Expected<bool, StorageError> get_strict_mode(Connection& connection) {
  auto statement = connection.prepare("SELECT strict_mode FROM mcp_settings WHERE id = 1");
  if (!statement) return Unexpected(permission_rows_failure(statement.error()));
  auto row = statement->step();
  if (!row) return Unexpected(permission_rows_failure(row.error()));
  if (!*row) return false;
  return statement->column_int64(0) != 0;
}

Expected<void, StorageError> insert_audit(Connection& connection, const AuditRow& row) {
  auto statement = connection.prepare(
      "INSERT INTO mcp_audit (server_id, tool_id, agent_id, called_at, success, error_summary, "
      "args_summary) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!statement) return Unexpected(permission_rows_failure(statement.error()));
  if (auto done = bind_all(
          *statement,
          {statement->bind(1, std::string_view(row.server_id)),
           statement->bind(2, std::string_view(row.tool_id)),
           row.agent_id ? statement->bind(3, std::string_view(*row.agent_id))
                        : statement->bind_null(3),
           statement->bind(4, row.called_at), statement->bind(5, std::int64_t{row.success ? 1 : 0}),
           row.error_summary ? statement->bind(6, std::string_view(*row.error_summary))
                             : statement->bind_null(6),
           statement->bind(7, std::string_view(row.args_summary))});
      !done)
    return done;
  if (auto done = statement->step(); !done)
    return Unexpected(permission_rows_failure(done.error()));
  return {};
}

}  // namespace kelvo::storage::mcp_permissions
