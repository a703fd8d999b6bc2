// The agents table's rows, the enumerations they hold and the JSON forms of
// the store's records.

#include <array>
#include <utility>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json_append.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/log.h"
#include "kelvo/storage/agents.h"
#include "row_support.h"

namespace kelvo::storage::agents {

namespace {

template <class Enum, std::size_t N>
std::string_view text_of(Enum value, const std::array<std::string_view, N>& texts) {
  return texts[static_cast<std::size_t>(value)];
}

kelvo::Json optional_json(const std::optional<std::string>& value) {
  return value ? kelvo::Json(*value) : kelvo::Json(nullptr);
}

constexpr std::string_view kAgentColumns =
    "id, name, description, system_prompt, provider_id, model_id, tool_selection, silent, "
    "input_source, output_action, cache_responses, shortcode_trigger, created_at, updated_at";

// The tool selection's text as a list, or the parser's complaint.
Expected<std::vector<std::string>, std::string> parse_tool_selection(const std::string& text) {
  auto parsed = kelvo::parse_json_or_discarded(text);
  if (parsed.is_discarded()) return Unexpected(std::string("not valid JSON"));
  if (!parsed.is_array())
    return Unexpected("invalid type: " + std::string(parsed.type_name()) + ", expected a sequence");
  std::vector<std::string> ids;
  ids.reserve(parsed.size());
  for (const auto& element : parsed) {
    if (!element.is_string())
      return Unexpected("invalid type: " + std::string(element.type_name()) +
                        ", expected a string");
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

Expected<AgentRow, StorageError> agent_from_row(const Statement& statement) {
  AgentRow agent;
  agent.id = statement.column_text(0);
  agent.name = statement.column_text(1);
  agent.description = rows::optional_text(statement, 2);
  agent.system_prompt = statement.column_text(3);
  agent.provider_id = statement.column_text(4);
  agent.model_id = statement.column_text(5);
  auto selection = parse_tool_selection(statement.column_text(6));
  if (!selection)
    return Unexpected(StorageError::database("deserialize tool_selection: " + selection.error()));
  agent.tool_selection = std::move(*selection);
  agent.silent = statement.column_int64(7) != 0;
  agent.input_source = stored_input_source(statement.column_text(8));
  agent.output_action = stored_output_action(statement.column_text(9));
  agent.cache_responses = statement.column_int64(10) != 0;
  agent.shortcode_trigger = statement.column_text(11);
  agent.created_at = rows::optional_int64(statement, 12);
  agent.updated_at = rows::optional_int64(statement, 13);
  return agent;
}

std::string tool_selection_text(const std::vector<std::string>& ids) {
  kelvo::Json selection = kelvo::Json::array();
  for (const auto& id : ids) selection.push_back(id);
  return selection.dump(-1, ' ', false, kelvo::Json::error_handler_t::replace);
}

// Binds ?2 to ?12 and ?14 (the columns both writes set).
Expected<void, StorageError> bind_agent_fields(Statement& statement, const AgentRow& agent,
                                               const std::string& selection) {
  return rows::all_bound({statement.bind(2, std::string_view(agent.name)),
                          rows::bind_optional(statement, 3, agent.description),
                          statement.bind(4, std::string_view(agent.system_prompt)),
                          statement.bind(5, std::string_view(agent.provider_id)),
                          statement.bind(6, std::string_view(agent.model_id)),
                          statement.bind(7, std::string_view(selection)),
                          statement.bind(8, std::int64_t{agent.silent ? 1 : 0}),
                          statement.bind(9, to_string(agent.input_source)),
                          statement.bind(10, to_string(agent.output_action)),
                          statement.bind(11, std::int64_t{agent.cache_responses ? 1 : 0}),
                          statement.bind(12, std::string_view(agent.shortcode_trigger)),
                          rows::bind_optional(statement, 14, agent.updated_at)});
}

}  // namespace

std::string_view to_string(SilentInputSource source) { return text_of(source, kInputSourceTexts); }
std::string_view to_string(SilentOutputAction action) {
  return text_of(action, kOutputActionTexts);
}
std::string_view to_string(MessageRole role) { return text_of(role, kRoleTexts); }

SilentInputSource stored_input_source(std::string_view text) {
  for (std::size_t i = 0; i < kInputSourceTexts.size(); ++i)
    if (text == kInputSourceTexts[i]) return static_cast<SilentInputSource>(i);
  return SilentInputSource::Argument;
}

SilentOutputAction stored_output_action(std::string_view text) {
  for (std::size_t i = 0; i < kOutputActionTexts.size(); ++i)
    if (text == kOutputActionTexts[i]) return static_cast<SilentOutputAction>(i);
  return SilentOutputAction::ReplaceSelection;
}

std::optional<MessageRole> role_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kRoleTexts.size(); ++i)
    if (text == kRoleTexts[i]) return static_cast<MessageRole>(i);
  return std::nullopt;
}

// Enumerations by their texts, which their readers share.
void to_json(kelvo::Json& value, SilentInputSource source) { value = to_string(source); }
void to_json(kelvo::Json& value, SilentOutputAction action) { value = to_string(action); }
void to_json(kelvo::Json& value, MessageRole role) { value = to_string(role); }

KELVO_FIELDS_TO_JSON(AgentRow);
KELVO_FIELDS_TO_JSON(ThreadRow);

namespace {

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, *text);
  else
    out += "null";
}

