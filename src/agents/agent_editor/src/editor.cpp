// The editor's reads and writes: each takes one pooled connection.

#include "kelvo/agent_editor/agent_editor.h"
#include "kelvo/agents/operations.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::agent_editor {

namespace rows = storage::agents;

Expected<AgentEditorViewModel, AppError> agents_editor_load(
    const agent_tools::ToolRegistry& registry, const storage::DataStore& store,
    storage::crypto::cipher::DataKeyView key, const std::optional<std::string>& agent_id,
    const std::optional<std::string>& default_agent_id,
    const std::vector<AgentProviderDescriptor>& providers, const ProviderConfigs& configs) {
  return storage::with_connection(
      store, [&](storage::Connection& connection) -> Expected<AgentEditorViewModel, AppError> {
        std::optional<AgentRow> agent;
        std::optional<AgentRow> default_agent;
        if (agent_id) {
          auto found = rows::get_agent(connection, *agent_id);
          if (!found) return Unexpected(found.error().to_app_error());
          if (!*found) return Unexpected(AppError::not_found("agent " + *agent_id));
          agent = std::move(*found);
        } else if (default_agent_id && !utf8::trim_white_space(*default_agent_id).empty()) {
          auto found = rows::get_agent(connection, *default_agent_id);
          if (!found) return Unexpected(found.error().to_app_error());
          default_agent = std::move(*found);
        }
        auto states = storage::ai_credentials::list_all_statuses(connection, key);
        if (!states) return Unexpected(states.error().to_app_error());
        return build_editor_view_model(registry, agent, default_agent, providers, configs, *states);
      });
}

Expected<AgentRow, AppError> agents_editor_save_impl(storage::Connection& connection,
                                                     const Clock& clock,
                                                     const std::optional<std::string>& agent_id,
                                                     const AgentEditorForm& form) {
  std::optional<std::string> description;
  if (!utf8::trim_white_space(form.description).empty()) description = form.description;
  if (!agent_id)
    return agents::agents_create_impl(
        connection, clock,
        {form.name, description, form.system_prompt, form.provider_id, form.model_id,
         form.tool_selection, form.silent, form.input_source, form.output_action,
         form.cache_responses, form.shortcode_trigger});
  return agents::agents_update_impl(
      connection, clock,
      {*agent_id, form.name, description, form.system_prompt, form.provider_id, form.model_id,
       form.tool_selection, form.silent, form.input_source, form.output_action,
       form.cache_responses, form.shortcode_trigger});
}

Expected<AgentRow, AppError> agents_editor_save(const storage::DataStore& store, const Clock& clock,
                                                const std::optional<std::string>& agent_id,
                                                const AgentEditorForm& form) {
  return storage::with_connection(store, [&](storage::Connection& connection) {
    return agents_editor_save_impl(connection, clock, agent_id, form);
  });
}

Expected<std::optional<std::string>, AppError> agents_provider_removal_blockers(
    const storage::DataStore& store, storage::crypto::cipher::DataKeyView key,
    std::string_view provider_id, const std::vector<AgentProviderDescriptor>& providers,
    const ProviderConfigs& configs) {
  return storage::with_connection(
      store,
      [&](storage::Connection& connection) -> Expected<std::optional<std::string>, AppError> {
        auto states = storage::ai_credentials::list_all_statuses(connection, key);
        if (!states) return Unexpected(states.error().to_app_error());
        auto agents = rows::list_agents(connection);
        if (!agents) return Unexpected(agents.error().to_app_error());
        const auto stranded =
            agents_stranded_by_provider_removal(provider_id, *agents, providers, configs, *states);
        return provider_removal_blocked_message(provider_id, providers, configs, stranded);
      });
}

}  // namespace kelvo::agent_editor
