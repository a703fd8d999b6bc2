/*
 * Decides, before a run starts, whether an agent's provider can be used and which tools the model
 * is offered. Provider resolution checks the page's configuration against a fixed table of kinds,
 * then reads the stored API key unless the provider connects through a CLI. Tool resolution turns
 * the agent's selected ids into definitions under provider-ready names and keeps a map back to the
 * ids. The dropped-tools query builds on both the table and the tool resolution, but answers
 * nothing where they would refuse.
 */
#include "kelvo/agent_runner/resolution.h"

#include <array>

#include "kelvo/ai_cli/cli_agents.h"
#include "kelvo/storage/ai_credentials.h"

namespace kelvo::agent_runner {

namespace {

// What a built-in provider kind demands of its configuration. The key and base URL demands apply
// only to direct connections, because CLI mode returns before either is checked.
struct ProviderKindRules {
  std::string_view kind;
  bool needs_key;
  bool needs_base_url;
  bool cli_allowed;
};

// A kind missing from this table has no rules: it is accepted only under an extension provider id,
// and never in CLI mode.
constexpr std::array<ProviderKindRules, 6> kProviderKinds = {{
    {"openai", true, false, true},
    {"google", true, false, true},
    {"anthropic", true, false, true},
    {"openrouter", true, false, false},
    {"ollama", false, true, false},
    {"custom", false, true, false},
}};

// Null means the kind is not built in; callers must test for it before reading any rule.
const ProviderKindRules* rules_of(std::string_view kind) {
  for (const auto& rules : kProviderKinds)
    if (rules.kind == kind) return &rules;
  return nullptr;
}

// True for empty text as well, since find_first_not_of then finds nothing either.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Builds the message as before + id + after, so the quotes around the id belong to the two
// fragments: "provider '" and "' is disabled" give provider 'openai' is disabled.
AppError provider_refusal(std::string_view provider_id, std::string_view before,
                          std::string_view after) {
  return AppError::validation(std::string(before) + std::string(provider_id) + std::string(after));
}

// Accepts 1 to 64 ASCII letters, digits, underscores and hyphens. The ranges are spelled out so
// that the result does not depend on the locale.
bool is_provider_safe_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_extension_provider_id(std::string_view provider_id) {
  return storage::ai_credentials::is_extension_id(provider_id);
}

// The checks run from cheap to costly: configuration, kind, CLI, then the credential store. The
// first failure decides the message the user sees, so reordering them changes which problem is
// reported.
Expected<ResolvedProviderConfig, AppError> resolve_provider_config(
    std::string_view provider_id, const std::map<std::string, ai_types::ProviderConfig>& configs,
    storage::Connection& connection, storage::crypto::cipher::DataKeyView data_key,
    const CliBinaryLookup& find_cli_binary) {
  const auto found = configs.find(std::string(provider_id));
  if (found == configs.end())
    return Unexpected(provider_refusal(provider_id, "provider '", "' is not configured"));
  const auto& config = found->second;
  if (!config.enabled)
    return Unexpected(provider_refusal(provider_id, "provider '", "' is disabled"));
  const auto kind = ai_types::provider_kind(config, provider_id);
  const auto* rules = rules_of(kind);
  // The kind is looked up in the table but the id is tested for being an extension's, so past this
  // point missing rules mean an extension provider.
  if (!rules && !is_extension_provider_id(provider_id))
    return Unexpected(provider_refusal(provider_id, "provider '", "' is not registered"));
  // An extension provider has no rules and is therefore refused here. A "custom" one is refused
  // too, as its row does not allow CLI mode.
  if (ai_types::connects_through_cli(config)) {
    if (!rules || !rules->cli_allowed)
      return Unexpected(
          provider_refusal(provider_id, "CLI mode is not supported for provider '", "'"));
    if (!find_cli_binary || !find_cli_binary(kind, config.cli_binary_path))
      return Unexpected(
          provider_refusal(provider_id, "CLI executable for provider '", "' was not found"));
    // Returned without a key: the credential store is not consulted in CLI mode, so a missing or
    // undecryptable key cannot block it.
    return ResolvedProviderConfig{config, std::nullopt};
  }
  auto key =
      storage::ai_credentials::get(connection, "provider:" + std::string(provider_id), data_key);
  if (!key) {
    // A key that exists but cannot be decrypted gets its own message, because the user can cure it
    // by entering the key again; other storage errors keep their own text.
    if (key.error().variant() == storage::StorageError::Variant::Encryption)
      return Unexpected(provider_refusal(
          provider_id, "API key for provider '",
          "' cannot be decrypted (keychain master key changed). Please re-enter your key in "
          "Settings → AI."));
    return Unexpected(key.error().to_app_error());
  }
  // An absent key is an error only for kinds that need one. For "ollama", "custom" and extension
  // providers the result simply carries no key.
  if (rules && rules->needs_key && !*key)
    return Unexpected(
        provider_refusal(provider_id, "API key for provider '", "' is not configured"));
  if (rules && rules->needs_base_url && (!config.base_url || is_blank(*config.base_url)))
    return Unexpected(
        provider_refusal(provider_id, "Base URL for provider '", "' is not configured"));
  return ResolvedProviderConfig{config, std::move(*key)};
}

// All or nothing: one unknown, badly named or colliding tool fails the whole selection.
// Definitions keep the order of the agent's selection.
Expected<ResolvedTools, AppError> resolve_tools(const storage::agents::AgentRow& agent,
                                                const agent_tools::ToolRegistry& registry) {
  ResolvedTools resolved;
  for (const auto& tool_id : agent.tool_selection) {
    const auto descriptor = registry.get_tool_descriptor(tool_id);
    if (!descriptor)
      return Unexpected(AppError::not_found("agent tool '" + tool_id + "' is not registered"));
    auto name = ai_types::provider_tool_name(tool_id);
    if (!is_provider_safe_name(name))
      return Unexpected(
          AppError::validation("agent tool '" + tool_id + "' has a name providers refuse"));
    // The map leads from the provider's name back to the tool id. When emplace finds the name
    // taken, at points to the earlier entry, which supplies the first id in the message. An id
    // selected twice collides with itself and is refused the same way.
    const auto [at, inserted] = resolved.tool_ids_by_provider_name.emplace(name, tool_id);
    if (!inserted)
      return Unexpected(AppError::validation("agent tools '" + at->second + "' and '" + tool_id +
                                             "' encode to the same provider name"));
    // The name is moved only now, after the map has taken its own copy.
    resolved.definitions.push_back(
        ai_types::ToolDefinition{std::move(name), descriptor->description, descriptor->parameters});
  }
  return resolved;
}

// Names the selected tools that the provider's CLI engine will not receive. Nothing is returned
// when the provider is not an enabled, permitted CLI one, when the tools do not resolve, or when
// none are dropped.
std::optional<DroppedTools> cli_dropped_tool_names(
    const storage::agents::AgentRow& agent, const agent_tools::ToolRegistry& registry,
    const std::map<std::string, ai_types::ProviderConfig>& configs) {
  const auto found = configs.find(agent.provider_id);
  if (found == configs.end()) return std::nullopt;
  const auto& config = found->second;
  const auto kind = ai_types::provider_kind(config, agent.provider_id);
  const auto* rules = rules_of(kind);
  if (!config.enabled || !ai_types::connects_through_cli(config) || !rules || !rules->cli_allowed)
    return std::nullopt;
  auto tools = resolve_tools(agent, registry);
  // The refusal is swallowed here; a caller that needs the reason must call resolve_tools itself.
  if (!tools) return std::nullopt;
  const auto dropped = ai_cli::dropped_tools(kind, config.connection_mode, tools->definitions);
  if (dropped.empty()) return std::nullopt;
  DroppedTools out{{}, ai_cli::normalize_engine(kind)};
  for (const auto* definition : dropped) {
    const auto id = tools->tool_ids_by_provider_name.find(definition->name);
    std::optional<agent_tools::ToolDescriptor> descriptor;
    if (id != tools->tool_ids_by_provider_name.end())
      descriptor = registry.get_tool_descriptor(id->second);
    // Prefers the registry's own name for the tool over the encoded one sent to providers, which
    // serves only as the fallback.
    out.names.push_back(descriptor ? descriptor->name : definition->name);
  }
  return out;
}

}  // namespace kelvo::agent_runner