void append_optional(std::string& out, const std::optional<std::int64_t>& number) {
  if (number)
    append_json_integer(out, *number);
  else
    out += "null";
}

}  // namespace

// Written member by member in to_json's order: ten thousand records then
// build no tree only to be written out.
std::string threads_json_text(const std::vector<ThreadRow>& threads) {
  std::string out;
  out.reserve(threads.size() * 160 + 2);
  out += '[';
  for (const auto& thread : threads) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_json_string(out, thread.id);
    out += ",\"agentId\":";
    append_json_string(out, thread.agent_id);
    out += ",\"title\":";
    append_optional(out, thread.title);
    out += ",\"isPinned\":";
    append_json_bool(out, thread.is_pinned);
    out += ",\"providerId\":";
    append_optional(out, thread.provider_id);
    out += ",\"modelId\":";
    append_optional(out, thread.model_id);
    out += ",\"createdAt\":";
    append_optional(out, thread.created_at);
    out += ",\"updatedAt\":";
    append_optional(out, thread.updated_at);
    out += '}';
  }
  out += ']';
  return out;
}

kelvo::Json into_json(MessageRow&& message) {
  kelvo::Json value = kelvo::Json::object();
  value["id"] = std::move(message.id);
  value["threadId"] = std::move(message.thread_id);
  value["role"] = to_string(message.role);
  value["content"] = std::move(message.content);
  value["createdAt"] = message.created_at;
  value["runId"] = optional_json(message.run_id);
  return value;
}

KELVO_FIELDS_TO_JSON(MessageRow);
KELVO_FIELDS_TO_JSON(RunOrigin);

Expected<std::vector<AgentRow>, StorageError> list_agents(Connection& connection) {
  auto statement = rows::checked(connection.prepare("SELECT " + std::string(kAgentColumns) +
                                                    " FROM agents ORDER BY created_at ASC"));
  if (!statement) return Unexpected(std::move(statement).error());
  std::vector<AgentRow> agents;
  for (;;) {
    auto row = rows::checked(statement->step());
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) break;
    auto agent = agent_from_row(*statement);
    if (!agent) {
      log_warn("agents", "skipping agent '" + statement->column_text(0) +
                             "' in the list: " + agent.error().message());
      continue;
    }
    agents.push_back(std::move(*agent));
  }
  return agents;
}

Expected<std::optional<AgentRow>, StorageError> get_agent(Connection& connection,
                                                          std::string_view id) {
  auto statement = rows::checked(
      connection.prepare("SELECT " + std::string(kAgentColumns) + " FROM agents WHERE id = ?1"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, id)); !bound) return Unexpected(bound.error());
  auto row = rows::checked(statement->step());
  if (!row) return Unexpected(std::move(row).error());
  if (!*row) return std::optional<AgentRow>{};
  auto agent = agent_from_row(*statement);
  if (!agent) return Unexpected(std::move(agent).error());
  return std::optional<AgentRow>{std::move(*agent)};
}

Expected<void, StorageError> insert_agent(Connection& connection, const AgentRow& agent) {
  auto statement = rows::checked(
      connection.prepare("INSERT INTO agents (" + std::string(kAgentColumns) +
                         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
  if (!statement) return Unexpected(std::move(statement).error());
  const auto selection = tool_selection_text(agent.tool_selection);
  if (auto bound = bind_agent_fields(*statement, agent, selection); !bound)
    return Unexpected(bound.error());
  if (auto bound = rows::all_bound({statement->bind(1, std::string_view(agent.id)),
                                    rows::bind_optional(*statement, 13, agent.created_at)});
      !bound)
    return Unexpected(bound.error());
  return rows::finish_write(*statement);
}

Expected<void, StorageError> update_agent(Connection& connection, const AgentRow& agent) {
  auto statement = rows::checked(connection.prepare(
      "UPDATE agents SET name = ?2, description = ?3, system_prompt = ?4, provider_id = ?5, "
      "model_id = ?6, tool_selection = ?7, silent = ?8, input_source = ?9, output_action = ?10, "
      "cache_responses = ?11, shortcode_trigger = ?12, updated_at = ?14 WHERE id = ?1"));
  if (!statement) return Unexpected(std::move(statement).error());
  const auto selection = tool_selection_text(agent.tool_selection);
  if (auto bound = bind_agent_fields(*statement, agent, selection); !bound)
    return Unexpected(bound.error());
  if (auto bound = rows::checked(statement->bind(1, std::string_view(agent.id))); !bound)
    return Unexpected(bound.error());
  return rows::finish_write(*statement);
}

Expected<void, StorageError> delete_agent(Connection& connection, std::string_view id) {
  auto statement = rows::checked(connection.prepare("DELETE FROM agents WHERE id = ?1"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, id)); !bound) return Unexpected(bound.error());
  return rows::finish_write(*statement);
}

Expected<std::vector<std::string>, StorageError> silent_shortcode_triggers(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT DISTINCT shortcode_trigger FROM agents WHERE silent = 1 "
      "AND input_source = 'shortcodeMiss'");
  if (!statement) return Unexpected(rows::failure(statement.error()));
  std::vector<std::string> triggers;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (statement->column_is_null(0)) continue;
    triggers.push_back(statement->column_text(0));
  }
  return triggers;
}

}  // namespace kelvo::storage::agents
