// The messages table's rows and the run-origin lookup.

#include <exception>
#include <utility>

#include "kelvo/base/json_append.h"
#include "kelvo/base/json_canonical.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/agents.h"
#include "row_support.h"

namespace kelvo::storage::agents {

// Answers the first reason this content can't be stored, or nullopt when it can. The tree is
// walked with an explicit stack instead of recursion, so deeply nested input grows a vector and
// not the call stack. Members are taken last pushed first, so with several faults the one reported
// need not be the first in the document.
std::optional<std::string> unstorable_content_reason(const kelvo::Json& content) {
  // A value still to be checked and its nesting depth, where the root counts as 1. The pointer
  // refers into the caller's tree, which stays unchanged during the walk.
  struct Level {
    const kelvo::Json* value;
    int depth;
  };
  std::vector<Level> pending{{&content, 1}};
  while (!pending.empty()) {
    // Copied out, not referenced, because pop_back destroys the entry and the later push_back
    // calls may reallocate the vector.
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      if (!utf8::is_valid(value->get_ref<const std::string&>()))
        return std::string("a string is not valid UTF-8");
      continue;
    }
    // Numbers, booleans and null hold no text and no children, so they pass at whatever depth they
    // sit.
    if (!value->is_structured()) continue;
    // Only arrays and objects are measured. In [[1]] the outer array is at depth 1, the inner at
    // 2, and the number gets 3 but is never compared, so exactly kMaxContentDepth nested
    // containers still pass.
    if (depth > kMaxContentDepth)
      return "nested more than " + std::to_string(kMaxContentDepth) + " levels deep";
    if (value->is_object()) {
      for (const auto& [key, member] : value->items()) {
        // Keys are not values of their own and never reach the stack, so they are checked here.
        if (!utf8::is_valid(key)) return std::string("a key is not valid UTF-8");
        pending.push_back({&member, depth + 1});
      }
    } else {
      for (const auto& element : *value) pending.push_back({&element, depth + 1});
    }
  }
  return std::nullopt;
}

