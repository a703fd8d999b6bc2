#pragma once
// The agent editor's thinking, so the page only renders: the form filled from
// the stored agent or from defaults, the providers that can be used now, the
// registry's tools grouped by owner, the tools a command-line engine drops,
// the save, and the check that keeps the last usable provider while agents
// still use it. Nothing is kept between calls.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/agent_runner/run_config.h"
#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/agents/agents.h"
#include "kelvo/ai_types/model_info.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/base/described.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/crypto/cipher.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::agent_editor {

using agent_runner::AgentProviderDescriptor;
using agents::AgentRow;
using storage::agents::SilentInputSource;
using storage::agents::SilentOutputAction;
using ProviderConfigs = std::map<std::string, ai_types::ProviderConfig>;
using CredentialStates = storage::ai_credentials::StateMap;

struct AgentProviderOption {
  std::string id;
  std::string name;
};
KELVO_FIELDS(AgentProviderOption, id, name);
KELVO_FIELD_DOC(AgentProviderOption, id, "The provider id, a key of the provider settings.");
KELVO_FIELD_DOC(AgentProviderOption, name, "The name to show.");

namespace tool_group {
struct Builtin {
  std::vector<agent_tools::ToolDescriptor> tools;
};
struct Tier2 {
  std::string extension_id;
  std::vector<agent_tools::ToolDescriptor> tools;
};
struct Mcp {
  std::string server_id;
  std::vector<agent_tools::ToolDescriptor> tools;
};
}  // namespace tool_group
using AgentToolGroup = std::variant<tool_group::Builtin, tool_group::Tier2, tool_group::Mcp>;
namespace tool_group {
// Beside the variants, where a lookup for the variant finds it.
void to_json(kelvo::Json& out, const AgentToolGroup& group);
}  // namespace tool_group

struct AgentEditorForm {
  std::string name;
  std::string description;
  std::string system_prompt;
  std::string provider_id;
  std::string model_id;
  std::vector<std::string> tool_selection;
  bool silent = false;
  SilentInputSource input_source = SilentInputSource::Argument;
  SilentOutputAction output_action = SilentOutputAction::ReplaceSelection;
  bool cache_responses = false;
  std::string shortcode_trigger = ":";
};
KELVO_FIELDS(AgentEditorForm, name, description, system_prompt, provider_id, model_id,
             tool_selection, silent, input_source, output_action, cache_responses,
             shortcode_trigger);
KELVO_FIELD_DOC(AgentEditorForm, description, "Empty when the agent has none.");
KELVO_FIELD_DOC(AgentEditorForm, provider_id, "A key of the provider settings.");
KELVO_FIELD_DOC(AgentEditorForm, tool_selection, "Fully qualified ids of the selected tools.");
KELVO_FIELD_DOC(AgentEditorForm, shortcode_trigger,
                "The text written before and after a shortcode, for the input source "
                "\"shortcodeMiss\".");

struct AgentEditorCatalog {
  std::vector<AgentProviderOption> providers;
  std::vector<AgentToolGroup> tool_groups;
};

struct AgentEditorViewModel {
  AgentEditorForm form;
  std::vector<AgentProviderOption> providers;
  std::vector<AgentToolGroup> tool_groups;
};
KELVO_FIELDS(AgentEditorViewModel, form, providers, tool_groups);
KELVO_FIELD_TYPESCRIPT(AgentEditorViewModel, tool_groups, "AgentToolGroup[]");

struct AgentEditorModelOptions {
  std::vector<ai_types::ModelInfo> models;
  std::string selected_model_id;
};
KELVO_FIELDS(AgentEditorModelOptions, models, selected_model_id);

struct AgentEditorDroppedTools {
  std::vector<std::string> dropped;
  std::string engine;
};
KELVO_FIELDS(AgentEditorDroppedTools, dropped, engine);
KELVO_FIELD_DOC(AgentEditorDroppedTools, dropped, "Tool ids.");
KELVO_FIELD_DOC(AgentEditorDroppedTools, engine, "The engine's canonical name.");

