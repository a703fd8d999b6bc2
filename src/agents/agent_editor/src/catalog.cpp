// The editor's pure rules: usability, the provider choices, the tool groups,
// the model choice, the dropped tools and the stranded agents.

#include <algorithm>

#include "kelvo/agent_editor/agent_editor.h"
#include "kelvo/ai_cli/cli_agents.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/utf8.h"

namespace kelvo::agent_editor {

namespace {

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

const AgentProviderDescriptor* descriptor_for(
    std::string_view provider_id, const ai_types::ProviderConfig& config,
    const std::vector<AgentProviderDescriptor>& providers) {
  const auto kind = ai_types::provider_kind(config, provider_id);
  for (const auto& descriptor : providers)
    if (descriptor.id == kind) return &descriptor;
  return nullptr;
}

bool configured(const CredentialStates& states, std::string_view provider_id) {
  const auto found = states.find("provider:" + std::string(provider_id));
  return found != states.end() &&
         found->second == storage::ai_credentials::CredentialState::Configured;
}

kelvo::Json tools_json(const std::vector<agent_tools::ToolDescriptor>& tools) {
  kelvo::Json out = kelvo::Json::array();
  for (const auto& tool : tools) out.push_back(tool);
  return out;
}

}  // namespace

KELVO_FIELDS_TO_JSON(AgentProviderOption);

// A union tagged by its computed "kind", which no description states.
void tool_group::to_json(kelvo::Json& out, const AgentToolGroup& group) {
  out = kelvo::Json::object();
  if (const auto* builtin = std::get_if<tool_group::Builtin>(&group)) {
    out["kind"] = "builtin";
    out["tools"] = tools_json(builtin->tools);
  } else if (const auto* tier2 = std::get_if<tool_group::Tier2>(&group)) {
    out["kind"] = "tier2";
    out["extensionId"] = tier2->extension_id;
    out["tools"] = tools_json(tier2->tools);
  } else {
    const auto& mcp = std::get<tool_group::Mcp>(group);
    out["kind"] = "mcp";
    out["serverId"] = mcp.server_id;
    out["tools"] = tools_json(mcp.tools);
  }
}

KELVO_FIELDS_TO_JSON(AgentEditorForm);
KELVO_FIELDS_TO_JSON(AgentEditorViewModel);
KELVO_FIELDS_TO_JSON(AgentEditorModelOptions);
KELVO_FIELDS_TO_JSON(AgentEditorDroppedTools);

bool provider_is_usable(std::string_view provider_id,
                        const std::vector<AgentProviderDescriptor>& providers,
                        const ProviderConfigs& configs, const CredentialStates& states) {
  const auto found = configs.find(std::string(provider_id));
  if (found == configs.end()) return false;
  const auto& config = found->second;
  const auto* descriptor = descriptor_for(provider_id, config, providers);
  if (!descriptor || !config.enabled) return false;
  if (ai_types::connects_through_cli(config)) return true;
  if (descriptor->requires_api_key && !configured(states, provider_id)) return false;
  if (descriptor->requires_base_url) return config.base_url && !is_blank(*config.base_url);
  return true;
}

AgentEditorCatalog agents_editor_catalog_impl(const agent_tools::ToolRegistry& registry,
                                              const std::vector<AgentProviderDescriptor>& providers,
                                              const ProviderConfigs& configs,
                                              const CredentialStates& states) {
  AgentEditorCatalog catalog;
  for (const auto& [id, config] : configs) {
    const auto* descriptor = descriptor_for(id, config, providers);
    if (!descriptor || !provider_is_usable(id, providers, configs, states)) continue;
    catalog.providers.push_back(
        {id, config.name && !is_blank(*config.name) ? *config.name : descriptor->name});
  }
  std::stable_sort(catalog.providers.begin(), catalog.providers.end(),
                   [](const AgentProviderOption& a, const AgentProviderOption& b) {
                     return a.name != b.name ? a.name < b.name : a.id < b.id;
                   });
  catalog.tool_groups = group_tools(registry.list_all().copies());
  return catalog;
}

std::vector<AgentToolGroup> group_tools(const std::vector<agent_tools::ToolDescriptor>& tools) {
  std::vector<agent_tools::ToolDescriptor> builtin;
  std::map<std::string, std::vector<agent_tools::ToolDescriptor>> by_extension;
  std::map<std::string, std::vector<agent_tools::ToolDescriptor>> by_server;
  for (const auto& tool : tools) {
    if (std::holds_alternative<agent_tools::tool_source::Builtin>(tool.source)) {
      builtin.push_back(tool);
    } else if (const auto* tier2 = std::get_if<agent_tools::tool_source::Tier2>(&tool.source)) {
      by_extension[tier2->extension_id].push_back(tool);
    } else {
      by_server[std::get<agent_tools::tool_source::Mcp>(tool.source).server_id].push_back(tool);
    }
  }
  std::vector<AgentToolGroup> groups;
  if (!builtin.empty()) groups.emplace_back(tool_group::Builtin{std::move(builtin)});
  for (auto& [id, list] : by_extension) groups.emplace_back(tool_group::Tier2{id, std::move(list)});
  for (auto& [id, list] : by_server) groups.emplace_back(tool_group::Mcp{id, std::move(list)});
  return groups;
}

AgentEditorViewModel build_editor_view_model(const agent_tools::ToolRegistry& registry,
                                             const std::optional<AgentRow>& agent,
                                             const std::optional<AgentRow>& default_agent,
                                             const std::vector<AgentProviderDescriptor>& providers,
                                             const ProviderConfigs& configs,
                                             const CredentialStates& states) {
  auto catalog = agents_editor_catalog_impl(registry, providers, configs, states);
  AgentEditorForm form;
  if (agent) {
    form = {agent->name,
            agent->description.value_or(""),
            agent->system_prompt,
            agent->provider_id,
            agent->model_id,
            agent->tool_selection,
            agent->silent,
            agent->input_source,
            agent->output_action,
            agent->cache_responses,
            agent->shortcode_trigger};
  } else if (default_agent && std::any_of(catalog.providers.begin(), catalog.providers.end(),
                                          [&](const auto& option) {
                                            return option.id == default_agent->provider_id;
                                          })) {
    form.provider_id = default_agent->provider_id;
    form.model_id = default_agent->model_id;
  }
  return {std::move(form), std::move(catalog.providers), std::move(catalog.tool_groups)};
}

std::string select_initial_model_id(std::string_view current_model_id,
                                    const std::optional<std::string>& last_model_id,
                                    const std::vector<ai_types::ModelInfo>& models) {
  if (!is_blank(current_model_id)) return std::string(current_model_id);
  if (last_model_id && !is_blank(*last_model_id)) return *last_model_id;
  return models.empty() ? std::string() : models.front().id;
}

AgentEditorDroppedTools agents_editor_dropped_tools(
    std::string_view engine, const std::optional<std::string>& connection_mode,
    const std::vector<std::string>& tools) {
  AgentEditorDroppedTools answer{{}, ai_cli::normalize_engine(engine)};
  if (connection_mode != "cli") return answer;
  std::vector<ai_types::ToolDefinition> definitions;
  definitions.reserve(tools.size());
  for (const auto& id : tools) definitions.push_back({id, "", nullptr});
  for (const auto* dropped : ai_cli::dropped_cli_tools(engine, definitions))
    answer.dropped.push_back(dropped->name);
  return answer;
}

std::vector<AgentRow> agents_stranded_by_provider_removal(
    std::string_view provider_id, const std::vector<AgentRow>& agents,
    const std::vector<AgentProviderDescriptor>& providers, const ProviderConfigs& configs,
    const CredentialStates& states) {
  for (const auto& [id, config] : configs)
    if (id != provider_id && provider_is_usable(id, providers, configs, states)) return {};
  if (!provider_is_usable(provider_id, providers, configs, states)) return {};
  std::vector<AgentRow> stranded;
  std::copy_if(agents.begin(), agents.end(), std::back_inserter(stranded),
               [&](const AgentRow& agent) { return agent.provider_id == provider_id; });
  return stranded;
}

std::optional<std::string> provider_removal_blocked_message(
    std::string_view provider_id, const std::vector<AgentProviderDescriptor>& providers,
    const ProviderConfigs& configs, const std::vector<AgentRow>& stranded) {
  if (stranded.empty()) return std::nullopt;
  std::string display(provider_id);
  if (const auto found = configs.find(std::string(provider_id)); found != configs.end()) {
    if (found->second.name && !is_blank(*found->second.name)) {
      display = *found->second.name;
    } else if (const auto* descriptor = descriptor_for(provider_id, found->second, providers)) {
      display = descriptor->name;
    }
  }
  std::string names;
  for (const auto& agent : stranded) names += (names.empty() ? "" : ", ") + agent.name;
  return "Can't remove " + display +
         " \u2014 it's the last configured provider and these agents still use it: " + names +
         ". Reassign or delete them first.";
}

}  // namespace kelvo::agent_editor