// Stores one message as a single INSERT. The content is checked and serialized before the
// statement is prepared, so refused content never reaches the database.
Expected<void, StorageError> insert_message(Connection& connection, const MessageRow& message) {
  if (auto refused = unstorable_content_reason(message.content))
    return Unexpected(StorageError::database("serialize content: " + *refused));
  std::string content;
  // Turns an exception from the serializer into a StorageError with the same "serialize content"
  // prefix as the check above, so callers see both through the returned value.
  try {
    content = dump_sorted_lossy(message.content);
  } catch (const std::exception& error) {
    return Unexpected(StorageError::database(std::string("serialize content: ") + error.what()));
  }
  auto statement = rows::checked(
      connection.prepare("INSERT INTO messages (id, thread_id, role, content, created_at, run_id) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  if (!statement) return Unexpected(std::move(statement).error());
  // All six binds run before all_bound looks at them; the error returned is that of the lowest
  // failing index. A message without a run stores NULL in run_id.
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

namespace {

// Prepares and binds the query that both list functions step through. They and message_role_of
// read columns by position, 0 for id up to 5 for run_id, so a change to the select list must be
// carried into all of them.
Expected<Statement, StorageError> select_messages(Connection& connection,
                                                  std::string_view thread_id) {
  auto statement = rows::checked(
      connection.prepare("SELECT id, thread_id, role, content, created_at, run_id FROM messages "
                         "WHERE thread_id = ?1 ORDER BY created_at ASC"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, thread_id)); !bound)
    return Unexpected(bound.error());
  return std::move(*statement);
}

// Reads column 2 of the current row, so it fits only the select_messages column order. An unknown
// role is an error naming the stored text, not a fallback role.
Expected<MessageRole, StorageError> message_role_of(const Statement& statement) {
  const auto role_text = statement.column_text(2);
  const auto role = role_from_text(role_text);
  if (!role)
    return Unexpected(StorageError::database("deserialize role '" + role_text +
                                             "': unknown variant `" + role_text +
                                             "`, expected one of `user`, `assistant`, `tool`"));
  return *role;
}

// Parse failure arrives as a discarded value instead of an exception. The error names the message
// id but leaves the stored text out.
Expected<kelvo::Json, StorageError> message_content_of(std::string_view text, std::string_view id) {
  auto content = kelvo::parse_json_or_discarded(text);
  if (content.is_discarded())
    return Unexpected(StorageError::database("deserialize content: message '" + std::string(id) +
                                             "' does not hold valid JSON"));
  return content;
}

}  // namespace

// Gives all of the thread's messages or an error: one row with an unknown role or broken content
// fails the whole list. A thread without rows gives an empty vector.
Expected<std::vector<MessageRow>, StorageError> list_messages_for_thread(
    Connection& connection, std::string_view thread_id) {
  auto statement = select_messages(connection, thread_id);
  if (!statement) return Unexpected(std::move(statement).error());
  std::vector<MessageRow> messages;
  for (;;) {
    auto row = rows::checked(statement->step());
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) return messages;
    MessageRow message;
    message.id = statement->column_text(0);
    message.thread_id = statement->column_text(1);
    auto role = message_role_of(*statement);
    if (!role) return Unexpected(std::move(role).error());
    message.role = *role;
    auto content = message_content_of(statement->column_text(3), message.id);
    if (!content) return Unexpected(std::move(content).error());
    message.content = std::move(*content);
    message.created_at = statement->column_int64(4);
    message.run_id = rows::optional_text(*statement, 5);
    messages.push_back(std::move(message));
  }
}

// Each record written member by member in into_json's order.
Expected<std::string, StorageError> list_messages_json_for_thread(Connection& connection,
                                                                  std::string_view thread_id) {
  // Builds the array text directly from the columns, with no MessageRow in between. With no rows
  // the result is "[]"; on a failure the partly built text is dropped.
  auto statement = select_messages(connection, thread_id);
  if (!statement) return Unexpected(std::move(statement).error());
  std::string out = "[";
  for (;;) {
    auto row = rows::checked(statement->step());
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) break;
    // The text starts as "[", length 1, so the first record gets no comma and each later one does.
    if (out.size() > 1) out += ',';
    // A view into the current row, used again for the error below; it must not be kept past the
    // next step.
    const auto id = statement->column_text_view(0);
    out += "{\"id\":";
    append_json_string(out, id);
    out += ",\"threadId\":";
    append_json_string(out, statement->column_text_view(1));
    auto role = message_role_of(*statement);
    if (!role) return Unexpected(std::move(role).error());
    out += ",\"role\":";
    append_json_string(out, to_string(*role));
    out += ",\"content\":";
    const auto content_text = statement->column_text_view(3);
    // Stored text that passes this check is copied in unchanged, which saves a parse and a dump.
    // Anything else is parsed and written anew, and text that is not JSON fails there.
    if (is_sorted_compact_json(content_text)) {
      out += content_text;
    } else {
      auto content = message_content_of(content_text, id);
      if (!content) return Unexpected(std::move(content).error());
      append_json(out, *content);
    }
    out += ",\"createdAt\":";
    append_json_integer(out, statement->column_int64(4));
    out += ",\"runId\":";
    if (statement->column_is_null(5))
      out += "null";
    else
      append_json_string(out, statement->column_text_view(5));
    out += '}';
  }
  out += ']';
  return out;
}

// Finds the agent and thread a run belongs to through one message carrying its run_id. Threads
// whose id or agent_id is NULL, empty or only spaces are passed over by the WHERE clause, so a
// found origin has both.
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
  // An unknown run is a successful answer with an empty optional, kept apart from a database
  // error.
  if (!*row) return std::optional<RunOrigin>{};
  return std::optional<RunOrigin>{RunOrigin{statement->column_text(0), statement->column_text(1)}};
}

}  // namespace kelvo::storage::agents
