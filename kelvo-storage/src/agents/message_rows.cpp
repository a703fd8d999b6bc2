// The messages table's rows and the run-origin lookup.

#include <exception>
#include <utility>

#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/agents.h"
#include "row_support.h"

namespace kelvo::storage::agents {

std::optional<std::string> unstorable_content_reason(const kelvo::Json& content) {
  struct Level {
    const kelvo::Json* value;
    int depth;
  };
  std::vector<Level> pending{{&content, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      if (!utf8::is_valid(value->get_ref<const std::string&>()))
        return std::string("a string is not valid UTF-8");
      continue;
    }
    if (!value->is_structured()) continue;
    if (depth > kMaxContentDepth)
      return "nested more than " + std::to_string(kMaxContentDepth) + " levels deep";
    if (value->is_object()) {
      for (const auto& [key, member] : value->items()) {
        if (!utf8::is_valid(key)) return std::string("a key is not valid UTF-8");
        pending.push_back({&member, depth + 1});
      }
    } else {
      for (const auto& element : *value) pending.push_back({&element, depth + 1});
    }
  }
  return std::nullopt;
}

Expected<void, StorageError> insert_message(Connection& connection, const MessageRow& message) {
  if (auto refused = unstorable_content_reason(message.content))
    return Unexpected(StorageError::database("serialize content: " + *refused));
  std::string content;
  try {
    content = dump_sorted_lossy(message.content);
  } catch (const std::exception& error) {
    return Unexpected(StorageError::database(std::string("serialize content: ") + error.what()));
  }
  auto statement = rows::checked(
      connection.prepare("INSERT INTO messages (id, thread_id, role, content, created_at, run_id) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::all_bound({statement->bind(1, std::string_view(message.id)),
                                    statement->bind(2, std::string_view(message.thread_id)),
                                    statement->bind(3, to_string(message.role)),
                                    statement->bind(4, std::string_view(content)),
                                    statement->bind(5, message.created_at),
                                    rows::bind_optional(*statement, 6, message.run_id)});
      !bound)
    return Unexpected(bound.error());
  return rows::finish_write(*statement);
}

Expected<std::vector<MessageRow>, StorageError> list_messages_for_thread(
    Connection& connection, std::string_view thread_id) {
  auto statement = rows::checked(
      connection.prepare("SELECT id, thread_id, role, content, created_at, run_id FROM messages "
                         "WHERE thread_id = ?1 ORDER BY created_at ASC"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, thread_id)); !bound)
    return Unexpected(bound.error());
  std::vector<MessageRow> messages;
  for (;;) {
    auto row = rows::checked(statement->step());
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) return messages;
    MessageRow message;
    message.id = statement->column_text(0);
    message.thread_id = statement->column_text(1);
    const auto role_text = statement->column_text(2);
    const auto role = role_from_text(role_text);
    if (!role)
      return Unexpected(StorageError::database("deserialize role '" + role_text +
                                               "': unknown variant `" + role_text +
                                               "`, expected one of `user`, `assistant`, `tool`"));
    message.role = *role;
    message.content = kelvo::Json::parse(statement->column_text(3), nullptr, false);
    if (message.content.is_discarded())
      return Unexpected(StorageError::database("deserialize content: message '" + message.id +
                                               "' does not hold valid JSON"));
    message.created_at = statement->column_int64(4);
    message.run_id = rows::optional_text(*statement, 5);
    messages.push_back(std::move(message));
  }
}

Expected<std::optional<RunOrigin>, StorageError> find_run_origin(Connection& connection,
                                                                 std::string_view run_id) {
  auto statement = rows::checked(connection.prepare(
      "SELECT t.agent_id, t.id FROM messages m JOIN threads t ON t.id = m.thread_id "
      "WHERE m.run_id = ?1 AND trim(t.id) <> '' AND trim(t.agent_id) <> '' LIMIT 1"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, run_id)); !bound)
    return Unexpected(bound.error());
  auto row = rows::checked(statement->step());
  if (!row) return Unexpected(std::move(row).error());
  if (!*row) return std::optional<RunOrigin>{};
  return std::optional<RunOrigin>{RunOrigin{statement->column_text(0), statement->column_text(1)}};
}

}  // namespace kelvo::storage::agents