void to_json(kelvo::Json& out, const AgentProviderOption& option);
void to_json(kelvo::Json& out, const AgentEditorForm& form);
void to_json(kelvo::Json& out, const AgentEditorViewModel& view);
void to_json(kelvo::Json& out, const AgentEditorModelOptions& options);
void to_json(kelvo::Json& out, const AgentEditorDroppedTools& dropped);

// The configuration is enabled, has a descriptor (by its provider type, else
// its id) and is either a command-line one or has what the descriptor asks:
// a configured key "provider:<id>" and a base URL that is not blank.
bool provider_is_usable(std::string_view provider_id,
                        const std::vector<AgentProviderDescriptor>& providers,
                        const ProviderConfigs& configs, const CredentialStates& states);

// The usable providers by name, then id (bytes, stable), and the tools.
AgentEditorCatalog agents_editor_catalog_impl(const agent_tools::ToolRegistry& registry,
                                              const std::vector<AgentProviderDescriptor>& providers,
                                              const ProviderConfigs& configs,
                                              const CredentialStates& states);
// Built-in tools first, then each extension's, then each MCP server's, the
// owners in byte order; no empty group.
std::vector<AgentToolGroup> group_tools(const std::vector<agent_tools::ToolDescriptor>& tools);

AgentEditorViewModel build_editor_view_model(const agent_tools::ToolRegistry& registry,
                                             const std::optional<AgentRow>& agent,
                                             const std::optional<AgentRow>& default_agent,
                                             const std::vector<AgentProviderDescriptor>& providers,
                                             const ProviderConfigs& configs,
                                             const CredentialStates& states);

// The current id when not blank, else the last used one when not blank, else
// the first listed model's, else empty.
std::string select_initial_model_id(std::string_view current_model_id,
                                    const std::optional<std::string>& last_model_id,
                                    const std::vector<ai_types::ModelInfo>& models);

AgentEditorDroppedTools agents_editor_dropped_tools(
    std::string_view engine, const std::optional<std::string>& connection_mode,
    const std::vector<std::string>& tools);

std::vector<AgentRow> agents_stranded_by_provider_removal(
    std::string_view provider_id, const std::vector<AgentRow>& agents,
    const std::vector<AgentProviderDescriptor>& providers, const ProviderConfigs& configs,
    const CredentialStates& states);
std::optional<std::string> provider_removal_blocked_message(
    std::string_view provider_id, const std::vector<AgentProviderDescriptor>& providers,
    const ProviderConfigs& configs, const std::vector<AgentRow>& stranded);

// "agent <id>" when the id names no agent.
Expected<AgentEditorViewModel, AppError> agents_editor_load(
    const agent_tools::ToolRegistry& registry, const storage::DataStore& store,
    storage::crypto::cipher::DataKeyView key, const std::optional<std::string>& agent_id,
    const std::optional<std::string>& default_agent_id,
    const std::vector<AgentProviderDescriptor>& providers, const ProviderConfigs& configs);
// Creates (no id) or updates the agent; a blank description is stored as none.
Expected<AgentRow, AppError> agents_editor_save_impl(storage::Connection& connection,
                                                     const Clock& clock,
                                                     const std::optional<std::string>& agent_id,
                                                     const AgentEditorForm& form);
Expected<AgentRow, AppError> agents_editor_save(const storage::DataStore& store, const Clock& clock,
                                                const std::optional<std::string>& agent_id,
                                                const AgentEditorForm& form);
Expected<std::optional<std::string>, AppError> agents_provider_removal_blockers(
    const storage::DataStore& store, storage::crypto::cipher::DataKeyView key,
    std::string_view provider_id, const std::vector<AgentProviderDescriptor>& providers,
    const ProviderConfigs& configs);

// Publishes the editor's records in the exported-types catalogue.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::agent_editor
