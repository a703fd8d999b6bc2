#include "kelvo/storage/agent_threads.h"

#include <exception>
#include <utility>

#include "kelvo/storage/connection.h"

namespace kelvo::storage::agents {

namespace {

StorageError agent_rows_failure(const SqliteError& error) {
  return StorageError::database(error.display());
}

std::optional<std::string> optional_text(const Statement& statement, int column) {
  if (statement.column_is_null(column)) return std::nullopt;
  return statement.column_text(column);
}

Expected<void, StorageError> bind_optional(Statement& statement, int index,
                                           const std::optional<std::string>& value) {
  auto bound = value ? statement.bind(index, std::string_view(*value)) : statement.bind_null(index);
  if (!bound) return Unexpected(agent_rows_failure(bound.error()));
  return {};
}

std::vector<std::string> read_tool_selection(const std::string& text) {
  std::vector<std::string> ids;
  const auto parsed = kelvo::Json::parse(text, nullptr, false);
  if (!parsed.is_array()) return ids;
  for (const auto& element : parsed) {
    if (!element.is_string()) return {};
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

// Runs a prepared write to its end.
Expected<void, StorageError> finish_write(Statement& statement) {
  auto done = statement.step();
  if (!done) return Unexpected(agent_rows_failure(done.error()));
  return {};
}

}  // namespace

std::string_view to_string(MessageRole role) {
  switch (role) {
    case MessageRole::User:
      return "user";
    case MessageRole::Assistant:
      return "assistant";
    case MessageRole::Tool:
      return "tool";
  }
  return "user";
}

Expected<std::optional<AgentRow>, StorageError> get_agent(Connection& connection,
                                                          std::string_view id) {
  auto statement = connection.prepare(
      "SELECT id, name, description, system_prompt, provider_id, model_id, tool_selection, "
      "silent, input_source, output_action, cache_responses, shortcode_trigger, created_at, "
      "updated_at FROM agents WHERE id = ?1");
  if (!statement) return Unexpected(agent_rows_failure(statement.error()));
  if (auto bound = statement->bind(1, id); !bound)
    return Unexpected(agent_rows_failure(bound.error()));
  auto row = statement->step();
  if (!row) return Unexpected(agent_rows_failure(row.error()));
  if (!*row) return std::optional<AgentRow>{};
  AgentRow agent;
  agent.id = statement->column_text(0);
  agent.name = statement->column_text(1);
  agent.description = optional_text(*statement, 2);
  agent.system_prompt = statement->column_text(3);
  agent.provider_id = statement->column_text(4);
  agent.model_id = statement->column_text(5);
  agent.tool_selection = read_tool_selection(statement->column_text(6));
  agent.silent = statement->column_int64(7) != 0;
  agent.input_source = statement->column_text(8);
  agent.output_action = statement->column_text(9);
  agent.cache_responses = statement->column_int64(10) != 0;
  agent.shortcode_trigger = statement->column_text(11);
  agent.created_at = statement->column_int64(12);
  agent.updated_at = statement->column_int64(13);
  return std::optional<AgentRow>{std::move(agent)};
}

Expected<void, StorageError> save_agent(Connection& connection, const AgentRow& agent) {
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO agents (id, name, description, system_prompt, provider_id, "
      "model_id, tool_selection, silent, input_source, output_action, cache_responses, "
      "shortcode_trigger, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!statement) return Unexpected(agent_rows_failure(statement.error()));
  kelvo::Json selection = kelvo::Json::array();
  for (const auto& id : agent.tool_selection) selection.push_back(id);
  const std::string selection_text = selection.dump();
  const SqliteResult<void> bound[] = {
      statement->bind(1, std::string_view(agent.id)),
      statement->bind(2, std::string_view(agent.name)),
      statement->bind(4, std::string_view(agent.system_prompt)),
      statement->bind(5, std::string_view(agent.provider_id)),
      statement->bind(6, std::string_view(agent.model_id)),
      statement->bind(7, std::string_view(selection_text)),
      statement->bind(8, std::int64_t{agent.silent ? 1 : 0}),
      statement->bind(9, std::string_view(agent.input_source)),
      statement->bind(10, std::string_view(agent.output_action)),
      statement->bind(11, std::int64_t{agent.cache_responses ? 1 : 0}),
      statement->bind(12, std::string_view(agent.shortcode_trigger)),
      statement->bind(13, agent.created_at),
      statement->bind(14, agent.updated_at)};
  for (const auto& result : bound)
    if (!result) return Unexpected(agent_rows_failure(result.error()));
  if (auto done = bind_optional(*statement, 3, agent.description); !done) return done;
  return finish_write(*statement);
}

Expected<std::optional<ThreadRow>, StorageError> get_thread(Connection& connection,
                                                            std::string_view id) {
  auto statement = connection.prepare(
      "SELECT id, agent_id, title, is_pinned, provider_id, model_id, created_at, updated_at "
      "FROM threads WHERE id = ?1");
  if (!statement) return Unexpected(agent_rows_failure(statement.error()));
  if (auto bound = statement->bind(1, id); !bound)
    return Unexpected(agent_rows_failure(bound.error()));
  auto row = statement->step();
  if (!row) return Unexpected(agent_rows_failure(row.error()));
  if (!*row) return std::optional<ThreadRow>{};
  ThreadRow thread;
  thread.id = statement->column_text(0);
  thread.agent_id = statement->column_text(1);
  thread.title = optional_text(*statement, 2);
  thread.is_pinned = statement->column_int64(3) != 0;
  thread.provider_id = optional_text(*statement, 4);
  thread.model_id = optional_text(*statement, 5);
  thread.created_at = statement->column_int64(6);
  thread.updated_at = statement->column_int64(7);
  return std::optional<ThreadRow>{std::move(thread)};
}

Expected<void, StorageError> insert_thread(Connection& connection, const ThreadRow& thread) {
  auto statement = connection.prepare(
      "INSERT INTO threads (id, agent_id, title, is_pinned, provider_id, model_id, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!statement) return Unexpected(agent_rows_failure(statement.error()));
  const SqliteResult<void> bound[] = {statement->bind(1, std::string_view(thread.id)),
                                      statement->bind(2, std::string_view(thread.agent_id)),
                                      statement->bind(4, std::int64_t{thread.is_pinned ? 1 : 0}),
                                      statement->bind(7, thread.created_at),
                                      statement->bind(8, thread.updated_at)};
  for (const auto& result : bound)
    if (!result) return Unexpected(agent_rows_failure(result.error()));
  if (auto done = bind_optional(*statement, 3, thread.title); !done) return done;
  if (auto done = bind_optional(*statement, 5, thread.provider_id); !done) return done;
  if (auto done = bind_optional(*statement, 6, thread.model_id); !done) return done;
  return finish_write(*statement);
}

Expected<void, StorageError> update_thread_title(Connection& connection, std::string_view id,
                                                 std::string_view title, std::int64_t updated_at) {
  auto statement =
      connection.prepare("UPDATE threads SET title = ?2, updated_at = ?3 WHERE id = ?1");
  if (!statement) return Unexpected(agent_rows_failure(statement.error()));
  const SqliteResult<void> bound[] = {statement->bind(1, id), statement->bind(2, title),
                                      statement->bind(3, updated_at)};
  for (const auto& result : bound)
    if (!result) return Unexpected(agent_rows_failure(result.error()));
  return finish_write(*statement);
}

Expected<void, StorageError> insert_message(Connection& connection, const MessageRow& message) {
  auto statement = connection.prepare(
      "INSERT INTO messages (id, thread_id, role, content, created_at, run_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!statement) return Unexpected(agent_rows_failure(statement.error()));
  std::string content;
  try {
    content = message.content.dump();
  } catch (const std::exception& error) {
    return Unexpected(StorageError::serialization(error.what()));
  }
  const SqliteResult<void> bound[] = {statement->bind(1, std::string_view(message.id)),
                                      statement->bind(2, std::string_view(message.thread_id)),
                                      statement->bind(3, to_string(message.role)),
                                      statement->bind(4, std::string_view(content)),
                                      statement->bind(5, message.created_at)};
  for (const auto& result : bound)
    if (!result) return Unexpected(agent_rows_failure(result.error()));
  if (auto done = bind_optional(*statement, 6, message.run_id); !done) return done;
  return finish_write(*statement);
}

Expected<std::vector<MessageRow>, StorageError> list_messages_for_thread(
    Connection& connection, std::string_view thread_id) {
  auto statement = connection.prepare(
      "SELECT id, thread_id, role, content, created_at, run_id FROM messages "
      "WHERE thread_id = ?1 ORDER BY created_at ASC, rowid ASC");
  if (!statement) return Unexpected(agent_rows_failure(statement.error()));
  if (auto bound = statement->bind(1, thread_id); !bound)
    return Unexpected(agent_rows_failure(bound.error()));
  std::vector<MessageRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return Unexpected(agent_rows_failure(row.error()));
    if (!*row) break;
    MessageRow message;
    message.id = statement->column_text(0);
    message.thread_id = statement->column_text(1);
    const auto role = statement->column_text(2);
    if (role == "user") {
      message.role = MessageRole::User;
    } else if (role == "assistant") {
      message.role = MessageRole::Assistant;
    } else if (role == "tool") {
      message.role = MessageRole::Tool;
    } else {
      return Unexpected(
          StorageError::serialization("deserialize role: unknown role '" + role + "'"));
    }
    message.content = kelvo::Json::parse(statement->column_text(3), nullptr, false);
    if (message.content.is_discarded())
      return Unexpected(StorageError::serialization("deserialize content: not JSON in message '" +
                                                    message.id + "'"));
    message.created_at = statement->column_int64(4);
    message.run_id = optional_text(*statement, 5);
    rows.push_back(std::move(message));
  }
  return rows;
}

}  // namespace kelvo::storage::agents
