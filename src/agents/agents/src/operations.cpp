#include "kelvo/agents/operations.h"

#include <utility>

#include "kelvo/agents/lifecycle.h"
#include "kelvo/base/utf8.h"
#include "kelvo/base/uuid.h"

namespace kelvo::agents {

namespace storage_rows = storage::agents;
using storage::StorageError;

namespace {

struct TrimmedTexts {
  std::string name;
  std::string system_prompt;
  std::string provider_id;
  std::string model_id;
};

// The four texts trimmed, or the first that is empty after trimming.
Expected<TrimmedTexts, AppError> trimmed_texts(std::string_view name,
                                               std::string_view system_prompt,
                                               std::string_view provider_id,
                                               std::string_view model_id) {
  const std::pair<std::string_view, std::string_view> fields[] = {{"name", name},
                                                                  {"system_prompt", system_prompt},
                                                                  {"provider_id", provider_id},
                                                                  {"model_id", model_id}};
  std::string_view trimmed[4];
  for (std::size_t i = 0; i < 4; ++i) {
    trimmed[i] = utf8::trim_white_space(fields[i].second);
    if (trimmed[i].empty())
      return Unexpected(AppError::validation(std::string(fields[i].first) + " must not be empty"));
  }
  return TrimmedTexts{std::string(trimmed[0]), std::string(trimmed[1]), std::string(trimmed[2]),
                      std::string(trimmed[3])};
}

AppError from_storage(const StorageError& error) { return error.to_app_error(); }

}  // namespace

Expected<MessageContent, std::string> read_message_content(const kelvo::Json& json) {
  if (auto refused = storage_rows::unstorable_content_reason(json))
    return Unexpected("invalid value: content " + *refused);
  return MessageContent{json};
}

Expected<AgentRow, AppError> agents_create_impl(storage::Connection& connection, const Clock& clock,
                                                const AgentCreateInput& input) {
  auto texts = trimmed_texts(input.name, input.system_prompt, input.provider_id, input.model_id);
  if (!texts) return Unexpected(std::move(texts).error());
  const auto now = now_ms(clock);
  AgentRow agent;
  agent.id = new_uuid_v4();
  agent.name = std::move(texts->name);
  agent.description = input.description;
  agent.system_prompt = std::move(texts->system_prompt);
  agent.provider_id = std::move(texts->provider_id);
  agent.model_id = std::move(texts->model_id);
  agent.tool_selection = input.tool_selection;
  agent.silent = input.silent.value_or(false);
  agent.input_source = input.input_source.value_or(SilentInputSource::Argument);
  agent.output_action = input.output_action.value_or(SilentOutputAction::ReplaceSelection);
  agent.cache_responses = input.cache_responses.value_or(false);
  agent.shortcode_trigger = input.shortcode_trigger.value_or(":");
  agent.created_at = now;
  agent.updated_at = now;
  if (auto done = storage_rows::insert_agent(connection, agent); !done)
    return Unexpected(from_storage(done.error()));
  return agent;
}

Expected<AgentRow, AppError> agents_update_impl(storage::Connection& connection, const Clock& clock,
                                                const AgentUpdateInput& input) {
  auto texts = trimmed_texts(input.name, input.system_prompt, input.provider_id, input.model_id);
  if (!texts) return Unexpected(std::move(texts).error());
  auto stored = storage_rows::get_agent(connection, input.id);
  if (!stored) return Unexpected(from_storage(stored.error()));
  if (!*stored) return Unexpected(AppError::not_found("agent " + input.id));
  AgentRow agent = std::move(**stored);
  agent.name = std::move(texts->name);
  agent.description = input.description;
  agent.system_prompt = std::move(texts->system_prompt);
  agent.provider_id = std::move(texts->provider_id);
  agent.model_id = std::move(texts->model_id);
  agent.tool_selection = input.tool_selection;
  if (input.silent) agent.silent = *input.silent;
  if (input.input_source) agent.input_source = *input.input_source;
  if (input.output_action) agent.output_action = *input.output_action;
  if (input.cache_responses) agent.cache_responses = *input.cache_responses;
  if (input.shortcode_trigger) agent.shortcode_trigger = *input.shortcode_trigger;
  agent.updated_at = now_ms(clock);
  if (auto done = storage_rows::update_agent(connection, agent); !done)
    return Unexpected(from_storage(done.error()));
  return agent;
}

Expected<ThreadRow, AppError> agents_thread_create_impl(storage::Connection& connection,
                                                        const Clock& clock,
                                                        const ThreadCreateInput& input) {
  auto agent = storage_rows::get_agent(connection, input.agent_id);
  if (!agent) return Unexpected(from_storage(agent.error()));
  if (!*agent) return Unexpected(AppError::not_found("agent " + input.agent_id));
  const auto now = now_ms(clock);
  ThreadRow thread{new_uuid_v4(), input.agent_id, input.title, input.is_pinned.value_or(false),
                   std::nullopt,  std::nullopt,   now,         now};
  if (auto done = storage_rows::insert_thread(connection, thread); !done)
    return Unexpected(from_storage(done.error()));
  if (input.retention_cap && *input.retention_cap > 0)
    static_cast<void>(
        storage_rows::prune_sessions_with_active(connection, *input.retention_cap, thread.id));
  return thread;
}

Expected<MessageRow, AppError> agents_message_insert_impl(storage::Connection& connection,
                                                          const Clock& clock,
                                                          const MessageInsertInput& input) {
  auto thread = storage_rows::get_thread(connection, input.thread_id);
  if (!thread) return Unexpected(from_storage(thread.error()));
  if (!*thread) return Unexpected(AppError::not_found("thread " + input.thread_id));
  MessageRow message{new_uuid_v4(),       input.thread_id, input.role,
                     input.content.value, now_ms(clock),   input.run_id};
  if (auto done = storage_rows::insert_message(connection, message); !done)
    return Unexpected(from_storage(done.error()));
  return message;
}

Expected<void, AppError> agents_thread_update_title_impl(storage::Connection& connection,
                                                         const Clock& clock, std::string_view id,
                                                         std::string_view title) {
  const auto trimmed = utf8::trim_white_space(title);
  if (trimmed.empty()) return Unexpected(AppError::validation("thread title must not be empty"));
  if (auto done = storage_rows::update_thread_title(connection, id, trimmed, now_ms(clock)); !done)
    return Unexpected(from_storage(done.error()));
  return {};
}

Expected<void, AppError> agents_thread_set_provider_impl(
    storage::Connection& connection, std::string_view id,
    const std::optional<std::string>& provider_id, const std::optional<std::string>& model_id) {
  const auto usable = [](const std::optional<std::string>& value) {
    return value && !utf8::trim_white_space(*value).empty();
  };
  const bool neither = !provider_id && !model_id;
  if (!neither && !(usable(provider_id) && usable(model_id)))
    return Unexpected(
        AppError::validation("a thread override needs both a provider and a model, or neither"));
  if (auto done = storage_rows::set_thread_provider(connection, id, provider_id, model_id); !done)
    return Unexpected(from_storage(done.error()));
  return {};
}

}  // namespace kelvo::agents
