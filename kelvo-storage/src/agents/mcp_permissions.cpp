#include "kelvo/storage/mcp_permissions.h"

#include "kelvo/storage/connection.h"
#include "transaction.h"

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

Expected<PermissionDecision, StorageError> decision_from_str(std::string_view text) {
  if (text == "allow_once") return PermissionDecision::AllowOnce;
  if (text == "allow_always") return PermissionDecision::AllowAlways;
  if (text == "never") return PermissionDecision::Never;
  return Unexpected(StorageError::database("unknown permission decision: " + std::string(text)));
}

Expected<std::optional<PermissionRow>, StorageError> get_permission(Connection& connection,
                                                                    std::string_view server_id,
                                                                    std::string_view tool_id,
                                                                    std::string_view agent_id) {
  auto read = connection.prepare(
      "SELECT server_id, tool_id, agent_id, decision, set_at FROM mcp_permissions "
      "WHERE server_id = ?1 AND tool_id = ?2 AND agent_id = ?3");
  if (!read) return Unexpected(permission_rows_failure(read.error()));
  if (auto done = bind_all(
          *read, {read->bind(1, server_id), read->bind(2, tool_id), read->bind(3, agent_id)});
      !done)
    return Unexpected(done.error());
  auto row = read->step();
  if (!row) return Unexpected(permission_rows_failure(row.error()));
  if (!*row) return std::optional<PermissionRow>{};
  auto decision = decision_from_str(read->column_text(3));
  if (!decision) return Unexpected(decision.error());
  return std::optional<PermissionRow>(PermissionRow{read->column_text(0), read->column_text(1),
                                                    read->column_text(2), *decision,
                                                    read->column_int64(4)});
}

Expected<std::vector<PermissionRow>, StorageError> list_permissions(
    Connection& connection, const std::optional<std::string>& server_id) {
  auto read = connection.prepare(
      server_id ? "SELECT server_id, tool_id, agent_id, decision, set_at FROM mcp_permissions "
                  "WHERE server_id = ?1 ORDER BY server_id, tool_id, agent_id"
                : "SELECT server_id, tool_id, agent_id, decision, set_at FROM mcp_permissions "
                  "ORDER BY server_id, tool_id, agent_id");
  if (!read) return Unexpected(permission_rows_failure(read.error()));
  if (server_id)
    if (auto bound = read->bind(1, std::string_view(*server_id)); !bound)
      return Unexpected(permission_rows_failure(bound.error()));
  std::vector<PermissionRow> rows;
  for (;;) {
    auto row = read->step();
    if (!row) return Unexpected(permission_rows_failure(row.error()));
    if (!*row) return rows;
    auto decision = decision_from_str(read->column_text(3));
    if (!decision) return Unexpected(decision.error());
    rows.push_back({read->column_text(0), read->column_text(1), read->column_text(2), *decision,
                    read->column_int64(4)});
  }
}

Expected<void, StorageError> delete_permission(Connection& connection, std::string_view server_id,
                                               std::string_view tool_id,
                                               std::string_view agent_id) {
  auto remove = connection.prepare(
      "DELETE FROM mcp_permissions WHERE server_id = ?1 AND tool_id = ?2 AND agent_id = ?3");
  if (!remove) return Unexpected(permission_rows_failure(remove.error()));
  if (auto done = bind_all(*remove, {remove->bind(1, server_id), remove->bind(2, tool_id),
                                     remove->bind(3, agent_id)});
      !done)
    return done;
  if (auto done = remove->step(); !done) return Unexpected(permission_rows_failure(done.error()));
  return {};
}

namespace {

Expected<std::int64_t, StorageError> delete_where_server(Connection& connection,
                                                         std::string_view sql,
                                                         std::string_view server_id) {
  auto remove = connection.prepare(sql);
  if (!remove) return Unexpected(permission_rows_failure(remove.error()));
  if (auto bound = remove->bind(1, server_id); !bound)
    return Unexpected(permission_rows_failure(bound.error()));
  if (auto done = remove->step(); !done) return Unexpected(permission_rows_failure(done.error()));
  return connection.changes();
}

}  // namespace

Expected<std::int64_t, StorageError> delete_for_server(Connection& connection,
                                                       std::string_view server_id) {
  return delete_where_server(connection, "DELETE FROM mcp_permissions WHERE server_id = ?1",
                             server_id);
}

Expected<std::int64_t, StorageError> purge_audit_for_server(Connection& connection,
                                                            std::string_view server_id) {
  return delete_where_server(connection, "DELETE FROM mcp_audit WHERE server_id = ?1", server_id);
}

