/*
 * Records which LAN hosts and ports each extension may reach, one row per extension, host and
 * port. add inserts and then reads the row back, so its caller gets what is really stored, be it
 * new or old. The queries share one column list, which row_of reads by position, and bind_all
 * numbers their parameters.
 */
#include "kelvo/storage/lan_allowed_hosts.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/uuid.h"

namespace kelvo::storage::lan_allowed_hosts {

namespace {

StorageError database_error(const SqliteError& error) { return StorageError::sqlite(error); }

// Ends in a space so that callers can append their WHERE clause directly.
constexpr std::string_view kColumns =
    "SELECT id, extension_id, host, port, label, created_at FROM lan_allowed_hosts ";

// Narrowing the port loses nothing for rows that add wrote, since it takes a 16-bit port; a larger
// number in the table would wrap, 65537 to 1.
LanAllowedHost row_of(const Statement& statement) {
  return {statement.column_text(0), statement.column_text(1),
          statement.column_text(2), static_cast<std::uint16_t>(statement.column_int64(3)),
          statement.column_text(4), statement.column_int64(5)};
}

// Gives either all the rows or the error; rows read before a failing step are discarded.
Expected<std::vector<LanAllowedHost>, StorageError> rows_of(Statement& statement) {
  std::vector<LanAllowedHost> rows;
  while (true) {
    auto row = statement.step();
    if (!row) return Unexpected(database_error(row.error()));
    if (!*row) return rows;
    rows.push_back(row_of(statement));
  }
}

// Binds the values in order from ?1; the first failure.
template <class... Values>
SqliteResult<void> bind_all(Statement& statement, const Values&... values) {
  // Raised before each bind, so the first value lands on ?1. After a failure the fold carries the
  // failed result along and binds nothing more.
  int index = 0;
  SqliteResult<void> result;
  ((result = result ? statement.bind(++index, values) : result), ...);
  return result;
}

}  // namespace

KELVO_FIELDS_TO_JSON(LanAllowedHost);

// Adding the same host and port twice is no error and changes nothing. If the first call stored
// the label "NAS" and a second passes "Printer", the second gets the first row back, with its id,
// "NAS" and the earlier created_at.
Expected<LanAllowedHost, StorageError> add(Connection& connection, std::string_view extension_id,
                                           std::string_view host, std::uint16_t port,
                                           std::string_view label, std::int64_t now_millis) {
  // Made for each call, but dropped when the row already exists.
  const std::string id = new_uuid_v4();
  auto insert = connection.prepare(
      "INSERT INTO lan_allowed_hosts (id, extension_id, host, port, label, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(extension_id, host, port) DO NOTHING");
  if (!insert) return Unexpected(database_error(insert.error()));
  if (auto bound = bind_all(*insert, std::string_view(id), extension_id, host, std::int64_t{port},
                            label, now_millis);
      !bound)
    return Unexpected(database_error(bound.error()));
  if (auto stepped = insert->step(); !stepped) return Unexpected(database_error(stepped.error()));
  // Looked up by extension, host and port, because on a conflict the new id isn't in the table.
  auto select = connection.prepare(std::string(kColumns) +
                                   "WHERE extension_id = ?1 AND host = ?2 AND port = ?3");
  if (!select) return Unexpected(database_error(select.error()));
  if (auto bound = bind_all(*select, extension_id, host, std::int64_t{port}); !bound)
    return Unexpected(database_error(bound.error()));
  auto rows = rows_of(*select);
  if (!rows) return Unexpected(std::move(rows).error());
  // The insert and the select are separate statements, so a removal through another connection can
  // fall between them.
  if (rows->empty())
    return Unexpected(StorageError::not_found("LAN host approval vanished while it was added"));
  return std::move(rows->front());
}

// Oldest approval first; an extension without approvals gets an empty list.
Expected<std::vector<LanAllowedHost>, StorageError> list(Connection& connection,
                                                         std::string_view extension_id) {
  auto select =
      connection.prepare(std::string(kColumns) + "WHERE extension_id = ?1 ORDER BY created_at ASC");
  if (!select) return Unexpected(database_error(select.error()));
  if (auto bound = select->bind(1, extension_id); !bound)
    return Unexpected(database_error(bound.error()));
  return rows_of(*select);
}

// True if an approval was removed, false if there was none. The port is part of the match, so
// approvals of the same host on other ports stay.
Expected<bool, StorageError> remove(Connection& connection, std::string_view extension_id,
                                    std::string_view host, std::uint16_t port) {
  auto statement = connection.prepare(
      "DELETE FROM lan_allowed_hosts WHERE extension_id = ?1 AND host = ?2 AND port = ?3");
  if (!statement) return Unexpected(database_error(statement.error()));
  if (auto bound = bind_all(*statement, extension_id, host, std::int64_t{port}); !bound)
    return Unexpected(database_error(bound.error()));
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(stepped.error()));
  return connection.changes() > 0;
}

// Removes the extension's approvals for all hosts and ports and answers how many there were.
Expected<std::size_t, StorageError> clear_for_extension(Connection& connection,
                                                        std::string_view extension_id) {
  auto statement = connection.prepare("DELETE FROM lan_allowed_hosts WHERE extension_id = ?1");
  if (!statement) return Unexpected(database_error(statement.error()));
  if (auto bound = statement->bind(1, extension_id); !bound)
    return Unexpected(database_error(bound.error()));
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(stepped.error()));
  return static_cast<std::size_t>(connection.changes());
}

}  // namespace kelvo::storage::lan_allowed_hosts