// The read and the use of an allow_once grant happen under the write lock,
// so two connections racing for one grant cannot both get it.
Expected<std::optional<PermissionDecision>, StorageError> consume_allow_once(
    Connection& connection, std::string_view server_id, std::string_view tool_id,
    std::string_view agent_id) {
  // Most calls meet a standing decision: read it without the write lock,
  // which would wait for another call's audit commit. Only a one-time grant
  // is read again under the lock, so one caller alone uses it up.
  auto seen = get_permission(connection, server_id, tool_id, agent_id);
  if (!seen) return Unexpected(seen.error());
  if (!*seen) return std::optional<PermissionDecision>();
  if ((*seen)->decision != PermissionDecision::AllowOnce) return (*seen)->decision;
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun)
    return Unexpected(permission_rows_failure(begun.error()));
  auto stored = get_permission(connection, server_id, tool_id, agent_id);
  if (!stored) return Unexpected(stored.error());
  std::optional<PermissionDecision> decision;
  if (*stored) {
    decision = (*stored)->decision;
    if (*decision == PermissionDecision::AllowOnce)
      if (auto removed = delete_permission(connection, server_id, tool_id, agent_id); !removed)
        return Unexpected(removed.error());
  }
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(permission_rows_failure(committed.error()));
  return decision;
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
  return insert_audit_rows(connection, std::span<const AuditRow>(&row, 1));
}

Expected<void, StorageError> insert_audit_rows(Connection& connection,
                                               std::span<const AuditRow> rows) {
  // The rows and the trim commit together: one sync for all of them.
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun)
    return Unexpected(permission_rows_failure(begun.error()));
  auto statement = connection.prepare(
      "INSERT INTO mcp_audit (server_id, tool_id, agent_id, called_at, success, error_summary, "
      "args_summary) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!statement) return Unexpected(permission_rows_failure(statement.error()));
  for (const auto& row : rows) {
    statement->reset();
    if (auto done =
            bind_all(*statement,
                     {statement->bind(1, std::string_view(row.server_id)),
                      statement->bind(2, std::string_view(row.tool_id)),
                      row.agent_id ? statement->bind(3, std::string_view(*row.agent_id))
                                   : statement->bind_null(3),
                      statement->bind(4, row.called_at),
                      statement->bind(5, std::int64_t{row.success ? 1 : 0}),
                      row.error_summary ? statement->bind(6, std::string_view(*row.error_summary))
                                        : statement->bind_null(6),
                      statement->bind(7, std::string_view(row.args_summary))});
        !done)
      return done;
    if (auto done = statement->step(); !done)
      return Unexpected(permission_rows_failure(done.error()));
  }
  // The oldest rows beyond the kept number go. The count walks the small
  // called_at index; finding the cut by an offset walked the whole table,
  // whose pages do not fit the connection's cache once it is full.
  auto trim = connection.prepare(
      "DELETE FROM mcp_audit WHERE id IN (SELECT id FROM mcp_audit ORDER BY id "
      "LIMIT max(0, (SELECT count(*) FROM mcp_audit) - ?1))");
  if (!trim) return Unexpected(permission_rows_failure(trim.error()));
  if (auto bound = trim->bind(1, kAuditRowsKept); !bound)
    return Unexpected(permission_rows_failure(bound.error()));
  if (auto done = trim->step(); !done) return Unexpected(permission_rows_failure(done.error()));
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(permission_rows_failure(committed.error()));
  return {};
}

Expected<std::vector<StoredAuditRow>, StorageError> list_recent_audit(
    Connection& connection, const std::optional<std::string>& server_id, std::uint32_t limit) {
  auto read = connection.prepare(
      server_id ? "SELECT id, server_id, tool_id, agent_id, called_at, success, error_summary, "
                  "args_summary FROM mcp_audit WHERE server_id = ?1 ORDER BY called_at DESC "
                  "LIMIT ?2"
                : "SELECT id, server_id, tool_id, agent_id, called_at, success, error_summary, "
                  "args_summary FROM mcp_audit ORDER BY called_at DESC LIMIT ?1");
  if (!read) return Unexpected(permission_rows_failure(read.error()));
  int at = 1;
  if (server_id)
    if (auto bound = read->bind(at++, std::string_view(*server_id)); !bound)
      return Unexpected(permission_rows_failure(bound.error()));
  if (auto bound = read->bind(at, std::int64_t{limit}); !bound)
    return Unexpected(permission_rows_failure(bound.error()));
  std::vector<StoredAuditRow> rows;
  const auto optional_text = [&](int column) -> std::optional<std::string> {
    if (read->column_is_null(column)) return std::nullopt;
    return read->column_text(column);
  };
  for (;;) {
    auto row = read->step();
    if (!row) return Unexpected(permission_rows_failure(row.error()));
    if (!*row) return rows;
    rows.push_back({read->column_int64(0),
                    AuditRow{read->column_text(1), read->column_text(2), optional_text(3),
                             read->column_int64(4), read->column_int64(5) != 0, optional_text(6),
                             read->column_text(7)}});
  }
}

}  // namespace kelvo::storage::mcp_permissions
